// The program's entry in the file managers' Send To menus. Linux file
// managers share no such folder, so the entry goes where each one looks:
// Thunar's Send To folder, Dolphin's service menus, the scripts folders of
// GNOME Files and Caja, and Nemo's actions. An entry is ours when its
// target's file name is the program's.
#pragma once

#include <string>

namespace kelto {

// Folder ids for GetSpecialFolder.
inline constexpr int CSIDL_SENDTO = 9;                        // $XDG_DATA_HOME/Thunar/sendto
inline constexpr int KELTO_FOLDER_SERVICE_MENUS = 0x1001;     // $XDG_DATA_HOME/kio/servicemenus
inline constexpr int KELTO_FOLDER_NAUTILUS_SCRIPTS = 0x1002;  // $XDG_DATA_HOME/nautilus/scripts
inline constexpr int KELTO_FOLDER_NEMO_ACTIONS = 0x1003;      // $XDG_DATA_HOME/nemo/actions
inline constexpr int KELTO_FOLDER_CAJA_SCRIPTS = 0x1004;      // $XDG_CONFIG_HOME/caja/scripts

// The form a shortcut takes in each folder.
enum class ShortcutKind {
    DesktopEntry,  // Type=Application entry (Thunar)
    ServiceMenu,   // Type=Service entry with one action (Dolphin), executable
    Script,        // executable /bin/sh script that passes the selection on
    NemoAction,    // [Nemo Action] key file (Nemo)
    CajaScript,    // Script that also reads Caja's list of selected paths
};

// 1 and the folder's path (which may not exist yet); 0 when it cannot be
// told (no data or config folder) or the id is unknown.
int GetSpecialFolder(std::string& out, int id);

// 1 when the shortcut was saved (an existing file of that name replaced).
int CreateShortcut(const std::string& path, const std::string& target, const std::string& arguments,
                   const std::string& description, ShortcutKind kind = ShortcutKind::DesktopEntry);
// 1 when `path` is a shortcut whose command could be read; the outputs are
// left alone otherwise.
int ReadShortcut(const std::string& path, std::string& target, std::string& arguments, std::string& description);

// 1 and the first own shortcut of the folders (Thunar, Dolphin, GNOME Files,
// Nemo, Caja in that order); 0 and an empty path when there is none.
int FindOwnShortcut(std::string& out);

// On: an entry in each folder, named after "link_title" and described by
// "link_comment"; 1 when all were saved. Off: every own entry deleted, 1
// unless one could not be (it is reported to the log).
int SetSendTo(int on);
int IsSendToOn();

// The file name an entry titled `title` gets: "/" cannot stand in a name.
std::string ShortcutFileName(const std::string& title);

}  // namespace kelto
