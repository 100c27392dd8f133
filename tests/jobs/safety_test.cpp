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
        AppSettings().RandomeName = 0;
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

    std::string source, data;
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

TEST_F(JobSafetyTest, TemporaryRoutePutsTheResultInPlaceFirstOrKeepsARecord) {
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
            EXPECT_EQ(seen.record, !room);
            if (!room) {
                EXPECT_TRUE(seen.recordRight);
                EXPECT_TRUE(seen.copyWhole);
            }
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
        RecoverInterruptedJobs();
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
    RecoverInterruptedJobs();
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

}  // namespace
}  // namespace kelto
