/*
 * Encryption jobs are run on the fixture's drive folder, which holds one patterned file "a.txt"
 * with a fixed modification time. Each test encrypts it, sometimes after changing settings or
 * placing faults and hooks through the fault seam. It then checks the return value, the problem
 * log, the names left in the drive, temporary and desktop folders, and that decrypting gives back
 * the same bytes and time. A fixed drive is worked on in place, while removable and RAM-disk
 * drives go through a copy in the temporary folder. Setting the drive's free space to zero on that
 * route makes the source go before the result is copied back.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/file_helpers.h"
#include "jobs/job_fixture.h"
#include "jobs/jobs.h"

namespace kelto {
namespace {

using test::Exists;
using test::ReadFile;
using test::WriteFile;

class EncryptJobTest : public test::JobTest {
protected:
    // Every test starts from "a.txt" holding 250003 patterned bytes with modification time
    // 1000000000. Tests that loop write it again each pass, because a successful encryption
    // removes it.
    void SetUp() override {
        JobTest::SetUp();
        source = drive + "/a.txt";
        data = Pattern(250003);
        WriteFile(source, data);
        SetMTime(source, 1000000000);
    }
    std::string source, data;
};

TEST_F(EncryptJobTest, DirectRouteCarriesNameTimesAndReadOnly) {
    struct Case {
        bool randomName, readOnly;
    };
    for (const Case& c : {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
        SCOPED_TRACE(std::string(c.randomName ? "random" : "plain") + (c.readOnly ? " read-only" : ""));
        WriteFile(source, data);
        SetMTime(source, 1000000000);
        if (c.readOnly) SetFileAttributesOf(source, FILE_ATTRIBUTE_READONLY);
        worker.RunSettings().RandomeName = c.randomName;
        // The phase is set to idle before the call and checked afterwards, so the job must leave
        // the worker idle when it is done.
        worker.SetPhase(PHASE_IDLE);
        EXPECT_EQ(Encrypt(source), 1);
        EXPECT_EQ(worker.GetPhase(), PHASE_IDLE);
        EXPECT_TRUE(Problems().empty());
        EXPECT_FALSE(Exists(source));
        const std::vector<std::string> names = Names(drive);
        ASSERT_EQ(names.size(), 1u);
        const std::string cpy = drive + "/" + names[0];
        if (c.randomName) {
            // A random name is 13 characters followed by ".cpy", so 13 + 4 = 17 characters in all.
            EXPECT_EQ(names[0].size(), 13u + 4);
            EXPECT_EQ(names[0].substr(13), ".cpy");
        } else {
            EXPECT_EQ(names[0], "a.txt.cpy");
        }
        EXPECT_EQ(MTime(cpy), 1000000000);
        EXPECT_EQ(IsReadOnly(cpy), c.readOnly);

        // Even under a random name, decryption restores "a.txt", so the original name is stored
        // inside the ".cpy".
        EXPECT_EQ(Decrypt(cpy), 1);
        EXPECT_TRUE(Problems().empty());
        EXPECT_EQ(Names(drive), std::vector<std::string>{"a.txt"});
        EXPECT_TRUE(ReadFile(source) == data);
        EXPECT_EQ(MTime(source), 1000000000);
        EXPECT_EQ(IsReadOnly(source), c.readOnly);
        // Read-only is cleared so that the next pass can write the source again.
        SetFileAttributesOf(source, 0);
    }
}

// A run that keeps its sources: on every route, each direction leaves its
// source as it was (the same file, bytes and time) beside the result.
TEST_F(EncryptJobTest, KeptSourcesStayAsTheyWereOnEveryRoute) {
    worker.RunSettings().RandomeName = 0;
    // Both wipe settings are on, so a source that were wiped by mistake would show up as changed
    // bytes or a different file identity.
    worker.RunSettings().Zero = worker.RunSettings().Rand = 1;
    worker.RunSettings().KeepSource = 1;
    const std::string cpy = drive + "/a.txt.cpy";
    for (int driveType : {DRIVE_FIXED, DRIVE_REMOVABLE, DRIVE_RAMDISK}) {
        SCOPED_TRACE(driveType);
        UseDriveType(driveType);
        WriteFile(source, data);
        SetMTime(source, 1000000000);
        // Comparing file identities checks that the source is the same file afterwards, not one
        // recreated with equal bytes.
        FileIdentity before, after;
        ASSERT_TRUE(GetFileIdentity(source, before));
        EXPECT_EQ(Encrypt(source), 1);
        EXPECT_TRUE(Problems().empty());
        EXPECT_EQ(Names(drive), (std::vector<std::string>{"a.txt", "a.txt.cpy"}));
        EXPECT_TRUE(ReadFile(source) == data);
        EXPECT_EQ(MTime(source), 1000000000);
        ASSERT_TRUE(GetFileIdentity(source, after));
        EXPECT_EQ(before, after);

        // The source is removed first so that the decryption meets no name clash. The ".cpy" must
        // still be there afterwards because KeepSource keeps that source too.
        std::filesystem::remove(source);
        const std::string cipher = ReadFile(cpy);
        EXPECT_EQ(Decrypt(cpy), 1);
        EXPECT_TRUE(Problems().empty());
        EXPECT_TRUE(ReadFile(source) == data);
        EXPECT_TRUE(ReadFile(cpy) == cipher);
        EXPECT_TRUE(Names(temp).empty());
        // Removing the ".cpy" leaves the next drive type with just "a.txt".
        std::filesystem::remove(cpy);
    }
}

TEST_F(EncryptJobTest, TakenEncryptedNamesCountUp) {
    worker.RunSettings().RandomeName = 0;
    // "a.txt.cpy" is taken by a foreign file. Each encryption then counts up from "a~0" to the
    // first free alias, and "theirs" is never touched.
    WriteFile(drive + "/a.txt.cpy", "theirs");
    EXPECT_EQ(Encrypt(source), 1);
    EXPECT_TRUE(Exists(drive + "/a~0.txt.cpy"));
    WriteFile(source, data);
    EXPECT_EQ(Encrypt(source), 1);
    EXPECT_TRUE(Exists(drive + "/a~1.txt.cpy"));
    EXPECT_EQ(ReadFile(drive + "/a.txt.cpy"), "theirs");
    // Both decrypt back to the name stored inside.
    EXPECT_EQ(Decrypt(drive + "/a~1.txt.cpy"), 1);
    EXPECT_TRUE(ReadFile(source) == data);
}

TEST_F(EncryptJobTest, ReadOnlySourceWithoutWriteReadOnlyStays) {
    struct Case {
        int driveType;
        std::string text;
    };
    // Both routes refuse it before any copy is made.
    const Case cases[] = {
        {DRIVE_FIXED, "ファイルを作成するのに失敗しました。 (アクセス権がありません)"},
        {DRIVE_REMOVABLE, "ファイルを作成するのに失敗しました。 (アクセス権がありません)"},
    };
    // Read-only is set inside the loop and cleared at its end, so each drive type meets a
    // read-only source with WriteReadOnly off.
    worker.RunSettings().WriteReadOnly = 0;
    worker.RunSettings().RandomeName = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.driveType);
        UseDriveType(c.driveType);
        SetFileAttributesOf(source, FILE_ATTRIBUTE_READONLY);
        EXPECT_EQ(Encrypt(source), 0);
        EXPECT_EQ(Problems().back(), source + "|" + c.text);
        EXPECT_EQ(Names(drive), std::vector<std::string>{"a.txt"});
        EXPECT_TRUE(ReadFile(source) == data);
        EXPECT_TRUE(IsReadOnly(source));
        EXPECT_TRUE(Names(temp).empty());
        SetFileAttributesOf(source, 0);
    }
}

// Runs from a hook on the file being read and sets the stop flag, so the job sees the stop in the
// middle of its cipher pass.
void RaiseStop(const std::string&, void* user) { static_cast<CRunState*>(user)->Stream().m_stopFlag = 1; }

TEST_F(EncryptJobTest, StopDuringTheCipherPassRemovesOnlyTheOutput) {
    for (int driveType : {DRIVE_FIXED, DRIVE_RAMDISK}) {
        SCOPED_TRACE(driveType);
        fault::ClearAll();
        fault::SetTempFolder(temp);
        fault::SetDesktopFolder(desk);
        UseDriveType(driveType);
        // The cipher pass reads the source (or its temporary copy).
        fault::OnOperation(fault::Op::Read, driveType == DRIVE_FIXED ? source : temp + "/*", RaiseStop, &worker);
        const size_t before = log.Problems().size();
        EXPECT_EQ(Encrypt(source), 0);
        const auto problems = log.Problems();
        ASSERT_EQ(problems.size(), before + 1);
        EXPECT_EQ(problems.back().caption, source);
        EXPECT_EQ(problems.back().text, "ファイルの暗号化を中止します。");
        // After the stop, the source and its data are intact, while the partial ".cpy" and the
        // temporary copy are gone. One problem is logged under the source's name.
        EXPECT_EQ(Names(drive), std::vector<std::string>{"a.txt"});
        EXPECT_TRUE(ReadFile(source) == data);
        EXPECT_TRUE(Names(temp).empty());
    }
}

TEST_F(EncryptJobTest, DirectWipeFailureIsReportedUnderTheDestination) {
    worker.RunSettings().RandomeName = 0;
    // The cipher pass has already finished when the wipe fails. So the job returns 0, the source
    // stays beside the new ".cpy", and the problem is logged under the ".cpy"'s name.
    fault::Inject(fault::Op::Move, source);  // the wipe cannot rename it
    EXPECT_EQ(Encrypt(source), 0);
    EXPECT_EQ(Problems(), std::vector<std::string>{drive + "/a.txt.cpy|暗号化は成功しましたが復号化ファイルの削除に失敗しました。 (" +
                                                   GetText("error_reason_eacces") + ")"});
    EXPECT_TRUE(ReadFile(source) == data);
    EXPECT_TRUE(Exists(drive + "/a.txt.cpy"));
}

TEST_F(EncryptJobTest, TemporaryRouteLeavesNothingBehind) {
    // Rand is on for this route. The check is that the temporary folder is empty after both
    // directions and that the time is carried both ways.
    UseDriveType(DRIVE_REMOVABLE);
    worker.RunSettings().RandomeName = 0;
    worker.RunSettings().Rand = 1;
    EXPECT_EQ(Encrypt(source), 1);
    EXPECT_TRUE(Problems().empty());
    EXPECT_EQ(Names(drive), std::vector<std::string>{"a.txt.cpy"});
    EXPECT_TRUE(Names(temp).empty());
    EXPECT_EQ(MTime(drive + "/a.txt.cpy"), 1000000000);
    EXPECT_EQ(Decrypt(drive + "/a.txt.cpy"), 1);
    EXPECT_TRUE(Problems().empty());
    EXPECT_TRUE(ReadFile(source) == data);
    EXPECT_EQ(MTime(source), 1000000000);
    EXPECT_TRUE(Names(temp).empty());
}

// Hooks run just before the copy back is moved onto the destination.
void RemoveTempPlain(const std::string&, void* user) {
    const std::string& t = *static_cast<std::string*>(user);
    for (const auto& e : std::filesystem::directory_iterator(t))
        if (e.path().extension() == ".tmppln") std::filesystem::remove(e.path());
}
// The hook deletes everything in the temporary folder, which leaves recovery nothing to save.
void EmptyTemp(const std::string&, void* user) {
    const std::string& t = *static_cast<std::string*>(user);
    for (const auto& e : std::filesystem::directory_iterator(t)) std::filesystem::remove(e.path());
}

TEST_F(EncryptJobTest, RecoveryOutcomesOnTheTemporaryRoute) {
    const std::string copyBack = "暗号化は成功しましたが、暗号化テンポラリファイルの移動に失敗しました。";
    struct Case {
        const char* name;
        void (*hook)(const std::string&, void*);  // before the copy back; null: the wipe fails
        bool deskTaken;
        std::string savedAs;    // on the desktop; empty: nothing there
        std::string text;
    };
    // "rolled back" fails before the source is wiped and gets the source back. The other cases
    // fail after the wipe, and recovery saves whatever remains in the temporary folder to the
    // desktop. When "a.txt" there is taken, it saves under "a~0.txt".
    const Case cases[] = {
        {"rolled back", nullptr, false, "", "リカバリーシステムが作動し以前の状態に変更されました。"},
        {"plaintext saved", nullptr, false, "a.txt",
         copyBack + " リカバリーシステムが作動し暗号化前のファイルがデスクトップ上に作成されました。"},
        {"plaintext saved beside a taken name", nullptr, true, "a~0.txt",
         copyBack + " リカバリーシステムが作動し暗号化前のファイルがデスクトップ上に作成されました。"},
        {"encrypted copy saved", RemoveTempPlain, false, "a.txt.cpy",
         copyBack + " リカバリーシステムが作動し暗号化ファイルがデスクトップ上に作成されました。"},
        {"nothing saved", EmptyTemp, false, "", copyBack + " リカバリーシステム作動に失敗しました。"},
    };
    worker.RunSettings().RandomeName = 0;
    const std::string destination = drive + "/a.txt.cpy";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fault::ClearAll();
        fault::SetTempFolder(temp);
        fault::SetDesktopFolder(desk);
        UseDriveType(DRIVE_REMOVABLE);
        fault::SetFreeSpace(drive, 0);  // no room for both: the source goes first
        for (const auto& e : std::filesystem::directory_iterator(desk)) std::filesystem::remove(e.path());
        for (const auto& e : std::filesystem::directory_iterator(drive)) std::filesystem::remove(e.path());
        WriteFile(source, data);
        if (c.deskTaken) WriteFile(desk + "/a.txt", "theirs");
        const bool rollBack = std::string(c.name) == "rolled back";
        if (rollBack) {
            // With no free space the source must go before the copy back, so failing its move
            // stops the run before anything is written to the drive.
            fault::Inject(fault::Op::Move, source);
        } else {
            // The copy back goes to a work name beside the destination,
            // which then cannot be moved into place.
            const std::string staging = drive + "/" + kWorkNamePrefix + "*";
            // The hook is registered on the same move as the injected failure, so it changes the
            // temporary folder just before that move fails.
            if (c.hook) fault::OnOperation(fault::Op::Move, staging, c.hook, const_cast<std::string*>(&temp));
            fault::Inject(fault::Op::Move, staging);
        }
        const size_t before = log.Problems().size();
        EXPECT_EQ(Encrypt(source), 0);
        const auto problems = log.Problems();
        ASSERT_EQ(problems.size(), before + 1);
        EXPECT_EQ(problems.back().text, c.text);

        if (rollBack) {
            EXPECT_EQ(problems.back().caption, source);
            EXPECT_EQ(Names(drive), std::vector<std::string>{"a.txt"});
            EXPECT_TRUE(ReadFile(source) == data);
        } else {
            // The source was already wiped and the failed move left no partial destination, so the
            // drive is empty.
            EXPECT_TRUE(Names(drive).empty());  // wiped source, no partial destination
        }
        if (!c.savedAs.empty()) {
            const std::string saved = desk + "/" + c.savedAs;
            EXPECT_EQ(problems.back().caption, saved);
            EXPECT_TRUE(Names(temp).empty());
            if (c.hook == RemoveTempPlain) {
                // Faults are cleared first so that the injected move failure cannot hit the
                // check's own decryption of the saved ".cpy".
                fault::ClearAll();
                EXPECT_EQ(Decrypt(saved), 1);
                EXPECT_TRUE(ReadFile(desk + "/a.txt") == data);
            } else {
                EXPECT_TRUE(ReadFile(saved) == data);
            }
            if (c.deskTaken) { EXPECT_EQ(ReadFile(desk + "/a.txt"), "theirs"); }
        } else if (!rollBack) {
            // When nothing could be saved, the caption names the file in the temporary folder. It
            // starts with the temporary folder's path and ends with ".tmpcpy", whose 7 characters
            // are taken from the caption's end.
            EXPECT_EQ(problems.back().caption.compare(0, temp.size(), temp), 0);
            EXPECT_EQ(problems.back().caption.substr(problems.back().caption.size() - 7), ".tmpcpy");
        } else {
            EXPECT_TRUE(Names(temp).empty());
            EXPECT_TRUE(Names(desk).empty());
        }
    }
}


// A temporary route that fails before its copy is made has nothing of its
// own to remove: the source is the user's and stays as it was.
TEST_F(EncryptJobTest, TemporaryRouteFailingBeforeItsCopyKeepsTheSource) {
    UseDriveType(DRIVE_REMOVABLE);
    for (const bool noTempFolder : {true, false}) {
        SCOPED_TRACE(noTempFolder ? "no temporary folder" : "the source cannot be opened");
        fault::SetTempFolder(noTempFolder ? "" : temp);
        // The sharing violation is injected on the source's open, so this pass fails before the
        // temporary copy exists.
        if (!noTempFolder) fault::Inject(fault::Op::Open, source, CFileException::sharingViolation, 0, 1);
        EXPECT_EQ(Encrypt(source), 0);
        EXPECT_TRUE(Exists(source) && ReadFile(source) == data);
        EXPECT_EQ(Names(drive), std::vector<std::string>{"a.txt"});
        // The source is written again if it was lost, so that the second pass starts from the same
        // file.
        if (!Exists(source)) WriteFile(source, data);
    }
    fault::SetTempFolder(temp);
}

}  // namespace
}  // namespace kelto
