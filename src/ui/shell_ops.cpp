/*
 * Performs desktop actions on byte-string paths and on addresses: opening with the default
 * program, showing an item or its properties through the FileManager1 D-Bus service, copying a
 * path, and a four-item file menu that calls those same functions. Each of the five operations
 * checks its input, then offers it to one process-wide hook; while a hook is set, nothing reaches
 * the desktop.
 */
#include "ui/shell_ops.h"

#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QMenu>
#include <QMimeDatabase>
#include <QScreen>
#include <QUrl>

#include "base/text_table.h"
#include "engine/file_helpers.h"

namespace kelto::ui {
namespace {

ShellHook& Hook() {
    static ShellHook hook;
    return hook;
}

// True when a hook took the operation, so the caller returns without touching the desktop.
bool Intercepted(ShellOp op, const std::string& target) {
    if (!Hook()) return false;
    Hook()(op, target);
    return true;
}

// Byte-exact file URI: names that are not UTF-8 survive the trip. (The
// encoding is QByteArray's own: QUrl's takes a QString, which would turn
// such bytes into U+FFFD first.)
QString FileUri(const std::string& path) {
    QByteArray bytes(path.data(), static_cast<qsizetype>(path.size()));
    return QString::fromLatin1("file://" + bytes.toPercentEncoding("/"));
}

QUrl FileUrl(const std::string& path) {
    return QUrl::fromEncoded(FileUri(path).toLatin1());
}

// Without a session bus the connection attempt would try to start one;
// asking only when an address or the usual socket exists keeps it quick.
bool SessionBusLikely() {
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return true;
    QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"));
}

// Asks the file manager; `onError` runs (on the UI thread) when nobody answers.
void CallFileManager(const QString& method, const std::string& path,
                     std::function<void()> onError) {
    // Takes onError by reference: it is used only on the early failure paths, before onError is
    // moved into the reply handler.
    auto fail = [&onError] {
        if (onError) onError();
    };
    if (!SessionBusLikely()) return fail();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return fail();
    QDBusMessage msg = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), method);
    msg << QStringList{FileUri(path)} << QString();
    // The watcher is parented to the application so it outlives this call; its finished handler
    // runs later in the UI thread, after at most the 5000 ms timeout.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(msg, 5000), qApp);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, qApp,
                     [watcher, onError = std::move(onError)] {
                         // A timeout counts as an error too, so a silent bus still reaches the
                         // fallback; the watcher is deleted either way.
                         if (watcher->isError() && onError) onError();
                         watcher->deleteLater();
                     });
}

bool HasBlankOrControl(const std::string& s) {
    // Bytes up to 0x20 (controls and the blank) and DEL fail; bytes of 0x80 and above pass.
    for (unsigned char c : s)
        if (c <= 0x20 || c == 0x7f) return true;
    return false;
}

}  // namespace

bool IsWebAddress(const std::string& url) {
    const QString u = QString::fromUtf8(url.data(), static_cast<qsizetype>(url.size()));
    return !HasBlankOrControl(url) &&
           (u.startsWith(QLatin1String("https://"), Qt::CaseInsensitive) ||
            u.startsWith(QLatin1String("http://"), Qt::CaseInsensitive));
}

bool IsMailAddress(const std::string& address) {
    return !HasBlankOrControl(address) && address.find_first_of("?&#/\\:") == std::string::npos;
}

ShellHook SetShellHook(ShellHook hook) {
    ShellHook old = std::move(Hook());
    Hook() = std::move(hook);
    return old;
}

bool ShellPathExists(const std::string& path) {
    return !path.empty() && (IsExistingFile(path) || IsFolder(path));
}

void OpenPath(const std::string& path) {
    if (path.empty() || Intercepted(ShellOp::OpenPath, path)) return;
    QDesktopServices::openUrl(FileUrl(path));
}

void OpenUrl(const std::string& url) {
    if (url.empty() || Intercepted(ShellOp::OpenUrl, url)) return;
    QDesktopServices::openUrl(QUrl(QString::fromUtf8(url.data(), static_cast<qsizetype>(url.size()))));
}

void ShowInFolder(const std::string& path) {
    if (!ShellPathExists(path) || Intercepted(ShellOp::ShowInFolder, path)) return;
    // With no file manager on the bus, the folder itself is the next best thing.
    CallFileManager(QStringLiteral("ShowItems"), path, [path] {
        // Fallback when the bus call fails: a folder opens itself, a file opens the folder
        // GetFolderPart gives; an empty result opens nothing.
        std::string folder;
        if (IsFolder(path)) folder = path;
        else GetFolderPart(path, folder);
        if (!folder.empty()) QDesktopServices::openUrl(FileUrl(folder));
    });
}

void ShowProperties(const std::string& path) {
    if (!ShellPathExists(path) || Intercepted(ShellOp::ShowProperties, path)) return;
    CallFileManager(QStringLiteral("ShowItemProperties"), path, nullptr);
}

void CopyPathToClipboard(const std::string& path) {
    if (path.empty() || Intercepted(ShellOp::CopyPath, path)) return;
    // decodeName turns the bytes into text by the local file-name encoding, so the clipboard gets
    // a plain path, not a URI.
    if (QClipboard* clip = QApplication::clipboard())
        clip->setText(QFile::decodeName(QByteArray(path.data(), static_cast<qsizetype>(path.size()))));
}

void ShowShellMenu(const std::string& path, const QPoint& globalPos, QWidget* parent) {
    if (!ShellPathExists(path)) return;
    QMenu menu(parent);
    QAction* open = menu.addAction(QString::fromUtf8(GetText(kMenuOpen)));
    QAction* folder = menu.addAction(QString::fromUtf8(GetText(kMenuShowInFolder)));
    QAction* props = menu.addAction(QString::fromUtf8(GetText(kMenuProperties)));
    menu.addSeparator();
    QAction* copy = menu.addAction(QString::fromUtf8(GetText(kMenuCopyPath)));
    // The menu grows upwards from the point, unless that leaves the screen.
    QPoint at = globalPos - QPoint(0, menu.sizeHint().height());
    if (QScreen* screen = QGuiApplication::screenAt(globalPos)) {
        if (at.y() < screen->availableGeometry().top()) at = globalPos;
    }
    // The command is taken from the signal, so a triggered action counts
    // however the menu closed.
    QAction* chosen = nullptr;
    QObject::connect(&menu, &QMenu::triggered, [&chosen](QAction* a) { chosen = a; });
    menu.exec(at);
    // Actions are compared by pointer; chosen stays null when the menu is dismissed, so nothing
    // runs.
    if (chosen == open) OpenPath(path);
    else if (chosen == folder) ShowInFolder(path);
    else if (chosen == props) ShowProperties(path);
    else if (chosen == copy) CopyPathToClipboard(path);
}

QIcon FileIcon(const std::string& path) {
    if (path.empty()) return {};
    QFileInfo info(QFile::decodeName(QByteArray(path.data(), static_cast<qsizetype>(path.size()))));
    QFileIconProvider provider;
    QIcon icon = provider.icon(info);
    // The provider's icon comes first; only when it is null are the MIME type's own and then its
    // generic theme names tried.
    if (!icon.isNull()) return icon;
    QMimeType type = QMimeDatabase().mimeTypeForFile(info);
    icon = QIcon::fromTheme(type.iconName());
    if (icon.isNull()) icon = QIcon::fromTheme(type.genericIconName());
    return icon;
}

}  // namespace kelto::ui
