// Opening files, folders and web addresses with the desktop's default
// program. Tests put a recorder in its place, so no real program starts.
#pragma once

#include <QUrl>
#include <functional>

namespace kelto {

// Result ignored, as every caller does; failures are silent.
void ShellOpen(const QUrl& url);
// Replaces the opener (empty: the desktop's own again).
void SetShellOpenHook(std::function<void(const QUrl&)> hook);

}  // namespace kelto
