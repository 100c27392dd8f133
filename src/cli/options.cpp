/*
 * Builds kelto-cli's command line from a few tables: the commands, the options (fixed ones plus
 * those the stored settings' rows and choices supply), the description paragraphs, the exit
 * statuses and the examples. The same tables feed the parser, the plain-text help, the roff manual
 * page and the entry lists, so all of them stay in step. AllOptions builds the merged option list
 * once, in help order. Each OptionDoc carries its own function that registers it on a CLI11
 * subcommand, binding it to a field of Options. ParseCommandLine fills Options, and ApplyOverrides
 * then copies the switches and choices that were given into Settings.
 */
#include "cli/options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

#include "base/option_table.h"

namespace kelto::cli {
namespace {

// One per command. `bit` is the command's bit, tested against an option's `commands` mask. `mode`
// is copied into Options::mode when the command is parsed; list and test carry decrypt's number.
struct CommandDoc {
    const char* name;
    unsigned bit;
    int mode;
    const char* summary;      // one line, for the command list
    const char* description;  // the paragraph of its own help
};

// The order here is the order of the command list, the synopsis, CommandList and the parser's
// subcommands.
const CommandDoc kCommands[] = {
    {"encrypt", kEncrypt, 1, "encrypt every file that is not a .cpy file",
     "Encrypts every file named and every file in the folders named, except .cpy files, each into a .cpy "
     "file beside it; the original is then overwritten and deleted."},
    {"decrypt", kDecrypt, 2, "decrypt every .cpy file",
     "Decrypts every .cpy file named and every .cpy file in the folders named. Each file comes back under "
     "the name stored inside it, in the .cpy file's folder, and the .cpy file is deleted."},
    {"auto", kAuto, 0, "decrypt .cpy files and encrypt all others",
     "Decrypts the .cpy files and encrypts all other files among those named and in the folders named. A "
     "name that ends in .cpy, in any case, is a .cpy file."},
    {"list", kList, 2, "show the name and size stored in each .cpy file",
     "Prints one line for each .cpy file named or in the folders named (found as decrypt finds them): its "
     "path, the name it decrypts to and the size of its plaintext, separated by tabs. Only the blocks before "
     "the contents are read; nothing is decrypted to a file, written or deleted. A file the password does "
     "not open is a problem line on standard error."},
    {"test", kTest, 2, "check that each .cpy file decrypts, writing nothing",
     "Decrypts each .cpy file named or in the folders named (found as decrypt finds them) into memory only "
     "and prints its path and a verdict, separated by a tab: ok (the password opens it, its stored name is "
     "valid and its length is consistent), wrong-password, bad-name, bad-length, damaged or unreadable. "
     "Nothing is written or deleted."},
};

// `commands` is the mask of command bits that take the option. `add` registers the option on one
// subcommand and binds it to a field of `o`.
struct OptionDoc {
    std::string names;  // the parser's form: "-y,--yes"
    std::string value;  // the value's name, empty for a switch
    bool pair;          // a switch with a --no- twin
    unsigned commands;
    std::string help;
    std::function<void(CLI::App& cmd, Options& o, const OptionDoc& doc)> add;
};

// The one given last counts, so that a script can add to a line it was given.
void AddPair(CLI::App& cmd, const std::string& name, std::optional<bool>& target, const std::string& help) {
    // Both flags run their callback as each is met on the line, so a later --NAME or --no-NAME
    // overwrites an earlier one. `target` is captured by reference and must stay valid through the
    // parse.
    cmd.add_flag_callback("--" + name, [&target] { target = true; }, help)->trigger_on_parse();
    // The twin gets no help of its own; OptionLabel and OptionEntries name it beside the first.
    cmd.add_flag_callback("--no-" + name, [&target] { target = false; }, "")->trigger_on_parse();
}

// The long name without its dashes: "--random-name" gives "random-name".
std::string LongName(const OptionDoc& d) {
    // Every name in these tables holds "--". For "-y,--yes" the long name starts at 3 and gives
    // "yes"; anything after a further comma is cut off.
    size_t at = d.names.find("--");
    std::string name = d.names.substr(at + 2);
    return name.substr(0, name.find(','));
}

using AddFunction = void (*)(CLI::App& cmd, Options& o, const OptionDoc& doc);

// Those not stored come before and after the stored ones.
struct PlainOption {
    const char* names;
    const char* value;
    unsigned commands;
    const char* help;
    AddFunction add;
};

// Listed ahead of the stored options in the help and the manual page.
const PlainOption kBefore[] = {
    {"--password-file", "FILE", kEveryCommand,
     "read the password from the first line of FILE",
     [](CLI::App& c, Options& o, const OptionDoc& d) { c.add_option(d.names, o.passwordFile, d.help); }},
    {"--password-stdin", nullptr, kEveryCommand,
     "read the password from the first line of standard input (a pipe or a file, never a terminal)",
     [](CLI::App& c, Options& o, const OptionDoc& d) { c.add_flag(d.names, o.passwordStdin, d.help); }},
    {"--password-fd", "N", kEveryCommand,
     "read the password from the first line of the open file descriptor N (a pipe or a file, never a terminal)",
     [](CLI::App& c, Options& o, const OptionDoc& d) {
         // A negative number is refused, so only a descriptor given on the line passes the
         // `passwordFd >= 0` tests that mean "given".
         c.add_option(d.names, o.passwordFd, d.help)->check(CLI::NonNegativeNumber);
     }},
    {"--empty-password", nullptr, kEveryCommand,
     "accept an empty password (an empty line); without it an empty password is refused",
     [](CLI::App& c, Options& o, const OptionDoc& d) { c.add_flag(d.names, o.emptyPassword, d.help); }},
    {"-y,--yes", nullptr, kEncrypt | kAuto,
     "encrypt even when the password differs from the one used last time (otherwise the question is asked "
     "on the terminal, and the run is refused without one)",
     [](CLI::App& c, Options& o, const OptionDoc& d) { c.add_flag(d.names, o.yes, d.help); }},
    {"--keep", nullptr, kAllCommands,
     "keep the originals: an encrypted file is neither overwritten nor deleted, a decrypted .cpy file stays",
     [](CLI::App& c, Options& o, const OptionDoc& d) { c.add_flag(d.names, o.keep, d.help); }},
};

const PlainOption kAfter[] = {
    {"-v,--verbose", nullptr, kAllCommands,
     "print \"SOURCE → RESULT\" on standard output for each file done, and each name given on standard error",
     [](CLI::App& c, Options& o, const OptionDoc& d) { c.add_flag(d.names, o.verbose, d.help); }},
    {"-q,--quiet", nullptr, kEveryCommand, "print problems only",
     [](CLI::App& c, Options& o, const OptionDoc& d) { c.add_flag(d.names, o.quiet, d.help); }},
    {"--progress", nullptr, kAllCommands,
     "show the progress line even when standard error is not a terminal (then one line a second)",
     [](CLI::App& c, Options& o, const OptionDoc& d) { c.add_flag(d.names, o.progress, d.help); }},
    {"--null", nullptr, kEveryCommand,
     "end every field and every line on standard output with a NUL byte instead of \" → \", a tab or a line "
     "end, and print names as they are, unescaped",
     [](CLI::App& c, Options& o, const OptionDoc& d) { c.add_flag(d.names, o.null, d.help); }},
};

// A null `value` becomes "", so OptionLabel adds no value name. These options are never pairs.
OptionDoc Plain(const PlainOption& p) {
    return {p.names, p.value ? p.value : "", false, p.commands, p.help, p.add};
}

// The stored options' switches, in the order of their ranks.
std::vector<OptionDoc> StoredOptions() {
    // Each entry carries its rank, so the later stable sort can place it.
    std::vector<std::pair<int, OptionDoc>> ranked;
    for (const OptionRow& r : OptionRows()) {
        // A row that belongs to a choice is not a switch of its own; it becomes one of the values
        // of its choice's option below.
        if (!r.cliName || r.choice) continue;
        ranked.push_back({r.cliRank, {std::string("--") + r.cliName, "", true, r.cliCommands, r.cliHelp,
                                      [&r](CLI::App& c, Options& o, const OptionDoc& d) {
                                          // `o.switches[&r]` makes an entry, holding no value, for
                                          // every registered pair. This is why ApplyOverrides
                                          // tests each one before using it.
                                          AddPair(c, LongName(d), o.switches[&r], d.help);
                                      }}});
    }
    for (const OptionChoice& ch : OptionChoices()) {
        if (!ch.cliName) continue;
        // The choice's "none" name comes first, then each member row's name. For a choice whose
        // none name is "off" and whose rows are "x" and "y", `value` becomes "off|x|y".
        std::vector<std::string> values = {ch.cliNone};
        for (const OptionRow& r : OptionRows())
            if (r.choice == &ch) values.push_back(r.cliName);
        std::string value;
        for (const std::string& v : values) value += (value.empty() ? "" : "|") + v;
        ranked.push_back({ch.cliRank, {std::string("--") + ch.cliName, value, false, ch.cliCommands, ch.cliHelp,
                                       [&ch, values](CLI::App& c, Options& o, const OptionDoc& d) {
                                           // As with the pairs, `o.choices[&ch]` is made at
                                           // registration and stays empty unless given. TakeLast
                                           // lets the last value given count, and IsMember refuses
                                           // any other word.
                                           c.add_option(d.names, o.choices[&ch], d.help)
                                               ->check(CLI::IsMember(values))
                                               ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
                                       }}});
    }
    // Being stable, the sort keeps table order between options of equal rank.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<OptionDoc> out;
    for (auto& r : ranked) out.push_back(std::move(r.second));
    return out;
}

// Every option in the order of the help.
const std::vector<OptionDoc>& AllOptions() {
    // Built on the first call only. The order (kBefore, the stored options, kAfter) is the order
    // of the help, the page, OptionEntries and the parser's registration.
    static const std::vector<OptionDoc> all = [] {
        std::vector<OptionDoc> out;
        for (const PlainOption& p : kBefore) out.push_back(Plain(p));
        for (OptionDoc& d : StoredOptions()) out.push_back(std::move(d));
        for (const PlainOption& p : kAfter) out.push_back(Plain(p));
        return out;
    }();
    return all;
}

const char* const kSummary = "encrypt files and folders into .cpy files and decrypt them back";

// One paragraph each. The help wraps each one; the page puts .PP between them.
const char* const kDescription[] = {
    "Each file named, and every file in each folder named with all its subfolders, becomes a .cpy file: its "
    "contents enciphered with CAST-128 under the password, its name stored inside. The original is then "
    "overwritten (with zeros, random bytes, or both, as the settings say) and deleted. Encrypted files get "
    "random names unless --no-random-name is given or the setting is off. Symbolic links, devices, pipes and "
    "sockets are never worked on or followed, and the system's own folders are refused.",
    "The password is asked on the terminal without echo, twice to encrypt and once to decrypt, even when "
    "standard input is a pipe; or it is the first line of --password-file FILE, of standard input with "
    "--password-stdin or of the open file descriptor N with --password-fd N (a UTF-8 byte order mark at its "
    "start is ignored). It is never taken from the command line. The same password must be used to decrypt; "
    "an empty password needs --empty-password.",
    "Options that are not given come from the settings stored for the user ($XDG_CONFIG_HOME/kelto/store, "
    "shared with the window program); the options here change them for one run only.",
    "Log lines go to standard error; standard output stays empty unless -v is given, or the command is list "
    "or test. A progress line is shown on standard error when it is a terminal.",
    "Names on standard output are escaped so that each line reads back unambiguously: a backslash as \\\\, "
    "control characters and bytes that are not UTF-8 as \\xHH, invisible or reordering characters and the "
    "arrow → as \\uHHHH. With --null they are printed as they are, each field ended by a NUL byte.",
    "Of each pair --NAME and --no-NAME the one given last counts.",
};

struct StatusDoc {
    const char* status;
    const char* meaning;
};

const StatusDoc kStatuses[] = {
    {"0", "every path named was worked on without a problem (list, test: every file read and passed)"},
    {"1", "a problem: a file could not be encrypted, decrypted, listed or tested, a path named was missing or "
          "skipped, or the password was refused"},
    {"2", "a usage error: an unknown command or option, no password to be had, or an empty password without "
          "--empty-password"},
    {"3", "the password was wrong for every file tried, and nothing else went wrong: nothing was done"},
    {"128+N", "stopped by signal N (130 for Ctrl-C, 129 for a hang-up, 143 for SIGTERM); files done stay done, "
              "the file in progress is left as it was (a source whose wipe was under way stays under the "
              "kelto~ name the log gives, and the next start finishes its wipe)"},
};

struct ExampleDoc {
    const char* command;
    const char* meaning;
};

const ExampleDoc kExamples[] = {
    {"kelto-cli encrypt ~/private", "encrypt a folder with everything in it, asking for the password"},
    {"kelto-cli decrypt -v ~/private", "decrypt it again, printing each file's new name"},
    {"kelto-cli encrypt --no-random-name --password-file key.txt report.pdf", "make report.pdf.cpy"},
    {"find . -name '*.log' -print0 | xargs -0 kelto-cli encrypt", "the password is asked on the terminal"},
    {"kelto-cli list --password-file key.txt ~/private", "which .cpy file holds which file, and how big it is"},
    {"kelto-cli test --password-fd 3 3<key.txt backup/", "check that every file of a backup decrypts"},
};

// The wrap width of the help, and the column where an option's help text starts.
constexpr size_t kWidth = 79;
constexpr size_t kOptionColumn = 28;

// Display columns of a UTF-8 text of narrow characters.
size_t Columns(const std::string& s) {
    // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx). The arrow E2 86 92 counts
    // as one column. A wide character would also count as one, hence the narrow-only rule.
    size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// `text` wrapped to kWidth, every line after the first indented by `indent`
// columns; the first line starts at column `from`.
std::string Wrap(const std::string& text, size_t indent, size_t from) {
    std::string out;
    size_t column = from;
    size_t pos = 0;
    bool lineEmpty = true;
    // Words are split at single spaces. Empty words from repeated or leading spaces are dropped,
    // so spacing in `text` collapses.
    while (pos < text.size()) {
        size_t end = text.find(' ', pos);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(pos, end - pos);
        // `pos` may land one past the end, which ends the loop.
        pos = end + 1;
        if (word.empty()) continue;
        // A word moves to a new line only when the line already holds a word. A word wider than
        // the space left therefore still goes out alone, past kWidth. With `column` at 70, a
        // 10-column word gives 70+1+10 = 81 > 79, so it starts the next line at `indent`.
        if (!lineEmpty && column + 1 + Columns(word) > kWidth) {
            out += "\n" + std::string(indent, ' ');
            column = indent;
            lineEmpty = true;
        }
        if (!lineEmpty) {
            out += ' ';
            ++column;
        }
        out += word;
        column += Columns(word);
        lineEmpty = false;
    }
    // No padding is written before the first line and no newline after the last; the caller
    // supplies both.
    return out;
}

// `at` is the column where `right` starts.
std::string Row(const std::string& left, const std::string& right, size_t at = kOptionColumn) {
    std::string line = "  " + left;
    size_t column = Columns(line);
    // The label needs at least two spaces after it. With `at` 11, "  encrypt" takes 9 columns: 9+2
    // = 11 is not past 11, so it is padded with 2 spaces. A label of 27 columns against 28 is
    // past, so the help moves to the next line.
    if (column + 2 > at) {
        line += "\n" + std::string(at, ' ');
    } else {
        line += std::string(at - column, ' ');
    }
    return line + Wrap(right, at, at) + "\n";
}

// "-y, --yes", "--zero, --no-zero", "--password-file FILE".
std::string OptionLabel(const OptionDoc& d) {
    const std::string& names = d.names;
    std::string label;
    size_t comma = names.find(',');
    // The names in these tables hold at most one comma: "-y,--yes" becomes "-y, --yes".
    label = comma == std::string::npos ? names : names.substr(0, comma) + ", " + names.substr(comma + 1);
    if (d.pair) label += ", --no-" + LongName(d);
    // A choice, whose value lists words joined by '|', is shown as "--NAME=a|b". Other values
    // follow after a space.
    if (!d.value.empty()) label += (d.value.find('|') != std::string::npos ? "=" : " ") + d.value;
    return label;
}

// Walks kCommands in order: kEncrypt|kAuto gives "encrypt, auto".
std::string CommandList(unsigned commands) {
    std::string out;
    for (const CommandDoc& c : kCommands)
        if (commands & c.bit) out += std::string(out.empty() ? "" : ", ") + c.name;
    return out;
}

// Exact, case-sensitive match; null for any other word, including "".
const CommandDoc* FindCommand(const std::string& name) {
    for (const CommandDoc& c : kCommands)
        if (name == c.name) return &c;
    return nullptr;
}

// An option that only another command takes, as the user typed it; empty
// when there is none.
std::string OptionOfAnotherCommand(int argc, char** argv, const CommandDoc& command) {
    // Starts after the command in argv[1]. Short options and words after "--" are left to the
    // parser.
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") break;
        if (arg.rfind("--", 0) != 0) continue;
        // Cuts any "=value"; with no '=' the length wraps to a huge count, and substr takes the
        // rest. "--no-NAME" is looked up as its pair NAME.
        std::string name = arg.substr(2, arg.find('=') - 2);
        if (name.rfind("no-", 0) == 0) name = name.substr(3);
        // Options are registered only on the commands their mask names, so the parser would call
        // such an option unknown. This reports it instead, as typed: "decrypt --yes f" gives
        // "--yes". A name in no table is not found here and is left to the parser.
        for (const OptionDoc& d : AllOptions())
            if (LongName(d) == name && !(d.commands & command.bit)) return arg.substr(0, arg.find('='));
    }
    return {};
}

}  // namespace

std::string HelpText(const std::string& command) {
    std::string out;
    // A known command gets its own help: only the options its bit admits, without the bracketed
    // command lists.
    if (const CommandDoc* c = FindCommand(command)) {
        out += "Usage: kelto-cli " + std::string(c->name) + " [OPTIONS] PATH...\n\n";
        out += Wrap(c->description, 0, 0) + "\n\nOptions:\n";
        for (const OptionDoc& d : AllOptions())
            if (d.commands & c->bit) out += Row(OptionLabel(d), d.help);
        out += Row("-h, --help", "show this help");
        out += "\n" + Wrap("Run 'kelto-cli --help' for the password, the stored settings, the exit statuses and "
                           "examples.", 0, 0) + "\n";
        return out;
    }
    // An empty or unknown name gets the whole help.
    out += "Usage: kelto-cli COMMAND [OPTIONS] PATH...\n\n";
    out += "kelto-cli: " + std::string(kSummary) + ".\n";
    for (const char* p : kDescription) out += "\n" + Wrap(p, 0, 0) + "\n";
    out += "\nCommands:\n";
    for (const CommandDoc& c : kCommands) out += Row(c.name, c.summary, 11);
    out += "\nOptions, given after the command (see also 'kelto-cli COMMAND --help'):\n";
    for (const OptionDoc& d : AllOptions()) {
        std::string help = d.help;
        // Options that not every command takes name their commands, e.g. " [encrypt, auto]".
        if (d.commands != kEveryCommand) help += " [" + CommandList(d.commands) + "]";
        out += Row(OptionLabel(d), help);
    }
    out += Row("-h, --help", "show this help");
    out += Row("--version", "show the version");
    out += "\nExit status:\n";
    for (const StatusDoc& s : kStatuses) out += Row(s.status, s.meaning, 11);
    out += "\nExamples:\n";
    // Each example's meaning goes on its own line, indented 6 columns and wrapped at that indent.
    for (const ExampleDoc& e : kExamples) out += "  " + std::string(e.command) + "\n      " + Wrap(e.meaning, 6, 6) + "\n";
    return out;
}

namespace {

// Text for roff: backslashes and dashes escaped, no line starting with a
// dot or quote.
std::string Roff(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = text[i];
        if (c == '\\') {
            // A backslash becomes \e and a dash becomes \-, so troff neither takes them as escapes
            // nor turns dashes into hyphens.
            out += "\\e";
        } else if (c == '-') {
            out += "\\-";
        } else if (c >= 0xC0) {
            // Any other character by its code point, so troff needs no input encoding.
            const int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
            uint32_t cp = c & (0x3F >> extra);
            for (int k = 1; k <= extra && i + 1 < text.size(); ++k) cp = (cp << 6) | (text[++i] & 0x3F);
            char buf[16];
            std::snprintf(buf, sizeof buf, "\\[u%04X]", cp);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    // Only the text's first character is checked. A leading \& keeps troff from reading the line
    // as a request.
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
    return out;
}

}  // namespace

// Uses the same tables as HelpText. The page depends only on them and `versionText`, so the
// --check tool can compare it byte for byte.
std::string ManualPage(const std::string& versionText) {
    std::string out;
    // The version --version shows, so the page read from the sources says it too.
    out += ".TH KELTO\\-CLI 1 \"\" \"Kelto " + Roff(versionText) + "\" \"User Commands\"\n";
    out += ".SH NAME\nkelto\\-cli \\- " + Roff(kSummary) + "\n";
    out += ".SH SYNOPSIS\n";
    for (const CommandDoc& c : kCommands)
        out += ".B kelto\\-cli " + std::string(c.name) + "\n.RI [ OPTIONS ] \" PATH\" ...\n.br\n";
    out += ".SH DESCRIPTION\n";
    bool first = true;
    for (const char* p : kDescription) {
        // No .PP before the first paragraph, which follows .SH directly.
        if (!first) out += ".PP\n";
        out += Roff(p) + "\n";
        first = false;
    }
    out += ".SH COMMANDS\n";
    for (const CommandDoc& c : kCommands) out += ".TP\n.B " + std::string(c.name) + "\n" + Roff(c.description) + "\n";
    out += ".SH OPTIONS\n";
    for (const OptionDoc& d : AllOptions()) {
        std::string help = d.help;
        if (d.commands != kEveryCommand) help += " [" + CommandList(d.commands) + "]";
        out += ".TP\n.B " + Roff(OptionLabel(d)) + "\n" + Roff(help) + "\n";
    }
    // Written with its escapes in place, not through Roff. Here it covers both the program's help
    // and each command's.
    out += ".TP\n.B \\-h, \\-\\-help\nshow the help of the program or of one command\n";
    out += ".TP\n.B \\-\\-version\nshow the version\n";
    out += ".SH \"EXIT STATUS\"\n";
    for (const StatusDoc& s : kStatuses) out += ".TP\n.B " + Roff(s.status) + "\n" + Roff(s.meaning) + "\n";
    out += ".SH EXAMPLES\n";
    for (const ExampleDoc& e : kExamples) out += ".TP\n.B " + Roff(e.command) + "\n" + Roff(e.meaning) + "\n";
    out += ".SH ENVIRONMENT\n";
    out += ".TP\n.B LC_ALL, LC_MESSAGES, LANG\n"
           "the language of the log lines when no texts were imported in the window program: Japanese when the "
           "first of them that is set names Japanese, English otherwise. kelto\\-cli's own lines are English.\n";
    out += ".TP\n.B XDG_CONFIG_HOME\nwhere the settings live (default ~/.config)\n";
    out += ".TP\n.B TMPDIR\nthe temporary folder (default /var/tmp)\n";
    out += ".SH FILES\n.TP\n.I $XDG_CONFIG_HOME/kelto/store\nthe stored settings and texts\n";
    out += ".SH \"SEE ALSO\"\n.BR kelto (1)\n";
    return out;
}

std::vector<CommandEntry> CommandEntries() {
    std::vector<CommandEntry> out;
    for (const CommandDoc& c : kCommands) out.push_back({c.name, c.bit, c.summary});
    return out;
}

std::vector<OptionEntry> OptionEntries() {
    std::vector<OptionEntry> out;
    unsigned every = 0;
    // The OR of every command's bit, for the -h/--help entry that each subcommand has.
    for (const CommandDoc& c : kCommands) every |= c.bit;
    for (const OptionDoc& d : AllOptions()) {
        OptionEntry e{{}, d.value, d.commands, d.help};
        // Splits `names` at each comma. Taking the smaller of the comma's position and the size
        // picks up the last piece too: "-y,--yes" yields "-y", then "--yes", with `from` ending at
        // 9, past the size 8.
        for (size_t from = 0; from <= d.names.size();) {
            const size_t comma = std::min(d.names.find(',', from), d.names.size());
            e.names.push_back(d.names.substr(from, comma - from));
            from = comma + 1;
        }
        if (d.pair) e.names.push_back("--no-" + LongName(d));
        out.push_back(std::move(e));
    }
    out.push_back({{"-h", "--help"}, "", every, "show this help"});
    return out;
}

void ApplyOverrides(const Options& o, Settings& s) {
    // An empty optional is a pair that was registered but not given, so the setting stays as
    // stored.
    for (const auto& [row, on] : o.switches)
        if (on) s.*row->flag = *on ? 1 : 0;
    // A choice's value turns its flag on and the others off; its "none" all off.
    for (const auto& [choice, value] : o.choices) {
        // Empty is a choice not given. Any value that matches no row of the choice, such as its
        // none name, sets every flag of that choice to 0.
        if (value.empty()) continue;
        for (const OptionRow& r : OptionRows())
            if (r.choice == choice) s.*r.flag = value == r.cliName ? 1 : 0;
    }
}

// Returns -1 when the run should go on, otherwise the exit status; main returns any value of 0 or
// more.
int ParseCommandLine(int argc, char** argv, const std::string& versionText, Options& o) {
    // Name the mistake before the parser turns it into "a subcommand is required".
    if (argc < 2) {
        std::fprintf(stderr, "kelto-cli: no command given (encrypt, decrypt, auto, list or test)\n"
                             "Try 'kelto-cli --help' for more information.\n");
        return kExitUsage;
    }
    // An empty argv[1] falls here as unknown command '', so `first` below is never empty.
    if (argv[1][0] != '-' && !FindCommand(argv[1])) {
        std::fprintf(stderr, "kelto-cli: unknown command '%s' (the commands are encrypt, decrypt, auto, list and test)\n"
                             "Try 'kelto-cli --help' for more information.\n", argv[1]);
        return kExitUsage;
    }

    const std::string first = argv[1];
    // Options before the command are refused; only help and version are left to the top-level
    // parser.
    if (first[0] == '-' && first != "-h" && first != "--help" && first != "--version") {
        std::fprintf(stderr, "kelto-cli: %s: options come after the command (kelto-cli COMMAND [OPTIONS] PATH...)\n"
                             "Try 'kelto-cli --help' for more information.\n", argv[1]);
        return kExitUsage;
    }
    if (const CommandDoc* c = FindCommand(argv[1])) {
        if (const std::string other = OptionOfAnotherCommand(argc, argv, *c); !other.empty()) {
            std::fprintf(stderr, "kelto-cli: %s does not apply to %s\nTry 'kelto-cli %s --help' for its options.\n",
                         other.c_str(), c->name, c->name);
            return kExitUsage;
        }
    }

    CLI::App parser{kSummary, "kelto-cli"};
    parser.set_version_flag("--version", "kelto-cli " + versionText);
    // Exactly one subcommand must be given.
    parser.require_subcommand(1);
    for (const CommandDoc& c : kCommands) {
        CLI::App* cmd = parser.add_subcommand(c.name, c.summary);
        // Every command needs at least one PATH, and all of them fill `o.paths`.
        cmd->add_option("PATH", o.paths, "files and folders to work on")->required();
        for (const OptionDoc& d : AllOptions())
            if (d.commands & c.bit) d.add(*cmd, o, d);
        const int mode = c.mode;
        const unsigned bit = c.bit;
        // Runs only for the subcommand that was parsed. `mode` and `bit` are copied; `o` is held
        // by reference and outlives the parse.
        cmd->callback([&o, mode, bit] {
            o.mode = mode;
            o.command = bit;
        });
    }
    try {
        parser.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::string command;
        // The last subcommand parsed names the help. When -h came before any command, the list is
        // empty and the whole help is shown, on standard output with status 0.
        for (const CLI::App* sub : parser.get_subcommands()) command = sub->get_name();
        std::fputs(HelpText(command).c_str(), stdout);
        return kExitOk;
    } catch (const CLI::ParseError& e) {
        // An error carrying exit code 0, such as the one --version raises, is handed to the parser
        // to print, and its code is returned.
        if (e.get_exit_code() == 0) return parser.exit(e);
        std::fprintf(stderr, "kelto-cli: %s\nTry 'kelto-cli --help' for more information.\n", e.what());
        return kExitUsage;
    }
    // Counts the password sources given: --password-file k with --password-stdin gives 1+1+0 = 2,
    // which is refused.
    if (!o.passwordFile.empty() + o.passwordStdin + (o.passwordFd >= 0) > 1) {
        std::fprintf(stderr, "kelto-cli: --password-file, --password-stdin and --password-fd exclude each other\n");
        return kExitUsage;
    }
    if (o.verbose && o.quiet) {
        std::fprintf(stderr, "kelto-cli: --verbose and --quiet exclude each other\n");
        return kExitUsage;
    }
    return -1;
}

}  // namespace kelto::cli
