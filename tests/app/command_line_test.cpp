#include "app/command_line.h"

#include <gtest/gtest.h>

#include "app/main_app.h"
#include "support/log_capture.h"

namespace kelto {
namespace {

using Files = std::vector<std::string>;

struct ScanCase {
    const char* text;
    int runMode;
    bool autoStart, autoExit, alwayExit;
    const char* password;  // nullptr: none given
    Files files;
    Files ignored;
};

TEST(CommandLine, Scan) {
    const ScanCase cases[] = {
        // Switches, a quoted path with a blank, a plain name.
        {R"(-e -autostart "/home/u/my docs/a.txt" b.txt)", 1, true, false, false, nullptr,
         {"/home/u/my docs/a.txt", "b.txt"}, {}},
        {"-P secret -D file.cpy", 2, false, false, false, "secret", {"file.cpy"}, {}},
        {R"(-P "two words" f)", 0, false, false, false, "two words", {"f"}, {}},
        {R"(-P "" f)", 0, false, false, false, "", {"f"}, {}},
        {"-p -x", 0, false, false, false, "-x", {}, {}},  // the password may look like a switch
        {"-P", 0, false, false, false, nullptr, {}, {}},
        {"-P ", 0, false, false, false, nullptr, {}, {}},
        {R"(-P "open)", 0, false, false, false, nullptr, {}, {}},
        {"a  b", 0, false, false, false, nullptr, {"a", "b"}, {}},
        {"  a\tb  ", 0, false, false, false, nullptr, {"a", "b"}, {}},
        {"-AUTOSTART", 0, true, false, false, nullptr, {}, {}},
        {"-AUTOEXIT", 0, false, true, false, nullptr, {}, {}},
        {"/data/x.cpy", 0, false, false, false, nullptr, {"/data/x.cpy"}, {}},
        // Prefixes, in the keywords' order, any case.
        {"-a", 0, true, false, false, nullptr, {}, {}},
        {"-Auto", 0, true, false, false, nullptr, {}, {}},
        {"-autoe", 0, false, true, false, nullptr, {}, {}},
        {"-al -d -E", 1, false, false, true, nullptr, {}, {}},
        // A name that is no keyword's prefix is ignored whole.
        {"-x file", 0, false, false, false, nullptr, {"file"}, {"x"}},
        {"-dx -autostartx -e f", 1, false, false, false, nullptr, {"f"}, {"dx", "autostartx"}},
        {"- f", 0, false, false, false, nullptr, {"f"}, {""}},
        // The file part begins at the first name; a "-" after it is a name.
        {"f -e", 0, false, false, false, nullptr, {"f", "-e"}, {}},
        // Quotes: no empty token after a closing quote; an open one at the end drops its token.
        {R"("a b" c)", 0, false, false, false, nullptr, {"a b", "c"}, {}},
        {R"("a b"  "c")", 0, false, false, false, nullptr, {"a b", "c"}, {}},
        {R"(a "b c)", 0, false, false, false, nullptr, {"a"}, {}},
        {R"(x"y z"w)", 0, false, false, false, nullptr, {"xy zw"}, {}},
        {R"(a "" b)", 0, false, false, false, nullptr, {"a", "b"}, {}},
        {"", 0, false, false, false, nullptr, {}, {}},
    };
    for (const ScanCase& c : cases) {
        SCOPED_TRACE(c.text);
        const CommandLine line = ScanCommandLine(c.text);
        EXPECT_EQ(line.runMode, c.runMode);
        EXPECT_EQ(line.autoStart, c.autoStart);
        EXPECT_EQ(line.autoExit, c.autoExit);
        EXPECT_EQ(line.alwayExit, c.alwayExit);
        EXPECT_EQ(line.hasPassword, c.password != nullptr);
        EXPECT_EQ(line.password, c.password ? c.password : "");
        EXPECT_EQ(line.files, c.files);
        EXPECT_EQ(line.ignoredSwitches, c.ignored);
    }
}

TEST(CommandLine, LongTokensStayWhole) {
    const std::string longName = "/" + std::string(400, 'n'), longPassword(300, 'p');
    const CommandLine line = ScanCommandLine("-P " + longPassword + " \"" + longName + " x\" " + longName);
    EXPECT_EQ(line.password, longPassword);
    EXPECT_EQ(line.files, (Files{longName + " x", longName}));
}

TEST(CommandLine, JoinedArgumentsScanBackAsGiven) {
    const struct {
        Files args;
        const char* text;
    } cases[] = {
        {{"-E", "-P", "pass word", "/home/u/My Files", "plain"}, R"(-E -P "pass word" "/home/u/My Files" plain)"},
        {{"-P", "", "f"}, R"(-P "" f)"},
        {{"a\tb"}, "\"a\tb\""},
        {{}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(JoinArguments(c.args), c.text);
    }
    const CommandLine line = ScanCommandLine(JoinArguments({"-e", "-p", "my secret", "-ALWAYEXIT", "/x y/z", "w"}));
    EXPECT_EQ(line.runMode, 1);
    EXPECT_EQ(line.password, "my secret");
    EXPECT_TRUE(line.alwayExit);
    EXPECT_EQ(line.files, (Files{"/x y/z", "w"}));
}

// An argument vector: each element is one switch, password or name exactly
// as given; nothing is scanned again.
TEST(CommandLine, ScanArgumentsTakesEveryElementAsGiven) {
    const struct {
        Files args;
        int runMode;
        bool autoStart;
        const char* password;  // nullptr: none given
        Files files;
        Files ignored;
    } cases[] = {
        {{"-E", "-P", "a\"b\"c", "-AUTOSTART", "report \"final\".pdf", "a\"b.txt", "it's", "back\\slash"},
         1, true, "a\"b\"c", {"report \"final\".pdf", "a\"b.txt", "it's", "back\\slash"}, {}},
        {{"-d", "caf\xe9.txt", " lead", "two  blanks "}, 2, false, nullptr, {"caf\xe9.txt", " lead", "two  blanks "}, {}},
        // "--" ends the switches; after the first name everything is a name.
        {{"-e", "--", "-dash.txt", "--"}, 1, false, nullptr, {"-dash.txt", "--"}, {}},
        {{"f", "-e", "-P", "x"}, 0, false, nullptr, {"f", "-e", "-P", "x"}, {}},
        // The element after -P is the password, whatever it looks like.
        {{"-p", "-x", "-a"}, 0, true, "-x", {}, {}},
        {{"-P", ""}, 0, false, "", {}, {}},
        {{"-P"}, 0, false, nullptr, {}, {}},
        // Unknown switches are ignored whole; empty elements are no names.
        {{"-bogus", "", "-a", "f", ""}, 0, true, nullptr, {"f"}, {"bogus"}},
        {{"-", "f"}, 0, false, nullptr, {"f"}, {""}},
        {{}, 0, false, nullptr, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const CommandLine line = ScanArguments(c.args);
        EXPECT_EQ(line.runMode, c.runMode);
        EXPECT_EQ(line.autoStart, c.autoStart);
        EXPECT_EQ(line.hasPassword, c.password != nullptr);
        EXPECT_EQ(line.password, c.password ? c.password : "");
        EXPECT_EQ(line.files, c.files);
        EXPECT_EQ(line.ignoredSwitches, c.ignored);
    }
}

TEST(CommandLine, ApplyQueuesAndLogsEveryName) {
    test::LogCapture log;
    CMainApp app;
    ApplyCommandLine(ScanCommandLine("-d -bogus -autostart -autoexit -alwayexit \"/a b\" /c"), app);
    EXPECT_EQ(app.RunMode, 2);
    EXPECT_EQ(app.AutoStart, 1);
    EXPECT_EQ(app.m_settings.AutoExit, 1u);
    EXPECT_EQ(app.m_settings.AlwayExit, 1u);
    CryptItem item;
    EXPECT_EQ(app.m_worker.GetTargetCount(), 2);
    ASSERT_TRUE(app.m_worker.RunState().TakeTarget(item));
    EXPECT_EQ(item.path, "/a b");
    EXPECT_EQ(item.action, ACTION_NONE);
    std::vector<std::string> lines;
    for (const test::LogLine& l : log.Lines()) lines.push_back(l.caption + "|" + l.text);
    EXPECT_EQ(lines, (Files{"-bogus|不明なスイッチは無視されました。", "/a b|ファイルが挿入されました。",
                            "/c|ファイルが挿入されました。"}));

    // Without switches nothing changes but the queue.
    CMainApp other;
    other.m_settings.AutoExit = 0;
    ApplyCommandLine(ScanCommandLine("f"), other);
    EXPECT_EQ(other.RunMode, 0);
    EXPECT_EQ(other.AutoStart, 0);
    EXPECT_EQ(other.m_settings.AutoExit, 0u);
    EXPECT_EQ(other.m_worker.GetTargetCount(), 1);
}

}  // namespace
}  // namespace kelto
