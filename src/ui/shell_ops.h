// Shell operations of the window program: opening files and web addresses,
// file icons, the file manager's Properties and "show in folder", and the
// small context menu of a file. The only place of the window program that
// talks to the desktop; every failure is silent and returns at once.
#pragma once

#include <QIcon>
#include <QPoint>
#include <QString>
#include <functional>
#include <string>

class QWidget;

namespace kelto::ui {

enum class ShellOp { OpenPath, OpenUrl, ShowInFolder, ShowProperties, CopyPath };

// Tests replace the desktop with a recorder: while a hook is set, every
// operation is handed to it instead of being performed. Returns the old hook.
using ShellHook = std::function<void(ShellOp op, const std::string& target)>;
ShellHook SetShellHook(ShellHook hook);

// Addresses that come from the text table, which any language file may
// set: only a web page (http, https) is opened, never a local file, a
// program or another scheme, and an e-mail address cannot smuggle in
// headers or attachments.
bool IsWebAddress(const std::string& url);
bool IsMailAddress(const std::string& address);

// `path` is a byte string as the core keeps it; it need not be valid UTF-8.
bool ShellPathExists(const std::string& path);
void OpenPath(const std::string& path);        // default program of the file or folder
void OpenUrl(const std::string& url);          // web address or mailto:
void ShowInFolder(const std::string& path);    // file manager with the item selected
void ShowProperties(const std::string& path);  // file manager's Properties of the item
void CopyPathToClipboard(const std::string& path);

// Our own context menu of a file (Open, Show in folder, Properties, Copy path),
// its bottom edge at `globalPos`. Nothing opens for a path that does not exist.
void ShowShellMenu(const std::string& path, const QPoint& globalPos, QWidget* parent);

// The file's icon from the desktop's icon theme; a null icon when there is none.
QIcon FileIcon(const std::string& path);

// The text keys of the context menu, in menu order (tests find the items by them).
inline constexpr const char* kMenuOpen = "menu_shell_open";
inline constexpr const char* kMenuShowInFolder = "menu_shell_show_in_folder";
inline constexpr const char* kMenuProperties = "menu_shell_properties";
inline constexpr const char* kMenuCopyPath = "menu_shell_copy_path";

}  // namespace kelto::ui
