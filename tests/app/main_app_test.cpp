/*
 * Exercises CMainApp's settings against the per-user store: SetDefaultSettings,
 * ExchangeSettings(true) to save and (false) to load, FixHashValue, LoadAtStartUp, StartUp and
 * ShutDown, plus BuildPaths and the version text. kFlags lists each uint32_t option as a
 * pointer-to-member with its stored name and default, so a test can set, compare and order-check
 * every option in one loop. SettingsTest gives each test a scratch directory and its own CMainApp;
 * Store and Stored write and read raw typed values under the program key through CUserStoreKey.
 * fault:: hooks make store opens or writes fail, or call back on each write.
 */
#include "app/main_app.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <vector>

#include <sys/stat.h>

#include "test_util.h"
#include "base/text_table.h"
#include "platform/user_store.h"
#include "support/log_capture.h"

namespace kelto {
namespace {

using Flag = uint32_t Settings::*;

// field is a pointer-to-member, so app.m_settings.*f.field reads or writes whichever option the
// row names.
struct FlagInfo {
    const char* name;
    Flag field;
    uint32_t defaultValue;
};

// Stored names in their stored order, with their defaults.
const FlagInfo kFlags[] = {
    {"Zero", &Settings::Zero, 1},           {"Rand", &Settings::Rand, 0},
    {"Confirm", &Settings::Confirm, 1},     {"PasswordMask", &Settings::PasswordMask, 1},
    {"WriteReadOnly", &Settings::WriteReadOnly, 1}, {"AutoExit", &Settings::AutoExit, 0},
    {"HashCheck", &Settings::HashCheck, 1}, {"RandomeName", &Settings::RandomeName, 1},
    {"AlwayExit", &Settings::AlwayExit, 0}, {"UsePassword", &Settings::UsePassword, 0},
    {"ShellExcute", &Settings::ShellExcute, 1}, {"AliasWrite", &Settings::AliasWrite, 0},
    {"OverWrite", &Settings::OverWrite, 0}, {"RamTemp", &Settings::RamTemp, 1},
    {"WindowsCompatible", &Settings::WindowsCompatible, 0},
    {"Verify", &Settings::Verify, 0},
    {"LogEachFile", &Settings::LogEachFile, 0},
};

// Both Store and Stored open this key, the one ExchangeSettings reads and writes.
constexpr const char* kKey = "Software\\Tessaron\\Kelto";

// A private application object; theApp() is left alone.
class SettingsTest : public ::testing::Test {
protected:
    test::ScratchDir dir;
    CMainApp app;

    // Creates or opens the key and writes the bytes under the given type as they are; an ASSERT
    // failing here returns only from this helper, not from the test.
    void Store(const std::string& name, int type, const std::string& data) {
        CUserStoreKey key;
        ASSERT_TRUE(key.Create(kKey));
        StoreValue v;
        v.type = type;
        v.data = data;
        ASSERT_TRUE(key.SetValue(name, v));
    }
    // False when the key cannot be created or the value is not there.
    bool Stored(const std::string& name, StoreValue& v) {
        CUserStoreKey key;
        return key.Create(kKey) && key.QueryValue(name, v);
    }
};

TEST_F(SettingsTest, DefaultsAndReset) {
    // 99 is no option's default, so an option SetDefaultSettings skips keeps 99 and fails its
    // check.
    for (const FlagInfo& f : kFlags) app.m_settings.*f.field = 99;
    app.m_settings.HashValue = "abc";
    app.AutoStart = 1;
    app.SingleFileJob = 1;
    app.RunMode = 2;
    app.m_log.Add("", "queued", LOG_KIND_INFO);
    app.SetDefaultSettings();
    for (const FlagInfo& f : kFlags) EXPECT_EQ(app.m_settings.*f.field, f.defaultValue) << f.name;
    // The reset HashValue is 20 zero bytes, not an empty string.
    EXPECT_EQ(app.m_settings.HashValue, std::string(20, '\0'));
    EXPECT_EQ(app.AutoStart, 0);
    EXPECT_EQ(app.SingleFileJob, 0);
    EXPECT_EQ(app.RunMode, 2);  // not a setting
    EXPECT_EQ(app.m_log.Count(), 0u);
}

TEST_F(SettingsTest, SaveLoadRoundTrip) {
    uint32_t n = 2;
    // Each option gets one byte value repeated in all four bytes, 0x02020202 for the first,
    // 0x03030303 for the next, so a lost or swapped byte, or two options mixed up, changes what is
    // loaded back.
    for (const FlagInfo& f : kFlags) app.m_settings.*f.field = n++ * 0x01010101u;  // every byte counts
    std::string hash;
    for (int i = 0; i < 20; ++i) hash += static_cast<char>(0xF0 + i);
    app.m_settings.HashValue = hash;
    app.ExchangeSettings(true);

    CMainApp other;
    other.SetDefaultSettings();
    // The fresh object starts at defaults, so a value that did not load would show as its default.
    other.ExchangeSettings(false);
    for (const FlagInfo& f : kFlags) EXPECT_EQ(other.m_settings.*f.field, app.m_settings.*f.field) << f.name;
    EXPECT_EQ(other.m_settings.HashValue, hash);

    // Types and sizes as stored, and the stored order.
    StoreValue v;
    // The value with the empty name is a REG_SZ holding the "used" text with its terminating NUL.
    ASSERT_TRUE(Stored("", v));
    EXPECT_EQ(v.type, REG_SZ);
    EXPECT_EQ(v.data, GetText("used") + '\0');
    ASSERT_TRUE(Stored("Zero", v));
    EXPECT_EQ(v.type, REG_DWORD);
    EXPECT_EQ(v.data, "\x02\x02\x02\x02");
    ASSERT_TRUE(Stored("HashValue", v));
    EXPECT_EQ(v.type, REG_BINARY);
    EXPECT_EQ(v.data, hash);
    const std::string file = test::ReadFile(CUserStoreKey::StoreFilePath());
    std::vector<std::string> order = {"@ ="};
    for (const FlagInfo& f : kFlags) {
        order.push_back(std::string("\"") + f.name + "\" =");
        if (std::string(f.name) == "HashCheck") order.push_back("\"HashValue\" =");
    }
    // Each entry must appear after the one before: the default value "@ =" first, then the options
    // in kFlags order with "HashValue" right after "HashCheck".
    size_t last = 0;
    for (const std::string& o : order) {
        size_t at = file.find(o);
        ASSERT_NE(at, std::string::npos) << o;
        EXPECT_GT(at, last) << o;
        last = at;
    }
}

// A store written by version 1.0, every value off its default and no two
// alike: it loads into the same record and saves back byte for byte.
TEST_F(SettingsTest, StoreOfAnEarlierVersionLoadsAndSavesUnchanged) {
    // The old store holds the built-in "used" text, so the same text must be current for the save
    // to come out byte for byte.
    TextTable().SetBuiltInTexts();  // the version wrote its Japanese "used" text
    const std::string old = test::ReadFile(std::string(KELTO_TEST_DATA_DIR) + "/store/store-1.0");
    ASSERT_FALSE(old.empty());
    std::filesystem::create_directories(std::filesystem::path(CUserStoreKey::StoreFilePath()).parent_path());
    test::WriteFile(CUserStoreKey::StoreFilePath(), old);

    app.SetDefaultSettings();
    app.ExchangeSettings(false);
    const Settings& s = app.m_settings;
    // Options added since keep their defaults.
    const std::vector<uint32_t> expected = {0, 1, 0, 0, 0, 1, 0, 0, 2, 1, 0, 1, 3, 0, 1, 0x01020304, 0};
    std::vector<uint32_t> loaded;
    for (const FlagInfo& f : kFlags) loaded.push_back(s.*f.field);
    EXPECT_EQ(loaded, expected);
    std::string hash;
    // Bytes 0xEC + 7i wrap past 0xFF: i = 0 gives 0xEC, i = 2 gives 0xFA, i = 3 gives 0x101,
    // stored as 0x01.
    for (int i = 0; i < 20; ++i) hash += static_cast<char>(0xEC + i * 7);
    EXPECT_EQ(s.HashValue, hash);

    // Saved back: every value as it was and where it was; an option added
    // since follows at its default.
    app.ExchangeSettings(true);
    // The saved file must equal the old one with only the LogEachFile line appended.
    EXPECT_EQ(test::ReadFile(CUserStoreKey::StoreFilePath()), old + "\"LogEachFile\" = dword 0\n");
}

// Confirm (default 1) and Rand (default 0) get the same bytes, so a row where one keeps its
// default and the other does not shows whether the value was taken: four bytes read little-endian
// whatever the type, fewer fill the low end, five or more leave the default, and no bytes leave it
// too.
TEST_F(SettingsTest, StoredFlagValues) {
    struct {
        int type;
        std::string data;
        uint32_t confirm;  // default 1
        uint32_t rand;     // default 0
    } cases[] = {
        {REG_DWORD, std::string("\0\0\0\0", 4), 0, 0},
        {REG_DWORD, std::string("\7\0\0\0", 4), 7, 7},          // on, as any non-zero value
        {REG_BINARY, std::string("\0\0\0\1", 4), 0x01000000, 0x01000000},  // the type is not tested
        {REG_DWORD, std::string("\0\0\0\0\0", 5), 1, 0},        // does not fit: default stays
        {REG_DWORD, std::string("\0", 1), 0, 0},                // fewer bytes go into the low end
        {REG_DWORD, std::string("\2", 1), 2, 2},
        {REG_DWORD, "", 1, 0},
    };
    for (const auto& c : cases) {
        Store("Confirm", c.type, c.data);
        Store("Rand", c.type, c.data);
        app.SetDefaultSettings();
        app.ExchangeSettings(false);
        EXPECT_EQ(app.m_settings.Confirm, c.confirm) << c.data.size();
        EXPECT_EQ(app.m_settings.Rand, c.rand) << c.data.size();
        // Zero is never stored here, so it must stay at its default every round.
        EXPECT_EQ(app.m_settings.Zero, 1u);  // missing: default
    }
}

// A load gives the stored bytes or an empty string; FixHashValue then turns anything under 20
// bytes into 20 zero bytes and keeps 20 or more as they are, so 5 bytes become zeros and 25 stay
// 25.
TEST_F(SettingsTest, HashValueFixUp) {
    struct {
        bool stored;
        std::string data;
        std::string after;
    } cases[] = {
        {false, "", std::string(20, '\0')},
        {true, "", std::string(20, '\0')},
        {true, "12345", std::string(20, '\0')},
        {true, std::string(20, 'h'), std::string(20, 'h')},
        {true, std::string(25, 'l'), std::string(25, 'l')},  // longer keeps its length
    };
    for (const auto& c : cases) {
        // The key is deleted each round so the not-stored row really finds no HashValue.
        CUserStoreKey::DeleteKey(kKey);
        if (c.stored) Store("HashValue", REG_BINARY, c.data);
        app.SetDefaultSettings();
        app.ExchangeSettings(false);
        EXPECT_EQ(app.m_settings.HashValue, c.stored ? c.data : "");
        app.FixHashValue();
        EXPECT_EQ(app.m_settings.HashValue, c.after);
        app.LoadAtStartUp();  // loads and fixes up the same way
        EXPECT_EQ(app.m_settings.HashValue, c.after);
    }
}

// A first load creates the store file with the program key's section; once opening is made to
// fail, a load changes no option and a save leaves the file as it was.
TEST_F(SettingsTest, FirstStartCreatesKeyAndUnopenableKeyChangesNothing) {
    app.SetDefaultSettings();
    app.ExchangeSettings(false);
    ASSERT_TRUE(test::Exists(CUserStoreKey::StoreFilePath()));
    EXPECT_NE(test::ReadFile(CUserStoreKey::StoreFilePath()).find("[Software\\Tessaron\\Kelto]"), std::string::npos);

    Store("Zero", REG_DWORD, std::string(4, '\0'));
    const std::string before = test::ReadFile(CUserStoreKey::StoreFilePath());
    fault::Inject(fault::Op::StoreOpen, CUserStoreKey::StoreFilePath());
    app.m_settings.Rand = 5;
    app.ExchangeSettings(false);
    EXPECT_EQ(app.m_settings.Zero, 1u);
    EXPECT_EQ(app.m_settings.Rand, 5u);
    app.ExchangeSettings(true);
    EXPECT_EQ(test::ReadFile(CUserStoreKey::StoreFilePath()), before);
}

// Write hook: bumps the int the user pointer gives.
void CountCall(const std::string&, void* user) { ++*static_cast<int*>(user); }

// After a start, an exit rewrites the store once for the options and once
// for the texts, whatever changed; an exit with nothing changed not at all.
TEST_F(SettingsTest, ExitWritesTheStoreOncePerKey) {
    // Texts live under the "\Zen" subkey of the program key.
    const std::string zen = std::string(kKey) + "\\Zen";
    CTextTable texts;
    app.LoadAtStartUp();
    texts.Load(zen, "");
    int writes = 0;
    fault::OnOperation(fault::Op::StoreWrite, CUserStoreKey::StoreFilePath(), CountCall, &writes);

    for (const FlagInfo& f : kFlags) app.m_settings.*f.field = 7;
    app.m_settings.HashValue = std::string(20, 'h');
    // All options and HashValue go out in a single store write, and the texts in a second one.
    app.ExchangeSettings(true);
    EXPECT_EQ(writes, 1);
    texts.SaveToRegistry(zen);
    EXPECT_EQ(writes, 2);

    // Same inode before and after shows the file was not replaced by another one when nothing
    // changed.
    struct stat before, after;
    ASSERT_EQ(stat(CUserStoreKey::StoreFilePath().c_str(), &before), 0);
    app.ExchangeSettings(true);
    texts.SaveToRegistry(zen);
    ASSERT_EQ(stat(CUserStoreKey::StoreFilePath().c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);  // never replaced

    // A fresh object sees every option saved as 7.
    CMainApp other;
    other.LoadAtStartUp();
    for (const FlagInfo& f : kFlags) EXPECT_EQ(other.m_settings.*f.field, 7u) << f.name;
    EXPECT_EQ(other.m_settings.HashValue, std::string(20, 'h'));
}

// A save that fails leaves every stored option as it was, never some new.
TEST_F(SettingsTest, FailedSaveKeepsEveryOldValue) {
    // The first save gives the baseline file; with writes made to fail, a save of all-9 options
    // must leave that file as it was.
    app.LoadAtStartUp();
    app.ExchangeSettings(true);
    const std::string before = test::ReadFile(CUserStoreKey::StoreFilePath());
    fault::Inject(fault::Op::StoreWrite, CUserStoreKey::StoreFilePath());
    for (const FlagInfo& f : kFlags) app.m_settings.*f.field = 9;
    app.ExchangeSettings(true);
    EXPECT_EQ(test::ReadFile(CUserStoreKey::StoreFilePath()), before);
}

// Counts log wakes and run-finished notices; the counters are atomic because the worker thread may
// call them.
struct Front : ILogWake, IRunFinished {
    std::atomic<int> wakes{0}, finished{0};
    int finishedAtFirstSave = -1;
    void PostLogQueued() override { ++wakes; }
    void PostCryptFinished(int) override { ++finished; }
};

// Records how many runs had finished when the store was first written; -1 until then.
void RecordFirstSave(const std::string&, void* user) {
    Front* f = static_cast<Front*>(user);
    if (f->finishedAtFirstSave < 0) f->finishedAtFirstSave = f->finished;
}

// Closing while a run goes on, or right after one was started: the worker
// goes through its list and is joined before anything is saved, and the front end's objects are no
// longer called once ShutDown returns.
TEST_F(SettingsTest, ShutDownWaitsForTheRunThenSaves) {
    test::LogCapture log;
    std::filesystem::create_directories(dir / "work");
    // Three files of 3 << 20 = 3145728 bytes each keep the run busy while ShutDown is called.
    for (int i = 0; i < 3; ++i) test::WriteFile(dir / ("work/f" + std::to_string(i)), std::string(3 << 20, 'x'));
    app.StartUp();
    EXPECT_FALSE(app.VersionText.empty());
    EXPECT_EQ(app.m_settings.HashValue, std::string(20, '\0'));
    Front front;
    app.m_log.SetWake(&front);
    app.m_worker.SetFinishedNotice(&front);
    fault::OnOperation(fault::Op::StoreWrite, CUserStoreKey::StoreFilePath(), RecordFirstSave, &front);

    CryptItem target;
    target.path = dir / "work";
    app.m_worker.AddTarget(target);
    app.m_worker.SetPassword("pw");
    app.m_settings.Rand = 1;
    TextTable().SetBuiltInTexts();
    app.m_worker.StartRun(ACTION_ENCRYPT, app.m_settings);
    // ShutDown comes straight after StartRun, while the run is still going.
    app.ShutDown();
    theApp().RunMode = 0;

    EXPECT_EQ(front.finished, 1);
    // The single finish was already counted at the first store write, so the worker ended before
    // anything was saved.
    EXPECT_EQ(front.finishedAtFirstSave, 1);
    EXPECT_EQ(app.m_worker.RunState().WorkItemCount(), 0u);
    // A log entry added after ShutDown must not reach the front end's wake object.
    const int wakes = front.wakes;
    app.m_log.Add("", "after the end", LOG_KIND_INFO);
    EXPECT_EQ(front.wakes, wakes);

    // A later start loads the Rand value ShutDown saved, and the texts were saved under "\Zen" as
    // "Zen0".
    CMainApp next;
    next.LoadAtStartUp();
    EXPECT_EQ(next.m_settings.Rand, 1u);
    StoreValue v;
    CUserStoreKey zen;
    ASSERT_TRUE(zen.Create(app.RegistryKeyPath + "\\Zen"));
    EXPECT_TRUE(zen.QueryValue("Zen0", v));
}

TEST(ProgramPaths, BuildPathsAndVersion) {
    CMainApp app;
    app.BuildPaths();
    EXPECT_EQ(app.ModuleName, "kelto_tests");
    EXPECT_EQ(app.ModuleDir + "/" + app.ModuleName, app.ModulePath);
    EXPECT_TRUE(std::filesystem::equivalent(app.ModulePath, "/proc/self/exe"));
    EXPECT_EQ(app.WindowsDir, "/usr");
    EXPECT_EQ(app.SystemDir, "/usr/lib");
    EXPECT_EQ(app.SystemRoot, "/");
    EXPECT_EQ(app.RegistryKeyPath, "Software\\Tessaron\\Kelto");

    struct {
        unsigned v[4];
        const char* text;
    } cases[] = {{{1, 8, 5, 2}, "1.852"}, {{1, 8, 5, 0}, "1.85"}, {{2, 0, 0, 0}, "2.00"}, {{10, 1, 12, 3}, "10.1123"}};
    for (const auto& c : cases) EXPECT_EQ(FormatVersionText(c.v[0], c.v[1], c.v[2], c.v[3]), c.text);
    app.LoadVersionText();
    EXPECT_EQ(app.VersionText, FormatVersionText(KELTO_VERSION_MAJOR, KELTO_VERSION_MINOR, KELTO_VERSION_PATCH,
                                                 KELTO_VERSION_TWEAK + 0));
}

}  // namespace
}  // namespace kelto
