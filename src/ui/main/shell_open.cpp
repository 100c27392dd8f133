/*
 * Opens a URL through QDesktopServices unless a hook function has been set, in which case the hook
 * receives the URL instead.
 */
#include "ui/main/shell_open.h"

#include <QDesktopServices>

namespace kelto {
namespace {

std::function<void(const QUrl&)>& Hook() {
    static std::function<void(const QUrl&)> hook;
    return hook;
}

}  // namespace

void ShellOpen(const QUrl& url) {
    if (Hook()) {
        Hook()(url);
        return;
    }
    QDesktopServices::openUrl(url);
}

void SetShellOpenHook(std::function<void(const QUrl&)> hook) { Hook() = std::move(hook); }

}  // namespace kelto
