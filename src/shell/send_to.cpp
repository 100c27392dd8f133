/*
 * Creates, reads back and removes this program's shortcuts in the folders of several file
 * managers, one folder and file format per entry of kFolders. With SetSendTo on, one file per
 * folder is written through CreateShortcut, and FormatShortcut builds its text for the folder's
 * ShortcutKind; with it off, everything OwnShortcuts finds is deleted. OwnShortcuts lists each
 * folder, reads every candidate with ReadShortcut, and keeps the files whose target file name
 * equals the module name, ignoring ASCII case, so files for other programs stay. ReadShortcut
 * sends text starting with "#!" to ReadScript and any other text to ReadEntry, and each reader
 * undoes the escaping its writer applied.
 */
#include "shell/send_to.h"

#include <cstring>
#include <map>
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

// id picks the folder in GetSpecialFolder, kind picks the text format, and extension is added to
// the file name and required when listing.
struct SendToFolder {
    int id;
    ShortcutKind kind;
    const char* extension;
};

// Entries are written in this order by SetSendTo and searched in this order by OwnShortcuts; an
// empty extension accepts any file name, since every name ends with "".
const SendToFolder kFolders[] = {
    {CSIDL_SENDTO, ShortcutKind::DesktopEntry, ".desktop"},
    {KELTO_FOLDER_SERVICE_MENUS, ShortcutKind::ServiceMenu, ".desktop"},
    {KELTO_FOLDER_NAUTILUS_SCRIPTS, ShortcutKind::Script, ""},
    {KELTO_FOLDER_NEMO_ACTIONS, ShortcutKind::NemoAction, ".nemo_action"},
    {KELTO_FOLDER_CAJA_SCRIPTS, ShortcutKind::CajaScript, ""},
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
    // A path without "/" keeps its whole name. Both extensions are stripped whatever the folder,
    // so /d/Encrypt.nemo_action gives "Encrypt".
    std::string name = path.substr(path.rfind('/') + 1);
    for (const char* extension : {".desktop", ".nemo_action"})
        if (EndsWith(name, extension)) name.resize(name.size() - std::strlen(extension));
    return name;
}

// Nemo expands "%" tokens in the name, the comment and the command; "%%"
// stands for "%" itself.
std::string NemoPercent(const std::string& s) {
    std::string out;
    // For example, "100%" becomes "100%%".
    for (char c : s) out += c == '%' ? std::string("%%") : std::string(1, c);
    return out;
}

// The text Nemo makes of a value: "%%" gives "%", a token (the selection,
// the folder, a name) nothing, since it stands for the files passed.
std::string NemoExpand(const std::string& s, bool dropTokens) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // A "%" at the end is kept.
        if (s[i] != '%' || i + 1 == s.size()) {
            out += s[i];
        } else if (s[i + 1] == '%') {
            out += '%';
            ++i;
        } else if (dropTokens && std::strchr("UFPfpDeXN", s[i + 1])) {
            ++i;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::string JoinWords(const std::vector<std::string>& words, size_t from) {
    std::string out;
    // Words are joined with single blanks starting at index `from`; they are not quoted again.
    for (size_t i = from; i < words.size(); ++i) out += (out.empty() ? "" : " ") + words[i];
    return out;
}

// ScriptText puts the description on a "# " line; a line break would end that comment and turn the
// rest into commands, and ReadScript reads only line two.
std::string OneLine(std::string s) {
    for (char& c : s)
        if (c == '\n' || c == '\r') c = ' ';
    return s;
}

std::string ExecLine(const std::string& target, const std::string& arguments) {
    std::string exec = QuoteExecArgument(target);
    // arguments are inserted as given, so they must already be in Exec syntax.
    if (!arguments.empty()) exec += " " + arguments;
    return exec + " %F";
}

// A script for the scripts folders of GNOME Files and Caja. Both run it in
// the folder shown with the selected names, relative to it, as arguments;
// where Caja passes none (search results), its variable lists the paths,
// one a line.
std::string ScriptText(const std::string& target, const std::string& arguments, const std::string& description,
                       bool cajaList) {
    std::string text = "#!/bin/sh\n"
                       "# " + OneLine(description) + "\n";
    // For the CajaScript kind, IFS becomes a newline and globbing is turned off, so each line of
    // the variable becomes one argument with its blanks and "*" kept.
    if (cajaList)
        text += "if [ $# -eq 0 ] && [ -n \"$CAJA_SCRIPT_SELECTED_FILE_PATHS\" ]; then\n"
                "  IFS='\n"
                "'\n"
                "  set -f\n"
                "  set -- $CAJA_SCRIPT_SELECTED_FILE_PATHS\n"
                "fi\n";
    // Each pass appends the absolute form of the first argument and shifts the original away, so
    // after n passes all n arguments are absolute and in order: in /home/u, a /b becomes /home/u/a
    // /b. ReadScript later looks for the exec line.
    return text +
           "for f do\n"
           "  case $f in /*) ;; *) f=$PWD/$f ;; esac\n"
           "  set -- \"$@\" \"$f\"\n"
           "  shift\n"
           "done\n"
           "exec " + ShellQuote(target) + (arguments.empty() ? "" : " " + arguments) + " \"$@\"\n";
}

std::string FormatShortcut(const std::string& path, const std::string& target, const std::string& arguments,
                           const std::string& description, ShortcutKind kind) {
    // Title and command are escaped by entry value rules after the Exec quoting is done.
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
            // The program sits in an action named kelto listed under Actions, and ReadEntry
            // follows the first listed action.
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
            return ScriptText(target, arguments, description, false);
        case ShortcutKind::CajaScript:
            return ScriptText(target, arguments, description, true);
        case ShortcutKind::NemoAction: {
            // The target is shell-quoted rather than Exec-quoted, because the line is split as a
            // shell would; NemoPercent runs before EscapeEntryValue, and %F is added after it so
            // it stays a token.
            const std::string command = ShellQuote(target) + (arguments.empty() ? "" : " " + arguments);
            // Nemo puts each path in place of %F unquoted, with its quotes,
            // tabs and backslashes escaped, and its blanks too when asked
            // (EscapeSpaces); then it splits the line as a shell would.
            return "[Nemo Action]\n"
                   "Name=" + EscapeEntryValue(NemoPercent(TitleOf(path))) + "\n"
                   "Comment=" + EscapeEntryValue(NemoPercent(description)) + "\n"
                   "Exec=" + EscapeEntryValue(NemoPercent(command) + " %F") + "\n"
                   "Icon-Name=kelto\n"
                   "Selection=notnone\n"
                   "Extensions=any;\n"
                   "EscapeSpaces=true\n";
        }
    }
    // Reached only with a kind outside the listed enumerators.
    return {};
}

bool ReadScript(const std::string& text, std::string& target, std::string& arguments, std::string& description) {
    const std::vector<std::string> lines = SplitLines(text);
    std::string comment;
    // Line one is the "#!" line, so the description is read only from line two, after "# ".
    if (lines.size() > 1 && lines[1].compare(0, 2, "# ") == 0) comment = lines[1].substr(2);
    // The last "exec" line runs the program; a script without one is taken
    // to run its last command.
    std::vector<std::string> command;
    for (size_t i = 1; i < lines.size(); ++i) {
        std::vector<std::string> words = SplitShellWords(lines[i]);
        if (words.empty()) continue;
        if (words[0] == "exec") {
            words.erase(words.begin());
            // A later exec line replaces an earlier one; a bare "exec" changes nothing.
            if (!words.empty()) command = words;
        }
    }
    if (command.empty()) {
        // Comment and blank lines give no words, so this fallback takes the last line holding a
        // command.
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

bool ReadNemoAction(const std::map<std::string, std::string>& action, std::string& target, std::string& arguments,
                    std::string& description) {
    const auto exec = action.find("Exec");
    if (exec == action.end()) return false;
    // The steps undo the writer in reverse: unescape the entry value, expand "%" with tokens
    // dropped, then split as a shell. For example, '/opt/my k' %F gives target "/opt/my k" and no
    // arguments.
    std::vector<std::string> words = SplitShellWords(NemoExpand(UnescapeEntryValue(exec->second), true));
    if (words.empty()) return false;
    target = words[0];
    arguments = JoinWords(words, 1);
    const auto comment = action.find("Comment");
    // The comment is expanded without dropping tokens, so only "%%" changes.
    description = comment == action.end() ? "" : NemoExpand(UnescapeEntryValue(comment->second), false);
    return true;
}

bool ReadEntry(const std::string& text, std::string& target, std::string& arguments, std::string& description) {
    const EntryGroups groups = ParseDesktopEntry(text);
    // The NemoAction group is read only when the file has no Desktop Entry group.
    if (auto nemo = groups.find("Nemo Action"); nemo != groups.end() && !groups.count("Desktop Entry"))
        return ReadNemoAction(nemo->second, target, arguments, description);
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
    // A missing Exec leaves exec empty, which gives no words and so false. For example,
    // Exec="/opt/my app/k" --x %F gives target "/opt/my app/k" and arguments "--x".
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
    // With no module name nothing could match, so the search does not start.
    if (moduleName.empty()) return found;
    for (const SendToFolder& f : kFolders) {
        std::string folder;
        if (!GetSpecialFolder(folder, f.id)) continue;
        for (const FindEntry& e : ListFolder(folder)) {
            if (e.kind != EntryKind::File || !EndsWith(e.name, f.extension)) continue;
            std::string target, arguments, description;
            // Files that cannot be read or parsed are skipped; the target needs a "/", and only
            // the part after the last one is compared.
            if (!ReadShortcut(e.path, target, arguments, description)) continue;
            const size_t slash = target.rfind('/');
            if (slash == std::string::npos) continue;
            if (!EqualIgnoringCase(target.substr(slash + 1), moduleName)) continue;
            found.push_back(e.path);
            // With firstOnly the search stops at the first match.
            if (firstOnly) return found;
        }
    }
    return found;
}

}  // namespace

std::string ShortcutFileName(const std::string& title) {
    std::string name;
    // "/" and NUL cannot appear in a file name, so Encrypt/Decrypt becomes "Encrypt-Decrypt"; an
    // empty name, "." or ".." falls back to the fixed name below.
    for (char c : title) name += (c == '/' || c == '\0') ? '-' : c;
    if (name.empty() || name == "." || name == "..") name = "Kelto";
    return name;
}

int GetSpecialFolder(std::string& out, int id) {
    std::string home, below;
    switch (id) {
        case CSIDL_SENDTO: home = GetDataHomePath(), below = "/Thunar/sendto"; break;
        case KELTO_FOLDER_SERVICE_MENUS: home = GetDataHomePath(), below = "/kio/servicemenus"; break;
        case KELTO_FOLDER_NAUTILUS_SCRIPTS: home = GetDataHomePath(), below = "/nautilus/scripts"; break;
        case KELTO_FOLDER_NEMO_ACTIONS: home = GetDataHomePath(), below = "/nemo/actions"; break;
        // The CajaScript folder is under the config home and the others under the data home; an
        // unknown id or an empty home returns 0 and leaves out unchanged.
        case KELTO_FOLDER_CAJA_SCRIPTS: home = GetConfigHomePath(), below = "/caja/scripts"; break;
        default: return 0;
    }
    if (home.empty()) return 0;
    out = home + below;
    return 1;
}

int CreateShortcut(const std::string& path, const std::string& target, const std::string& arguments,
                   const std::string& description, ShortcutKind kind) {
    // Nothing is written without a path and a target.
    if (path.empty() || target.empty()) return 0;
    // Dolphin runs service menus from the user's folder only when they are
    // executable; GNOME Files and Caja run only executable scripts.
    const unsigned mode = kind == ShortcutKind::DesktopEntry || kind == ShortcutKind::NemoAction ? 0644 : 0755;
    return WriteWholeFile(path, FormatShortcut(path, target, arguments, description, kind), mode) ? 1 : 0;
}

int ReadShortcut(const std::string& path, std::string& target, std::string& arguments, std::string& description) {
    std::string text;
    if (!ReadWholeFile(path, text)) return 0;
    std::string t, a, d;
    // Reading into temporaries leaves the caller's strings untouched when the file cannot be
    // parsed.
    const bool ok = text.compare(0, 2, "#!") == 0 ? ReadScript(text, t, a, d) : ReadEntry(text, t, a, d);
    if (!ok) return 0;
    target = t;
    arguments = a;
    description = d;
    return 1;
}

int FindOwnShortcut(std::string& out) {
    const std::vector<std::string> found = OwnShortcuts(true);
    // out is cleared when nothing is found.
    out = found.empty() ? "" : found.front();
    return found.empty() ? 0 : 1;
}

int SetSendTo(int on) {
    if (on) {
        const std::string& program = Paths().ModulePath;
        if (program.empty()) return 0;
        // Every folder gets the same file name, followed by the folder's extension.
        const std::string name = ShortcutFileName(GetText("link_title"));
        const std::string description = GetText("link_comment");
        int result = 1;
        // Every folder is tried even after a failure, and any failure makes the result 0.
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
    // Only files whose target matches the module name are deleted; other files in these folders
    // stay.
    for (const std::string& path : OwnShortcuts(false)) {
        if (DeleteFilePath(path)) continue;
        LogProblem(path, FileErrorTextOf(CFileException::accessDenied));
        result = 0;
    }
    return result;
}

// One own shortcut in any folder counts as on.
int IsSendToOn() { return OwnShortcuts(true).empty() ? 0 : 1; }

}  // namespace kelto
