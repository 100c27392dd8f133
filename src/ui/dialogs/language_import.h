// Language files ("*.zen"): where they are found, the name each one gives
// itself, and how a file that has been offered is set aside so that the
// language dialog does not come back for it.
#pragma once

#include <string>
#include <vector>

class QWidget;

namespace kelto::ui {

struct LanguageFolder {
    std::string path;
    // Installed with the program for every user: its files are never
    // renamed, only remembered per user.
    bool shared = false;
};

// The program's folder, the installed data folder (share/kelto/languages
// beside the program's prefix) and $XDG_DATA_HOME/kelto/languages; a folder
// reached twice is given once.
std::vector<LanguageFolder> LanguageFolders();

// The text of the first "language" line of the file, cleaned as any text
// field is. false when the file cannot be read or has no usable line.
bool ReadLanguageName(const std::string& path, std::string& name);

// Whether the file is remembered as offered (same path, same modification
// time): such a file is not listed again.
bool IsRememberedOffer(const std::string& path);

// A renamable file is set aside by a move to its own name with ".old"
// appended (never replacing a file of that name); any other is remembered
// as offered in the per-user store. A failed move or store write is
// reported in a file error box over `parent` and leaves the file offered. `now` receives
// the path the file has afterwards.
bool SetAsideLanguageFile(QWidget* parent, const std::string& path, bool renamable, std::string* now = nullptr);

// The file error box: the file, the reason, one OK button.
void ReportFileError(QWidget* parent, const std::string& path, const std::string& reason);

}  // namespace kelto::ui
