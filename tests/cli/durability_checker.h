// Replays a file-call trace (written by the crash preload with
// KELTO_TRACE_FILE set) against a crash that loses everything not flushed,
// and checks that no source is destroyed before its result would survive.
//
// Crash model, the worst a file system may do:
// - a file's data is safe once an fsync or fdatasync of that file, a syncfs
//   of its file system or a sync returned after its last write or truncation;
// - a name made or removed (create, rename, link, unlink, mkdir) is safe
//   once an fsync of its folder, a syncfs of its file system or a sync
//   returned after it (a folder's file system is known once something in it
//   was opened);
// - sync_file_range is no barrier; nothing that existed before the trace
//   started is at risk.
//
// Rules checked, for each (source, result) pair:
// - the first time the source is renamed, unlinked, replaced, written or
//   truncated, the result exists with safe data, and its name and the names
//   of the folders above it are safe;
// - when the source's file is unlinked (under whatever name a wipe gave it),
//   whatever was written over it is safe.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kelto::test {

struct DurabilityPair {
    std::string source;
    std::string result;
};

struct DurabilityVerdict {
    bool ok = true;
    size_t line = 0;       // 1-based line of the trace that breaks a rule
    std::string problem;   // what broke, with the paths and the line itself
    size_t sourcesGone = 0;  // sources whose removal was checked
    size_t fileFlushes = 0, folderFlushes = 0, fsFlushes = 0;
};

DurabilityVerdict CheckDurability(const std::string& trace, const std::vector<DurabilityPair>& pairs);

}  // namespace kelto::test
