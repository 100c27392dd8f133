// kelto-cli's shell completions as the shells load them from the sources,
// checked against what kelto-cli's own help lists; and its manual pages
// against kelto-cli --version.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "test_util.h"

namespace kelto::test {
namespace {

using Set = std::set<std::string>;

// Scripts and manual pages are read from two folders above the test data folder, the same tree the
// completion scripts ship from.
const std::string kSources = std::string(KELTO_TEST_DATA_DIR) + "/../..";

// Wraps text in single quotes for sh. Each embedded quote closes the quoting, adds an escaped
// quote and reopens, so it's becomes 'it'\''s'.
std::string Quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Standard output of `command` run by sh in `dir`; `status` its exit status.
std::string Output(const std::string& command, const std::string& dir = ".", int* status = nullptr) {
    // The cd runs first so that relative names resolve inside dir. If the cd fails, && skips the
    // command and the output is empty. Standard error is discarded, so only what the command
    // prints to standard output is compared.
    FILE* p = ::popen(("cd " + Quoted(dir) + " && " + command + " 2>/dev/null").c_str(), "r");
    if (!p) return {};
    std::string out;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    const int rc = ::pclose(p);
    // A command ended by a signal instead of an exit reports -1.
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

// Order and duplicates are lost, so the tests compare what is offered regardless of the order a
// shell lists it in.
Set Lines(const std::string& text) {
    Set out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.insert(line);
    return out;
}

std::string Cli() { return Quoted(KELTO_CLI_PATH); }

// The commands of "kelto-cli --help": the rows under "Commands:".
Set HelpCommands() {
    std::istringstream in(Output(Cli() + " --help"));
    Set out;
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        // Rows begin with exactly two spaces; a third space marks a wrapped description line,
        // which is skipped. The name runs up to the next space, so "  encrypt  Encrypts" yields
        // "encrypt". The first blank line after the header ends the list.
        if (line == "Commands:") inside = true;
        else if (inside && line.empty()) break;
        else if (inside && line.rfind("  ", 0) == 0 && line[2] != ' ') out.insert(line.substr(2, line.find(' ', 2) - 2));
    }
    return out;
}

// Every name of every option in "kelto-cli COMMAND --help": the left column
// of its rows ("--zero, --no-zero", "--password-file FILE", "--on-clash=A|B").
Set HelpOptions(const std::string& command) {
    std::istringstream in(Output(Cli() + " " + command + " --help"));
    Set out;
    for (std::string line; std::getline(in, line);) {
        // Only rows starting with two spaces and a dash are option rows.
        if (line.rfind("  -", 0) != 0) continue;
        // The left column ends at the first double space; with no double space the rest of the row
        // is taken.
        std::string left = line.substr(2, line.find("  ", 2) - 2);
        // Names are split on ", " and each loses whatever follows a space or '=', so "--zero,
        // --no-zero" yields both names and "--on-clash=A|B" yields "--on-clash".
        for (size_t from = 0; from < left.size();) {
            size_t end = left.find(", ", from);
            if (end == std::string::npos) end = left.size();
            const std::string name = left.substr(from, end - from);
            out.insert(name.substr(0, name.find_first_of(" =")));
            from = end + 2;
        }
    }
    return out;
}

// What bash's completion offers for the words typed, the last being the one
// completed; bash splits "--on-clash=a" into "--on-clash", "=", "a".
Set BashOffers(const std::vector<std::string>& words, const std::string& dir) {
    // Under bash -c, $0 is "bash" and $1 is the script path. The script is sourced, shifted away,
    // and the remaining words become COMP_WORDS. COMP_CWORD is the index of the last word, e.g. 1
    // for {"kelto-cli", "de"}, and the cursor sits at the end of the joined line.
    std::string command = "bash --norc --noprofile -c " +
                          Quoted("source \"$1\"; shift; COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); "
                                 "COMP_LINE=\"$*\"; COMP_POINT=${#COMP_LINE}; _kelto_cli kelto-cli; "
                                 "printf '%s\\n' \"${COMPREPLY[@]}\"") +
                          " bash " + Quoted(kSources + "/resources/completions/kelto-cli.bash");
    // Quoting each word keeps an empty last word as a separate argument, which is how completing a
    // fresh word is expressed.
    for (const std::string& w : words) command += " " + Quoted(w);
    return Lines(Output(command, dir));
}

// The scratch folder holds key.txt and kept.bin so that file-name cases have two names sharing the
// prefix "ke".
class ShellCompletionTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::string(KELTO_CLI_PATH).empty()) GTEST_SKIP() << "kelto-cli is not built";
        WriteFile(m_dir / "key.txt", "secret\n");
        WriteFile(m_dir / "kept.bin", "");
    }
    ScratchDir m_dir;
};

TEST_F(ShellCompletionTest, BashOffersWhatTheHelpLists) {
    const Set commands = HelpCommands();
    // Without this guard a help text that failed to parse would give an empty set, and comparing
    // two empty sets would pass.
    ASSERT_TRUE(commands.count("encrypt") && commands.count("decrypt")) << "the help lists no commands";
    EXPECT_EQ(BashOffers({"kelto-cli", ""}, m_dir.path()), commands);
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        const Set options = HelpOptions(command);
        ASSERT_TRUE(options.count("--help")) << "no options in the help of " << command;
        EXPECT_EQ(BashOffers({"kelto-cli", command, "-"}, m_dir.path()), options);
        // Also after a path, and never after "--".
        EXPECT_EQ(BashOffers({"kelto-cli", command, "a.txt", "-"}, m_dir.path()), options);
        // After "--" every later word is an operand, so even a leading dash gets no option offers.
        EXPECT_EQ(BashOffers({"kelto-cli", command, "--", "-"}, m_dir.path()), Set{});
    }
}

TEST_F(ShellCompletionTest, BashCompletesWordsAndValues) {
    const struct Case {
        std::vector<std::string> words;
        Set offered;
    } cases[] = {
        {{"kelto-cli", "de"}, {"decrypt"}},
        {{"kelto-cli", "--"}, {"--help", "--version"}},
        {{"kelto-cli", "encrypt", "--ra"}, {"--rand", "--ram-temp", "--random-name"}},
        {{"kelto-cli", "encrypt", "--no-ra"}, {"--no-rand", "--no-ram-temp", "--no-random-name"}},
        // An option of another command is not offered.
        {{"kelto-cli", "decrypt", "--random"}, {}},
        {{"kelto-cli", "decrypt", "--on-clash", ""}, {"refuse", "alias", "overwrite"}},
        {{"kelto-cli", "auto", "--on-clash", "=", ""}, {"refuse", "alias", "overwrite"}},
        {{"kelto-cli", "decrypt", "--on-clash", "=", "a"}, {"alias"}},
        {{"kelto-cli", "decrypt", "--on-clash", "="}, {"refuse", "alias", "overwrite"}},
        {{"kelto-cli", "encrypt", "--password-file", "ke"}, {"key.txt", "kept.bin"}},
        {{"kelto-cli", "encrypt", "--password-file", "=", "key"}, {"key.txt"}},
        // Paths are the default completion's.
        {{"kelto-cli", "encrypt", "ke"}, {}},
        {{"kelto-cli", "unknown", "--"}, {}},
    };
    for (const Case& c : cases) {
        std::string typed;
        // The typed line serves only as the trace label of a failing case.
        for (const std::string& w : c.words) typed += w + " ";
        SCOPED_TRACE(typed);
        EXPECT_EQ(BashOffers(c.words, m_dir.path()), c.offered);
    }
}

// fish and zsh read the scripts made from the same table; fish says what it
// offers, zsh only whether the script parses.
TEST_F(ShellCompletionTest, FishAndZshLoadTheirScripts) {
    // Starts at -1 so that a failed probe never reads as success; Output overwrites it with the
    // exit status of command -v.
    int status = -1;
    Output("command -v fish >/dev/null", ".", &status);
    if (status == 0) {
        const auto offers = [&](const std::string& line) {
            Set out;
            const std::string text = Output(
                "fish --no-config -c " + Quoted("source $argv[1]; complete -C $argv[2]") + " " +
                    Quoted(kSources + "/resources/completions/kelto-cli.fish") + " " + Quoted(line),
                m_dir.path());
            // fish prints each candidate followed by a tab and a description; only the part before
            // the tab is kept.
            for (const std::string& l : Lines(text)) out.insert(l.substr(0, l.find('\t')));
            return out;
        };
        EXPECT_EQ(offers("kelto-cli "), HelpCommands());
        EXPECT_EQ(offers("kelto-cli encrypt --ra"), (Set{"--rand", "--ram-temp", "--random-name"}));
        EXPECT_EQ(offers("kelto-cli decrypt --on-clash "), (Set{"refuse", "alias", "overwrite"}));
        EXPECT_EQ(offers("kelto-cli decrypt --random"), Set{});
        EXPECT_EQ(offers("kelto-cli encrypt ke"), (Set{"key.txt", "kept.bin"}));
    }
    Output("command -v zsh >/dev/null", ".", &status);
    if (status == 0) {
        // zsh -n only parses the script without running it, so only syntax is checked here.
        Output("zsh -n " + Quoted(kSources + "/resources/completions/_kelto-cli"), ".", &status);
        EXPECT_EQ(status, 0) << "zsh cannot parse _kelto-cli";
    }
}

// Both manual pages, as the sources hold them, name the version that
// kelto-cli --version shows.
TEST(ManualPages, NameTheVersionTheProgramsShow) {
    if (std::string(KELTO_CLI_PATH).empty()) GTEST_SKIP() << "kelto-cli is not built";
    std::string version = Output(Cli() + " --version");
    // The output must begin with "kelto-cli ".
    ASSERT_EQ(version.rfind("kelto-cli ", 0), 0u) << version;
    // 10 is the length of "kelto-cli ", so the version is the rest of the first line; "kelto-cli
    // X\n" gives "X".
    version = version.substr(10, version.find('\n') - 10);
    for (const char* page : {"man/kelto.1", "man/kelto-cli.1"}) {
        SCOPED_TRACE(page);
        std::istringstream in(ReadFile(kSources + "/" + page));
        std::string th;
        // Only the first line of each page is checked, and it must be the .TH header.
        std::getline(in, th);
        EXPECT_EQ(th.rfind(".TH ", 0), 0u) << th;
        EXPECT_NE(th.find("\"Kelto " + version + "\""), std::string::npos) << th;
        // No '@' may appear anywhere in that header line.
        EXPECT_EQ(th.find('@'), std::string::npos) << th;
    }
}

}  // namespace
}  // namespace kelto::test
