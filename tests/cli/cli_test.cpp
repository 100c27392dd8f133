// kelto-cli run as a separate process in a scratch folder, with its config,
// temp and home folders pointed into it. Most behaviour is a table of
// command lines in tests/data/cli: what is given, what it must print and
// exit with, and what must be left in the folder afterwards. The cases here
// need code of their own.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/language_files.h"
#include "base/text_table.h"
#include "cli/cli_process.h"
#include "crypto/cast_cipher.h"
#include "cli/console.h"
#include "engine/file_helpers.h"
#include "jobs/job_steps.h"
#include "platform/fs.h"
#include "platform/user_store.h"
#include "test_util.h"

namespace kelto::test {
namespace {

// The locales the cases run under by default: Japanese first, then English. Run and RunArgs use
// the Japanese one unless told otherwise.
const char* const kJapanese = "ja_JP.UTF-8";
const char* const kEnglish = "C.UTF-8";

// status stays -1 only if nothing fills it in. RunArgs always sets it from CChild::Wait.
struct CliResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Splits on any whitespace, so an argument given as one string can never hold a space or a
// newline. For example, "encrypt -v a.txt" gives three words. Arguments like that go through
// RunArgs instead. Password paths are put in after the split (see SpecFor), so a scratch path with
// spaces in it still stays one argument.
std::vector<std::string> Words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

class CliTest : public ::testing::Test {
protected:
    // Every test gets a fresh ScratchDir. pw1 ends in LF, pw2 in CRLF, and blank holds only a
    // newline, so cases can tell line endings and an empty password apart. A build without the CLI
    // skips every test rather than failing.
    void SetUp() override {
        if (std::string(KELTO_CLI_PATH).empty()) GTEST_SKIP() << "kelto-cli is not built";
        std::filesystem::create_directories(m_dir / "home");
        std::filesystem::create_directories(m_dir / "work");
        WriteFile(m_dir / "pw1", "first secret\n");
        WriteFile(m_dir / "pw2", "second secret\r\n");
        WriteFile(m_dir / "blank", "\n");
    }

    // Work("") ends in a slash ("work/"), which MakeEntry relies on when it joins the folder and a
    // name by plain string concatenation.
    std::string Work(const std::string& name) const { return m_dir / ("work/" + name); }

    // Each call rewrites stdin and the fd3 file and deletes out and err. Because of this, the
    // files RunArgs reads afterwards always belong to the child started from this spec.
    CChild::Spec SpecFor(const std::vector<std::string>& args, const std::vector<std::string>& locale,
                         const std::string& input) {
        WriteFile(m_dir / "stdin", input);
        // What an earlier run left there must not be taken for this one's.
        std::filesystem::remove(m_dir / "out");
        std::filesystem::remove(m_dir / "err");
        CChild::Spec spec;
        spec.argv.push_back(m_program);
        for (const std::string& a : args) {
            std::string arg = a;
            // Only the first occurrence of each placeholder in an argument is replaced.
            // "--password-file={pw1}" becomes "--password-file=" followed by the full path of pw1.
            for (const char* pw : {"pw1", "pw2", "blank"}) {
                const std::string mark = std::string("{") + pw + "}";
                if (size_t at = arg.find(mark); at != std::string::npos) arg.replace(at, mark.size(), m_dir / pw);
            }
            spec.argv.push_back(arg);
        }
        // The environment is built from nothing. HOME, the config folder and TMPDIR all point into
        // the scratch folder, and the locale variables are appended after them. Nothing else from
        // the runner's environment reaches the child.
        spec.env = {"PATH=/usr/bin:/bin", "HOME=" + (m_dir / "home"), "XDG_CONFIG_HOME=" + (m_dir / "config"),
                    "TMPDIR=" + (m_dir / "tmp")};
        for (const std::string& l : locale) spec.env.push_back(l);
        spec.workDir = Work("");
        spec.stdinFile = m_dir / "stdin";
        spec.stdoutFile = m_dir / "out";
        spec.stderrFile = m_dir / "err";
        // m_fd3 is set by CliCaseTest only around its main run, so "before" steps and later runs
        // get no descriptor 3 file.
        if (m_fd3) {
            WriteFile(m_dir / "fd3", *m_fd3);
            spec.fd3File = m_dir / "fd3";
        }
        return spec;
    }

    // Runs kelto-cli in work/ with `args` ({pw1}, {pw2} and {blank} stand
    // for the password files) and standard input from `input`.
    CliResult Run(const std::string& args, const std::string& input = "",
                  const std::vector<std::string>& locale = {std::string("LANG=") + kJapanese}) {
        // The locale is given as whole "NAME=value" entries, so a case can set several variables
        // at once or none at all.
        return RunArgs(Words(args), input, locale);
    }
    CliResult RunArgs(const std::vector<std::string>& args, const std::string& input = "",
                      const std::vector<std::string>& locale = {std::string("LANG=") + kJapanese}) {
        // Wait blocks until the child ends, and only then are its output files read, so out and
        // err are complete.
        CChild child(SpecFor(args, locale, input));
        CliResult r;
        r.status = child.Wait();
        r.out = ReadFile(m_dir / "out");
        r.err = ReadFile(m_dir / "err");
        return r;
    }

    // Files and other entries below work/, sorted, folders left out.
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        // is_directory follows links, so without the is_symlink test a link to a folder would be
        // left out. Paths come back relative to work/, such as "data/sub/big.bin.cpy".
        for (auto& e : std::filesystem::recursive_directory_iterator(Work("")))
            if (!e.is_directory() || e.is_symlink())
                names.push_back(std::filesystem::relative(e.path(), Work("")).string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Not const: the language test swaps in a copy installed under a prefix of its own.
    std::string m_program = KELTO_CLI_PATH;
    ScratchDir m_dir;
    std::optional<std::string> m_fd3;  // what the next runs read on descriptor 3
};

// The text kelto-cli shows for `key` under `locale` when nothing was
// imported: the built-in text, or the English file installed with it.
std::string TextFor(const std::string& key, const std::string& locale) {
    // Built-in texts are loaded first, so a key missing from the English file still yields the
    // built-in wording.
    CTextTable table;
    table.SetBuiltInTexts();
    if (!IsJapaneseLocale(locale)) {
        const std::string dir = std::filesystem::path(KELTO_CLI_PATH).parent_path().string();
        const std::string file = FindLanguageFile(InstalledLanguageFolder(dir), "English");
        std::string text = ReadFile(file);
        // ParseText takes only a pointer, so the buffer is given a terminating NUL.
        text.push_back('\0');
        if (!file.empty()) table.ParseText(text.data());
    }
    return table.GetText(key);
}

// "{t:key}" in `text` becomes the key's text under `locale`.
std::string WithTexts(std::string text, const std::string& locale) {
    // The search restarts from the beginning after each replacement, so a substituted text that
    // itself holds "{t:" is expanded too. For "{t:abc}!", at=0 and end=6, the key is substr(3, 3)
    // = "abc", and 7 characters are replaced.
    for (size_t at; (at = text.find("{t:")) != std::string::npos;) {
        const size_t end = text.find('}', at);
        text.replace(at, end + 1 - at, TextFor(text.substr(at + 3, end - at - 3), locale));
    }
    return text;
}

// One case of tests/data/cli/*.txt (the format is told in its README.md).
struct CliCase {
    // For example, "basic_03" is the third case of basic.txt; this name also becomes the gtest
    // test name.
    std::string name;   // the file's stem and the case's number there
    std::string what;
    std::string error;  // what was wrong with the case's lines
    std::vector<std::string> files;   // "name=content", "fifo:name", "link:name>target"
    std::vector<std::string> before;  // commands that must succeed first; "mv A B", "put name=content"
    std::optional<std::string> args;
    std::string input;                // standard input
    std::optional<std::string> fd3;   // what descriptor 3 reads
    int status = 0;
    // Replaced as a whole by a "locales:" line, whose words are used as LANG values.
    std::vector<std::string> locales = {kJapanese, kEnglish};
    std::vector<std::string> errHas, errLacks, outHas, outLacks;  // "{t:key}": a text of the table
    std::optional<std::string> errIs, errStarts;
    std::optional<std::string> outIs;  // standard output, exactly; empty unless out-has or out-lacks
    // A line must be strictly narrower than this, measured in display columns, so 80 allows at
    // most 79. Zero turns the check off.
    size_t outWidth = 0;               // columns no line of standard output may reach
    std::vector<std::string> left;     // every entry of work/ afterwards: "name" or "name=content"; "*" in a name
};

// "\n", "\r", "\t", "\\", "\"" and "\xHH" in `text`; a value in double
// quotes keeps its spaces at either end.
std::string Unescape(std::string text) {
    // The surrounding quotes are removed only when both ends have one. Since the reader drops only
    // leading spaces, quoting is how a value keeps spaces at its start.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A backslash as the last character is kept as it is.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        if (c == 'n') out += '\n';
        else if (c == 'r') out += '\r';
        else if (c == 't') out += '\t';
        else if (c == 'x' && i + 2 < text.size()) {
            // "\x0a" becomes byte 10. With fewer than two characters after the x, the else branch
            // emits a plain 'x'. Non-hex digits make stoi throw, which the reader reports as an
            // unreadable value.
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else out += c;
    }
    return out;
}

// Files are read in sorted order and cases are numbered per file from 01, so test names stay
// stable between runs. Every problem is stored in a case's error field instead of being thrown, so
// it shows up as a failing test.
std::vector<CliCase> ReadCliCases() {
    std::vector<CliCase> cases;
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(KELTO_TEST_DATA_DIR "/cli"))
        if (e.path().extension() == ".txt") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        std::ifstream in(file);
        const std::string stem = file.stem().string();
        int number = 0, line = 0;
        for (std::string text; std::getline(in, text);) {
            ++line;
            // Only lines that start with '#' in the first column are comments.
            if (text.empty() || text[0] == '#') continue;
            const size_t colon = text.find(':');
            const std::string field = text.substr(0, colon);
            // A line with no colon takes the whole line as its field name and an empty value, so
            // it normally ends up as an unknown field.
            std::string value = colon == std::string::npos ? "" : text.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            if (field == "case") {
                char name[16];
                // The counter is incremented first, so the first case is "_01". Case 123 gives
                // "_123", which still fits in 16 bytes.
                std::snprintf(name, sizeof name, "_%02d", ++number);
                cases.emplace_back();
                cases.back().name = stem + name;
                cases.back().what = value;
                continue;
            }
            const std::string where = file.filename().string() + ":" + std::to_string(line) + ": ";
            // The fields that follow also land in this "_00" case, which collects one report per
            // file. Since number is now 1, the next "case:" line is numbered "_02".
            if (number == 0) {
                cases.emplace_back();
                cases.back().name = stem + "_00";
                cases.back().error = where + "a field before the first case\n";
                number = 1;  // one such report a file
                continue;
            }
            CliCase& c = cases.back();
            // stoi and stoul throw on a bad number. That failure is stored on the case, and the
            // rest of the file is still read.
            try {
                // Every field is unescaped, including run:, although run: is later split on
                // whitespace anyway.
                value = Unescape(value);
                if (field == "file") c.files.push_back(value);
                else if (field == "before") c.before.push_back(value);
                else if (field == "run") c.args = value;
                else if (field == "input") c.input = value;
                else if (field == "fd3") c.fd3 = value;
                else if (field == "status") c.status = std::stoi(value);
                else if (field == "locales") c.locales = Words(value);
                else if (field == "err-has") c.errHas.push_back(value);
                else if (field == "err-lacks") c.errLacks.push_back(value);
                else if (field == "err-is") c.errIs = value;
                else if (field == "err-starts") c.errStarts = value;
                else if (field == "out-has") c.outHas.push_back(value);
                else if (field == "out-lacks") c.outLacks.push_back(value);
                else if (field == "out-is") c.outIs = value;
                else if (field == "out-width") c.outWidth = std::stoul(value);
                else if (field == "left") c.left.push_back(value);
                else c.error += where + "unknown field '" + field + "'\n";
            } catch (const std::exception&) {
                c.error += where + "cannot read the value of " + field + "\n";
            }
        }
    }
    // An empty folder would register no tests and pass silently, so it becomes one failing case
    // named "none".
    if (cases.empty()) {
        cases.emplace_back();
        cases.back().name = "none";
        cases.back().error = "no case in " KELTO_TEST_DATA_DIR "/cli";
    }
    // The "_00" error case has no run: line either, so it gets this message as well.
    for (CliCase& c : cases)
        if (!c.args) c.error += c.name + ": no run: line\n";
    return cases;
}

// Run while the tests are registered: what goes wrong becomes a failing case.
std::vector<CliCase> LoadCliCases() {
    // Called while the tests are being registered. A missing folder makes directory_iterator
    // throw, and this turns that into a single failing case named "unreadable" instead of aborting
    // the test binary.
    try {
        return ReadCliCases();
    } catch (const std::exception& e) {
        std::vector<CliCase> cases(1);
        cases[0].name = "unreadable";
        cases[0].error = std::string("cannot read " KELTO_TEST_DATA_DIR "/cli: ") + e.what();
        return cases;
    }
}

// gtest uses this to show a parameter in its messages, instead of dumping the struct's bytes.
void PrintTo(const CliCase& c, std::ostream* os) {
    *os << c.name << " (" << c.what << ")";
}

void MakeEntry(const std::string& work, const std::string& spec) {
    // ASSERT_EQ inside a void function returns only from MakeEntry. The caller carries on, and the
    // failure is still recorded.
    if (spec.rfind("fifo:", 0) == 0) {
        ASSERT_EQ(::mkfifo((work + spec.substr(5)).c_str(), 0600), 0);
    } else if (spec.rfind("link:", 0) == 0) {
        // The link target is used verbatim, so a relative target is resolved from the link's own
        // folder.
        const size_t gt = spec.find('>');
        std::filesystem::create_symlink(spec.substr(gt + 1), work + spec.substr(5, gt - 5));
    } else {
        // The split is at the first '=', so names cannot contain one but contents can.
        // "a/b.txt=x=y" creates a/b.txt holding "x=y". Missing parent folders are created.
        const size_t eq = spec.find('=');
        std::filesystem::create_directories(std::filesystem::path(work + spec.substr(0, eq)).parent_path());
        WriteFile(work + spec.substr(0, eq), spec.substr(eq + 1));
    }
}

class CliCaseTest : public CliTest, public ::testing::WithParamInterface<CliCase> {};

TEST_P(CliCaseTest, Run) {
    const CliCase& c = GetParam();
    // A case that was read badly fails here with its parse messages, before anything runs.
    ASSERT_EQ(c.error, "");
    const std::string args = *c.args;
    for (const std::string& locale : c.locales) {
        SCOPED_TRACE(c.what + " [" + locale + "]: kelto-cli " + args);
        // work/ and config/ are rebuilt for each locale so every run starts from the same files
        // and settings. home/ and tmp/ are kept from the previous locale's run.
        std::filesystem::remove_all(Work(""));
        std::filesystem::remove_all(m_dir / "config");
        std::filesystem::create_directories(Work(""));
        for (const std::string& f : c.files) MakeEntry(Work(""), f);
        for (const std::string& step : c.before) {
            if (step.rfind("put ", 0) == 0) {
                MakeEntry(Work(""), step.substr(4));
            } else if (step.rfind("mv ", 0) == 0) {
                // The source may be a pattern, so a result with a random name can be addressed.
                // The last matching entry in sorted order wins. If nothing matches, the pattern is
                // used as a literal name.
                const std::vector<std::string> w = Words(step);
                std::string from = w[1];
                for (const std::string& e : Entries())
                    if (MatchPattern(w[1], e)) from = e;
                std::filesystem::rename(Work(from), Work(w[2]));
            } else {
                // Any other step is a CLI command, run under the default Japanese locale with no
                // input and no descriptor 3. It must exit with 0.
                CliResult r = Run(step);
                ASSERT_EQ(r.status, 0) << step << ": " << r.err;
            }
        }
        m_fd3 = c.fd3;
        CliResult r = Run(args, c.input, {"LANG=" + locale});
        m_fd3.reset();
        EXPECT_EQ(r.status, c.status) << r.err;
        for (const std::string& f : c.errHas)
            EXPECT_NE(r.err.find(WithTexts(f, locale)), std::string::npos) << WithTexts(f, locale) << "\n" << r.err;
        for (const std::string& f : c.errLacks)
            EXPECT_EQ(r.err.find(WithTexts(f, locale)), std::string::npos) << WithTexts(f, locale) << "\n" << r.err;
        if (c.errIs) {
            EXPECT_EQ(r.err, WithTexts(*c.errIs, locale));
        }
        if (c.errStarts) {
            EXPECT_EQ(r.err.rfind(WithTexts(*c.errStarts, locale), 0), 0u) << r.err;
        }
        for (const std::string& f : c.outHas)
            EXPECT_NE(r.out.find(WithTexts(f, locale)), std::string::npos) << WithTexts(f, locale) << "\n" << r.out;
        for (const std::string& f : c.outLacks)
            EXPECT_EQ(r.out.find(WithTexts(f, locale)), std::string::npos) << WithTexts(f, locale) << "\n" << r.out;
        // Output is compared exactly when out-is is given, or when the case makes no claim about
        // it. A case silent on output therefore requires empty standard output.
        if (c.outIs || (c.outHas.empty() && c.outLacks.empty())) {
            EXPECT_EQ(r.out, WithTexts(c.outIs.value_or(""), locale));
        }
        if (c.outWidth > 0) {
            // A trailing newline yields a final empty line, which has zero columns and passes.
            for (std::istringstream lines(r.out); !lines.eof();) {
                std::string line;
                std::getline(lines, line);
                EXPECT_LT(cli::DisplayColumns(line), c.outWidth) << line;
            }
        }
        // The number of entries must equal the number of left: lines, so any unlisted leftover,
        // such as a temp file, fails the case.
        const std::vector<std::string> entries = Entries();
        EXPECT_EQ(entries.size(), c.left.size()) << ::testing::PrintToString(entries);
        for (const std::string& want : c.left) {
            const size_t eq = want.find('=');
            const std::string name = want.substr(0, eq);
            auto it = std::find_if(entries.begin(), entries.end(),
                                   [&](const std::string& e) { return MatchPattern(name, e); });
            ASSERT_NE(it, entries.end()) << want << " missing from " << ::testing::PrintToString(entries);
            if (eq != std::string::npos) {
                // Only checked when the left: line gives "name=content". Comparing against the
                // entry that matched lets a pattern name still have its content checked.
                EXPECT_EQ(ReadFile(Work(*it)), want.substr(eq + 1)) << *it;
            }
        }
    }
}

// The case names become the test names, so a file stem must be valid in a gtest name.
INSTANTIATE_TEST_SUITE_P(Cases, CliCaseTest, ::testing::ValuesIn(LoadCliCases()),
                         [](const ::testing::TestParamInfo<CliCase>& info) { return info.param.name; });

TEST_F(CliTest, FolderRoundTripRestoresEveryByte) {
    // The big file is 1536*1024+7 = 1572871 bytes, a size that does not fall on a round boundary.
    // The last file has multibyte folder and file names.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"data/empty.txt", ""},
        {"data/small.txt", "hello"},
        {"data/sub/big.bin", std::string(1536 * 1024 + 7, '\x5a')},
        {"data/sub/深い/名前.txt", "日本語"},
    };
    for (auto& [name, body] : files) MakeEntry(Work(""), name + "=" + body);

    CliResult enc = Run("encrypt -v --password-file {pw1} data/");
    ASSERT_EQ(enc.status, 0) << enc.err;
    // -v prints one line per file, so exactly four lines are expected for four files.
    EXPECT_EQ(std::count(enc.out.begin(), enc.out.end(), '\n'), static_cast<long>(files.size())) << enc.out;
    for (const std::string& f : Entries()) EXPECT_EQ(std::filesystem::path(f).extension(), ".cpy") << f;

    // Encrypting named "data/" and decrypting names "data": both forms of a folder argument are
    // exercised.
    CliResult dec = Run("decrypt --password-file {pw1} data");
    ASSERT_EQ(dec.status, 0) << dec.err;
    EXPECT_EQ(Entries().size(), files.size());
    for (auto& [name, body] : files) EXPECT_EQ(ReadFile(Work(name)), body) << name;
}

// The read-back check passes sound results of both ways, in one chunk and
// in several, and leaves what a run without it leaves.
TEST_F(CliTest, VerifiedRoundTrip) {
    // 1572871 bytes plus "end", so a wrong or missing tail shows up.
    const std::string big = std::string(1536 * 1024 + 7, '\x5a') + "end";
    WriteFile(Work("a.txt"), "hello");
    WriteFile(Work("big.bin"), big);
    CliResult enc = Run("encrypt --verify --no-random-name --password-file {pw1} a.txt big.bin");
    ASSERT_EQ(enc.status, 0) << enc.err;
    EXPECT_EQ(Entries(), (std::vector<std::string>{"a.txt.cpy", "big.bin.cpy"}));
    CliResult dec = Run("decrypt --verify --password-file {pw1} a.txt.cpy big.bin.cpy");
    ASSERT_EQ(dec.status, 0) << dec.err;
    EXPECT_EQ(ReadFile(Work("a.txt")), "hello");
    // EXPECT_TRUE on == rather than EXPECT_EQ, so a failure does not print megabytes.
    EXPECT_TRUE(ReadFile(Work("big.bin")) == big);
    EXPECT_EQ(Entries(), (std::vector<std::string>{"a.txt", "big.bin"}));
}

TEST_F(CliTest, OverridesLeaveTheStoredOptionsAlone) {
    // Packs a value low byte first into a 4-byte store value: 1 becomes "\x01\x00\x00\x00".
    auto dword = [](uint32_t v) {
        StoreValue s;
        s.type = REG_DWORD;
        for (int i = 0; i < 4; ++i) s.data += static_cast<char>((v >> (8 * i)) & 0xFF);
        return s;
    };
    // The first five settings are set opposite to the switches passed below (--zero, --no-rand,
    // --random-name, --read-only, --ram-temp). After the run, all eight must read back with the
    // values written here.
    const std::vector<std::pair<std::string, uint32_t>> stored = {
        {"Zero", 0}, {"Rand", 1}, {"RandomeName", 0}, {"WriteReadOnly", 0},
        {"RamTemp", 0}, {"AliasWrite", 1}, {"OverWrite", 0}, {"HashCheck", 0},
    };
    {
        // The key object is scoped, so it is gone before the child starts.
        CUserStoreKey key;
        ASSERT_TRUE(key.Create("Software\\Tessaron\\Kelto"));
        for (auto& [name, v] : stored) ASSERT_TRUE(key.SetValue(name, dword(v)));
    }
    WriteFile(Work("a.txt"), "plain");
    CliResult r = Run("encrypt --zero --no-rand --random-name --read-only --ram-temp --password-file {pw1} a.txt");
    ASSERT_EQ(r.status, 0) << r.err;
    // --random-name took effect for this run only.
    EXPECT_FALSE(Exists(Work("a.txt.cpy")));
    // One entry: the randomly named result. a.txt is gone, and no a.txt.cpy exists.
    ASSERT_EQ(Entries().size(), 1u);

    CUserStoreKey key;
    ASSERT_TRUE(key.Create("Software\\Tessaron\\Kelto"));
    for (auto& [name, v] : stored) {
        StoreValue got;
        ASSERT_TRUE(key.QueryValue(name, got)) << name;
        EXPECT_EQ(got.data, dword(v).data) << name;
    }
    StoreValue hash;
    // HashCheck is stored as 0, so a run must not add a HashValue entry either.
    EXPECT_FALSE(key.QueryValue("HashValue", hash)) << "HashCheck off stores no digest";
}

// `-v | true`: the reader is gone before the first line is written.
TEST_F(CliTest, AClosedStandardOutputDoesNotStopARunHalfway) {
    // Fifty files, so -v has many lines to write after the reader has gone.
    for (int i = 0; i < 50; ++i) MakeEntry(Work(""), "m/f" + std::to_string(i) + "=body");
    // Run through bash, because PIPESTATUS is bash's. env -i clears the environment, so only the
    // listed variables reach the program. `true` exits without reading, and the program's own exit
    // status is written to the status file.
    const std::string cmd = "cd '" + Work("") + "' && env -i HOME='" + (m_dir / "home") + "' XDG_CONFIG_HOME='" +
                            (m_dir / "config") + "' TMPDIR='" + (m_dir / "tmp") + "' '" + m_program +
                            "' encrypt -v --no-random-name --password-file '" + (m_dir / "pw1") +
                            "' m 2>/dev/null | true; echo ${PIPESTATUS[0]} >'" + (m_dir / "status") + "'";
    WriteFile(m_dir / "script", cmd + "\n");
    // The script's status is that of its last command, the echo. What the program returned is
    // checked through the status file.
    ASSERT_EQ(std::system(("bash '" + (m_dir / "script") + "'").c_str()), 0);
    EXPECT_EQ(ReadFile(m_dir / "status"), "0\n");
    for (int i = 0; i < 50; ++i) EXPECT_TRUE(Exists(Work("m/f" + std::to_string(i) + ".cpy"))) << i;
}

TEST_F(CliTest, NamesAreShownEscapedAndAnLfNameIsRefused) {
    MakeEntry(Work(""), "data/title\x1b]0;owned\x07=one");
    MakeEntry(Work(""), "data/report\nv1.txt=two");
    // RunArgs, because Words would split the name that holds a newline into two arguments.
    CliResult r = RunArgs({"encrypt", "-v", "--password-file", m_dir / "pw1", "data/title\x1b]0;owned\x07",
                           "data/report\nv1.txt"});
    EXPECT_EQ(r.status, 1);
    // Neither stream may carry a raw ESC or BEL, in any message.
    for (const std::string* stream : {&r.out, &r.err}) {
        EXPECT_EQ(stream->find('\x1b'), std::string::npos) << *stream;
        EXPECT_EQ(stream->find('\x07'), std::string::npos) << *stream;
    }
    // The name with a newline is shown with \x0a in its place, and the file is refused. The
    // refusal alone makes the run's status 1.
    EXPECT_NE(r.err.find("problem: data/report\\x0av1.txt: ファイル名に改行文字が含まれているため暗号化できません。"),
              std::string::npos)
        << r.err;
    // The refused file is left untouched; the other one is encrypted and gone.
    EXPECT_EQ(ReadFile(Work("data/report\nv1.txt")), "two");
    EXPECT_FALSE(Exists(Work("data/title\x1b]0;owned\x07")));
    EXPECT_EQ(r.out.rfind("data/title\\x1b]0;owned\\x07 → data/", 0), 0u) << r.out;
}

TEST_F(CliTest, WindowsCompatibleSwitchOverridesTheStoredSetting) {
    WriteFile(m_dir / "pwj", "ひみつ\n");
    const std::string pwj = "--password-file " + (m_dir / "pwj");
    const std::string refusal = "ファイル名にWindows版で使えない文字が含まれているため暗号化できません。";
    struct Case {
        const char* stored;  // the stored WindowsCompatible, nullptr: none
        const char* args;
        const char* name;
        int status;
        bool refused;
    };
    // Each row gives: the stored setting, the switch passed, the file name, the expected status,
    // and whether the refusal appears. The emoji name is refused only when the setting is in
    // force, whether stored or switched on. A name of only Japanese characters passes even with
    // the switch. The stored bytes are the value 1 low byte first.
    const Case cases[] = {
        {nullptr, "", "メモ😀.txt", 0, false},
        {nullptr, "--windows-compatible", "メモ😀.txt", 1, true},
        {"\x01\x00\x00\x00", "", "メモ😀.txt", 1, true},
        {"\x01\x00\x00\x00", "--no-windows-compatible", "メモ😀.txt", 0, false},
        {nullptr, "--windows-compatible", "日本語のメモ.txt", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.args) + " " + (c.stored ? "stored on" : ""));
        {
            // The stored value is deleted first on every row, so one row's setting never carries
            // over to the next.
            CUserStoreKey key;
            ASSERT_TRUE(key.Create("Software\\Tessaron\\Kelto"));
            key.DeleteValue("WindowsCompatible");
            if (c.stored) {
                StoreValue v;
                v.type = REG_DWORD;
                v.data.assign(c.stored, 4);
                ASSERT_TRUE(key.SetValue("WindowsCompatible", v));
            }
        }
        // work/ is rebuilt per row, since an accepted row leaves a .cpy file behind.
        std::filesystem::remove_all(Work(""));
        std::filesystem::create_directories(Work(""));
        WriteFile(Work(c.name), "memo");
        CliResult r = Run(std::string("encrypt --yes --no-random-name ") + c.args + " " + pwj + " " + c.name);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.err.find(refusal) != std::string::npos, c.refused) << r.err;
        // The plaintext stays exactly when the run refused it.
        EXPECT_EQ(Exists(Work(c.name)), c.refused);
        if (c.refused) continue;
        // Whatever form it was written in, it reads back here.
        CliResult back = Run("decrypt " + pwj + " " + c.name + ".cpy");
        EXPECT_EQ(back.status, 0) << back.err;
        EXPECT_EQ(ReadFile(Work(c.name)), "memo");
    }
}

// A job killed while only the temporary folder held the plaintext: the next
// start of kelto-cli, whatever it is asked to do, brings it to the desktop.
TEST_F(CliTest, StartFinishesTheRecoveryOfAKilledJob) {
    // Sets up what an interrupted encryption leaves behind: the only plaintext copy sits in tmp/
    // under a work name, with a recovery record beside it. The anchor file and the other temp file
    // do not exist.
    std::filesystem::create_directories(m_dir / "tmp");
    const std::string plain = "only copy left";
    std::string copy, record;
    MakeWorkName(copy, m_dir / "tmp", "tmppln");
    WriteFile(copy, plain);
    jobs::RecoveryPaths p;
    p.kind = JobKind::Encrypt;
    p.anchor = Work("report.txt");  // already wiped
    p.anchorTemp = copy;
    p.otherTemp = m_dir / ("tmp/" + std::string(kWorkNamePrefix) + "Aaaaaaaaaaaaa.tmpcpy");
    p.other = Work("report.txt.cpy");
    MakeWorkName(record, m_dir / "tmp", "rec");
    WriteFile(record, jobs::FormatRecoveryRecord(p));
    // Both files are made readable and writable by the owner only.
    for (const std::string& f : {copy, record})
        std::filesystem::permissions(f, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    WriteFile(Work("other.txt"), "x");

    // The command is about an unrelated file, and its status is not checked. Only the recovery
    // done at start is.
    CliResult r = Run("encrypt --password-file {pw1} other.txt");
    EXPECT_EQ(ReadFile(m_dir / "home/Desktop/report.txt"), plain);
    EXPECT_NE(r.err.find("前回の処理が途中で中断されました。 リカバリーシステムが作動し暗号化前のファイルがデスクトップ上に作成されました。"),
              std::string::npos)
        << r.err;
    // Both the copy and the record must be gone from tmp/ afterwards.
    EXPECT_TRUE(std::filesystem::is_empty(m_dir / "tmp"));
}

// The program installed into a prefix of its own, with an English file of
// the test's wording beside it.
TEST_F(CliTest, LanguageFollowsTheLocaleUnlessTextsWereImported) {
    // The copy sits in prefix/bin, so the language folder it finds from its own place is
    // prefix/share/kelto/languages.
    const std::string prefix = m_dir / "prefix";
    std::filesystem::create_directories(prefix + "/bin");
    std::filesystem::create_directories(prefix + "/share/kelto/languages");
    std::filesystem::copy_file(KELTO_CLI_PATH, prefix + "/bin/kelto-cli");
    m_program = prefix + "/bin/kelto-cli";
    WriteFile(prefix + "/share/kelto/languages/english.zen",
              "language=English\nerror_password_missing=\"Wrong password (installed).\"\n");
    // A second file for another language sits beside the English one, so the English file must be
    // picked out of several.
    WriteFile(prefix + "/share/kelto/languages/other.zen", "language=Deutsch\nerror_password_missing=Falsch\n");

    // Rows cover the locale order: LC_ALL overrides LC_MESSAGES, which overrides LANG. An empty
    // LC_ALL is skipped, and no locale at all gives English. Imported wording wins under every
    // locale. Built-in texts saved from another place still yield the installed English text under
    // an English locale.
    const std::string japanese = "パスワードが間違っています。", english = "Wrong password (installed).",
                      imported = "Imported wording.";
    enum Store { kNothing, kBuiltInOnly, kImported };
    const struct {
        std::vector<std::string> locale;
        Store store;
        std::string expected;
    } cases[] = {
        {{"LANG=C.UTF-8"}, kNothing, english},
        {{}, kNothing, english},
        {{"LANG=en_US.UTF-8"}, kBuiltInOnly, english},  // the window saved its built-in texts
        {{"LANG=ja_JP.UTF-8"}, kNothing, japanese},
        {{"LANG=ja"}, kNothing, japanese},
        {{"LANG=C.UTF-8", "LC_MESSAGES=ja_JP.UTF-8"}, kNothing, japanese},
        {{"LANG=ja_JP.UTF-8", "LC_ALL=C.UTF-8"}, kNothing, english},
        {{"LANG=ja_JP.UTF-8", "LC_ALL="}, kNothing, japanese},  // an empty one counts as unset
        {{"LANG=C.UTF-8"}, kImported, imported},
        {{"LANG=ja_JP.UTF-8"}, kImported, imported},
    };
    WriteFile(Work("a.txt"), "plain");
    // Encrypted once with pw1. Each row then decrypts with pw2, which fails, so a.txt.cpy stays in
    // place for the next row.
    ASSERT_EQ(Run("encrypt --no-random-name --password-file {pw1} a.txt").status, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.locale) + " store " + std::to_string(c.store));
        // Stored texts from the previous row are removed before each row.
        CUserStoreKey::DeleteKey("Software\\Tessaron\\Kelto\\Zen");
        if (c.store != kNothing) {
            CTextTable table;
            table.SetBuiltInTexts();
            if (c.store == kImported) table.SetText("error_password_missing", imported);
            table.SaveToRegistry("Software\\Tessaron\\Kelto\\Zen");
        }
        CliResult r = Run("decrypt --password-file {pw2} a.txt.cpy", "", c.locale);
        // Told apart in whatever words the wrong password is reported.
        EXPECT_EQ(r.status, 3);
        // Status 3 is the wrong-password status, whatever the language.
        EXPECT_NE(r.err.find("problem: a.txt.cpy: " + c.expected + "\n"), std::string::npos) << r.err;
        // kelto-cli's own lines stay English.
        CliResult own = Run("decrypt --password-file {pw2} nothere", "", c.locale);
        EXPECT_NE(own.err.find("problem: nothere: skipped: no such file or folder"), std::string::npos) << own.err;
    }
}

// A crash in the middle of a run, on a system that keeps core files (the
// child's own limit lifted; the system's pattern is left as it is): no core
// is written, and none that a system might still write holds the password
// or the key schedule.
TEST_F(CliTest, CrashMidRunLeavesNoCoreWithTheSecrets) {
    // A sparse file through the plain cipher kernel: a pass long enough to
    // be caught in, without the disk space.
    const std::string big = Work("big.bin");
    WriteFile(big, "");
    // 8 GiB, sparse.
    std::filesystem::resize_file(big, 8ull << 30);
    CChild::Spec spec = SpecFor(Words("encrypt --no-random-name --password-file {pw1} big.bin"), {}, "");
    spec.env.push_back("KELTO_CAST_KERNEL=scalar");
    // Under the sanitizers the signal is to kill, not to be reported.
    spec.env.push_back("ASAN_OPTIONS=handle_segv=0");
    // Core dumps are allowed for this child. The test then checks that none is written and that
    // any core found holds no secret.
    spec.allowCoreDump = true;
    CChild child(spec);
    ASSERT_TRUE(child.Started());
    // The password is keyed once the result grows.
    bool going = false;
    // Polls at most 6000 times at 10 ms, about a minute. It waits for a .tmpcpy file larger than 4
    // MiB, which shows that encryption with the key is under way.
    for (int i = 0; i < 6000 && !going; ++i) {
        for (const std::string& e : Entries()) {
            std::error_code ec;
            if (e.ends_with(".tmpcpy") && std::filesystem::file_size(Work(e), ec) > (4u << 20)) going = true;
        }
        if (!going) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(going) << ReadFile(m_dir / "err");
    child.Signal(SIGSEGV);
    // The value expected back when the child ends from SIGSEGV itself, not through an exit.
    EXPECT_EQ(child.Wait(), 1000 + SIGSEGV);
    EXPECT_FALSE(child.CoreDumped());

    // Builds the same key the child uses, from pw1's text without its newline.
    CCastCipher key;
    key.SetKey("first secret");
    // The layout the slicing below relies on: 16 key bytes, then two tables of 16 four-byte
    // entries, 128 bytes in all.
    static_assert(sizeof(CCastCipher) == 16 + 2 * 16 * 4, "key bytes, then the two subkey tables");
    const std::string schedule(reinterpret_cast<const char*>(&key) + 16, 2 * 16 * 4);
    // Any core file already fails the test. It is still searched for the password and for the
    // second subkey table (the last 64 bytes of the schedule), then removed.
    for (const std::string& e : Entries()) {
        if (!e.starts_with("core")) continue;
        ADD_FAILURE() << "a core file: " << e;
        const std::string core = ReadFile(Work(e));
        EXPECT_EQ(core.find("first secret"), std::string::npos) << e << " holds the password";
        EXPECT_EQ(core.find(schedule.substr(64)), std::string::npos) << e << " holds the key schedule";
        std::filesystem::remove(Work(e));
    }
}

// ---- on a terminal of its own ----

class CliTerminalTest : public CliTest {
protected:
    // Starts the child on a pseudo-terminal, with the given width. stderr and stdin are put on it
    // only when asked. Where no pseudo-terminal can be had, NoTerminal is set and each test skips.
    std::unique_ptr<CChild> Start(const std::string& args, const std::string& input, bool stderrToTerminal,
                                  int columns = 80, bool stdinFromTerminal = false) {
        CChild::Spec spec = SpecFor(Words(args), {std::string("LANG=") + kJapanese}, input);
        spec.terminal = true;
        spec.stderrToTerminal = stderrToTerminal;
        spec.stdinFromTerminal = stdinFromTerminal;
        spec.columns = columns;
        auto child = std::make_unique<CChild>(spec);
        EXPECT_TRUE(child->Started() || child->NoTerminal());
        return child;
    }
};

TEST_F(CliTerminalTest, PasswordIsAskedOnTheTerminalWhenStandardInputIsAPipe) {
    WriteFile(Work("a.txt"), "plain");
    // As under xargs: names from a pipe, standard input not a terminal.
    auto enc = Start("encrypt --no-random-name a.txt", "a.txt\n", false);
    if (enc->NoTerminal()) GTEST_SKIP() << "no pseudo-terminal to be had";
    // Names come from the piped standard input, yet both prompts must appear on the terminal.
    ASSERT_TRUE(enc->WaitForTerminal("Password: ")) << enc->Screen();
    enc->Type("typed secret\n");
    ASSERT_TRUE(enc->WaitForTerminal("Password (again): ")) << enc->Screen();
    enc->Type("typed secret\n");
    EXPECT_EQ(enc->Wait(), 0) << ReadFile(m_dir / "err");
    // The typed password must not appear on the screen.
    EXPECT_EQ(enc->Screen().find("typed"), std::string::npos) << "echoed: " << enc->Screen();
    ASSERT_TRUE(Exists(Work("a.txt.cpy")));

    auto dec = Start("decrypt a.txt.cpy", "", false);
    ASSERT_TRUE(dec->WaitForTerminal("Password: ")) << dec->Screen();
    dec->Type("typed secret\n");
    EXPECT_EQ(dec->Wait(), 0) << ReadFile(m_dir / "err");
    EXPECT_EQ(ReadFile(Work("a.txt")), "plain");
}

// Read from a terminal, the password would show as typed and be asked once:
// one typo and the originals are gone. The prompt is the way there.
TEST_F(CliTerminalTest, PasswordStdinOnATerminalIsAUsageError) {
    WriteFile(Work("a.txt"), "plain");
    for (const char* source : {"--password-stdin", "--password-fd 0"}) {
        SCOPED_TRACE(source);
        // Standard input is the terminal here, so both ways of reading the password from it must
        // be refused.
        auto child = Start(std::string("encrypt --no-random-name ") + source + " a.txt", "", true, 80, true);
        if (child->NoTerminal()) GTEST_SKIP() << "no pseudo-terminal to be had";
        const int status = child->Wait(10);
        EXPECT_EQ(status, 2) << child->Screen();
        EXPECT_NE(child->Screen().find("not a terminal"), std::string::npos) << child->Screen();
        // A usage error, status 2, with nothing touched.
        EXPECT_EQ(Entries(), std::vector<std::string>{"a.txt"});
        EXPECT_EQ(ReadFile(Work("a.txt")), "plain");
    }
}

TEST_F(CliTerminalTest, StopSignalAtThePromptExitsWith128PlusItsNumber) {
    WriteFile(Work("a.txt"), "plain");
    // a.txt stays plain across the signals, since each stop comes at the prompt before any file is
    // changed.
    for (int sig : {SIGINT, SIGHUP, SIGTERM}) {
        auto child = Start("encrypt a.txt", "", true);
        if (child->NoTerminal()) GTEST_SKIP() << "no pseudo-terminal to be had";
        ASSERT_TRUE(child->WaitForTerminal("Password: ")) << child->Screen();
        child->Signal(sig);
        EXPECT_EQ(child->Wait(), 128 + sig) << sig;
        EXPECT_EQ(Entries(), std::vector<std::string>{"a.txt"});
    }
}

TEST_F(CliTerminalTest, ProgressIsRedrawnInPlaceWithinTheTerminalWidth) {
    // A 2 MiB file with a long multibyte name, so a progress line has to be cut to fit the width.
    MakeEntry(Work(""), "data/とても長い名前のファイルです、本当に長い名前.bin=" + std::string(2 << 20, 'x'));
    for (int columns : {40, 100}) {
        auto child = Start("encrypt --no-random-name --password-file {pw1} data", "", true, columns);
        if (child->NoTerminal()) GTEST_SKIP() << "no pseudo-terminal to be had";
        ASSERT_EQ(child->Wait(), 0) << child->Screen();
        const std::string screen = child->Screen();
        size_t frames = 0;
        // A frame is the text after a carriage return, up to the next CR or LF. The
        // erase-to-end-of-line sequence and what follows it are dropped. Each non-empty frame must
        // be narrower than the terminal and show a percentage.
        for (size_t at = screen.find('\r'); at != std::string::npos; at = screen.find('\r', at + 1)) {
            size_t end = screen.find_first_of("\r\n", at + 1);
            std::string frame = screen.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
            if (size_t esc = frame.find("\033[K"); esc != std::string::npos) frame.erase(esc);
            if (frame.empty()) continue;
            ++frames;
            EXPECT_LT(cli::DisplayColumns(frame), static_cast<size_t>(columns)) << frame;
            EXPECT_NE(frame.find('%'), std::string::npos) << frame;
        }
        EXPECT_GT(frames, 0u) << screen;
        EXPECT_NE(screen.find("100%"), std::string::npos) << screen;
        // Decrypting restores data/ in plaintext, so the next width starts from the same file.
        ASSERT_EQ(Run("decrypt --password-file {pw1} data").status, 0);
    }
}

// Bytes the process `pid` has read so far (0 when it cannot be told).
uint64_t BytesRead(pid_t pid) {
    // /proc/<pid>/io holds "name: value" pairs. The rchar value is returned, or 0 when the file
    // cannot be read.
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    for (std::string field; io >> field;) {
        uint64_t value = 0;
        io >> value;
        if (field == "rchar:") return value;
    }
    return 0;
}

// test on a long file: a stop signal ends it within a chunk of the body,
// with 128+N, no verdict for the file cut short, and nothing written.
TEST_F(CliTest, StopSignalDuringATestExitsWith128PlusItsNumber) {
    WriteFile(Work("a.txt"), "head");
    ASSERT_EQ(Run("encrypt --no-random-name --password-file {pw1} a.txt").status, 0);
    // A long body of zero blocks behind a sound header: sparse, no disk space.
    std::filesystem::resize_file(Work("a.txt.cpy"), 64ull << 30);
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        // The English locale and the scalar kernel. The signal must come before the 64 GiB body is
        // read through.
        CChild::Spec spec = SpecFor(Words("test --password-file {pw1} a.txt.cpy"), {"LANG=C.UTF-8"}, "");
        spec.env.push_back("KELTO_CAST_KERNEL=scalar");
        CChild child(spec);
        ASSERT_TRUE(child.Started());
        // Into the body: the signal cannot come before the handlers.
        for (int i = 0; i < 2000 && BytesRead(child.Pid()) < (16u << 20); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Polls up to 2000 times at 5 ms for 16 MiB read, so the signal lands inside the body.
        ASSERT_GE(BytesRead(child.Pid()), 16u << 20) << ReadFile(m_dir / "err");
        child.Signal(sig);
        EXPECT_EQ(child.Wait(20), 128 + sig) << ReadFile(m_dir / "err");
        // Nothing on standard output: no verdict for the file that was cut short.
        EXPECT_EQ(ReadFile(m_dir / "out"), "");
        EXPECT_EQ(Entries(), std::vector<std::string>{"a.txt.cpy"});
    }
}

// A stop by a signal mid-run: the file in progress is left as it was, no
// file is half done, and the status says which signal it was.
TEST_F(CliTest, StopSignalDuringARunLeavesEveryFileWholeLong) {
    // Small files go fast and their lines come out a frame later: enough of
    // them that the signal still finds the run going.
    constexpr int kFiles = 6000;
    // Each signal gets 6000 fresh small files.
    for (int sig : {SIGINT, SIGHUP, SIGTERM}) {
        SCOPED_TRACE(sig);
        std::filesystem::remove_all(Work(""));
        std::filesystem::create_directories(Work("many"));
        for (int i = 0; i < kFiles; ++i) WriteFile(Work("many/f" + std::to_string(i)), "body " + std::to_string(i));
        CChild child(SpecFor(Words("encrypt -v --no-random-name --no-zero --password-file {pw1} many"),
                             {std::string("LANG=") + kJapanese}, ""));
        // The first verbose line marks a run already under way, so the signal cannot come before
        // the program's handlers are set.
        ASSERT_TRUE(CChild::WaitForFile(m_dir / "out", " → "));
        child.Signal(sig);
        EXPECT_EQ(child.Wait(), 128 + sig) << ReadFile(m_dir / "err");
        int plain = 0;
        for (int i = 0; i < kFiles; ++i) {
            const std::string name = Work("many/f" + std::to_string(i));
            // Each file must exist in exactly one form, either plain or encrypted.
            EXPECT_NE(Exists(name), Exists(name + ".cpy")) << name;
            if (Exists(name)) {
                EXPECT_EQ(ReadFile(name), "body " + std::to_string(i));
                ++plain;
            }
        }
        EXPECT_GT(plain, 0) << "the run was not stopped";
        // Exactly one entry per file, so no temporary or half-written file is left in work/. tmp/
        // must be empty too.
        EXPECT_EQ(Entries().size(), static_cast<size_t>(kFiles));
        EXPECT_TRUE(std::filesystem::is_empty(m_dir / "tmp"));
    }
}

}  // namespace
}  // namespace kelto::test
