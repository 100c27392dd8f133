// Sources that change while a run holds them, files with other names, and
// names a run still needs: a source goes only while it is the very file that
// was read, as it was read, and nothing the run still has to work on is
// replaced. The world is changed at exact moments through the fault seam's
// hooks, never by racing the job.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "engine/file_helpers.h"
#include "jobs/job_fixture.h"

namespace kelto {
namespace {

using test::Exists;
using test::ReadFile;
using test::WriteFile;

enum class Route { Direct, TempRoom, TempNoRoom };
enum class Act { SaveAnew, Append, Link };

const char* const kNewVersion = "the version saved during the run";

// What another program does to the source at the hook's first call.
struct Change {
    std::string path;
    Act act = Act::SaveAnew;
    bool done = false;
    int skip = 0;  // calls to let pass first
    static void Hook(const std::string&, void* user) {
        auto& c = *static_cast<Change*>(user);
        if (c.done || c.skip-- > 0) return;
        c.done = true;
        switch (c.act) {
            case Act::SaveAnew:  // as editors save: a new file renamed over the name
                WriteFile(c.path + ".new", kNewVersion);
                std::filesystem::rename(c.path + ".new", c.path);
                break;
            case Act::Append:  // as a download does, through its own descriptor
                std::ofstream(c.path, std::ios::binary | std::ios::app) << "appended";
                break;
            case Act::Link: std::filesystem::create_hard_link(c.path, c.path + ".link"); break;
        }
    }
};

class ChangingSourceTest : public test::JobTest {
protected:
    void SetUp() override {
        JobTest::SetUp();
        std::filesystem::create_directories(temp);
        std::filesystem::create_directories(desk);
        worker.RunSettings().RandomeName = 0;
        worker.RunSettings().Zero = 1;
        worker.RunSettings().RamTemp = 1;
        data = Pattern(250003);
        source = drive + "/a.txt";
    }
    void TearDown() override {
        fault::ClearAll();
        unsetenv("KELTO_BATCH_FILES");
        JobTest::TearDown();
    }
    void ResetWorld(Route route) {
        fault::ClearAll();
        fault::SetTempFolder(temp);
        fault::SetDesktopFolder(desk);
        UseDriveType(DRIVE_FIXED);
        for (const std::string& f : {drive, temp, desk})
            for (const auto& e : std::filesystem::directory_iterator(f)) std::filesystem::remove(e.path());
        worker.Stream().SetKey("secret");
        seen_ = Problems().size();
        route_ = route;
    }
    // The problem lines logged since the world was last reset.
    std::vector<std::string> NewProblems() {
        const std::vector<std::string> all = Problems();
        return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(seen_), all.end());
    }
    // Starts the route after the files were made on the direct one.
    void TakeRoute() {
        if (route_ == Route::Direct) return;
        UseDriveType(DRIVE_REMOVABLE);
        if (route_ == Route::TempNoRoom) fault::SetFreeSpace(drive, 0);
    }
    std::string MakeCpy(const std::string& plain, const std::string& bytes) {
        WriteFile(plain, bytes);
        EXPECT_EQ(Encrypt(plain), 1);
        return plain + ".cpy";
    }
    // What a ".cpy" decrypts to, under a fresh name in a folder of its own.
    std::string Plaintext(const std::string& cpy) {
        const std::string look = dir / "look";
        std::filesystem::create_directories(look);
        for (const auto& e : std::filesystem::directory_iterator(look)) std::filesystem::remove(e.path());
        std::filesystem::copy_file(cpy, look + "/x.cpy");
        const int type = GetDriveTypeOf(drive);
        fault::SetDriveType(look, DRIVE_FIXED);
        worker.Stream().SetKey("secret");
        const bool ok = Decrypt(look + "/x.cpy") == 1;
        UseDriveType(type);
        const std::vector<std::string> names = Names(look);
        return ok && names.size() == 1 ? ReadFile(look + "/" + names[0]) : "";
    }
    static std::string RouteName(Route r) {
        return r == Route::Direct ? "direct" : r == Route::TempRoom ? "temporary, room" : "temporary, no room";
    }

    std::string data, source;
    Route route_ = Route::Direct;
    size_t seen_ = 0;
};

// Between the cipher pass and the removal of the source, the source is
// saved anew, appended to, or given a second name. It is left as it now is;
// the result stays only when it holds the one copy of what was read (the
// file was replaced), and the job fails with a line that says why.
TEST_F(ChangingSourceTest, ASourceThatIsNoLongerWhatWasReadIsLeftAlone) {
    struct Case {
        bool decrypt;
        Act act;
        bool atRename;  // the change falls between the last look and the wipe's rename
        const char* key;
    };
    const Case cases[] = {
        {false, Act::SaveAnew, false, "error_source_replaced"},
        {false, Act::SaveAnew, true, "error_source_replaced"},
        {false, Act::Append, false, "error_source_changed"},
        {false, Act::Append, true, "error_source_changed"},
        {false, Act::Link, false, "error_source_hard_links"},
        {true, Act::SaveAnew, false, "error_source_replaced"},
        {true, Act::Append, false, "error_source_changed"},
    };
    for (Route route : {Route::Direct, Route::TempRoom, Route::TempNoRoom}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(RouteName(route) + (c.decrypt ? ", decrypt " : ", encrypt ") + c.key +
                         (c.atRename ? " at the rename" : ""));
            ResetWorld(route);
            const std::string cpy = drive + "/a.txt.cpy";
            if (c.decrypt) MakeCpy(source, data);
            else WriteFile(source, data);
            const std::string original = ReadFile(c.decrypt ? cpy : source);
            TakeRoute();

            Change change;
            change.path = c.decrypt ? cpy : source;
            change.act = c.act;
            if (c.atRename) {
                fault::OnOperation(fault::Op::Move, source, Change::Hook, &change);
            } else {
                // The first flush of a folder after the source was read: the
                // names barrier of the direct route, the copy's folder on
                // the temporary route (after the recovery record's).
                const std::string& folder = route == Route::TempNoRoom ? temp : drive;
                if (route == Route::TempNoRoom) change.skip = 1;
                fault::OnOperation(fault::Op::Flush, folder, Change::Hook, &change);
            }
            EXPECT_EQ(c.decrypt ? Decrypt(cpy) : Encrypt(source), 0);
            ASSERT_TRUE(change.done);

            const std::string now = ReadFile(change.path);
            if (c.act == Act::SaveAnew) EXPECT_EQ(now, kNewVersion);
            else if (c.act == Act::Append) EXPECT_TRUE(now == original + "appended");
            else EXPECT_TRUE(now == original && ReadFile(source + ".link") == original);
            EXPECT_EQ(NewProblems(), std::vector<std::string>{change.path + "|" + GetText(c.key)});

            // Only a replaced file's result stays.
            const bool resultStays = c.act == Act::SaveAnew;
            const std::string result = c.decrypt ? source : cpy;
            EXPECT_EQ(Exists(result), resultStays);
            if (resultStays) {
                EXPECT_TRUE((c.decrypt ? ReadFile(source) : Plaintext(cpy)) == data);
            }
            std::vector<std::string> names = {"a.txt", "a.txt.cpy"};
            if (!resultStays) names.erase(names.begin() + (c.decrypt ? 0 : 1));
            if (c.act == Act::Link) names.insert(names.begin() + 1, "a.txt.link");
            EXPECT_EQ(Names(drive), names);
            EXPECT_TRUE(Names(temp).empty());
            EXPECT_TRUE(Names(desk).empty());
        }
    }
}

// A file with other names is refused before anything is written: its wipe
// would destroy what the other names show. A ".cpy" with other names loses
// nothing when one of them goes, and is decrypted.
TEST_F(ChangingSourceTest, FilesWithOtherNamesAreNotEncrypted) {
    for (Route route : {Route::Direct, Route::TempRoom}) {
        SCOPED_TRACE(RouteName(route));
        ResetWorld(route);
        worker.RunSettings().WriteReadOnly = 1;
        WriteFile(source, data);
        std::filesystem::create_hard_link(source, drive + "/backup.txt");
        ASSERT_TRUE(SetFileAttributesOf(source, FILE_ATTRIBUTE_READONLY));
        FileState before, after;
        ASSERT_TRUE(GetFileState(source, before));
        TakeRoute();
        EXPECT_EQ(Encrypt(source), 0);
        EXPECT_EQ(NewProblems(), std::vector<std::string>{source + "|" + GetText("error_source_hard_links")});
        EXPECT_TRUE(ReadFile(drive + "/backup.txt") == data);
        ASSERT_TRUE(GetFileState(source, after));
        EXPECT_EQ(CompareFileState(before, after), FileChange::None);  // not even its mode was touched
        EXPECT_EQ(Names(drive), (std::vector<std::string>{"a.txt", "backup.txt"}));
        EXPECT_TRUE(Names(temp).empty());

        ResetWorld(route);
        const std::string cpy = MakeCpy(source, data);
        std::filesystem::create_hard_link(cpy, drive + "/copy.cpy");
        TakeRoute();
        EXPECT_EQ(Decrypt(cpy), 1);
        EXPECT_TRUE(ReadFile(source) == data);
        EXPECT_TRUE(Plaintext(drive + "/copy.cpy") == data);
    }
}

// Decrypting with OverWrite, one file's stored name is another ".cpy" of the
// same run. That one is never replaced: the clash is refused, or settled
// under an alias when AliasWrite is on, and every file's data still exists.
TEST_F(ChangingSourceTest, ADecryptionNeverReplacesAFileTheRunStillNeeds) {
    struct Case {
        Route route;
        bool oneAtATime;  // each file flushed and finished on its own
        bool alias;
    };
    const Case cases[] = {
        {Route::Direct, false, false}, {Route::Direct, false, true}, {Route::Direct, true, false},
        {Route::TempRoom, false, false}, {Route::TempRoom, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(RouteName(c.route) + (c.oneAtATime ? ", one at a time" : "") + (c.alias ? ", alias" : ""));
        ResetWorld(c.route);
        if (c.oneAtATime) setenv("KELTO_BATCH_FILES", "1", 1);
        else unsetenv("KELTO_BATCH_FILES");
        // a.cpy holds a file that was called "b.cpy"; b.cpy holds x.txt.
        const std::string first = Pattern(5000, 1), second = Pattern(7000, 2);
        std::filesystem::rename(MakeCpy(drive + "/b.cpy", first), drive + "/a.cpy");
        std::filesystem::rename(MakeCpy(drive + "/x.txt", second), drive + "/b.cpy");
        TakeRoute();
        worker.RunSettings().OverWrite = 1;
        worker.RunSettings().AliasWrite = c.alias;

        // Named one by one, the files are taken in this order.
        for (const char* n : {"a.cpy", "b.cpy"}) {
            CryptItem target;
            target.path = drive + "/" + n;
            cryptWorker.AddTarget(target);
        }
        worker.SetRunMode(ACTION_DECRYPT);
        cryptWorker.SetPassword("secret");
        worker.Stream().m_stopFlag = 0;
        EXPECT_EQ(cryptWorker.PerformRun(), c.alias ? 1 : 0);

        EXPECT_TRUE(ReadFile(drive + "/x.txt") == second);
        if (c.alias) {
            EXPECT_TRUE(ReadFile(drive + "/b~0.cpy") == first);
            EXPECT_EQ(Names(drive), (std::vector<std::string>{"b~0.cpy", "x.txt"}));
        } else {
            EXPECT_EQ(NewProblems(), std::vector<std::string>{drive + "/b.cpy|" + GetText("error_clash_still_needed")});
            EXPECT_EQ(Names(drive), (std::vector<std::string>{"a.cpy", "x.txt"}));
            EXPECT_TRUE(Plaintext(drive + "/a.cpy") == first);
        }
        EXPECT_TRUE(Names(temp).empty());
    }
}

}  // namespace
}  // namespace kelto
