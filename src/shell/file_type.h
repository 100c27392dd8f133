// The ".cpy" association with the desktop: the extension's MIME type (the
// class), a desktop entry per verb, the default application and the icon,
// all in the user's XDG folders.
#pragma once

#include <string>

namespace kelto {

struct FileTypeRecord {
    std::string extension;  // ".cpy"
    std::string verb;       // "open"
    std::string verbLabel;  // the desktop entry's name
    std::string command;    // its Exec value
    std::string className;  // the MIME type given to an extension that has none
    std::string icon;       // icon theme name for the type; empty: none
};

inline constexpr const char* kKeltoMimeType = "application/x-kelto";
inline constexpr const char* kKeltoFileIcon = "application-x-kelto";
inline constexpr const char* kKeltoAppIcon = "kelto";

// 1 when every file was written, 0 at the first failure (what was written
// before stays). An extension that already has a type keeps it and the verb
// is added to that type.
int RegisterFileType(const FileTypeRecord& record);
// 1 when the verb's desktop entry was deleted; the type and its icon stay.
int UnregisterFileType(const std::string& extension, const std::string& verb);
// 1 when the extension has a type and the verb's entry names that type and
// has a command (whatever program it runs).
int IsFileTypeRegistered(const std::string& extension, const std::string& verb);

// The ".cpy" association of the running program (its ModulePath); always 1.
int SetAssociation(int on);
int IsAssociated();

// The MIME type the desktop gives files named "*<extension>": our own
// package first, then the MIME databases of $XDG_DATA_HOME and
// $XDG_DATA_DIRS. Empty when none claims it.
std::string MimeTypeOfExtension(const std::string& extension);
// The desktop file id of a verb's entry ("kelto-open.desktop").
std::string VerbDesktopId(const std::string& verb);
// The Exec value that runs `program` with the files it is given.
std::string MakeOpenCommand(const std::string& program);

}  // namespace kelto
