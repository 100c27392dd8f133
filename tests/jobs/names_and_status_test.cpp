// Names the encryptor must refuse, files made by the Windows program (CP932
// names and passwords), and what a job carries over or reports besides.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "engine/file_helpers.h"
#include "format/cpy_format.h"
#include "jobs/job_fixture.h"

namespace kelto {
namespace {

using test::Exists;
using test::ReadFile;
using test::WriteFile;

// CP932 bytes written out by hand, so that no test leans on the converter
// it checks.
const std::string kHimitsuCp932 = "\x82\xd0\x82\xdd\x82\xc2";                                   // ひみつ
const std::string kMemoCp932 = "\x93\xfa\x96\x7b\x8c\xea\x82\xcc\x83\x81\x83\x82.txt";           // 日本語のメモ.txt

std::string Repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// Writes a ".cpy" as the Windows program does: the key bytes and the stored
// name are whatever bytes it is given.
void WriteWindowsFile(const std::string& path, const std::string& password, const std::string& storedName,
                      const std::string& body) {
    CCastCipher cipher;
    cipher.SetKey(password.c_str());
    std::string out(kHeaderSize, '\0');
    auto* bytes = reinterpret_cast<uint8_t*>(out.data());
    ASSERT_TRUE(BuildCheckBlock(cipher.KeyBytes(), bytes));
    ASSERT_TRUE(storedName.size() <= kMaxStoredName);
    std::memset(bytes + kCheckBlockSize, 0, kNameBlockSize);
    std::memcpy(bytes + kCheckBlockSize, storedName.data(), storedName.size());
    bytes[kCheckBlockSize + storedName.size()] = kLF;
    const size_t r = body.size() % 8;
    BuildRemainderBlock(reinterpret_cast<const uint8_t*>(body.data()), r, bytes + kCheckBlockSize + kNameBlockSize);
    out += body.substr(r);
    cipher.EncryptBlocks(reinterpret_cast<uint8_t*>(out.data()), out.size());
    WriteFile(path, out);
}

// What the Windows program reads from a ".cpy": whether `password` opens it
// and the stored name's bytes.
bool ReadAsWindows(const std::string& path, const std::string& password, std::string& storedName) {
    std::string data = ReadFile(path);
    if (data.size() < kHeaderSize) return false;
    CCastCipher cipher;
    cipher.SetKey(password.c_str());
    auto* bytes = reinterpret_cast<uint8_t*>(data.data());
    cipher.DecryptBlocks(bytes, kHeaderSize);
    if (!CheckBlockMatches(bytes, cipher.KeyBytes())) return false;
    storedName = ParseNameBlock(bytes + kCheckBlockSize);
    return true;
}

class NamesTest : public test::JobTest {
protected:
    void SetUp() override {
        JobTest::SetUp();
        worker.RunSettings().RandomeName = 0;
    }
    // Runs the worker over `targets` as the front end does.
    int Run(const std::vector<std::string>& targets, int mode) {
        worker.SetRunMode(mode);
        for (const std::string& t : targets) {
            CryptItem item;
            item.path = t;
            cryptWorker.AddTarget(item);
        }
        cryptWorker.SetPassword(password.c_str());  // a run forgets it
        return cryptWorker.PerformRun();
    }
    std::string password = "secret";
    // The file's bytes and times, to tell that nothing touched it.
    static std::string Fingerprint(const std::string& path) {
        CFileStatus st;
        if (!CFile::GetStatus(path, st)) return "missing";
        return ReadFile(path) + "|" + std::to_string(st.m_mtimeSec) + "|" + std::to_string(st.m_mode);
    }
};

TEST_F(NamesTest, NameWithLineFeedIsRefusedAndLeftAlone) {
    for (uint32_t windows : {0u, 1u}) {
        SCOPED_TRACE(windows);
        worker.RunSettings().WindowsCompatible = windows;
        const std::string folder = drive + "/lf" + std::to_string(windows);
        std::filesystem::create_directories(folder);
        const std::string bad = folder + "/report\nv1.txt";
        WriteFile(bad, "first draft");
        SetMTime(bad, 1000000000);
        WriteFile(folder + "/plain.txt", "other");
        const std::string before = Fingerprint(bad);

        EXPECT_EQ(Run({folder}, ACTION_ENCRYPT), 0);  // a file left undone fails the run
        EXPECT_EQ(Fingerprint(bad), before);
        EXPECT_EQ(Names(folder), (std::vector<std::string>{"plain.txt.cpy", "report\nv1.txt"}));
        EXPECT_TRUE(log.HasProblem("ファイル名に改行文字が含まれているため暗号化できません。", bad));
    }
}

TEST_F(NamesTest, StoredNamesOfTheWindowsProgramComeBackAsUtf8) {
    struct Case {
        const char* what;
        std::string stored;
        std::string restored;  // empty: refused
    };
    const Case cases[] = {
        {"kana", "\x82\xd0\x82\xe7\x82\xaa\x82\xc8.txt", "ひらがな.txt"},
        {"kanji", kMemoCp932, "日本語のメモ.txt"},
        {"half-width katakana", "\xb6\xc0\xb6\xc5.txt", "ｶﾀｶﾅ.txt"},
        {"valid in both: taken as UTF-8", "日本.txt", "日本.txt"},
        {"ASCII", "notes.txt", "notes.txt"},
        {"invalid in both: kept byte for byte", "\x80\xfd.txt", "\x80\xfd.txt"},
        // 255 bytes stored, three times as many as UTF-8: cut to 85 characters.
        {"too long once converted", std::string(255, '\xb1'), Repeat("ｱ", 85)},
        // Not a name the Windows program writes: refused.
        {"a path", "../x.txt", ""},
    };
    const std::string body = Pattern(1003);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string cpy = drive + "/w.cpy";
        WriteWindowsFile(cpy, "secret", c.stored, body);
        const int result = Decrypt(cpy);
        if (c.restored.empty()) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(Names(drive), std::vector<std::string>{"w.cpy"});
            EXPECT_TRUE(log.HasProblem("復号化ファイル名が不正です。Decript.FileName", cpy));
        } else {
            EXPECT_EQ(result, 1);
            EXPECT_EQ(Names(drive), std::vector<std::string>{c.restored});
            EXPECT_EQ(ReadFile(drive + "/" + c.restored), body);
        }
        std::filesystem::remove_all(drive);
        std::filesystem::create_directories(drive);
    }
}

// A Windows name that fits in CP932 but passes 255 bytes in UTF-8 is cut at
// a character boundary, its extension kept; the clash rules then apply as
// usual, and the log says under which name the file was placed.
TEST_F(NamesTest, WindowsNameTooLongInUtf8IsShortenedAndSaidWhere) {
    struct Case {
        const char* what;
        std::string stored;
        std::string placed;
    };
    const Case cases[] = {
        {"84 kanji", Repeat("\x93\xfa", 84) + ".txt", Repeat("日", 83) + ".txt"},
        {"90 half-width kana", Repeat("\xb1", 90) + ".txt", Repeat("ｱ", 83) + ".txt"},
        {"mixed widths", Repeat("\xb1", 40) + Repeat("\x93\xfa", 60) + ".txt",
         Repeat("ｱ", 40) + Repeat("日", 43) + ".txt"},
    };
    const std::string body = Pattern(1003);
    worker.RunSettings().AliasWrite = 1;
    for (int run = 0; run < 4; ++run) {
        const int driveType = run % 2 ? DRIVE_REMOVABLE : DRIVE_FIXED;
        UseDriveType(driveType);
        // The read-back compares with the name as placed.
        worker.RunSettings().Verify = run / 2;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " drive " + std::to_string(driveType) + " verify " +
                         std::to_string(run / 2));
            ASSERT_LE(c.placed.size(), 255u);
            ASSERT_LE(c.stored.size(), 255u);
            const std::string cpy = drive + "/w.cpy";
            WriteWindowsFile(cpy, "secret", c.stored, body);
            ASSERT_EQ(Decrypt(cpy), 1) << ::testing::PrintToString(Problems());
            EXPECT_EQ(Names(drive), std::vector<std::string>{c.placed});
            EXPECT_EQ(ReadFile(drive + "/" + c.placed), body);
            EXPECT_TRUE(log.HasInfo(GetText("message_name_shortened"), drive + "/" + c.placed));

            // Taken already: an alias, as for any other name.
            std::string alias;
            ASSERT_TRUE(MakeAliasName(drive + "/" + c.placed, alias));
            WriteWindowsFile(cpy, "secret", c.stored, "second");
            ASSERT_EQ(Decrypt(cpy), 1) << ::testing::PrintToString(Problems());
            EXPECT_EQ(ReadFile(alias), "second");
            EXPECT_TRUE(log.HasInfo(GetText("message_name_shortened"), alias));
            EXPECT_TRUE(log.Problems().empty());
            std::filesystem::remove_all(drive);
            std::filesystem::create_directories(drive);
        }
    }
}

TEST(ShortenedName, CutsAtACharacterKeepingTheExtension) {
    const struct {
        std::string name;
        size_t limit;
        std::string expected;
    } cases[] = {
        {"short.txt", 9, "short.txt"},
        {"日本語.txt", 10, "日本.txt"},   // not 11 bytes: no half character
        {"日本語.txt", 9, "日.txt"},
        {"archive.tar.gz", 10, "archive.gz"},  // the last extension only
        {"a." + std::string(10, 'x'), 8, "a.xxxxxx"},  // an extension past half the room is cut too
        {".hidden-name", 7, ".hidden"},
    };
    for (const auto& c : cases) EXPECT_EQ(ShortenedName(c.name, c.limit), c.expected) << c.name << " " << c.limit;
}

TEST_F(NamesTest, PasswordOpensFilesWrittenInEitherForm) {
    struct Case {
        std::string writtenWith;  // the key bytes of the file
        uint32_t windows;         // the setting while decrypting
        std::string typed;
        bool opens;
    };
    const Case cases[] = {
        {kHimitsuCp932, 0, "ひみつ", true},
        {kHimitsuCp932, 1, "ひみつ", true},
        {"ひみつ", 0, "ひみつ", true},
        {"ひみつ", 1, "ひみつ", true},
        {kHimitsuCp932, 0, "ひみつx", false},
        {"ascii", 0, "ASCII", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed + " windows " + std::to_string(c.windows));
        worker.RunSettings().WindowsCompatible = c.windows;
        password = c.typed;
        const std::string cpy = drive + "/p.cpy";
        WriteWindowsFile(cpy, c.writtenWith, "p.txt", "payload");
        EXPECT_EQ(Run({cpy}, ACTION_DECRYPT), c.opens ? 1 : 0);
        EXPECT_EQ(Names(drive), std::vector<std::string>{c.opens ? "p.txt" : "p.cpy"});
        if (c.opens) {
            EXPECT_EQ(ReadFile(drive + "/p.txt"), "payload");
        } else {
            EXPECT_TRUE(log.HasProblem("パスワードが間違っています。", cpy));
        }
        std::filesystem::remove_all(drive);
        std::filesystem::create_directories(drive);
    }
    // A file made here afterwards still takes the password as typed.
    worker.RunSettings().WindowsCompatible = 0;
    password = "ひみつ";
    WriteFile(drive + "/n.txt", "native");
    EXPECT_EQ(Run({drive + "/n.txt"}, ACTION_ENCRYPT), 1);
    std::string stored;
    EXPECT_TRUE(ReadAsWindows(drive + "/n.txt.cpy", "ひみつ", stored));
    EXPECT_EQ(stored, "n.txt");
}

TEST_F(NamesTest, WindowsCompatibleWritesCp932AndReadsBack) {
    worker.RunSettings().WindowsCompatible = 1;
    password = "ひみつ";
    const std::string body = Pattern(70001);
    for (int driveType : {DRIVE_FIXED, DRIVE_REMOVABLE}) {
        SCOPED_TRACE(driveType);
        UseDriveType(driveType);
        const std::string plain = drive + "/日本語のメモ.txt";
        WriteFile(plain, body);
        EXPECT_EQ(Run({plain}, ACTION_ENCRYPT), 1);
        std::string stored;
        ASSERT_TRUE(ReadAsWindows(plain + ".cpy", kHimitsuCp932, stored));
        EXPECT_EQ(stored, kMemoCp932);
        EXPECT_FALSE(ReadAsWindows(plain + ".cpy", "ひみつ", stored));

        EXPECT_EQ(Run({plain + ".cpy"}, ACTION_DECRYPT), 1);
        EXPECT_EQ(Names(drive), std::vector<std::string>{"日本語のメモ.txt"});
        EXPECT_EQ(ReadFile(plain), body);
        std::filesystem::remove(plain);
    }
    EXPECT_TRUE(log.Problems().empty());
}

TEST_F(NamesTest, WindowsCompatibleRefusesWhatWindowsCannotHold) {
    worker.RunSettings().WindowsCompatible = 1;
    const std::string name = "ファイル名にWindows版で使えない文字が含まれているため暗号化できません。";
    const std::string pass = "パスワードにWindows版で使えない文字が含まれているため暗号化できません。";
    struct Case {
        const char* name;
        const char* password;
        const std::string* problem;  // nullptr: encrypted
    };
    const Case cases[] = {
        {"emoji \xf0\x9f\x98\x80.txt", "secret", &name},
        {"caf\xc3\xa9.txt", "secret", &name},
        // Both have CP932 bytes, but would come back as another name: "\" and "ñ".
        {"\xc2\xa5" "100.txt", "secret", &name},
        {"\xef\xbe\x83\xef\xbd\xb1.txt", "secret", &name},
        {"not utf-8 \xff.txt", "secret", &name},
        // Would lead the Windows program out of its folder, or into a stream.
        {"..\\..\\evil.txt", "secret", &name},
        {"a:b.txt", "secret", &name},
        {"fine.txt", "pass\xf0\x9f\x98\x80", &pass},
        // A trail byte 0x5c is no separator to a reader that steps by character.
        {"ソ表.txt", "ひみつ", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        password = c.password;
        const std::string plain = drive + "/" + c.name;
        WriteFile(plain, "keep me");
        SetMTime(plain, 1000000000);
        const std::string before = Fingerprint(plain);
        EXPECT_EQ(Run({drive}, ACTION_ENCRYPT), c.problem ? 0 : 1);
        if (c.problem) {
            EXPECT_EQ(Fingerprint(plain), before);
            EXPECT_EQ(Names(drive), std::vector<std::string>{c.name});
            EXPECT_TRUE(log.HasProblem(*c.problem, c.problem == &name ? plain : "")) << *c.problem;
        } else {
            EXPECT_EQ(Names(drive), std::vector<std::string>{c.name + std::string(".cpy")});
        }
        std::filesystem::remove_all(drive);
        std::filesystem::create_directories(drive);
    }
    // Without the setting such names are stored as they are.
    worker.RunSettings().WindowsCompatible = 0;
    password = "secret";
    WriteFile(drive + "/caf\xc3\xa9.txt", "x");
    EXPECT_EQ(Run({drive}, ACTION_ENCRYPT), 1);
    EXPECT_EQ(Names(drive), std::vector<std::string>{"caf\xc3\xa9.txt.cpy"});
}

// Names from old Latin-1 disks: the decryption reads a name that is not
// UTF-8 as CP932, so one that would come back as another name is refused
// (both routes); one no reading changes is stored and comes back as it was.
TEST_F(NamesTest, NameThatWouldNotComeBackIsRefused) {
    worker.RunSettings().WindowsCompatible = 0;
    struct Case {
        std::string name;
        bool refused;
    };
    const Case cases[] = {
        {"\xdc" "bersicht.txt", true},   // Übersicht: would come back as ﾜbersicht
        {"Gr\xf6\xdf" "e.txt", true},   // Größe: a private-use character
        {"caf\xe9.txt", false},          // 0xE9 then "." has no CP932 reading either
        {"\x80\xfd.txt", false},        // no CP932 reading: kept byte for byte
        {"caf\xc3\xa9.txt", false},     // UTF-8
    };
    for (int driveType : {DRIVE_FIXED, DRIVE_REMOVABLE}) {
        UseDriveType(driveType);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name + " drive " + std::to_string(driveType));
            const std::string plain = drive + "/" + c.name;
            WriteFile(plain, "keep me");
            SetMTime(plain, 1000000000);
            const std::string before = Fingerprint(plain);
            EXPECT_EQ(Run({plain}, ACTION_ENCRYPT), c.refused ? 0 : 1);
            if (c.refused) {
                EXPECT_EQ(Fingerprint(plain), before);
                EXPECT_EQ(Names(drive), std::vector<std::string>{c.name});
                EXPECT_TRUE(log.HasProblem(GetText("error_name_not_restorable"), plain));
            } else {
                ASSERT_EQ(Names(drive), std::vector<std::string>{c.name + ".cpy"});
                EXPECT_EQ(Run({plain + ".cpy"}, ACTION_DECRYPT), 1);
                EXPECT_EQ(Names(drive), std::vector<std::string>{c.name});
                EXPECT_EQ(ReadFile(plain), "keep me");
            }
            std::filesystem::remove_all(drive);
            std::filesystem::create_directories(drive);
        }
    }
}

TEST_F(NamesTest, OwnerAndGroupAreCarriedOver) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file away";
    struct Case {
        int driveType;
        bool ownerRefused;  // as for a user who is not root
        uid_t uid;          // expected afterwards
    };
    // The refusal stays armed to the end, so it comes last.
    const Case cases[] = {{DRIVE_FIXED, false, 4321}, {DRIVE_REMOVABLE, false, 4321}, {DRIVE_FIXED, true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.driveType) + (c.ownerRefused ? " refused" : ""));
        UseDriveType(c.driveType);
        if (c.ownerRefused) fault::Inject(fault::Op::SetOwner, drive + "/*");
        const std::string plain = drive + "/theirs.txt";
        WriteFile(plain, "their data");
        ASSERT_EQ(::chown(plain.c_str(), 4321, 8765), 0);
        for (const std::string& out : {plain + ".cpy", plain}) {
            if (out == plain)
                EXPECT_EQ(Decrypt(plain + ".cpy"), 1);
            else
                EXPECT_EQ(Encrypt(plain), 1);
            struct stat st {};
            ASSERT_EQ(::stat(out.c_str(), &st), 0) << out;
            EXPECT_EQ(st.st_uid, c.uid) << out;
            EXPECT_EQ(st.st_gid, 8765u) << out;  // a group of one's own may be given
            ::chown(out.c_str(), 4321, 8765);
        }
        std::filesystem::remove(plain);
    }
    EXPECT_TRUE(log.Problems().empty());
}

TEST_F(NamesTest, FailureTextOfAnEarlierFileIsNotReported) {
    const std::string cpy = drive + "/a.cpy";
    WriteWindowsFile(cpy, "other", "a.txt", "x");
    EXPECT_EQ(Decrypt(cpy), 0);  // leaves the wrong-password text behind
    const std::string plain = drive + "/b.txt";
    WriteFile(plain, "data");
    fault::Inject(fault::Op::SetStatus, plain + ".cpy");
    EXPECT_EQ(Encrypt(plain), 0);
    const auto problems = log.Problems();
    ASSERT_EQ(problems.size(), 2u);
    EXPECT_EQ(problems[1].caption, plain + ".cpy");
    EXPECT_EQ(problems[1].text.find("パスワードが間違っています。"), std::string::npos) << problems[1].text;
    EXPECT_NE(problems[1].text.find("ファイル アクセス禁止"), std::string::npos) << problems[1].text;
}

}  // namespace
}  // namespace kelto
