#include "app/command_line.h"

#include <cctype>

#include "app/main_app.h"
#include "base/message_log.h"
#include "base/text_table.h"

namespace kelto {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// One token from `pos`: leading blanks skipped, quotes taken away. Returns
// false when there is none, or when a quote is still open at the end. `pos`
// ends after the token.
bool NextToken(const std::string& text, size_t& pos, std::string& token) {
    while (pos < text.size() && IsBlank(text[pos])) ++pos;
    if (pos >= text.size()) return false;
    token.clear();
    bool quoted = false;
    for (; pos < text.size(); ++pos) {
        const char c = text[pos];
        if (c == '"') {
            quoted = !quoted;
        } else if (IsBlank(c) && !quoted) {
            break;
        } else {
            token += c;
        }
    }
    return !quoted;
}

enum class Switch { None, D, E, P, AutoStart, AutoExit, AlwayExit };

Switch MatchSwitch(const std::string& name) {
    static const struct {
        const char* keyword;
        Switch value;
    } kKeywords[] = {{"D", Switch::D},
                     {"E", Switch::E},
                     {"P", Switch::P},
                     {"AUTOSTART", Switch::AutoStart},
                     {"AUTOEXIT", Switch::AutoExit},
                     {"ALWAYEXIT", Switch::AlwayExit}};
    // An empty name would be a prefix of every keyword.
    if (name.empty()) return Switch::None;
    for (const auto& k : kKeywords) {
        const std::string keyword = k.keyword;
        if (name.size() > keyword.size()) continue;
        bool prefix = true;
        for (size_t i = 0; i < name.size() && prefix; ++i)
            prefix = std::toupper(static_cast<unsigned char>(name[i])) == keyword[i];
        if (prefix) return k.value;
    }
    return Switch::None;
}

// Every switch but "P", whose password is read by each scanner its own way.
void ApplySwitch(Switch s, const std::string& name, CommandLine& line) {
    switch (s) {
        case Switch::D: line.runMode = 2; break;
        case Switch::E: line.runMode = 1; break;
        case Switch::AutoStart: line.autoStart = true; break;
        case Switch::AutoExit: line.autoExit = true; break;
        case Switch::AlwayExit: line.alwayExit = true; break;
        case Switch::P: break;
        case Switch::None:
            // Ignored whole, rather than read as the start of a file name.
            line.ignoredSwitches.push_back(name);
            break;
    }
}

}  // namespace

CommandLine ScanCommandLine(const std::string& text) {
    CommandLine line;
    size_t pos = 0;
    // Switches: "-name" until the first character that is neither a blank
    // nor a "-".
    for (;;) {
        while (pos < text.size() && IsBlank(text[pos])) ++pos;
        if (pos >= text.size() || text[pos] != '-') break;
        const size_t nameStart = pos + 1;
        size_t nameEnd = nameStart;
        while (nameEnd < text.size() && !IsBlank(text[nameEnd])) ++nameEnd;
        const std::string name = text.substr(nameStart, nameEnd - nameStart);
        pos = nameEnd;
        const Switch s = MatchSwitch(name);
        if (s == Switch::P) {
            // The password is the next token, quotes taken away; "-P" at the
            // end gives none.
            std::string token;
            if (pos < text.size() && NextToken(text, pos, token)) {
                line.hasPassword = true;
                line.password = token;
            }
        } else {
            ApplySwitch(s, name, line);
        }
    }
    std::string token;
    while (NextToken(text, pos, token))
        if (!token.empty()) line.files.push_back(token);
    return line;
}

CommandLine ScanArguments(const std::vector<std::string>& args) {
    CommandLine line;
    size_t i = 0;
    for (; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.empty()) continue;
        if (arg[0] != '-') break;
        if (arg == "--") {
            ++i;
            break;
        }
        const std::string name = arg.substr(1);
        const Switch s = MatchSwitch(name);
        if (s != Switch::P) {
            ApplySwitch(s, name, line);
        } else if (i + 1 < args.size()) {
            line.hasPassword = true;
            line.password = args[++i];
        }
    }
    for (; i < args.size(); ++i)
        if (!args[i].empty()) line.files.push_back(args[i]);
    return line;
}

std::string JoinArguments(const std::vector<std::string>& args) {
    std::string text;
    for (const std::string& arg : args) {
        if (!text.empty()) text += ' ';
        bool blank = arg.empty();
        for (char c : arg) blank = blank || IsBlank(c);
        if (blank)
            text += '"' + arg + '"';
        else
            text += arg;
    }
    return text;
}

void ApplyCommandLine(const CommandLine& line, CMainApp& app) {
    if (line.runMode) app.RunMode = line.runMode;
    if (line.autoStart) app.AutoStart = 1;
    if (line.autoExit) app.m_settings.AutoExit = 1;
    if (line.alwayExit) app.m_settings.AlwayExit = 1;
    for (const std::string& name : line.ignoredSwitches) LogInfo("-" + name, GetText("message_switch_ignored"));
    for (const std::string& file : line.files) {
        CryptItem item;
        item.path = file;
        item.action = ACTION_NONE;
        app.m_worker.AddTarget(item);
        LogInfo(file, GetText("message_file_inserted"));
    }
}

}  // namespace kelto
