// kelto-cli's commands and options: one table that the parser, the help
// texts and the manual page are all made from, so they cannot disagree. The
// stored options' switches come from the option table.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/option_table.h"

namespace CLI {
class App;
}

namespace kelto::cli {

// Commands as bits, so that an option can name those it applies to.
inline constexpr unsigned kEncrypt = kCliEncrypt;
inline constexpr unsigned kDecrypt = kCliDecrypt;
inline constexpr unsigned kAuto = kCliAuto;
inline constexpr unsigned kAllCommands = kCliAllCommands;
inline constexpr unsigned kList = kCliList;
inline constexpr unsigned kTest = kCliTest;
inline constexpr unsigned kEveryCommand = kCliEveryCommand;

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitWrongPassword = 3;
inline constexpr int kExitSignalBase = 128;

struct Options {
    int mode = -1;  // the run mode: 0 automatic, 1 encrypt, 2 decrypt
    unsigned command = 0;  // the command's bit
    std::vector<std::string> paths;
    std::string passwordFile;
    bool passwordStdin = false;
    int passwordFd = -1;
    bool keep = false;
    bool null = false;
    bool emptyPassword = false;
    bool yes = false;
    bool verbose = false;
    bool quiet = false;
    bool progress = false;
    // The stored options given. Each pair of switches: the value given
    // last, unset when neither was given. Each choice: its value, empty when
    // not given.
    std::map<const OptionRow*, std::optional<bool>> switches;
    std::map<const OptionChoice*, std::string> choices;
};

// Parses the command line into `o`. Returns -1 to go on with the run, or
// the exit status when the parse ended it (help, version, a usage error,
// with its message already printed).
int ParseCommandLine(int argc, char** argv, const std::string& versionText, Options& o);

// The stored options given on the command line, over `s`, for one run.
void ApplyOverrides(const Options& o, Settings& s);

// The help of the program (`command` empty) or of one command.
std::string HelpText(const std::string& command);

// The manual page, in roff, for kelto-cli of `versionText` (as --version
// shows it).
std::string ManualPage(const std::string& versionText);

// The commands and options as the help lists them, for the shell
// completions: each option's names as typed ("-y", "--yes"; "--zero",
// "--no-zero"), the name of its value (empty for a switch, "A|B|C" for a
// choice) and the commands it applies to; -h and --help come last.
struct CommandEntry {
    std::string name;
    unsigned bit;
    std::string summary;
};
struct OptionEntry {
    std::vector<std::string> names;
    std::string value;
    unsigned commands;
    std::string help;
};
std::vector<CommandEntry> CommandEntries();
std::vector<OptionEntry> OptionEntries();

}  // namespace kelto::cli
