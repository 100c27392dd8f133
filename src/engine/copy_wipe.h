// The two long file operations of the jobs: a block copy with progress and
// a wipe (rename, overwrite passes, delete). Both honour the stop request.
#pragma once

#include <string>

#include "platform/file.h"

namespace kelto {

class CRunState;

inline constexpr int kCopyBlockSize = 100000;

// Blocks counted across the copies and wipes of one work item; the stop
// event is tested once it passes 1000.
extern int g_pollCount;

int CopyFileWithProgress(CRunState& worker, const std::string& source, const std::string& destination);
// `stoppable` false: a stop request waits for the next item, so that a
// plaintext copy the program made itself is never left half overwritten.
// `wipeName`: the work name the file takes while it is wiped, when a
// recovery record named it beforehand; else a fresh one.
int WipeFile(CRunState& worker, const std::string& path, bool stoppable = true, const std::string& wipeName = "");

// A wipe in two halves, so that many wipes can share one flush: StartWipe
// renames the file to a work name and writes the passes over it, leaving
// the last pass unflushed in `file` (closed when there are no passes);
// FinishWipe deletes the file, given that the pass was made durable
// (`flushed`), else leaves it under the work name and fails.
struct WipeInProgress {
    std::string path;  // the work name the file now has
    CFile file;
};
int StartWipe(CRunState& worker, const std::string& path, bool stoppable, WipeInProgress& wipe,
              const std::string& wipeName = "");
int FinishWipe(CRunState& worker, WipeInProgress& wipe, bool flushed);

}  // namespace kelto
