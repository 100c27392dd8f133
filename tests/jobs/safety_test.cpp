// What must hold however a job ends: nothing partial under a final name, the
// result in place before the source goes, the user's read-only mark and
// files kept, plaintext copies wiped, and the recovery's choices.
#include <gtest/gtest.h>

#include <set>

#include "engine/file_helpers.h"
#include "jobs/interrupted_jobs.h"
#include "jobs/job_fixture.h"
#include "jobs/job_steps.h"
#include "jobs/jobs.h"

namespace kelto {
namespace {

using test::Exists;
using test::ReadFile;
using test::WriteFile;

class JobSafetyTest : public test::JobTest {
protected:
    void SetUp() override {
        JobTest::SetUp();
        worker.RunSettings().RandomeName = 0;
        source = drive + "/a.txt";
        data = Pattern(250003);
        WriteFile(source, data);
    }
    void ResetWorld(int driveType) {
        fault::ClearAll();
        fault::SetTempFolder(temp);
        fault::SetDesktopFolder(desk);
        UseDriveType(driveType);
        for (const std::string& f : {drive, temp, desk})
            for (const auto& e : std::filesystem::directory_iterator(f)) std::filesystem::remove(e.path());
        WriteFile(source, data);
        worker.Stream().m_stopFlag = 0;
        worker.Stream().SetKey("secret");
        worker.SetLastFailure("");
    }
    // Encrypts the source on the direct route and returns the ".cpy".
    std::string MakeCpy() {
        const int type = GetDriveTypeOf(drive);
        UseDriveType(DRIVE_FIXED);
        EXPECT_EQ(Encrypt(source), 1);
        UseDriveType(type);
        return source + ".cpy";
    }
    // No file under `folder` holds any of the plaintext (a 64-byte sample).
    bool HoldsNoPlaintext(const std::string& folder) {
        const std::string sample = data.substr(123457, 64);
        for (const std::string& n : Names(folder))
            if (ReadFile(folder + "/" + n).find(sample) != std::string::npos) return false;
        return true;
    }
    static bool AllZero(const std::string& s) { return s.find_first_not_of('\0') == std::string::npos; }

public:
    // The tables of cases below arm faults through these.
    using test::JobTest::drive;
    using test::JobTest::temp;
    using test::JobTest::worker;
    std::string source, data;
    int tempOpens = 0;
};

// Every byte a job writes on the user's drive goes to a work name: a final
// name only ever appears by a move of a whole, flushed file.
struct WriteLog {
    std::set<std::string> paths;
    static void Hook(const std::string& path, void* user) { static_cast<WriteLog*>(user)->paths.insert(path); }
};

TEST_F(JobSafetyTest, NothingIsWrittenUnderAFinalName) {
    for (int driveType : {DRIVE_FIXED, DRIVE_REMOVABLE}) {
        for (bool room : {true, false}) {
            SCOPED_TRACE(std::to_string(driveType) + (room ? " room" : " no room"));
            ResetWorld(driveType);
            if (!room) fault::SetFreeSpace(drive, 0);
            WriteLog writes;
            fault::OnOperation(fault::Op::Write, drive + "/*", WriteLog::Hook, &writes);
            EXPECT_EQ(Encrypt(source), 1);
            EXPECT_EQ(Decrypt(source + ".cpy"), 1);
            EXPECT_TRUE(ReadFile(source) == data);
            EXPECT_FALSE(writes.paths.empty());
            for (const std::string& p : writes.paths) EXPECT_TRUE(IsWorkName(p)) << p;
            EXPECT_EQ(Names(drive), std::vector<std::string>{"a.txt"});
            EXPECT_TRUE(Names(temp).empty());
        }
    }
}

// What the world looks like at the moment the source starts to go.
struct SourceGoes {
    std::string final, temp, plain;
    bool called = false, finalWhole = false, record = false, recordRight = false, copyWhole = false;
    JobKind kind = JobKind::Encrypt;
    static void Hook(const std::string&, void* user) {
        auto& s = *static_cast<SourceGoes*>(user);
        if (s.called) return;
        s.called = true;
        s.finalWhole = Exists(s.final) &&
                       (s.kind == JobKind::Decrypt ? ReadFile(s.final) == s.plain
                                                   : ReadFile(s.final).size() == 280 + s.plain.size() - s.plain.size() % 8);
        for (const auto& e : std::filesystem::directory_iterator(s.temp)) {
            const std::string p = e.path().string();
            if (p.size() < 4 || p.substr(p.size() - 4) != ".rec") continue;
            s.record = true;
            jobs::RecoveryPaths r;
            if (!jobs::ParseRecoveryRecord(ReadFile(p), r) || r.kind != s.kind) continue;
            // The copy with the plaintext is whole before anything goes.
            s.copyWhole = ReadFile(r.anchorTemp) == s.plain && Exists(r.otherTemp);
            s.recordRight = (s.kind == JobKind::Encrypt ? r.other : r.anchor) == s.final && IsWorkName(r.anchorTemp);
        }
    }
};

TEST_F(JobSafetyTest, TemporaryRouteKeepsARecordAndPutsTheResultInPlaceFirst) {
    for (JobKind kind : {JobKind::Encrypt, JobKind::Decrypt}) {
        for (bool room : {true, false}) {
            const bool encrypt = kind == JobKind::Encrypt;
            SCOPED_TRACE(std::string(encrypt ? "encrypt" : "decrypt") + (room ? " room" : " no room"));
            ResetWorld(DRIVE_REMOVABLE);
            const std::string cpy = encrypt ? "" : MakeCpy();
            if (!room) fault::SetFreeSpace(drive, 0);
            SourceGoes seen;
            seen.kind = kind;
            seen.final = encrypt ? source + ".cpy" : source;
            seen.temp = temp;
            seen.plain = data;
            // Encrypting, the wipe first renames the source; decrypting, the
            // encrypted file is deleted.
            if (encrypt)
                fault::OnOperation(fault::Op::Move, source, SourceGoes::Hook, &seen);
            else
                fault::OnOperation(fault::Op::Delete, cpy, SourceGoes::Hook, &seen);
            EXPECT_EQ(encrypt ? Encrypt(source) : Decrypt(cpy), 1);
            ASSERT_TRUE(seen.called);
            EXPECT_EQ(seen.finalWhole, room);
            // The record stands for the job from before its plaintext copy.
            EXPECT_TRUE(seen.record);
            EXPECT_TRUE(seen.recordRight);
            EXPECT_TRUE(seen.copyWhole);
            EXPECT_TRUE(Names(temp).empty());  // the record goes with the job
            EXPECT_EQ(Names(drive), std::vector<std::string>{encrypt ? "a.txt.cpy" : "a.txt"});
        }
    }
}

// Leaves what a job killed after the record would leave, then starts.
TEST_F(JobSafetyTest, StartUpRecoveryFollowsTheRecord) {
    const std::string cpyBytes = [&] {
        ResetWorld(DRIVE_FIXED);
        return ReadFile(MakeCpy());
    }();
    const std::string interrupted = GetText("error_job_interrupted");
    struct Case {
        const char* name;
        JobKind kind;
        bool sourceLeft, finalLeft, plainCopyLeft, stagingLeft;
        std::string kept;     // file in the drive folder afterwards ("" none)
        std::string onDesk;   // file on the desktop afterwards ("" none)
        std::string text;
    };
    const Case cases[] = {
        {"encrypt, killed before the source went", JobKind::Encrypt, true, false, true, false, "a.txt", "",
         "リカバリーシステムが作動し以前の状態に変更されました。"},
        {"encrypt, killed while the result was copied", JobKind::Encrypt, false, false, true, true, "", "a.txt",
         interrupted + " リカバリーシステムが作動し暗号化前のファイルがデスクトップ上に作成されました。"},
        {"encrypt, killed after the result was in place", JobKind::Encrypt, false, true, true, false, "a.txt.cpy", "",
         interrupted + " " + GetText("message_recovery_completed")},
        {"decrypt, killed after the source went", JobKind::Decrypt, false, false, true, true, "", "a.txt",
         interrupted + " リカバリーシステムが作動しデスクトップ上に作成されました。"},
        {"decrypt, killed after the plaintext was in place", JobKind::Decrypt, false, true, false, false, "a.txt", "",
         "リカバリーシステムが作動し以前の状態に変更されました。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetWorld(DRIVE_REMOVABLE);
        std::filesystem::remove(source);
        const bool encrypt = c.kind == JobKind::Encrypt;
        const std::string plainPath = source, cpyPath = source + ".cpy";
        std::string plainCopy, cipherCopy, staging;
        MakeWorkName(plainCopy, temp, encrypt ? "tmppln" : "tmp");
        WriteFile(plainCopy, data);
        MakeWorkName(cipherCopy, temp, encrypt ? "tmpcpy" : "cpy");
        WriteFile(cipherCopy, cpyBytes);
        if (!c.plainCopyLeft) std::filesystem::remove(plainCopy);
        MakeWorkName(staging, drive, encrypt ? "tmpcpy" : "tmp");
        if (c.stagingLeft) WriteFile(staging, (encrypt ? cpyBytes : data).substr(0, 1000));
        if (c.sourceLeft) WriteFile(encrypt ? plainPath : cpyPath, encrypt ? data : cpyBytes);
        if (c.finalLeft) WriteFile(encrypt ? cpyPath : plainPath, encrypt ? cpyBytes : data);
        jobs::RecoveryPaths p;
        p.kind = c.kind;
        p.anchor = encrypt ? plainPath : plainPath;
        p.anchorTemp = plainCopy;
        p.otherTemp = cipherCopy;
        p.other = cpyPath;
        p.staging = staging;
        std::string record;
        MakeWorkName(record, temp, "rec");
        WriteFile(record, jobs::FormatRecoveryRecord(p));
        std::filesystem::permissions(record, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        // A plaintext copy of another, unrecorded job: reported, kept.
        std::string stray;
        MakeWorkName(stray, temp, "tmppln");
        WriteFile(stray, "stray");
        std::filesystem::permissions(stray, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

        const size_t before = log.Problems().size();
        RecoverInterruptedJobs(worker, worker.RunSettings());
        const auto problems = log.Problems();
        ASSERT_EQ(problems.size(), before + 2);
        EXPECT_EQ(problems[before].text, c.text);
        EXPECT_EQ(problems[before + 1].caption, stray);
        EXPECT_EQ(problems[before + 1].text, GetText("message_leftover_found"));
        EXPECT_EQ(Names(temp), std::vector<std::string>{FileNamePartOf(stray)});
        EXPECT_EQ(Names(drive), c.kept.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.kept});
        EXPECT_EQ(Names(desk), c.onDesk.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.onDesk});
        if (!c.onDesk.empty()) {
            EXPECT_TRUE(ReadFile(desk + "/" + c.onDesk) == data);
            EXPECT_EQ(problems[before].caption, desk + "/" + c.onDesk);
        }
        if (c.kept == "a.txt") { EXPECT_TRUE(ReadFile(plainPath) == data); }
        if (c.kept == "a.txt.cpy") { EXPECT_TRUE(ReadFile(cpyPath) == cpyBytes); }
    }
}

TEST_F(JobSafetyTest, StartUpRecoveryLeavesALiveJobsRecordAlone) {
    ResetWorld(DRIVE_REMOVABLE);
    jobs::RecoveryPaths p;
    p.anchor = source;
    p.anchorTemp = temp + "/" + kWorkNamePrefix + "Aaaaaaaaaaaaa.tmppln";
    p.otherTemp = temp + "/" + kWorkNamePrefix + "Bbbbbbbbbbbbb.tmpcpy";
    p.other = source + ".cpy";
    WriteFile(p.anchorTemp, data);
    std::filesystem::permissions(p.anchorTemp, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::filesystem::remove(source);  // as if being wiped right now
    jobs::CRecoveryRecord live;
    ASSERT_TRUE(live.Write(temp, p));
    const std::string recordPath = live.Path();
    RecoverInterruptedJobs(worker, worker.RunSettings());
    EXPECT_TRUE(Exists(recordPath));
    EXPECT_TRUE(ReadFile(p.anchorTemp) == data);
    EXPECT_TRUE(Names(desk).empty());
    live.Remove();
    EXPECT_FALSE(Exists(recordPath));
}

TEST_F(JobSafetyTest, RecordsKeepAnyPath) {
    jobs::RecoveryPaths p;
    p.kind = JobKind::Decrypt;
    p.anchor = "/d/line\nfeed\\x";
    p.anchorTemp = "/d/a\nb";
    p.otherTemp = "/t/c\\";
    p.other = "/d/日本語.cpy";
    p.anchor[6] = '\n';
    jobs::RecoveryPaths q;
    const std::string text = jobs::FormatRecoveryRecord(p);
    ASSERT_TRUE(jobs::ParseRecoveryRecord(text, q));
    EXPECT_EQ(q.anchor, p.anchor);
    EXPECT_EQ(q.anchorTemp, p.anchorTemp);
    EXPECT_EQ(q.otherTemp, p.otherTemp);
    EXPECT_EQ(q.other, p.other);
    EXPECT_TRUE(q.kind == JobKind::Decrypt);
    // A record cut short anywhere is not taken.
    for (size_t cut = 0; cut < text.size(); ++cut) EXPECT_FALSE(jobs::ParseRecoveryRecord(text.substr(0, cut), q)) << cut;
}

// A stored name that names the encrypted file itself (by its own text, or
// by a hard link) is never replaced: refused, or kept under an alias.
TEST_F(JobSafetyTest, TheSourceIsNeverTheFileADecryptionReplaces) {
    struct Case {
        const char* name;
        bool link;  // the clash is a second name of the source, not the source's own name
        bool overWrite, aliasWrite;
        std::string decryptedAs;  // "" refused
    };
    const Case cases[] = {
        {"own name, overwrite", false, true, false, ""},
        {"own name, alias", false, true, true, "photo~0.CPY"},
        {"own name, refuse", false, false, false, ""},
        {"hard link, overwrite", true, true, false, ""},
        {"hard link, alias", true, false, true, "photo~0.CPY"},
    };
    for (int driveType : {DRIVE_FIXED, DRIVE_REMOVABLE}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(driveType));
            ResetWorld(driveType);
            std::filesystem::remove(source);
            // "photo.CPY" encrypted in automatic mode, and its ".cpy" renamed
            // (or linked) back to the stored name.
            const std::string photo = drive + "/photo.CPY";
            WriteFile(photo, data);
            UseDriveType(DRIVE_FIXED);
            ASSERT_EQ(Encrypt(photo), 1);
            UseDriveType(driveType);
            std::string cpy = photo + ".cpy";
            const std::string cpyBytes = ReadFile(cpy);
            if (c.link) {
                std::filesystem::create_hard_link(cpy, photo);
            } else {
                std::filesystem::rename(cpy, photo);
                cpy = photo;
            }
            worker.RunSettings().OverWrite = c.overWrite;
            worker.RunSettings().AliasWrite = c.aliasWrite;
            const size_t before = log.Problems().size();
            EXPECT_EQ(Decrypt(cpy), c.decryptedAs.empty() ? 0 : 1);
            if (c.decryptedAs.empty()) {
                const auto problems = log.Problems();
                ASSERT_EQ(problems.size(), before + 1);
                EXPECT_EQ(problems.back().caption, photo);
                EXPECT_EQ(problems.back().text, GetText("error_same_file_as_source"));
                EXPECT_TRUE(ReadFile(cpy) == cpyBytes);
                EXPECT_TRUE(ReadFile(photo) == cpyBytes);
            } else {
                EXPECT_TRUE(ReadFile(drive + "/" + c.decryptedAs) == data);
                if (c.link) { EXPECT_TRUE(ReadFile(photo) == cpyBytes); }
            }
            EXPECT_TRUE(Names(temp).empty());
            EXPECT_TRUE(Names(desk).empty());
        }
    }
}

TEST_F(JobSafetyTest, ReadOnlyExistingFileIsNotReplaced) {
    for (int driveType : {DRIVE_FIXED, DRIVE_REMOVABLE}) {
        SCOPED_TRACE(driveType);
        ResetWorld(driveType);
        const std::string cpy = MakeCpy();
        WriteFile(source, "theirs");
        SetFileAttributesOf(source, FILE_ATTRIBUTE_READONLY);
        worker.RunSettings().OverWrite = 1;
        EXPECT_EQ(Decrypt(cpy), 0);
        EXPECT_EQ(Problems().back(), source + "|上書き時のファイル削除に失敗しました。");
        EXPECT_EQ(ReadFile(source), "theirs");
        EXPECT_TRUE(IsReadOnly(source));
        EXPECT_TRUE(Exists(cpy));
        EXPECT_TRUE(Names(temp).empty());
        SetFileAttributesOf(source, 0);
    }
}

void RaiseStop(const std::string&, void* user) { static_cast<CRunState*>(user)->Stream().m_stopFlag = 1; }

// A stop from the wipe's rename of the source, seen at its second block.
void StopInTheWipeOf(const std::string& source, CRunState& worker) {
    fault::OnOperation(
        fault::Op::Move, source,
        [](const std::string&, void* user) {
            static_cast<CRunState*>(user)->SignalStop();
            g_pollCount = 1000;
        },
        &worker);
}

// WriteReadOnly takes the mark away for the job; every way out puts it back.
TEST_F(JobSafetyTest, ReadOnlyMarkComesBackWhenAJobFails) {
    struct Case {
        const char* name;
        bool decrypt;
        int driveType;
        void (*arm)(JobSafetyTest&);
    };
    const Case cases[] = {
        {"encrypt stopped", false, DRIVE_FIXED,
         [](JobSafetyTest& t) { fault::OnOperation(fault::Op::Read, t.source, RaiseStop, &t.worker); }},
        {"encrypt, source cannot be wiped", false, DRIVE_FIXED,
         [](JobSafetyTest& t) { fault::Inject(fault::Op::Move, t.source); }},
        {"encrypt through the temporary folder, source cannot be wiped", false, DRIVE_REMOVABLE,
         [](JobSafetyTest& t) { fault::Inject(fault::Op::Move, t.source); }},
        {"decrypt, wrong password", true, DRIVE_FIXED, [](JobSafetyTest& t) { t.worker.Stream().SetKey("other"); }},
        {"decrypt, name taken", true, DRIVE_REMOVABLE, [](JobSafetyTest& t) { WriteFile(t.source, "theirs"); }},
    };
    worker.RunSettings().WriteReadOnly = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetWorld(c.driveType);
        const std::string path = c.decrypt ? MakeCpy() : source;
        SetFileAttributesOf(path, FILE_ATTRIBUTE_READONLY);
        c.arm(*this);
        EXPECT_EQ(c.decrypt ? Decrypt(path) : Encrypt(path), 0);
        ASSERT_TRUE(Exists(path));
        EXPECT_TRUE(IsReadOnly(path));
        SetFileAttributesOf(path, 0);
        SetFileAttributesOf(source, 0);
    }
}

// Once the result is whole at its final place, a later failure is only
// reported: the result is not thrown away, nothing goes to the desktop, and
// no plaintext copy stays in the temporary folder.
TEST_F(JobSafetyTest, LateFailuresNeverUndoAFinishedResult) {
    struct Case {
        const char* name;
        bool decrypt;
        void (*arm)(JobSafetyTest&);
        std::string text;
    };
    const Case cases[] = {
        {"encrypt, temporary copy cannot be deleted", false,
         [](JobSafetyTest& t) { fault::Inject(fault::Op::Delete, t.temp + "/*"); },
         "暗号化は成功しましたが暗号化テンポラリファイルの削除に失敗しました。 (アクセス権がありません)"},
        {"decrypt, temporary copy cannot be deleted", true,
         [](JobSafetyTest& t) { fault::Inject(fault::Op::Delete, t.temp + "/*"); }, "テンポラリパスの削除に失敗しました。"},
    };
    worker.RunSettings().Zero = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetWorld(DRIVE_REMOVABLE);
        const std::string path = c.decrypt ? MakeCpy() : source;
        const std::string final = c.decrypt ? source : source + ".cpy";
        c.arm(*this);
        EXPECT_EQ(c.decrypt ? Decrypt(path) : Encrypt(path), 0);
        EXPECT_EQ(Problems().back(), final + "|" + c.text);
        EXPECT_TRUE(Names(desk).empty());
        EXPECT_TRUE(HoldsNoPlaintext(temp));
        fault::ClearAll();
        fault::SetTempFolder(temp);
        fault::SetDesktopFolder(desk);
        if (!c.decrypt) {
            ASSERT_EQ(Decrypt(final), 1);
        }
        EXPECT_TRUE(ReadFile(source) == data);
    }
}

// A stop while the source is wiped, after its result was put in place from
// the temporary folder, leaves the source partly overwritten under its work
// name: the log names that file, and the job's record stays, so that the
// next start finishes the wipe.
TEST_F(JobSafetyTest, AWipeStoppedThroughTheTemporaryFolderIsNamedAndFinishedAtTheNextStart) {
    worker.RunSettings().Zero = 1;
    ResetWorld(DRIVE_REMOVABLE);
    StopInTheWipeOf(source, worker);
    const size_t before = log.Problems().size();
    EXPECT_EQ(Encrypt(source), 0);
    const auto problems = log.Problems();
    ASSERT_EQ(problems.size(), before + 2);
    EXPECT_EQ(problems[before].caption, source + ".cpy");
    EXPECT_EQ(problems[before].text, "暗号化は成功しましたが復号化ファイルの削除に失敗しました。 (手動中止)");
    const std::string left = problems[before + 1].caption;
    EXPECT_EQ(problems[before + 1].text, GetText("message_wipe_left_for_next_start"));
    EXPECT_TRUE(left.starts_with(drive + "/") && IsWorkName(left)) << left;
    EXPECT_TRUE(Exists(left) && !Exists(source));
    EXPECT_TRUE(Names(desk).empty());
    EXPECT_TRUE(HoldsNoPlaintext(temp));

    // The next start.
    fault::ClearAll();
    fault::SetTempFolder(temp);
    fault::SetDesktopFolder(desk);
    worker.Stream().m_stopFlag = 0;
    RecoverInterruptedJobs(worker, worker.RunSettings());
    EXPECT_EQ(Names(drive), std::vector<std::string>{"a.txt.cpy"});
    EXPECT_TRUE(Names(temp).empty());
    EXPECT_TRUE(Names(desk).empty());
    EXPECT_TRUE(log.Problems().back().text.ends_with(GetText("message_recovery_completed")));
    ASSERT_EQ(Decrypt(source + ".cpy"), 1);
    EXPECT_TRUE(ReadFile(source) == data);
}

// With no room for both, the source is wiped before the result is placed.
// A stop there saves the plaintext copy to the desktop; what the wipe left
// of the source goes too, or, if it cannot, is named (its record would not
// tell a later start where the data went).
TEST_F(JobSafetyTest, AWipeStoppedBeforeTheResultIsPlacedLeavesNoRemnant) {
    for (const bool unlinkFails : {false, true}) {
        SCOPED_TRACE(unlinkFails ? "the remnant's unlink fails" : "plain stop");
        worker.RunSettings().Zero = 1;
        ResetWorld(DRIVE_REMOVABLE);
        fault::SetFreeSpace(drive, 0);
        StopInTheWipeOf(source, worker);
        if (unlinkFails) fault::Inject(fault::Op::Delete, drive + "/" + kWorkNamePrefix + "*");
        const size_t before = log.Problems().size();
        EXPECT_EQ(Encrypt(source), 0);
        const auto problems = log.Problems();
        ASSERT_EQ(problems.size(), before + (unlinkFails ? 2 : 1));
        EXPECT_EQ(problems[before].caption, desk + "/a.txt");
        EXPECT_EQ(problems[before].text, "手動中止 " + GetText("message_recovery_plain_to_desktop"));
        EXPECT_TRUE(ReadFile(desk + "/a.txt") == data);
        EXPECT_TRUE(HoldsNoPlaintext(temp));
        if (!unlinkFails) {
            EXPECT_TRUE(Names(drive).empty());
        } else {
            const std::string left = problems[before + 1].caption;
            EXPECT_EQ(problems[before + 1].text, GetText("message_wipe_left"));
            EXPECT_EQ(Names(drive), std::vector<std::string>{left.substr(drive.size() + 1)});
        }

        // The next start.
        fault::ClearAll();
        fault::SetTempFolder(temp);
        fault::SetDesktopFolder(desk);
        worker.Stream().m_stopFlag = 0;
        const size_t started = log.Problems().size();
        RecoverInterruptedJobs(worker, worker.RunSettings());
        EXPECT_EQ(Names(drive).size(), unlinkFails ? 1u : 0u);
        EXPECT_TRUE(Names(temp).empty());
        EXPECT_EQ(Names(desk), std::vector<std::string>{"a.txt"});
        EXPECT_EQ(log.Problems().size(), started);
    }
}

// A copy put in place from the temporary folder whose name may not have
// reached the disk (the folder's flush failed) does not let the source go.
TEST_F(JobSafetyTest, APlacedCopyWhoseNameMayNotBeOnTheDiskKeepsTheSource) {
    for (const bool decrypt : {false, true}) {
        SCOPED_TRACE(decrypt ? "decrypt" : "encrypt");
        ResetWorld(DRIVE_REMOVABLE);
        const std::string path = decrypt ? MakeCpy() : source;
        if (decrypt) std::filesystem::remove(source);
        const std::string final = decrypt ? source : source + ".cpy";
        // From the move of the copy onto its name: the copy itself was
        // flushed whole before.
        fault::OnOperation(
            fault::Op::Move, drive + "/" + kWorkNamePrefix + "*",
            [](const std::string&, void* user) { fault::Inject(fault::Op::Flush, *static_cast<std::string*>(user)); },
            const_cast<std::string*>(&drive));
        EXPECT_EQ(decrypt ? Decrypt(path) : Encrypt(path), 0);
        EXPECT_EQ(Problems().back(), final + "|" +
                                         (decrypt ? "テンポラリパスの削除に失敗しました。"
                                                  : "暗号化は成功しましたが復号化ファイルの削除に失敗しました。"));
        EXPECT_TRUE(Exists(path) && Exists(final));
        if (!decrypt) { EXPECT_TRUE(ReadFile(source) == data); }
        EXPECT_TRUE(HoldsNoPlaintext(temp));
    }
}

// Plaintext copies the program made are wiped with the user's passes, not
// just deleted. Deletion is made to fail, so what a wipe leaves is seen.
TEST_F(JobSafetyTest, PlaintextCopiesAreWipedNotJustDeleted) {
    struct Case {
        const char* name;
        bool decrypt;
        int driveType;
        void (*arm)(JobSafetyTest&);
        std::string folder;  // where the copy was
    };
    const Case cases[] = {
        {"encrypt through the temporary folder, stopped", false, DRIVE_REMOVABLE,
         [](JobSafetyTest& t) {
             fault::OnOperation(fault::Op::Read, t.temp + "/*", RaiseStop, &t.worker);
             fault::Inject(fault::Op::Delete, t.temp + "/*");
         },
         "temp"},
        {"decrypt, output fails midway", true, DRIVE_FIXED,
         [](JobSafetyTest& t) {
             fault::Inject(fault::Op::Write, t.drive + "/" + kWorkNamePrefix + "*", 13, 100000, 1);
             fault::Inject(fault::Op::Delete, t.drive + "/" + kWorkNamePrefix + "*");
         },
         "drive"},
        {"decrypt through the temporary folder, the copy onto the drive fails midway", true, DRIVE_REMOVABLE,
         [](JobSafetyTest& t) {
             fault::Inject(fault::Op::Write, t.drive + "/" + kWorkNamePrefix + "*", 13, 100000, 1);
             fault::Inject(fault::Op::Delete, t.drive + "/" + kWorkNamePrefix + "*");
         },
         "drive"},
        {"recovery rolls back", false, DRIVE_REMOVABLE,
         [](JobSafetyTest& t) {
             fault::SetFreeSpace(t.drive, 0);
             fault::Inject(fault::Op::Move, t.source);
             fault::Inject(fault::Op::Delete, t.temp + "/*");
         },
         "temp"},
    };
    worker.RunSettings().Zero = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetWorld(c.driveType);
        const std::string path = c.decrypt ? MakeCpy() : source;
        c.arm(*this);
        EXPECT_EQ(c.decrypt ? Decrypt(path) : Encrypt(path), 0);
        const std::string folder = c.folder == "temp" ? temp : drive;
        EXPECT_TRUE(HoldsNoPlaintext(folder == drive && !c.decrypt ? temp : folder));
        bool zeroed = false;
        for (const std::string& n : Names(folder))
            if (IsWorkName(n) && ReadFile(folder + "/" + n).size() > 0 && AllZero(ReadFile(folder + "/" + n))) zeroed = true;
        EXPECT_TRUE(zeroed);
        EXPECT_TRUE(Exists(path));
    }
}

// A plaintext copy in the temporary folder whose entry could not be flushed
// goes through the wipe passes like any other: it is never just deleted.
TEST_F(JobSafetyTest, ACopyWhoseFolderFlushFailedIsWipedNotJustDeleted) {
    worker.RunSettings().Zero = 1;
    ResetWorld(DRIVE_REMOVABLE);
    static std::vector<std::string> deleted;  // each file's bytes as it was deleted
    static bool injected;
    deleted.clear();
    injected = false;
    // The copy's flush, the first after its first read: the record's came before.
    fault::OnOperation(
        fault::Op::Read, source,
        [](const std::string&, void* folder) {
            if (!std::exchange(injected, true)) fault::Inject(fault::Op::Flush, *static_cast<std::string*>(folder), 5, 0, 1);
        },
        const_cast<std::string*>(&temp));
    fault::OnOperation(
        fault::Op::Delete, temp + "/" + kWorkNamePrefix + "*",
        [](const std::string& path, void*) { deleted.push_back(ReadFile(path)); }, nullptr);
    EXPECT_EQ(Encrypt(source), 0);
    EXPECT_TRUE(injected);
    EXPECT_TRUE(ReadFile(source) == data);
    EXPECT_TRUE(Names(temp).empty());
    ASSERT_FALSE(deleted.empty());
    for (const std::string& bytes : deleted) EXPECT_FALSE(bytes == data);
}

TEST_F(JobSafetyTest, RunAbortOnTheTemporaryRouteLeavesNoCopy) {
    ResetWorld(DRIVE_REMOVABLE);
    worker.Stream().SetKey("line\nfeed");  // a password the encryptor refuses
    EXPECT_THROW(Encrypt(source), CRunAbort);
    EXPECT_TRUE(Names(temp).empty());
    EXPECT_EQ(Names(drive), std::vector<std::string>{"a.txt"});
    EXPECT_TRUE(ReadFile(source) == data);
}

// The encryptor only reports its refusal; the job logs it, once, against
// the file, on either route.
TEST_F(JobSafetyTest, TheEncryptorsRefusalIsLoggedByTheJob) {
    for (int driveType : {DRIVE_FIXED, DRIVE_REMOVABLE}) {
        SCOPED_TRACE(driveType);
        ResetWorld(driveType);
        log.Lines();
        const size_t before = log.Problems().size();
        worker.Stream().SetKey("line\nfeed");
        EXPECT_THROW(Encrypt(source), CRunAbort);
        const auto problems = log.Problems();
        ASSERT_EQ(problems.size(), before + 1);
        EXPECT_EQ(problems.back().caption, source);
        EXPECT_EQ(problems.back().text, "不正文字を検出しました。");
    }
}

TEST_F(JobSafetyTest, DecryptThroughTheTemporaryFolderRemovesBothCopiesBeforeTheResult) {
    struct Case {
        const char* name;
        void (*arm)(JobSafetyTest&);
    };
    const Case cases[] = {
        {"copy fails midway", [](JobSafetyTest& t) { fault::Inject(fault::Op::Write, t.temp + "/*", 13, 100000, 1); }},
        {"output cannot be created",
         [](JobSafetyTest& t) {
             // The third open in the temporary folder is the plaintext's.
             fault::OnOperation(
                 fault::Op::Open, t.temp + "/*",
                 [](const std::string& path, void* user) {
                     if (++static_cast<JobSafetyTest*>(user)->tempOpens == 3) fault::Inject(fault::Op::Open, path);
                 },
                 &t);
         }},
        {"wrong password", [](JobSafetyTest& t) { t.worker.Stream().SetKey("other"); }},
        {"stopped", [](JobSafetyTest& t) { fault::OnOperation(fault::Op::Read, t.temp + "/*", RaiseStop, &t.worker); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetWorld(DRIVE_REMOVABLE);
        const std::string cpy = MakeCpy();
        tempOpens = 0;
        c.arm(*this);
        EXPECT_EQ(Decrypt(cpy), 0);
        EXPECT_TRUE(Names(temp).empty());
        EXPECT_EQ(Names(drive), std::vector<std::string>{"a.txt.cpy"});
        EXPECT_EQ(Problems().back().substr(0, cpy.size() + 1), cpy + "|");
    }
}

// A file exception of the job's own steps is reported under the file being
// worked on; nothing of the user's is deleted or moved, no recovery runs,
// and a result that never reached its name does not stay behind.
TEST_F(JobSafetyTest, FileExceptionsDeleteAndMoveNothing) {
    struct Case {
        const char* name;
        bool decrypt;
        fault::Op op;
        std::string (*where)(JobSafetyTest&);
        std::vector<std::string> left;  // in the drive folder; "~" stands for one work name
        std::string caption;            // file name in the drive folder
    };
    const Case cases[] = {
        {"encrypt, closing the output", false, fault::Op::Close,
         [](JobSafetyTest& t) { return t.drive + "/" + kWorkNamePrefix + "*"; }, {"a.txt"}, "a.txt.cpy"},
        {"encrypt, applying the status", false, fault::Op::SetStatus,
         [](JobSafetyTest& t) { return t.source + ".cpy"; }, {"a.txt.cpy"}, "a.txt.cpy"},
        {"decrypt, closing the input", true, fault::Op::Close, [](JobSafetyTest& t) { return t.source + ".cpy"; },
         {"a.txt.cpy"}, "a.txt.cpy"},
        {"decrypt, applying the status", true, fault::Op::SetStatus, [](JobSafetyTest& t) { return t.source; },
         {"a.txt"}, "a.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetWorld(DRIVE_FIXED);
        const std::string path = c.decrypt ? MakeCpy() : source;
        fault::Inject(c.op, c.where(*this));
        EXPECT_EQ(c.decrypt ? Decrypt(path) : Encrypt(path), 0);
        const auto problems = log.Problems();
        ASSERT_FALSE(problems.empty());
        EXPECT_EQ(problems.back().caption, drive + "/" + c.caption);
        const std::string tail = " , ファイル アクセス禁止 (アクセス権がありません)";
        EXPECT_EQ(problems.back().text.substr(problems.back().text.size() - tail.size()), tail);
        std::vector<std::string> names;
        for (const std::string& n : Names(drive)) names.push_back(IsWorkName(n) ? "~" : n);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.left);
        EXPECT_TRUE(Names(desk).empty());
        if (c.left[0] == "a.txt") { EXPECT_TRUE(ReadFile(source) == data); }
    }
}

TEST_F(JobSafetyTest, BothTimesAreCarriedOver) {
    for (int driveType : {DRIVE_FIXED, DRIVE_REMOVABLE}) {
        SCOPED_TRACE(driveType);
        ResetWorld(driveType);
        CFileStatus st;
        ASSERT_TRUE(CFile::GetStatus(source, st));
        st.m_mtimeSec = 1000000000;
        st.m_mtimeNsec = 123456789;
        st.m_atimeSec = 1100000000;
        st.m_atimeNsec = 987654321;
        CFile::SetStatus(source, st);
        auto check = [](const std::string& path) {
            CFileStatus got;
            ASSERT_TRUE(CFile::GetStatus(path, got));
            EXPECT_EQ(got.m_mtimeSec, 1000000000);
            EXPECT_EQ(got.m_mtimeNsec, 123456789);
            EXPECT_EQ(got.m_atimeSec, 1100000000);
            EXPECT_EQ(got.m_atimeNsec, 987654321);
        };
        ASSERT_EQ(Encrypt(source), 1);
        check(source + ".cpy");
        ASSERT_EQ(Decrypt(source + ".cpy"), 1);
        check(source);
    }
}

// The recovery's two judgements of what is whole, shown on the files alone.
TEST_F(JobSafetyTest, RecoveryJudgesWholeFilesBySize) {
    struct Case {
        const char* name;
        size_t anchorSize;  // 0: none
        size_t otherSize;   // 0: none; the whole ".cpy" size: complete
        std::string keptInDrive;
        std::string onDesk;
    };
    const size_t whole = 280 + 250000;
    const Case cases[] = {
        {"anchor as long as its copy: rolled back", 250003, 0, "a.txt", ""},
        {"anchor shorter than its copy: incomplete", 1000, 0, "", "a.txt"},
        {"partial other goes", 0, 1000, "", "a.txt"},
        {"complete other stays", 0, whole, "a.txt.cpy", ""},
    };
    std::string cpyBytes;
    {
        ResetWorld(DRIVE_FIXED);
        cpyBytes = ReadFile(MakeCpy());
    }
    ASSERT_EQ(cpyBytes.size(), whole);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetWorld(DRIVE_REMOVABLE);
        std::filesystem::remove(source);
        std::string plainCopy, cipherCopy;
        MakeWorkName(plainCopy, temp, "tmppln");
        MakeWorkName(cipherCopy, temp, "tmpcpy");
        WriteFile(plainCopy, data);
        WriteFile(cipherCopy, cpyBytes);
        if (c.anchorSize) WriteFile(source, data.substr(0, c.anchorSize));
        if (c.otherSize) WriteFile(source + ".cpy", cpyBytes.substr(0, c.otherSize));
        RecoverJob(worker, source, plainCopy, cipherCopy, source + ".cpy", JobKind::Encrypt, "x");
        EXPECT_TRUE(Names(temp).empty());
        EXPECT_EQ(Names(drive), c.keptInDrive.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.keptInDrive});
        EXPECT_EQ(Names(desk), c.onDesk.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.onDesk});
        if (!c.onDesk.empty()) { EXPECT_TRUE(ReadFile(desk + "/" + c.onDesk) == data); }
        if (c.keptInDrive == "a.txt") { EXPECT_TRUE(ReadFile(source) == data); }
    }
}

}  // namespace
}  // namespace kelto

namespace kelto {
namespace {

using test::Exists;
using test::ReadFile;
using test::WriteFile;

using test::FaultOnCreated;

// The record that covers a job's plaintext names must be on the disk, data
// and name, before any of them exists or a source is touched; when it
// cannot be, the job stops and leaves the user's file as it was.
TEST_F(JobSafetyTest, AJobStopsWhenItsRecoveryRecordIsNotOnTheDisk) {
    for (int driveType : {DRIVE_FIXED, DRIVE_REMOVABLE}) {
        for (bool decrypt : {false, true}) {
            for (bool folder : {false, true}) {
                SCOPED_TRACE(std::to_string(driveType) + (decrypt ? " decrypt" : " encrypt") +
                             (folder ? ", folder flush fails" : ", data flush fails"));
                ResetWorld(driveType);
                const std::string path = decrypt ? MakeCpy() : source;
                const std::string bytes = ReadFile(path);
                FaultOnCreated armed{".rec", fault::Op::Flush, folder ? temp : ""};
                fault::OnOperation(fault::Op::Open, temp + "/*", FaultOnCreated::Hook, &armed);
                EXPECT_EQ(decrypt ? Decrypt(path) : Encrypt(path), 0);
                EXPECT_TRUE(ReadFile(path) == bytes);
                EXPECT_TRUE(HoldsNoPlaintext(temp));
                EXPECT_TRUE(Names(desk).empty());
            }
        }
    }
}

// On the temporary route without room for two copies the user's file goes
// before the result is in place: the copy in the temporary folder must be on
// the disk first, its data and its name.
TEST_F(JobSafetyTest, TheTemporaryCopyIsOnTheDiskBeforeTheSourceGoes) {
    for (bool decrypt : {false, true}) {
        for (bool folder : {false, true}) {
            SCOPED_TRACE(std::string(decrypt ? "decrypt" : "encrypt") + (folder ? ", folder flush fails" : ", data flush fails"));
            ResetWorld(DRIVE_REMOVABLE);
            const std::string path = decrypt ? MakeCpy() : source;
            const std::string bytes = ReadFile(path);
            fault::SetFreeSpace(drive, 0);
            // The copy the cipher pass writes: the encrypted one, or the decrypted one.
            FaultOnCreated armed{decrypt ? ".tmp" : ".tmpcpy", fault::Op::Flush, folder ? temp : ""};
            fault::OnOperation(fault::Op::Open, temp + "/*", FaultOnCreated::Hook, &armed);
            EXPECT_EQ(decrypt ? Decrypt(path) : Encrypt(path), 0);
            EXPECT_TRUE(ReadFile(path) == bytes);
            EXPECT_FALSE(Exists(decrypt ? source : source + ".cpy"));
            EXPECT_TRUE(HoldsNoPlaintext(temp));
            EXPECT_TRUE(Names(desk).empty());
        }
    }
}

TEST_F(JobSafetyTest, TheReadOnlyMarkGoesBackOnlyOnTheFileItWasTakenFrom) {
    for (bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "another file under the name" : "the same file");
        ResetWorld(DRIVE_FIXED);
        {
            jobs::CReadOnlyGuard guard;
            guard.Arm(source, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);
            if (replaced) {
                // Kept under another name, so that its inode is not taken again.
                std::filesystem::rename(source, source + ".old");
                WriteFile(source, "someone else's");
            }
        }
        EXPECT_EQ(IsReadOnly(source), !replaced);
        SetFileAttributesOf(source, 0);
    }
}

// A file at a result's name that the program did not write (its bytes are
// not those of the job's own copy) is never deleted, whatever its size;
// the user's data is saved as it would be without it.
TEST_F(JobSafetyTest, RecoveryNeverDeletesAResultNameItDidNotWrite) {
    struct Case {
        const char* name;
        JobKind kind;
        size_t theirs;  // size of the file someone put at the result's name
    };
    const Case cases[] = {
        {"encrypt, shorter than the encrypted copy", JobKind::Encrypt, 100},
        {"decrypt, shorter than the plaintext copy", JobKind::Decrypt, 100},
        {"decrypt, longer than the plaintext copy", JobKind::Decrypt, 300000},
    };
    std::string cpyBytes;
    {
        ResetWorld(DRIVE_FIXED);
        cpyBytes = ReadFile(MakeCpy());
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetWorld(DRIVE_REMOVABLE);
        std::filesystem::remove(source);
        const bool encrypt = c.kind == JobKind::Encrypt;
        const std::string theirs = Pattern(c.theirs, 99);
        std::string plainCopy, cipherCopy;
        MakeWorkName(plainCopy, temp, encrypt ? "tmppln" : "tmp");
        MakeWorkName(cipherCopy, temp, encrypt ? "tmpcpy" : "cpy");
        WriteFile(plainCopy, data);
        WriteFile(cipherCopy, cpyBytes);
        const std::string result = encrypt ? source + ".cpy" : source;
        WriteFile(result, theirs);
        if (encrypt)
            RecoverJob(worker, source, plainCopy, cipherCopy, result, c.kind, "x");
        else
            RecoverJob(worker, result, plainCopy, cipherCopy, source + ".cpy", c.kind, "x");
        EXPECT_TRUE(ReadFile(result) == theirs);
        ASSERT_EQ(Names(desk), std::vector<std::string>{"a.txt"});
        EXPECT_TRUE(ReadFile(desk + "/a.txt") == data);
    }
}

// The temporary folder may be shared: a record that another user owns, or
// that others may read or write, is not followed.
TEST_F(JobSafetyTest, StartUpRecoveryTrustsOnlyPrivateRecordsOfItsUser) {
    for (const char* how : {"readable by others", "owned by another user", "private"}) {
        SCOPED_TRACE(how);
        ResetWorld(DRIVE_REMOVABLE);
        std::filesystem::remove(source);
        jobs::RecoveryPaths p;
        p.anchor = source;
        MakeWorkName(p.anchorTemp, temp, "tmppln");
        MakeWorkName(p.otherTemp, temp, "tmpcpy");
        p.other = source + ".cpy";
        WriteFile(p.anchorTemp, data);
        std::filesystem::permissions(p.anchorTemp, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        std::string record;
        MakeWorkName(record, temp, "rec");
        WriteFile(record, jobs::FormatRecoveryRecord(p));
        ::chmod(record.c_str(), std::string(how) == "readable by others" ? 0644 : 0600);
        const bool foreign = std::string(how) == "owned by another user";
        if (foreign && ::geteuid() != 0) GTEST_SKIP() << "only root may give a file away";
        if (foreign) { ASSERT_EQ(::chown(record.c_str(), 54321, 54321), 0); }
        RecoverInterruptedJobs(worker, worker.RunSettings());
        const bool trusted = std::string(how) == "private";
        EXPECT_EQ(Exists(record), !trusted);
        EXPECT_EQ(Names(desk).size(), trusted ? 1u : 0u);
        EXPECT_EQ(Exists(p.anchorTemp), !trusted);
    }
}

// What a kill leaves under the names a record gave beforehand, and what the
// next start does with it: a wipe cut short goes on only once the data
// stands apart from the source (a complete ".cpy" of the job, a copy saved
// to the desktop); an untouched source takes its name back; a plaintext
// that never took its name goes while the encrypted file stands.
TEST_F(JobSafetyTest, StartUpRecoveryFinishesWhatTheRecordNames) {
    std::string cpyBytes;
    {
        ResetWorld(DRIVE_FIXED);
        cpyBytes = ReadFile(MakeCpy());
    }
    const std::string rolledBack = "リカバリーシステムが作動し以前の状態に変更されました。";
    const std::string completed = GetText("error_job_interrupted") + " " + GetText("message_recovery_completed");
    struct Case {
        const char* name;
        bool direct, decrypt;
        std::string cpy;        // at the result's name ("" none)
        bool cpyIsTheJobs;      // the file the job wrote (direct route)
        std::string leftBytes;  // under the wipe name, or the plaintext work name
        bool leftGoes;
        std::string sourceAfter;  // at the source's own name afterwards ("" none)
        std::string text;         // the line logged ("" none)
        bool onDesk = false;      // the plaintext copy saved to the desktop
        bool copiesGone = false;  // saved before: no temporary copy is left
    };
    const Case cases[] = {
        {"direct, wipe cut short over a complete .cpy", true, false, "whole", true, "half", true, "", "completed"},
        {"direct, wipe cut short, .cpy not the job's", true, false, "whole", false, "half", false, "", ""},
        {"direct, wipe cut short, .cpy short", true, false, "short", true, "half", false, "", ""},
        {"direct decrypt, plaintext never placed", true, true, "whole", true, "data", true, "", "rolled back"},
        {"temporary, wipe cut short over a complete .cpy", false, false, "whole", true, "half", true, "", "completed"},
        {"temporary, no room, source renamed untouched", false, false, "", true, "data", true, "data", "rolled back"},
        {"temporary, no room, wipe cut short", false, false, "", true, "half", true, "", "", true},
        // Nothing shows where the data went: what is left of the source stays.
        {"temporary, no room, wipe cut short, the copies gone", false, false, "", true, "half", false, "", "", false,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetWorld(c.direct ? DRIVE_FIXED : DRIVE_REMOVABLE);
        std::filesystem::remove(source);
        const std::string cpy = source + ".cpy";
        const std::string leftBytes = c.leftBytes == "data" ? data : std::string(100000, '\0') + data.substr(100000);
        jobs::RecoveryPaths p;
        p.direct = c.direct;
        p.plainSize = static_cast<int64_t>(data.size());
        std::string left;
        if (c.decrypt) {
            p.kind = JobKind::Decrypt;
            MakeWorkName(p.anchorTemp, drive, "tmp");
            p.other = cpy;
            left = p.anchorTemp;
        } else {
            p.anchor = source;
            p.other = cpy;
            MakeWorkName(p.sourceWipe, drive, "");
            left = p.sourceWipe;
            if (c.direct) {
                MakeWorkName(p.staging, drive, "tmpcpy");
            } else {
                MakeWorkName(p.anchorTemp, temp, "tmppln");
                MakeWorkName(p.otherTemp, temp, "tmpcpy");
                MakeWorkName(p.plainWipe, temp, "");
                if (!c.copiesGone) WriteFile(p.anchorTemp, data);
                if (c.cpy.empty() && !c.copiesGone) WriteFile(p.otherTemp, cpyBytes);
            }
        }
        if (!c.cpy.empty()) {
            WriteFile(cpy, c.cpy == "whole" ? cpyBytes : cpyBytes.substr(0, 1000));
            // Not the job's: the job wrote another file, since replaced.
            const std::string written = c.cpyIsTheJobs ? cpy : dir / "replaced";
            if (!c.cpyIsTheJobs) WriteFile(written, cpyBytes);
            GetFileIdentity(written, p.written);
        }
        WriteFile(left, leftBytes);
        std::string record;
        MakeWorkName(record, temp, "rec");
        WriteFile(record, jobs::FormatRecoveryRecord(p));
        ::chmod(record.c_str(), 0600);
        for (const std::string& f : {p.anchorTemp, p.otherTemp})
            if (Exists(f)) ::chmod(f.c_str(), 0600);

        const size_t before = log.Problems().size();
        RecoverInterruptedJobs(worker, worker.RunSettings());
        const auto problems = log.Problems();
        EXPECT_EQ(Exists(left), !c.leftGoes);
        if (!c.leftGoes) { EXPECT_TRUE(ReadFile(left) == leftBytes); }
        if (!c.cpy.empty()) { EXPECT_TRUE(Exists(cpy)); }
        EXPECT_EQ(Exists(source), !c.sourceAfter.empty());
        if (!c.sourceAfter.empty()) { EXPECT_TRUE(ReadFile(source) == data); }
        EXPECT_FALSE(Exists(record));
        EXPECT_TRUE(HoldsNoPlaintext(temp));
        EXPECT_EQ(Names(desk), c.onDesk ? std::vector<std::string>{"a.txt"} : std::vector<std::string>{});
        const std::string text = std::string(c.text) == "completed" ? completed
                                 : std::string(c.text) == "rolled back" ? rolledBack : "";
        if (!text.empty()) {
            ASSERT_GT(problems.size(), before);
            EXPECT_EQ(problems[before].text, text);
        }
    }
}

// The temporary plaintext copy is wiped to the end even when a stop comes
// while it is wiped: a stop never leaves plaintext under a work name.
TEST_F(JobSafetyTest, TheTemporaryPlaintextCopyIsWipedThroughAStop) {
    worker.RunSettings().Zero = 1;
    ResetWorld(DRIVE_REMOVABLE);
    fault::OnOperation(
        fault::Op::Move, temp + "/*",
        [](const std::string& path, void* user) {
            if (!path.ends_with(".tmppln")) return;
            static_cast<CRunState*>(user)->SignalStop();
            g_pollCount = 1001;
        },
        &worker);
    EXPECT_EQ(Encrypt(source), 1);
    EXPECT_TRUE(Names(temp).empty());
    EXPECT_EQ(Names(drive), std::vector<std::string>{"a.txt.cpy"});
}

// Records are removed without a flush: one that a crash brings back names
// only files that are gone, and the next start just removes it.
TEST_F(JobSafetyTest, ARecordOfAFinishedJobIsOnlyRemoved) {
    for (JobKind kind : {JobKind::Encrypt, JobKind::Decrypt}) {
        ResetWorld(DRIVE_REMOVABLE);
        const bool encrypt = kind == JobKind::Encrypt;
        const std::string result = encrypt ? MakeCpy() : source;
        if (encrypt) std::filesystem::remove(source);
        jobs::RecoveryPaths p;
        p.kind = kind;
        p.anchor = source;
        MakeWorkName(p.anchorTemp, temp, encrypt ? "tmppln" : "tmp");
        MakeWorkName(p.otherTemp, temp, encrypt ? "tmpcpy" : "cpy");
        MakeWorkName(p.plainWipe, temp, "");
        p.other = source + ".cpy";
        std::string record;
        MakeWorkName(record, temp, "rec");
        WriteFile(record, jobs::FormatRecoveryRecord(p));
        ::chmod(record.c_str(), 0600);
        const std::string bytes = ReadFile(result);
        const size_t before = log.Problems().size();
        RecoverInterruptedJobs(worker, worker.RunSettings());
        EXPECT_EQ(log.Problems().size(), before);
        EXPECT_TRUE(Names(temp).empty());
        EXPECT_EQ(Names(drive), std::vector<std::string>{FileNamePartOf(result)});
        EXPECT_TRUE(ReadFile(result) == bytes);
    }
}

}  // namespace
}  // namespace kelto

