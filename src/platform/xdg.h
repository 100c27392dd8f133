// What the desktop integration needs of its platform: the XDG data search
// path, whole small files written atomically, and the freedesktop helper
// tools run when they are installed.
#pragma once

#include <string>
#include <vector>

namespace kelto {

// $XDG_DATA_DIRS (absolute entries only), else /usr/local/share and
// /usr/share; no trailing "/".
std::vector<std::string> GetDataDirs();

// The whole file; false when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::string& data);

// Replaces `path` with `data` through a temporary file in the same folder,
// flushed and renamed, so a reader sees the old or the new file, never half
// of one. Missing folders are made. A link is written through, so the file
// it points to changes and the link stays. `mode` gives the permission bits;
// kKeepMode keeps those of the file replaced (0644 for a new one).
inline constexpr unsigned kKeepMode = ~0u;
bool WriteWholeFile(const std::string& path, const std::string& data, unsigned mode = 0644);

// Runs `tool` (looked up on $PATH) with `args`, its output thrown away, and
// waits for it. false when it is not installed, cannot start or fails.
bool RunToolIfPresent(const std::string& tool, const std::vector<std::string>& args);

// true when `path` is a regular file (links followed).
bool IsRegularFile(const std::string& path);

}  // namespace kelto
