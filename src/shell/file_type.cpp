/*
 * Registers and removes the desktop's association of a file extension with this program, all under
 * the user's XDG data and config homes. RegisterFileType writes up to three files in order: a MIME
 * package of ours (type, glob, icon), a desktop entry for the verb, and the verb's id placed first
 * in the type's list in mimeapps.list. The rebuild tools run only for the parts that actually
 * changed. MimeTypeOfExtension reads our package first and then the globs2 files, and both
 * UnregisterFileType and IsFileTypeRegistered start from it. The mimeapps.list helpers edit the
 * file line by line, so lines they do not touch keep their text.
 */
#include "shell/file_type.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "base/program_paths.h"
#include "base/text_table.h"
#include "platform/fs.h"
#include "platform/xdg.h"
#include "shell/desktop_entry.h"

namespace kelto {
namespace {

constexpr const char* kDefaultGroup = "Default Applications";
constexpr const char* kAddedGroup = "Added Associations";

// What our own MIME package says: the type, whether it claims the
// extension's files, and the icon it gives the type.
struct OwnPackage {
    std::string type;
    // Empty when the package only gives an icon to a type another program defines.
    std::string glob;
    std::string icon;
};

// One fixed path is shared by ReadOwnPackage and the write in RegisterFileType, so there is at
// most one package of ours.
std::string PackagePath(const std::string& dataHome) { return dataHome + "/mime/packages/kelto.xml"; }
std::string EntryPath(const std::string& dataHome, const std::string& verb) {
    return dataHome + "/applications/" + VerbDesktopId(verb);
}

// Values are written inside double-quoted attributes, so the double quote is escaped along with
// the markup characters.
std::string XmlEscape(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string XmlUnescape(const std::string& s) {
    static const std::pair<const char*, char> kNames[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    // The names are tried at each position; anything else, numeric references included, is copied
    // as it stands, so "a&amp;b&#38;" gives "a&b&#38;".
    for (size_t i = 0; i < s.size(); ++i) {
        bool done = false;
        for (const auto& [name, c] : kNames) {
            const size_t n = std::char_traits<char>::length(name);
            if (s.compare(i, n, name) == 0) {
                out += c;
                i += n - 1;
                done = true;
                break;
            }
        }
        if (!done) out += s[i];
    }
    return out;
}

// The value of `attr` in the first element that starts with `element`.
std::string AttributeOf(const std::string& xml, const std::string& element, const std::string& attr) {
    // Only the first element whose tag starts with `element` is read, and only up to its first
    // ">".
    const size_t at = xml.find("<" + element);
    if (at == std::string::npos) return {};
    const size_t end = xml.find('>', at);
    const std::string tag = xml.substr(at, end == std::string::npos ? std::string::npos : end - at);
    const size_t a = tag.find(" " + attr + "=\"");
    if (a == std::string::npos) return {};
    // Skips the blank, the name, "=" and the opening quote: for "type" that is 1 + 4 + 1 + 1 = 7
    // characters past a.
    const size_t start = a + attr.size() + 3;
    const size_t close = tag.find('"', start);
    if (close == std::string::npos) return {};
    return XmlUnescape(tag.substr(start, close - start));
}

bool ReadOwnPackage(const std::string& dataHome, OwnPackage& pkg) {
    std::string xml;
    // False when the file is missing or names no type; glob and icon may be empty either way.
    if (!ReadWholeFile(PackagePath(dataHome), xml)) return false;
    pkg.type = AttributeOf(xml, "mime-type", "type");
    pkg.glob = AttributeOf(xml, "glob", "pattern");
    pkg.icon = AttributeOf(xml, "icon", "name");
    return !pkg.type.empty();
}

std::string FormatPackage(const OwnPackage& pkg) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
        "  <mime-type type=\"" + XmlEscape(pkg.type) + "\">\n";
    // The comment lines are written only for a type we claim, because only then does our package
    // define the type.
    if (!pkg.glob.empty()) {
        xml += "    <comment>Kelto encrypted file</comment>\n"
               "    <comment xml:lang=\"ja\">Kelto 暗号化ファイル</comment>\n";
    }
    if (!pkg.icon.empty()) xml += "    <icon name=\"" + XmlEscape(pkg.icon) + "\"/>\n";
    if (!pkg.glob.empty()) xml += "    <glob pattern=\"" + XmlEscape(pkg.glob) + "\"/>\n";
    xml += "  </mime-type>\n</mime-info>\n";
    return xml;
}

// Writes `text` unless the file already holds exactly that; `changed` tells
// whether anything was written.
bool WriteIfDifferent(const std::string& path, const std::string& text, bool& changed, unsigned mode = 0644) {
    std::string old;
    // When the file already holds the text, nothing is written and changed is left alone, so
    // callers start it at false and the rebuild tools run only after real writes.
    if (ReadWholeFile(path, old) && old == text) return true;
    if (!WriteWholeFile(path, text, mode)) return false;
    changed = true;
    return true;
}

bool SameAsciiCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // Only A–Z are folded; every other byte, UTF-8 included, must match exactly.
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

// The type a globs2 file gives `glob`, the heaviest weight winning.
std::string TypeFromGlobs2(const std::string& text, const std::string& glob) {
    std::string best;
    long bestWeight = -1;
    for (size_t pos = 0; pos < text.size();) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string::npos) eol = text.size();
        const std::string line = text.substr(pos, eol - pos);
        pos = eol + 1;
        // Each line reads weight:type:pattern with optional ":flags"; a line with fewer than two
        // colons is skipped.
        if (line.empty() || line[0] == '#') continue;
        const size_t c1 = line.find(':');
        const size_t c2 = c1 == std::string::npos ? c1 : line.find(':', c1 + 1);
        if (c2 == std::string::npos) continue;
        const size_t c3 = line.find(':', c2 + 1);
        const std::string type = line.substr(c1 + 1, c2 - c1 - 1);
        const std::string pattern = line.substr(c2 + 1, c3 == std::string::npos ? std::string::npos : c3 - c2 - 1);
        const std::string flags = c3 == std::string::npos ? "" : line.substr(c3 + 1);
        // Without a "cs" flag the pattern is compared ignoring ASCII case.
        const bool caseSensitive = flags.find("cs") != std::string::npos;
        if (caseSensitive ? pattern != glob : !SameAsciiCase(pattern, glob)) continue;
        const long weight = std::strtol(line.c_str(), nullptr, 10);
        if (weight > bestWeight) {
            bestWeight = weight;
            best = type;
        }
    }
    return best;
}

// ---- mimeapps.list ----

std::string JoinLines(const std::vector<std::string>& lines) {
    std::string out;
    // Every line gets a newline, so the result ends in one even when the input did not.
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

bool IsGroupHeader(const std::string& line) { return !line.empty() && line[0] == '['; }

// The key of a "key=value" line, blanks around it dropped; empty otherwise.
std::string KeyOf(const std::string& line) {
    if (line.empty() || line[0] == '#' || line[0] == '[') return {};
    const size_t eq = line.find('=');
    if (eq == std::string::npos) return {};
    std::string key = line.substr(0, eq);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
    return key;
}

std::vector<std::string> ListOf(const std::string& line) {
    std::vector<std::string> items;
    // The list is the text after the first "=", so a caller holding a bare value puts "=" in front
    // of it. For example, "t=a; b;;" gives {"a", "b"}: items are trimmed, and empty ones,
    // including the one after a final ";", are dropped.
    std::string value = line.substr(line.find('=') + 1);
    size_t pos = 0;
    while (pos <= value.size()) {
        size_t end = value.find(';', pos);
        if (end == std::string::npos) end = value.size();
        std::string item = value.substr(pos, end - pos);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.erase(0, 1);
        while (!item.empty() && (item.back() == ' ' || item.back() == '\r')) item.pop_back();
        if (!item.empty()) items.push_back(item);
        pos = end + 1;
    }
    return items;
}

std::string ListLine(const std::string& key, const std::vector<std::string>& items) {
    std::string line = key + "=";
    // Each item is followed by ";", so {"a", "b"} becomes "t=a;b;".
    for (const std::string& i : items) line += i + ";";
    return line;
}

// `id` first in the type's default list; the others stay behind it, so
// taking ours away later gives the user's earlier choice back.
std::string WithDefaultApp(const std::string& text, const std::string& type, const std::string& id) {
    std::vector<std::string> lines = SplitLines(text);
    const std::string header = std::string("[") + kDefaultGroup + "]";
    size_t group = lines.size();
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i] == header) { group = i; break; }
    // With no such group, the group is added at the end, after a blank line unless the file
    // already ends in one.
    if (group == lines.size()) {
        if (!lines.empty() && !lines.back().empty()) lines.push_back("");
        lines.push_back(header);
        lines.push_back(ListLine(type, {id}));
        return JoinLines(lines);
    }
    size_t lastInGroup = group;
    for (size_t i = group + 1; i < lines.size() && !IsGroupHeader(lines[i]); ++i) {
        // The last non-empty line is tracked so that a new key goes before the blank lines that
        // separate groups.
        if (!lines[i].empty()) lastInGroup = i;
        // Only the first line with the key is changed; for example,
        // t=a.desktop;kelto-open.desktop; becomes t=kelto-open.desktop;a.desktop;.
        if (KeyOf(lines[i]) != type) continue;
        std::vector<std::string> items = ListOf(lines[i]);
        items.erase(std::remove(items.begin(), items.end(), id), items.end());
        items.insert(items.begin(), id);
        lines[i] = ListLine(type, items);
        return JoinLines(lines);
    }
    // With an empty group, lastInGroup is still the header, so the key goes right below it.
    lines.insert(lines.begin() + static_cast<long>(lastInGroup) + 1, ListLine(type, {id}));
    return JoinLines(lines);
}

// `id` taken out of every list of the default and added groups; a list
// left empty goes with it. Every other line stays as it was.
std::string WithoutApp(const std::string& text, const std::string& id) {
    std::vector<std::string> lines = SplitLines(text), out;
    bool inGroup = false;
    for (const std::string& line : lines) {
        if (IsGroupHeader(line)) {
            // Only these two groups are edited; lists in any other group keep the id.
            inGroup = line == std::string("[") + kDefaultGroup + "]" || line == std::string("[") + kAddedGroup + "]";
            out.push_back(line);
            continue;
        }
        const std::string key = KeyOf(line);
        if (!inGroup || key.empty()) {
            out.push_back(line);
            continue;
        }
        std::vector<std::string> items = ListOf(line);
        // Lines without the id are copied unchanged, so their spacing and order stay.
        if (std::find(items.begin(), items.end(), id) == items.end()) {
            out.push_back(line);
            continue;
        }
        items.erase(std::remove(items.begin(), items.end(), id), items.end());
        // t=a;kelto-open.desktop; becomes t=a;, and t=kelto-open.desktop; is dropped.
        if (!items.empty()) out.push_back(ListLine(key, items));
    }
    return JoinLines(out);
}

// Called from RegisterFileType only after the package file changed.
void RefreshMimeDatabase(const std::string& dataHome) {
    RunToolIfPresent("update-mime-database", {dataHome + "/mime"});
}

void RefreshDesktopDatabase(const std::string& dataHome) {
    RunToolIfPresent("update-desktop-database", {"-q", dataHome + "/applications"});
}

}  // namespace

std::string VerbDesktopId(const std::string& verb) { return "kelto-" + verb + ".desktop"; }

// For example, /opt/my app/k gives "/opt/my app/k" %F, since the blank forces quotes; %F stands
// for the list of selected files.
std::string MakeOpenCommand(const std::string& program) { return QuoteExecArgument(program) + " %F"; }

std::string MimeTypeOfExtension(const std::string& extension) {
    const std::string glob = "*" + extension;
    const std::string dataHome = GetDataHomePath();
    OwnPackage pkg;
    // Our own package counts before the database is rebuilt, or when the
    // tool that rebuilds it is missing.
    if (!dataHome.empty() && ReadOwnPackage(dataHome, pkg) && SameAsciiCase(pkg.glob, glob)) return pkg.type;
    std::vector<std::string> dirs;
    if (!dataHome.empty()) dirs.push_back(dataHome);
    for (const std::string& d : GetDataDirs()) dirs.push_back(d);
    // The first directory whose globs2 gives a type wins, the data home first; weights are
    // compared only within one file.
    for (const std::string& d : dirs) {
        std::string text;
        if (!ReadWholeFile(d + "/mime/globs2", text)) continue;
        std::string type = TypeFromGlobs2(text, glob);
        if (!type.empty()) return type;
    }
    return {};
}

int RegisterFileType(const FileTypeRecord& record) {
    const std::string dataHome = GetDataHomePath();
    const std::string configHome = GetConfigHomePath();
    // Without both homes, or with an empty extension or verb, nothing is written.
    if (dataHome.empty() || configHome.empty() || record.extension.empty() || record.verb.empty()) return 0;

    bool mimeChanged = false, entryChanged = false;
    // refresh is called on every exit after the first write, so a later failure still rebuilds the
    // databases for what did change.
    auto refresh = [&] {
        if (mimeChanged) RefreshMimeDatabase(dataHome);
        if (entryChanged) RefreshDesktopDatabase(dataHome);
    };

    // The extension's type and its icon live in one package of ours. It
    // claims the extension only when no one else had; another program's type
    // just gets our icon from it, its own files left as they are.
    std::string type = MimeTypeOfExtension(record.extension);
    OwnPackage pkg;
    // An existing package, with its glob and icon, is kept only when it describes the type being
    // registered; otherwise it is rebuilt from nothing.
    const bool hadPackage = ReadOwnPackage(dataHome, pkg) && pkg.type == (type.empty() ? record.className : type);
    if (!hadPackage) pkg = OwnPackage{};
    // claim means no database and no package gives the extension a type. When our package already
    // claims it, MimeTypeOfExtension returns that type, so claim is false and the loaded glob is
    // kept.
    const bool claim = type.empty();
    if (claim) {
        type = record.className;
        pkg.glob = "*" + record.extension;
    }
    pkg.type = type;
    if (!record.icon.empty()) pkg.icon = record.icon;
    // With nothing to claim and no icon, the package is left as it is.
    if ((claim || !record.icon.empty()) &&
        !WriteIfDifferent(PackagePath(dataHome), FormatPackage(pkg), mimeChanged))
        return 0;

    // Exec is only escaped as an entry value, so record.command must already be in Exec syntax, as
    // MakeOpenCommand gives it; MimeType goes in unescaped.
    const std::string entry =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=" + EscapeEntryValue(record.verbLabel) + "\n"
        "Exec=" + EscapeEntryValue(record.command) + "\n"
        "Icon=" + std::string(kKeltoAppIcon) + "\n"
        "MimeType=" + type + ";\n"
        "NoDisplay=true\n"
        "Terminal=false\n";
    if (!WriteIfDifferent(EntryPath(dataHome, record.verb), entry, entryChanged)) {
        refresh();
        return 0;
    }

    const std::string listPath = configHome + "/mimeapps.list";
    std::string list;
    FindEntry existing;
    // A list that is there but cannot be read must not be replaced by ours alone.
    if (!ReadWholeFile(listPath, list) && LookupEntry(listPath, existing)) {
        refresh();
        return 0;
    }
    bool listChanged = false;
    const bool listOk =
        WriteIfDifferent(listPath, WithDefaultApp(list, type, VerbDesktopId(record.verb)), listChanged, kKeepMode);
    refresh();
    // 1 only when the list was written or already held our default; earlier failures have returned
    // 0 before this point.
    return listOk ? 1 : 0;
}

int UnregisterFileType(const std::string& extension, const std::string& verb) {
    const std::string dataHome = GetDataHomePath();
    const std::string configHome = GetConfigHomePath();
    if (dataHome.empty() || verb.empty()) return 0;
    // No type means nothing to undo; the applications folder must also exist as a folder.
    if (MimeTypeOfExtension(extension).empty()) return 0;
    FindEntry folder;
    if (!LookupEntry(dataHome + "/applications", folder) || folder.kind != EntryKind::Folder) return 0;

    // The entry goes first: when it cannot, the default still names it.
    const std::string path = EntryPath(dataHome, verb);
    const bool existed = IsRegularFile(path);
    if (existed && !DeleteFilePath(path)) return 0;
    // The list is cleaned even when the entry was already gone; a list that cannot be read or
    // written is left as it is, and neither case changes the result.
    if (!configHome.empty()) {
        const std::string listPath = configHome + "/mimeapps.list";
        std::string list;
        bool changed = false;
        if (ReadWholeFile(listPath, list))
            WriteIfDifferent(listPath, WithoutApp(list, VerbDesktopId(verb)), changed, kKeepMode);
    }
    // 1 only when the entry was deleted, and only then is the desktop database rebuilt; the MIME
    // package is not touched.
    if (!existed) return 0;
    RefreshDesktopDatabase(dataHome);
    return 1;
}

int IsFileTypeRegistered(const std::string& extension, const std::string& verb) {
    const std::string dataHome = GetDataHomePath();
    if (dataHome.empty() || verb.empty()) return 0;
    const std::string type = MimeTypeOfExtension(extension);
    if (type.empty()) return 0;
    std::string text;
    if (!ReadWholeFile(EntryPath(dataHome, verb), text)) return 0;
    const EntryGroups groups = ParseDesktopEntry(text);
    const auto main = groups.find("Desktop Entry");
    if (main == groups.end()) return 0;
    const auto types = main->second.find("MimeType");
    if (types == main->second.end()) return 0;
    // Values are read raw; "=" is put in front for ListOf, so MimeType=t; gives {"t"}.
    const std::vector<std::string> listed = ListOf("=" + types->second);
    if (std::find(listed.begin(), listed.end(), type) == listed.end()) return 0;
    const auto exec = main->second.find("Exec");
    // An Exec that is present and not empty counts; the program it runs is not checked.
    return exec != main->second.end() && !exec->second.empty() ? 1 : 0;
}

int SetAssociation(int on) {
    if (on) {
        // Without the program's own path there is no command to register.
        if (Paths().ModulePath.empty()) return 1;
        FileTypeRecord record;
        // The extension and verb here must match the off branch and IsAssociated, because all
        // three find kelto-open.desktop from them.
        record.extension = ".cpy";
        record.verb = "open";
        record.verbLabel = GetText("link_decrypt_title");
        record.command = MakeOpenCommand(Paths().ModulePath);
        record.className = kKeltoMimeType;
        record.icon = kKeltoFileIcon;
        // The result of the registration is not passed on.
        RegisterFileType(record);
    } else {
        UnregisterFileType(".cpy", "open");
    }
    return 1;
}

int IsAssociated() { return IsFileTypeRegistered(".cpy", "open"); }

}  // namespace kelto
