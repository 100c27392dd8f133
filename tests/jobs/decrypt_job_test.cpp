/*
 * Decryption jobs are run end to end on the fixture's drive folder. Each test first encrypts a
 * patterned file into a ".cpy", then decrypts it under a setting, a drive type or an injected
 * fault. It then checks the return value, the problem lines logged, which names are left in the
 * drive, temporary and desktop folders, and that the restored file has the original bytes and
 * modification time. Faults are placed through the fault seam before the call they are meant to
 * hit.
 */
#include <gtest/gtest.h>

#include "engine/file_helpers.h"
#include "jobs/job_fixture.h"
#include "jobs/jobs.h"

namespace kelto {
namespace {

using test::Exists;
using test::ReadFile;
using test::WriteFile;

class DecryptJobTest : public test::JobTest {
protected:
    // RandomeName is off so that encrypting "a.txt" gives "a.txt.cpy", a name the tests can write
    // out directly.
    void SetUp() override {
        JobTest::SetUp();
        worker.RunSettings().RandomeName = 0;
        data = Pattern(250003);
        cpy = MakeCpy("a.txt");
    }
    // Encrypts drive/<name> (direct route) and returns the encrypted path.
    std::string MakeCpy(const std::string& name) {
        const std::string plain = drive + "/" + name;
        WriteFile(plain, data);
        // A fixed modification time set here is what the decryption checks later compare against,
        // once the plaintext has been restored.
        SetMTime(plain, 1000000000);
        // A failed encryption shows up here rather than as a confusing failure in the test that
        // uses the ".cpy".
        EXPECT_EQ(Encrypt(plain), 1);
        return plain + ".cpy";
    }
    std::string data, cpy;
};

TEST_F(DecryptJobTest, WrongPasswordLeavesTheSource) {
    // The key is changed only after the ".cpy" was made, so the decryption runs with a key that
    // differs from the one used to encrypt.
    worker.Stream().SetKey("other");
    EXPECT_EQ(Decrypt(cpy), 0);
    EXPECT_EQ(Problems(), std::vector<std::string>{cpy + "|パスワードが間違っています。"});
    // The ".cpy" being the only name left shows that no plaintext or work file was left behind.
    EXPECT_EQ(Names(drive), std::vector<std::string>{"a.txt.cpy"});
}

TEST_F(DecryptJobTest, NameClashFollowsTheSettings) {
    struct Case {
        bool overWrite, aliasWrite;
        int result;
        std::string problem;     // empty: none
        std::string decryptedAs;  // empty: nowhere
    };
    // The clash is logged under the name the plaintext would take, not under the ".cpy".
    const std::string final = drive + "/a.txt";
    // OverWrite wins over AliasWrite, so the second row still decrypts onto "a.txt". AliasWrite
    // alone gives "a~0.txt". With neither setting the job returns 0 and leaves both files.
    const Case cases[] = {
        {true, false, 1, "", "a.txt"},
        {true, true, 1, "", "a.txt"},
        {false, true, 1, "", "a~0.txt"},
        {false, false, 0, final + "|同名のファイルがあります。", ""},
    };
    for (int driveType : {DRIVE_FIXED, DRIVE_RAMDISK}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(driveType) + (c.overWrite ? " overwrite" : "") + (c.aliasWrite ? " alias" : ""));
            UseDriveType(driveType);
            // Emptying the drive lets each case start from just the new ".cpy" and the clashing
            // file "theirs".
            for (const auto& e : std::filesystem::directory_iterator(drive)) std::filesystem::remove(e.path());
            const std::string source = MakeCpy("a.txt");
            WriteFile(final, "theirs");
            worker.RunSettings().OverWrite = c.overWrite;
            worker.RunSettings().AliasWrite = c.aliasWrite;
            // Counting the lines first lets the test check only the problem this case adds.
            const size_t before = Problems().size();
            EXPECT_EQ(Decrypt(source), c.result);
            const auto problems = Problems();
            if (c.problem.empty()) {
                EXPECT_EQ(problems.size(), before);
            } else {
                ASSERT_EQ(problems.size(), before + 1);
                EXPECT_EQ(problems.back(), c.problem);
            }
            EXPECT_TRUE(Names(temp).empty());
            if (c.decryptedAs.empty()) {
                EXPECT_EQ(Names(drive), (std::vector<std::string>{"a.txt", "a.txt.cpy"}));
                EXPECT_EQ(ReadFile(final), "theirs");
            } else {
                EXPECT_FALSE(Exists(source));
                EXPECT_TRUE(ReadFile(drive + "/" + c.decryptedAs) == data);
                EXPECT_EQ(MTime(drive + "/" + c.decryptedAs), 1000000000);
                if (c.decryptedAs != "a.txt") { EXPECT_EQ(ReadFile(final), "theirs"); }
                // Replacing "theirs" leaves one name in the drive, while the alias leaves two: the
                // alias beside "theirs".
                EXPECT_EQ(Names(drive).size(), c.decryptedAs == "a.txt" ? 1u : 2u);
            }
        }
    }
}

TEST_F(DecryptJobTest, AliasNeedsAnExtension) {
    // "README" has no extension, and this is the case in which the alias cannot be formed. The job
    // fails, keeps the ".cpy" and leaves the existing "README" as it was.
    const std::string source = MakeCpy("README");
    WriteFile(drive + "/README", "theirs");
    worker.RunSettings().AliasWrite = 1;
    EXPECT_EQ(Decrypt(source), 0);
    EXPECT_EQ(Problems().back(), drive + "/README|別名保存時のエイリアス名を作成するのに失敗しました。");
    EXPECT_TRUE(Exists(source));
    EXPECT_EQ(ReadFile(drive + "/README"), "theirs");
}

TEST_F(DecryptJobTest, ReadOnlyEncryptedFile) {
    // Without WriteReadOnly, a read-only ".cpy" cannot even be opened. With it, the decryption
    // succeeds and the plaintext keeps the read-only attribute and the modification time.
    SetFileAttributesOf(cpy, FILE_ATTRIBUTE_READONLY);
    worker.RunSettings().WriteReadOnly = 0;
    EXPECT_EQ(Decrypt(cpy), 0);
    EXPECT_EQ(Problems().back(), cpy + "|暗号化ファイルを開くのに失敗しました。 (アクセス権がありません)");
    EXPECT_EQ(Names(drive), std::vector<std::string>{"a.txt.cpy"});

    worker.RunSettings().WriteReadOnly = 1;
    EXPECT_EQ(Decrypt(cpy), 1);
    EXPECT_EQ(Names(drive), std::vector<std::string>{"a.txt"});
    EXPECT_TRUE(IsReadOnly(drive + "/a.txt"));
    EXPECT_EQ(MTime(drive + "/a.txt"), 1000000000);
    // The attribute is cleared so that the file is writable again once the test ends.
    SetFileAttributesOf(drive + "/a.txt", 0);
}

TEST_F(DecryptJobTest, RenameFailureOnTheDirectRouteWipesTheTemporaryPlaintext) {
    fault::Inject(fault::Op::Move, drive + "/*", 5, 0, 1);  // only the rename to the final name
    EXPECT_EQ(Decrypt(cpy), 0);
    EXPECT_EQ(Problems().back(), drive + "/a.txt|テンポラリ名からファイル名を変更するのに失敗しました。 (アクセス権がありません)");
    // Only the ".cpy" remains, so the plaintext already written under its temporary name was
    // removed after the rename failed.
    EXPECT_EQ(Names(drive), std::vector<std::string>{"a.txt.cpy"});
}

TEST_F(DecryptJobTest, CopyToTheDriveFailsAfterTheSourceWent) {
    // A removable drive with no free space takes the temporary route with the source removed
    // first. Failing the open of the work name then stops the copy back, so the plaintext can only
    // be kept on the desktop.
    UseDriveType(DRIVE_REMOVABLE);
    fault::SetFreeSpace(drive, 0);  // no room for both: the source goes first
    fault::Inject(fault::Op::Open, drive + "/" + kWorkNamePrefix + "*");
    EXPECT_EQ(Decrypt(cpy), 0);
    EXPECT_EQ(Problems().back(), desk + "/a.txt|テンポラリパスからRAMディスクへの移動に失敗しました。 "
                                        "リカバリーシステムが作動しデスクトップ上に作成されました。");
    EXPECT_TRUE(ReadFile(desk + "/a.txt") == data);
    EXPECT_TRUE(Names(drive).empty());
    EXPECT_TRUE(Names(temp).empty());
}


// A temporary route that fails before its copy is made has nothing of its
// own to remove: the encrypted file is the user's and stays as it was.
TEST_F(DecryptJobTest, TemporaryRouteFailingBeforeItsCopyKeepsTheSource) {
    // The encrypted bytes are kept so the test can check that the ".cpy" is unchanged, and restore
    // it if it is lost.
    const std::string encrypted = ReadFile(cpy);
    UseDriveType(DRIVE_REMOVABLE);
    for (const bool noTempFolder : {true, false}) {
        SCOPED_TRACE(noTempFolder ? "no temporary folder" : "the source cannot be opened");
        // An empty temporary folder name is how the fault seam stands for there being no temporary
        // folder at all.
        fault::SetTempFolder(noTempFolder ? "" : temp);
        if (!noTempFolder) fault::Inject(fault::Op::Open, cpy, CFileException::sharingViolation, 0, 1);
        EXPECT_EQ(Decrypt(cpy), 0);
        EXPECT_TRUE(Exists(cpy) && ReadFile(cpy) == encrypted);
        EXPECT_EQ(Names(drive), std::vector<std::string>{"a.txt.cpy"});
        // The ".cpy" is restored if it was lost, so that the second pass starts from the same
        // file.
        if (!Exists(cpy)) WriteFile(cpy, encrypted);
    }
    // The temporary folder is set back for whatever runs after this test.
    fault::SetTempFolder(temp);
}

}  // namespace
}  // namespace kelto
