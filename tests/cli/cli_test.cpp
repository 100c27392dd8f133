// kelto-cli run as a separate process in a scratch folder, with its config,
// temp and home folders pointed into it.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/file_helpers.h"
#include "jobs/job_steps.h"
#include "platform/user_store.h"
#include "test_util.h"

namespace kelto::test {
namespace {

struct CliResult {
    int status = -1;
    std::string out;
    std::string err;
};

class CliTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::string(KELTO_CLI_PATH).empty()) GTEST_SKIP() << "kelto-cli is not built";
        std::filesystem::create_directories(m_dir / "home");
        std::filesystem::create_directories(m_dir / "work");
        WritePassword("pw1", "first secret\n");
        WritePassword("pw2", "second secret\r\n");
    }

    std::string Work(const std::string& name) const { return m_dir / ("work/" + name); }
    void WritePassword(const std::string& name, const std::string& text) { WriteFile(m_dir / name, text); }

    // Runs kelto-cli in work/ with `args` (already quoted where needed) and
    // standard input from `input` (no terminal).
    CliResult Run(const std::string& args, const std::string& input = "") {
        WriteFile(m_dir / "stdin", input);
        const std::string cmd = "cd '" + Work("") + "' && XDG_CONFIG_HOME='" + (m_dir / "config") +
                                "' TMPDIR='" + (m_dir / "tmp") + "' HOME='" + (m_dir / "home") + "' '" +
                                KELTO_CLI_PATH + "' " + args + " <'" + (m_dir / "stdin") + "' >'" +
                                (m_dir / "out") + "' 2>'" + (m_dir / "err") + "'";
        int raw = std::system(cmd.c_str());
        CliResult r;
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = ReadFile(m_dir / "out");
        r.err = ReadFile(m_dir / "err");
        return r;
    }
    std::string Pw(const std::string& name) const { return "--password-file '" + (m_dir / name) + "'"; }

    std::vector<std::string> FilesUnder(const std::string& folder) const {
        std::vector<std::string> names;
        for (auto& e : std::filesystem::recursive_directory_iterator(folder))
            if (e.is_regular_file()) names.push_back(std::filesystem::relative(e.path(), folder).string());
        std::sort(names.begin(), names.end());
        return names;
    }

    ScratchDir m_dir;
};

TEST_F(CliTest, FolderRoundTripRestoresEveryByte) {
    const std::vector<std::pair<std::string, std::string>> files = {
        {"data/empty.txt", ""},
        {"data/small.txt", "hello"},
        {"data/sub/big.bin", std::string(1536 * 1024 + 7, '\x5a')},
        {"data/sub/深い/名前.txt", "日本語"},
    };
    for (auto& [name, body] : files) {
        std::filesystem::create_directories(std::filesystem::path(Work(name)).parent_path());
        WriteFile(Work(name), body);
    }

    CliResult enc = Run("encrypt " + Pw("pw1") + " data/");
    ASSERT_EQ(enc.status, 0) << enc.err;
    EXPECT_NE(enc.out.find("ファイルが挿入されました。 " + Work("data")), std::string::npos) << enc.out;
    EXPECT_EQ(enc.err, "");
    for (const std::string& f : FilesUnder(Work("data")))
        EXPECT_EQ(std::filesystem::path(f).extension(), ".cpy") << f;
    EXPECT_EQ(FilesUnder(Work("data")).size(), files.size());

    CliResult dec = Run("decrypt " + Pw("pw1") + " data");
    ASSERT_EQ(dec.status, 0) << dec.err;
    EXPECT_EQ(FilesUnder(Work("data")).size(), files.size());
    for (auto& [name, body] : files) EXPECT_EQ(ReadFile(Work(name)), body) << name;
}

// The read-back check passes sound results of both ways, in one chunk and
// in several, and leaves what a run without it leaves.
TEST_F(CliTest, VerifiedRoundTrip) {
    const std::string big = std::string(1536 * 1024 + 7, '\x5a') + "end";
    WriteFile(Work("a.txt"), "hello");
    WriteFile(Work("big.bin"), big);
    CliResult enc = Run("encrypt --verify --no-random-name " + Pw("pw1") + " a.txt big.bin");
    ASSERT_EQ(enc.status, 0) << enc.err;
    EXPECT_EQ(FilesUnder(Work("")), (std::vector<std::string>{"a.txt.cpy", "big.bin.cpy"}));
    CliResult dec = Run("decrypt --verify " + Pw("pw1") + " a.txt.cpy big.bin.cpy");
    ASSERT_EQ(dec.status, 0) << dec.err;
    EXPECT_EQ(ReadFile(Work("a.txt")), "hello");
    EXPECT_TRUE(ReadFile(Work("big.bin")) == big);
    EXPECT_FALSE(Exists(Work("a.txt.cpy")) || Exists(Work("big.bin.cpy")));
}

TEST_F(CliTest, WrongPasswordOnDecryptFails) {
    WriteFile(Work("a.txt"), "plain");
    ASSERT_EQ(Run("encrypt --no-random-name " + Pw("pw1") + " a.txt").status, 0);
    ASSERT_TRUE(Exists(Work("a.txt.cpy")));

    CliResult dec = Run("decrypt " + Pw("pw2") + " a.txt.cpy");
    EXPECT_EQ(dec.status, 1);
    EXPECT_NE(dec.err.find("problem: パスワードが間違っています。"), std::string::npos) << dec.err;
    EXPECT_TRUE(Exists(Work("a.txt.cpy")));
    EXPECT_FALSE(Exists(Work("a.txt")));
}

TEST_F(CliTest, MissingPathIsReportedAndFailsTheRun) {
    WriteFile(Work("a.txt"), "plain");
    CliResult r = Run("encrypt --no-random-name " + Pw("pw1") + " nothere a.txt");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("kelto-cli: nothere: no such file or folder"), std::string::npos) << r.err;
    EXPECT_TRUE(Exists(Work("a.txt.cpy")));  // the other paths are still worked on

    EXPECT_EQ(Run("decrypt " + Pw("pw1") + " nothere").status, 1);
}

TEST_F(CliTest, UsageErrorsExitWithTwo) {
    WriteFile(Work("a.txt"), "plain");
    const struct {
        const char* args;
        const char* why;
    } cases[] = {
        {"", "no subcommand"},
        {"encrypt --password-stdin", "no path"},
        {"encrypt --password-stdin --frobnicate a.txt", "unknown option"},
        {"encrypt a.txt", "no password source and no terminal"},
        {"decrypt --on-clash=maybe --password-stdin a.txt", "bad choice"},
        {"encrypt --zero --no-zero --password-stdin a.txt", "contradicting switches"},
        {"encrypt --verify --no-verify --password-stdin a.txt", "contradicting verify switches"},
    };
    for (const auto& c : cases) {
        CliResult r = Run(c.args, "pw\n");
        EXPECT_EQ(r.status, 2) << c.why << ": " << r.err;
        EXPECT_EQ(ReadFile(Work("a.txt")), "plain") << c.why;
    }
}

TEST_F(CliTest, PasswordFromStdinAndSingleCpyGoesBackInAutoMode) {
    WriteFile(Work("a.txt"), "plain");
    ASSERT_EQ(Run("auto --no-random-name --password-stdin a.txt", "stdin pw\n").status, 0);
    ASSERT_TRUE(Exists(Work("a.txt.cpy")));
    // A different password in auto mode on a single .cpy: decrypted, no digest question.
    CliResult r = Run("auto --password-stdin a.txt.cpy", "stdin pw\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(Work("a.txt")), "plain");
}

TEST_F(CliTest, TakenNameGetsAnAliasOnRequest) {
    WriteFile(Work("a.txt"), "original");
    ASSERT_EQ(Run("encrypt --no-random-name " + Pw("pw1") + " a.txt").status, 0);
    WriteFile(Work("a.txt"), "newcomer");

    CliResult r = Run("decrypt --on-clash=alias " + Pw("pw1") + " a.txt.cpy");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(Work("a.txt")), "newcomer");
    EXPECT_EQ(ReadFile(Work("a~0.txt")), "original");
}

TEST_F(CliTest, DifferentPasswordWithoutTerminalNeedsYes) {
    WriteFile(Work("a.txt"), "one");
    WriteFile(Work("b.txt"), "two");
    ASSERT_EQ(Run("encrypt --no-random-name " + Pw("pw1") + " a.txt").status, 0);

    CliResult refused = Run("encrypt --no-random-name " + Pw("pw2") + " b.txt");
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("前回と違うパスワードです、暗号化を行いますか？"), std::string::npos) << refused.err;
    EXPECT_EQ(ReadFile(Work("b.txt")), "two");

    ASSERT_EQ(Run("encrypt --yes --no-random-name " + Pw("pw2") + " b.txt").status, 0);
    EXPECT_TRUE(Exists(Work("b.txt.cpy")));
    // pw2 is now the previous password: pw1 is the one that needs --yes.
    WriteFile(Work("c.txt"), "three");
    EXPECT_EQ(Run("encrypt --no-random-name " + Pw("pw2") + " c.txt").status, 0);
    EXPECT_EQ(Run("encrypt --no-random-name " + Pw("pw1") + " b.txt.cpy c.txt.cpy").status, 1);
}

TEST_F(CliTest, OverridesLeaveTheStoredOptionsAlone) {
    auto dword = [](uint32_t v) {
        StoreValue s;
        s.type = REG_DWORD;
        for (int i = 0; i < 4; ++i) s.data += static_cast<char>((v >> (8 * i)) & 0xFF);
        return s;
    };
    const std::vector<std::pair<std::string, uint32_t>> stored = {
        {"Zero", 0}, {"Rand", 1}, {"RandomeName", 0}, {"WriteReadOnly", 0},
        {"RamTemp", 0}, {"AliasWrite", 1}, {"OverWrite", 0}, {"HashCheck", 0},
    };
    {
        CUserStoreKey key;
        ASSERT_TRUE(key.Create("Software\\Tessaron\\Kelto"));
        for (auto& [name, v] : stored) ASSERT_TRUE(key.SetValue(name, dword(v)));
    }
    WriteFile(Work("a.txt"), "plain");
    CliResult r = Run("encrypt --zero --no-rand --random-name --read-only --ram-temp --on-clash=overwrite " +
                      Pw("pw1") + " a.txt");
    ASSERT_EQ(r.status, 0) << r.err;
    // --random-name took effect for this run only.
    EXPECT_FALSE(Exists(Work("a.txt.cpy")));
    ASSERT_EQ(FilesUnder(Work("")).size(), 1u);

    CUserStoreKey key;
    ASSERT_TRUE(key.Create("Software\\Tessaron\\Kelto"));
    for (auto& [name, v] : stored) {
        StoreValue got;
        ASSERT_TRUE(key.QueryValue(name, got)) << name;
        EXPECT_EQ(got.data, dword(v).data) << name;
    }
    StoreValue hash;
    EXPECT_FALSE(key.QueryValue("HashValue", hash)) << "HashCheck off stores no digest";
}

TEST_F(CliTest, NamesAreShownEscapedAndAnLfNameIsRefused) {
    std::filesystem::create_directories(Work("data"));
    WriteFile(Work("data/title\x1b]0;owned\x07"), "one");
    WriteFile(Work("data/report\nv1.txt"), "two");
    CliResult r = Run("encrypt " + Pw("pw1") + " 'data/title\x1b]0;owned\x07' 'data/report\nv1.txt'");
    EXPECT_EQ(r.status, 1);
    for (const std::string* stream : {&r.out, &r.err}) {
        EXPECT_EQ(stream->find('\x1b'), std::string::npos) << *stream;
        EXPECT_EQ(stream->find('\x07'), std::string::npos) << *stream;
    }
    EXPECT_NE(r.err.find("problem: ファイル名に改行文字が含まれているため暗号化できません。 " + Work("data/report\\x0av1.txt")),
              std::string::npos)
        << r.err;
    EXPECT_EQ(ReadFile(Work("data/report\nv1.txt")), "two");
    EXPECT_FALSE(Exists(Work("data/title\x1b]0;owned\x07")));
    EXPECT_NE(r.out.find(Work("data/title\\x1b]0;owned\\x07")), std::string::npos) << r.out;
}

TEST_F(CliTest, WindowsCompatibleSwitchOverridesTheStoredSetting) {
    WritePassword("pwj", "ひみつ\n");
    const std::string refusal = "ファイル名にWindows版で使えない文字が含まれているため暗号化できません。";
    struct Case {
        const char* stored;  // the stored WindowsCompatible, nullptr: none
        const char* args;
        const char* name;
        int status;
        bool refused;
    };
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
        std::filesystem::remove_all(Work(""));
        std::filesystem::create_directories(Work(""));
        WriteFile(Work(c.name), "memo");
        CliResult r = Run(std::string("encrypt --yes --no-random-name ") + c.args + " " + Pw("pwj") + " '" + c.name + "'");
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.err.find(refusal) != std::string::npos, c.refused) << r.err;
        EXPECT_EQ(Exists(Work(c.name)), c.refused);
        if (c.refused) continue;
        // Whatever form it was written in, it reads back here.
        CliResult back = Run("decrypt " + Pw("pwj") + " '" + c.name + ".cpy'");
        EXPECT_EQ(back.status, 0) << back.err;
        EXPECT_EQ(ReadFile(Work(c.name)), "memo");
    }
}

// A job killed while only the temporary folder held the plaintext: the next
// start of kelto-cli, whatever it is asked to do, brings it to the desktop.
TEST_F(CliTest, StartFinishesTheRecoveryOfAKilledJob) {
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
    for (const std::string& f : {copy, record})
        std::filesystem::permissions(f, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    WriteFile(Work("other.txt"), "x");

    CliResult r = Run("encrypt " + Pw("pw1") + " other.txt");
    EXPECT_EQ(ReadFile(m_dir / "home/Desktop/report.txt"), plain);
    EXPECT_NE(r.err.find("前回の処理が途中で中断されました。 リカバリーシステムが作動し暗号化前のファイルがデスクトップ上に作成されました。"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(FilesUnder(m_dir / "tmp").empty());
}

}  // namespace
}  // namespace kelto::test
