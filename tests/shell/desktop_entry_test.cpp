/*
 * Tests the quoting and splitting of desktop entry Exec values and of shell command lines.
 */
#include "shell/desktop_entry.h"

#include <gtest/gtest.h>

namespace kelto {
namespace {

// An argument is quoted when it is empty or holds a space, quote, dollar or backslash, and inside
// quotes those three get a backslash; a percent sign is doubled whether quoted or not. Each case
// also goes through EscapeEntryValue and back, and SplitExec must drop the %F field code.
TEST(DesktopEntryTest, ExecArgumentsAreQuotedOnlyWhenNeeded) {
    struct {
        std::string arg;
        std::string quoted;
    } const cases[] = {
        {"/usr/bin/kelto", "/usr/bin/kelto"},
        {"/opt/my apps/kelto", "\"/opt/my apps/kelto\""},
        {"/x/50%/k", "/x/50%%/k"},
        {"/x/50% off/k", "\"/x/50%% off/k\""},
        {"/x/a\"b", "\"/x/a\\\"b\""},
        {"/x/$HOME", "\"/x/\\$HOME\""},
        {"/x/back\\slash", "\"/x/back\\\\slash\""},
        {"", "\"\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QuoteExecArgument(c.arg), c.quoted) << c.arg;
        // Through the entry's own escaping and back.
        const std::string exec = QuoteExecArgument(c.arg) + " --x %F";
        EXPECT_EQ(SplitExec(UnescapeEntryValue(EscapeEntryValue(exec))), (std::vector<std::string>{c.arg, "--x"}))
            << c.arg;
    }
}

// Single quotes keep everything as it is, '\'' splices in a quote, a backslash escapes outside
// quotes, # starts a comment, and an unclosed quote gives no words at all.
TEST(DesktopEntryTest, ShellWordsAsShReadsThem) {
    struct {
        std::string line;
        std::vector<std::string> words;
    } const cases[] = {
        {"exec '/a b/k' \"$@\"", {"exec", "/a b/k", "$@"}},
        {"exec '/it'\\''s/k'", {"exec", "/it's/k"}},
        {"exec \"/q\\\"x\" # note", {"exec", "/q\"x"}},
        {"  a\\ b  c", {"a b", "c"}},
        {"exec 'unclosed", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(SplitShellWords(c.line), c.words) << c.line;
}

}  // namespace
}  // namespace kelto
