// The stored options' switches, parsed and laid over the settings as a run
// does: each reaches its own field and no other.
#include "cli/options.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace kelto::cli {
namespace {

// Gathers all the settings' flag fields into one vector, so a single comparison shows whether any
// of them differs from the expected settings; fields left out here are never compared.
std::vector<uint32_t> Flags(const Settings& s) {
    return {s.Zero,      s.Rand,        s.Confirm,   s.PasswordMask, s.WriteReadOnly, s.AutoExit,
            s.HashCheck, s.RandomeName, s.AlwayExit, s.UsePassword,  s.ShellExcute,   s.AliasWrite,
            s.OverWrite, s.RamTemp,     s.WindowsCompatible, s.Verify, s.LogEachFile};
}

TEST(CliOptions, EachStoredSwitchSetsItsOwnField) {
    // Each case holds the words after the program name, a setup applied to the settings before the
    // overrides, and the change the switches should make to a copy of that setup.
    struct Case {
        const char* line;
        std::function<void(Settings&)> before;
        std::function<void(Settings&)> change;
    };
    const auto none = [](Settings&) {};
    // Starting with both clash fields at 1 shows that one --on-clash choice clears the other:
    // alias leaves AliasWrite at 1 and drops only OverWrite to 0, while refuse drops both.
    const auto bothClashFlags = [](Settings& s) { s.AliasWrite = s.OverWrite = 1; };
    const Case cases[] = {
        {"encrypt a", none, none},
        {"encrypt --no-zero a", none, [](Settings& s) { s.Zero = 0; }},
        {"encrypt --zero a", [](Settings& s) { s.Zero = 7; }, [](Settings& s) { s.Zero = 1; }},
        {"decrypt --rand a", none, [](Settings& s) { s.Rand = 1; }},
        {"encrypt --no-random-name a", none, [](Settings& s) { s.RandomeName = 0; }},
        {"auto --windows-compatible a", none, [](Settings& s) { s.WindowsCompatible = 1; }},
        {"decrypt --verify a", none, [](Settings& s) { s.Verify = 1; }},
        {"encrypt --no-read-only a", none, [](Settings& s) { s.WriteReadOnly = 0; }},
        {"auto --no-ram-temp a", none, [](Settings& s) { s.RamTemp = 0; }},
        {"decrypt --on-clash=alias a", none, [](Settings& s) { s.AliasWrite = 1; }},
        {"decrypt --on-clash overwrite a", none, [](Settings& s) { s.OverWrite = 1; }},
        {"auto --on-clash=alias a", bothClashFlags, [](Settings& s) { s.OverWrite = 0; }},
        {"decrypt --on-clash=refuse a", bothClashFlags, [](Settings& s) { s.AliasWrite = s.OverWrite = 0; }},
        {"decrypt --no-zero --rand --no-verify --on-clash=overwrite a", none,
         [](Settings& s) { s.Zero = 0; s.Rand = 1; s.OverWrite = 1; }},
        // Of a pair, the one given last counts, however often each is given.
        {"encrypt --zero --no-zero a", none, [](Settings& s) { s.Zero = 0; }},
        {"encrypt --no-zero --zero a", [](Settings& s) { s.Zero = 0; }, [](Settings& s) { s.Zero = 1; }},
        {"encrypt --random-name --no-random-name a", none, [](Settings& s) { s.RandomeName = 0; }},
        {"encrypt --no-random-name --random-name --no-random-name --random-name a", none,
         [](Settings& s) { s.RandomeName = 1; }},
        {"decrypt --rand --no-rand --no-verify --rand --verify a", none,
         [](Settings& s) { s.Rand = 1; s.Verify = 1; }},
        {"auto --windows-compatible --no-read-only --no-windows-compatible --read-only a",
         [](Settings& s) { s.WriteReadOnly = 0; }, [](Settings& s) { s.WriteReadOnly = 1; }},
        {"decrypt --on-clash=alias --on-clash=overwrite a", none, [](Settings& s) { s.OverWrite = 1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // argv[0] is the program name, and the rest of the line is split at spaces, so a value
        // after a switch, as in "--on-clash overwrite", arrives as its own word.
        std::vector<std::string> words = {"kelto-cli"};
        std::istringstream in(c.line);
        for (std::string w; in >> w;) words.push_back(w);
        std::vector<char*> argv;
        // The pointers lead into the strings held by words, which must stay alive and unchanged
        // while ParseCommandLine reads them.
        for (std::string& w : words) argv.push_back(w.data());
        Options o;
        // Every line in the table is expected to parse with the result -1.
        ASSERT_EQ(ParseCommandLine(static_cast<int>(argv.size()), argv.data(), "1", o), -1);

        Settings s;
        c.before(s);
        // Both sides share the setup, so only the fields the switches reach may differ: for
        // "encrypt --zero a" the setup puts 7 in Zero and the expected settings hold 1, which
        // shows the switch writes the field rather than leaving it as it was.
        Settings expected = s;
        c.change(expected);
        ApplyOverrides(o, s);
        EXPECT_EQ(Flags(s), Flags(expected));
    }
}

}  // namespace
}  // namespace kelto::cli
