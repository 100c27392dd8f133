// The two long file operations of the jobs: a block copy with progress and
// a wipe (rename, overwrite passes, delete). Both honour the stop request.
#pragma once

#include <string>

namespace kelto {

class CRunState;

inline constexpr int kCopyBlockSize = 100000;

// Blocks counted across the copies and wipes of one work item; the stop
// event is tested once it passes 1000.
extern int g_pollCount;

int CopyFileWithProgress(CRunState& worker, const std::string& source, const std::string& destination);
// `stoppable` false: a stop request waits for the next item, so that a
// plaintext copy the program made itself is never left half overwritten.
int WipeFile(CRunState& worker, const std::string& path, bool stoppable = true);

}  // namespace kelto
