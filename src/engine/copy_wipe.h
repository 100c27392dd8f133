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
//
// A user's file is wiped given `read`, its state when the job read it: the
// wipe then works on that very file only, and only while it is as it was
// read and has no other name. Looked at right before the rename and again
// after it, a file that is not (an editor saved a new one under the name,
// something wrote to it, a link was made) is left alone under its name;
// `change` says why, and nothing else was done.
struct WipeInProgress {
    std::string path;  // the work name the file now has
    CFile file;
    FileChange change = FileChange::None;
    uint64_t counted = 0;  // bytes of its passes already in the run's extra progress
    int osError = 0;       // the system's reason when one of its calls failed
    bool stopped = false;  // a stop request ended its passes
    // Its passes ended early: the file stays under the work name, partly
    // overwritten.
    bool cutShort = false;
};
int StartWipe(CRunState& worker, const std::string& path, bool stoppable, WipeInProgress& wipe,
              const FileState* read = nullptr, const std::string& wipeName = "");
// StartWipe off the run's thread (a batch's background step): its passes
// count straight into the run's extra progress (`wipe.counted`), it sets no
// failure text, and a stop request still ends them.
int StartWipeAside(CRunState& worker, const std::string& path, WipeInProgress& wipe, const FileState* read,
                   const std::string& wipeName);
// WipeFile for a user's file: as StartWipe with `read`, then flushed and deleted.
int WipeReadFile(CRunState& worker, const std::string& path, const FileState& read, FileChange& change,
                 const std::string& wipeName = "");
int FinishWipe(CRunState& worker, WipeInProgress& wipe, bool flushed);
// FinishWipe up to the delete, which is then the caller's (DeleteFilePath of
// wipe.path): a delete that orders nothing after it may go on elsewhere.
// Touches nothing of the run's, so any thread may call it: false with the
// failure in `error`.
bool CloseWipe(WipeInProgress& wipe, bool flushed, CFileException& error);

}  // namespace kelto
