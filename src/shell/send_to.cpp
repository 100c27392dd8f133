#include "shell/send_to.h"

#include <vector>

#include "base/message_log.h"
#include "base/program_paths.h"
#include "base/text_table.h"
#include "engine/file_helpers.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/xdg.h"
#include "shell/desktop_entry.h"

namespace kelto {
namespace {

struct SendToFolder {
    int id;
    ShortcutKind kind;
    const char* extension;
};

const SendToFolder kFolders[] = {
    {CSIDL_SENDTO, ShortcutKind::DesktopEntry, ".desktop"},
    {KELTO_FOLDER_SERVICE_MENUS, ShortcutKind::ServiceMenu, ".desktop"},
    {KELTO_FOLDER_NAUTILUS_SCRIPTS, ShortcutKind::Script, ""},
};

bool EndsWith(const std::string& s, const std::string& end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool EqualIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    return true;
}

// The entry's title: its file name without the extension of its folder.
std::string TitleOf(const std::string& path) {
    std::string name = path.substr(path.rfind('/') + 1);
    if (EndsWith(name, ".desktop")) name.resize(name.size() - 8);
    return name;
}

std::string JoinWords(const std::vector<std::string>& words, size_t from) {
    std::string out;
    for (size_t i = from; i < words.size(); ++i) out += (out.empty() ? "" : " ") + words[i];
    return out;
}

std::string OneLine(std::string s) {
    for (char& c : s)
        if (c == '\n' || c == '\r') c = ' ';
    return s;
}

std::string ExecLine(const std::string& target, const std::string& arguments) {
    std::string exec = QuoteExecArgument(target);
    if (!arguments.empty()) exec += " " + arguments;
    return exec + " %F";
}

std::string FormatShortcut(const std::string& path, const std::string& target, const std::string& arguments,
                           const std::string& description, ShortcutKind kind) {
    const std::string title = EscapeEntryValue(TitleOf(path));
    const std::string exec = EscapeEntryValue(ExecLine(target, arguments));
    switch (kind) {
        case ShortcutKind::DesktopEntry:
            return "[Desktop Entry]\n"
                   "Type=Application\n"
                   "Name=" + title + "\n"
                   "Comment=" + EscapeEntryValue(description) + "\n"
                   "Icon=kelto\n"
                   "Exec=" + exec + "\n"
                   "Terminal=false\n";
        case ShortcutKind::ServiceMenu:
            return "[Desktop Entry]\n"
                   "Type=Service\n"
                   "X-KDE-ServiceTypes=KonqPopupMenu/Plugin\n"
                   "MimeType=all/all;\n"
                   "Actions=kelto;\n"
                   "Comment=" + EscapeEntryValue(description) + "\n"
                   "\n"
                   "[Desktop Action kelto]\n"
                   "Name=" + title + "\n"
                   "Icon=kelto\n"
                   "Exec=" + exec + "\n";
        case ShortcutKind::Script:
            // GNOME Files passes names relative to the folder shown.
            return "#!/bin/sh\n"
                   "# " + OneLine(description) + "\n"
                   "for f do\n"
                   "  case $f in /*) ;; *) f=$PWD/$f ;; esac\n"
                   "  set -- \"$@\" \"$f\"\n"
                   "  shift\n"
                   "done\n"
                   "exec " + ShellQuote(target) + (arguments.empty() ? "" : " " + arguments) + " \"$@\"\n";
    }
    return {};
}

bool ReadScript(const std::string& text, std::string& target, std::string& arguments, std::string& description) {
    const std::vector<std::string> lines = SplitLines(text);
    std::string comment;
    if (lines.size() > 1 && lines[1].compare(0, 2, "# ") == 0) comment = lines[1].substr(2);
    // The last "exec" line runs the program; a script without one is taken
    // to run its last command.
    std::vector<std::string> command;
    for (size_t i = 1; i < lines.size(); ++i) {
        std::vector<std::string> words = SplitShellWords(lines[i]);
        if (words.empty()) continue;
        if (words[0] == "exec") {
            words.erase(words.begin());
            if (!words.empty()) command = words;
        }
    }
    if (command.empty()) {
        for (size_t i = lines.size(); i-- > 1;) {
            std::vector<std::string> words = SplitShellWords(lines[i]);
            if (!words.empty()) {
                command = words;
                break;
            }
        }
    }
    if (command.empty()) return false;
    std::vector<std::string> args;
    for (size_t i = 1; i < command.size(); ++i)
        if (command[i] != "$@" && command[i] != "$*") args.push_back(command[i]);
    target = command[0];
    arguments = JoinWords(args, 0);
    description = comment;
    return true;
}

bool ReadEntry(const std::string& text, std::string& target, std::string& arguments, std::string& description) {
    const EntryGroups groups = ParseDesktopEntry(text);
    const auto main = groups.find("Desktop Entry");
    if (main == groups.end()) return false;
    std::string exec;
    if (auto e = main->second.find("Exec"); e != main->second.end()) {
        exec = e->second;
    } else if (auto a = main->second.find("Actions"); a != main->second.end()) {
        // A service menu: the first action it lists.
        const std::string first = a->second.substr(0, a->second.find(';'));
        if (auto g = groups.find("Desktop Action " + first); g != groups.end())
            if (auto e2 = g->second.find("Exec"); e2 != g->second.end()) exec = e2->second;
    }
    const std::vector<std::string> words = SplitExec(UnescapeEntryValue(exec));
    if (words.empty()) return false;
    target = words[0];
    arguments = JoinWords(words, 1);
    const auto comment = main->second.find("Comment");
    description = comment == main->second.end() ? "" : UnescapeEntryValue(comment->second);
    return true;
}

// Every own shortcut of the Send To folders, in the order they are searched.
std::vector<std::string> OwnShortcuts(bool firstOnly) {
    std::vector<std::string> found;
    const std::string moduleName = Paths().ModuleName;
    if (moduleName.empty()) return found;
    for (const SendToFolder& f : kFolders) {
        std::string folder;
        if (!GetSpecialFolder(folder, f.id)) continue;
        for (const FindEntry& e : ListFolder(folder)) {
            if (e.kind != EntryKind::File || !EndsWith(e.name, f.extension)) continue;
            std::string target, arguments, description;
            if (!ReadShortcut(e.path, target, arguments, description)) continue;
            const size_t slash = target.rfind('/');
            if (slash == std::string::npos) continue;
            if (!EqualIgnoringCase(target.substr(slash + 1), moduleName)) continue;
            found.push_back(e.path);
            if (firstOnly) return found;
        }
    }
    return found;
}

}  // namespace

std::string ShortcutFileName(const std::string& title) {
    std::string name;
    for (char c : title) name += (c == '/' || c == '\0') ? '-' : c;
    if (name.empty() || name == "." || name == "..") name = "Kelto";
    return name;
}

int GetSpecialFolder(std::string& out, int id) {
    const std::string dataHome = GetDataHomePath();
    if (dataHome.empty()) return 0;
    switch (id) {
        case CSIDL_SENDTO: out = dataHome + "/Thunar/sendto"; return 1;
        case KELTO_FOLDER_SERVICE_MENUS: out = dataHome + "/kio/servicemenus"; return 1;
        case KELTO_FOLDER_NAUTILUS_SCRIPTS: out = dataHome + "/nautilus/scripts"; return 1;
        default: return 0;
    }
}

int CreateShortcut(const std::string& path, const std::string& target, const std::string& arguments,
                   const std::string& description, ShortcutKind kind) {
    if (path.empty() || target.empty()) return 0;
    // Dolphin runs service menus from the user's folder only when they are
    // executable; GNOME Files runs only executable scripts.
    const unsigned mode = kind == ShortcutKind::DesktopEntry ? 0644 : 0755;
    return WriteWholeFile(path, FormatShortcut(path, target, arguments, description, kind), mode) ? 1 : 0;
}

int ReadShortcut(const std::string& path, std::string& target, std::string& arguments, std::string& description) {
    std::string text;
    if (!ReadWholeFile(path, text)) return 0;
    std::string t, a, d;
    const bool ok = text.compare(0, 2, "#!") == 0 ? ReadScript(text, t, a, d) : ReadEntry(text, t, a, d);
    if (!ok) return 0;
    target = t;
    arguments = a;
    description = d;
    return 1;
}

int FindOwnShortcut(std::string& out) {
    const std::vector<std::string> found = OwnShortcuts(true);
    out = found.empty() ? "" : found.front();
    return found.empty() ? 0 : 1;
}

int SetSendTo(int on) {
    if (on) {
        const std::string& program = Paths().ModulePath;
        if (program.empty()) return 0;
        const std::string name = ShortcutFileName(GetText("link_title"));
        const std::string description = GetText("link_comment");
        int result = 1;
        for (const SendToFolder& f : kFolders) {
            std::string folder;
            if (!GetSpecialFolder(folder, f.id) ||
                !CreateShortcut(folder + "/" + name + f.extension, program, "", description, f.kind))
                result = 0;
        }
        return result;
    }
    // Each own entry once: one that cannot be deleted is reported, not retried.
    int result = 1;
    for (const std::string& path : OwnShortcuts(false)) {
        if (DeleteFilePath(path)) continue;
        LogProblem(path, FileErrorTextOf(CFileException::accessDenied));
        result = 0;
    }
    return result;
}

int IsSendToOn() { return OwnShortcuts(true).empty() ? 0 : 1; }

}  // namespace kelto
