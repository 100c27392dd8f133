/*
 * Builds and takes apart the text of desktop entry files and small /bin/sh scripts. Writing an
 * Exec value goes through QuoteExecArgument for each word, then EscapeEntryValue for the whole
 * value. Reading goes the other way: ParseDesktopEntry gives raw values, UnescapeEntryValue undoes
 * the entry escapes, and SplitExec cuts the result into words. ShellQuote and SplitShellWords do
 * the same two jobs for shell lines, and SplitLines cuts a file into lines for the line-by-line
 * readers. None of the functions keeps state.
 */
#include "shell/desktop_entry.h"

#include <cstring>

namespace kelto {

std::string QuoteExecArgument(const std::string& arg) {
    // The characters the desktop entry format reserves outside quotes.
    static const char kReserved[] = " \t\n\"'\\><~|&;$*?#()`";
    // An empty argument comes out as two double quotes, so it still counts as a word when read
    // back.
    bool quote = arg.empty();
    for (char c : arg)
        if (std::strchr(kReserved, c) && c != '\0') quote = true;
    std::string out;
    if (quote) out += '"';
    for (char c : arg) {
        // "%" is doubled both inside and outside quotes, because a lone "%" would be read as the
        // start of a field code.
        if (c == '%') {
            out += "%%";
            continue;
        }
        // Inside quotes only these four characters take a backslash; for example a b"c becomes "a
        // b\"c".
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
        out += c;
    }
    if (quote) out += '"';
    return out;
}

std::string EscapeEntryValue(const std::string& value) {
    std::string out;
    for (char c : value) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    return out;
}

std::string UnescapeEntryValue(const std::string& value) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        // Unknown escapes keep both characters, and "\s" is read although EscapeEntryValue never
        // writes it; for example a\sb\qc gives "a b\qc".
        switch (value[++i]) {
            case 's': out += ' '; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case '\\': out += '\\'; break;
            default: out += '\\'; out += value[i];
        }
    }
    return out;
}

std::vector<std::string> SplitExec(const std::string& exec) {
    std::vector<std::string> words;
    std::string word;
    // inWord marks a begun word even when it is still empty, quoted means inside double quotes,
    // and fieldCode marks a word that began with a field code so that finish drops it.
    bool inWord = false, quoted = false, fieldCode = false;
    auto finish = [&] {
        if (inWord && !fieldCode) words.push_back(word);
        word.clear();
        inWord = fieldCode = false;
    };
    for (size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (quoted) {
            // "%%" is a percent sign inside quotes too.
            if (c == '"') quoted = false;
            else if (c == '\\' && i + 1 < exec.size()) word += exec[++i];
            else if (c == '%' && i + 1 < exec.size() && exec[i + 1] == '%') word += exec[++i];
            else word += c;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\n') {
            finish();
            continue;
        }
        // A "%" as the last character falls through and is kept as text. For example, prog --x %F
        // gives {"prog", "--x"}, while in a%fb the code is only removed, giving "ab".
        if (c == '%' && i + 1 < exec.size()) {
            const char code = exec[++i];
            if (code == '%') {
                word += '%';
            } else if (!inWord) {
                // A field code stands as a word of its own.
                fieldCode = true;
            }
            inWord = true;
            continue;
        }
        inWord = true;
        // A quote both opens quoting and starts a word, so prog "" yields an empty second word.
        if (c == '"') quoted = true;
        else word += c;
    }
    finish();
    return words;
}

EntryGroups ParseDesktopEntry(const std::string& text) {
    EntryGroups groups;
    std::string group;
    for (size_t pos = 0; pos < text.size();) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string::npos) eol = text.size();
        std::string line = text.substr(pos, eol - pos);
        pos = eol + 1;
        // CR is stripped before the checks, so CRLF files parse like LF files.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            // A header without "]" clears the group, so its keys are skipped until the next valid
            // header.
            group = close == std::string::npos ? "" : line.substr(1, close - 1);
            continue;
        }
        const size_t eq = line.find('=');
        // Keys before any header and lines without "=" are skipped; values are kept raw, and
        // callers unescape them.
        if (eq == std::string::npos || group.empty()) continue;
        std::string key = line.substr(0, eq);
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
        size_t start = eq + 1;
        while (start < line.size() && (line[start] == ' ' || line[start] == '\t')) ++start;
        // The first of a key counts, as in the tools that read these files.
        groups[group].emplace(key, line.substr(start));
    }
    return groups;
}

std::string ShellQuote(const std::string& arg) {
    std::string out = "'";
    for (char c : arg) {
        // For example, it's becomes 'it'\''s': the quote closes, an escaped quote follows, and a
        // new quote opens.
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

std::vector<std::string> SplitShellWords(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == ' ' || c == '\t') {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
            continue;
        }
        // "#" begins a comment only at the start of a word; inside a word, as in a#b, it is text.
        if (c == '#' && !inWord) break;
        inWord = true;
        if (c == '\'') {
            const size_t end = line.find('\'', i + 1);
            // An unterminated quote makes the whole line yield no words, which the readers treat
            // like an empty line.
            if (end == std::string::npos) return {};
            word += line.substr(i + 1, end - i - 1);
            i = end;
        } else if (c == '"') {
            for (++i; i < line.size() && line[i] != '"'; ++i) {
                // Within double quotes a backslash escapes only $, `, " and \; before any other
                // character the backslash itself is kept.
                if (line[i] == '\\' && i + 1 < line.size() && std::strchr("$`\"\\", line[i + 1])) ++i;
                word += line[i];
            }
            if (i >= line.size()) return {};
        } else if (c == '\\' && i + 1 < line.size()) {
            // Outside quotes a backslash takes the next character as text; a backslash at the end
            // of the line falls to the last branch and is kept.
            word += line[++i];
        } else {
            word += c;
        }
    }
    if (inWord) words.push_back(word);
    return words;
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    // "a\n\nb\n" gives {"a", "", "b"}: a final newline adds no empty line, and any CR stays in its
    // line.
    for (size_t pos = 0; pos < text.size();) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string::npos) eol = text.size();
        lines.push_back(text.substr(pos, eol - pos));
        pos = eol + 1;
    }
    return lines;
}

}  // namespace kelto
