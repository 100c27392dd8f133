/*
 * Tests how targets become work items and how whole runs behave, through the JobTest fixture's run
 * state `worker` and its driver `cryptWorker`. Targets are queued with AddTarget. CollectWorkItems
 * walks them into a work list that TakeWorkItem drains, while PerformRun collects, encrypts or
 * decrypts, and writes info and problem lines to the log. fault hooks make chosen operations fail
 * or run a callback at chosen paths, and each case clears them again. The thread tests drive the
 * same run through StartThread, StartRun, RequestStop and RequestQuit, and learn of its end
 * through a notice object.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <map>
#include <set>
#include <mutex>

#include "engine/collect.h"
#include "engine/file_helpers.h"
#include "jobs/job_fixture.h"

namespace kelto {
namespace {

using test::Exists;
using test::ReadFile;
using test::WriteFile;

// Collect queues each target, requires CollectWorkItems to return 1, and drains the work list.
// Each path is made relative to the test folder; the +1 drops the separator, so "<dir>/t/f0"
// becomes "t/f0".
class WorkerTest : public test::JobTest {
protected:
    // Collects the targets given and returns the work list as (name, action).
    std::vector<std::pair<std::string, int>> Collect(const std::vector<std::string>& targets) {
        for (const std::string& t : targets) {
            CryptItem item;
            item.path = t;
            cryptWorker.AddTarget(item);
        }
        EXPECT_EQ(CollectWorkItems(worker), 1);
        std::vector<std::pair<std::string, int>> out;
        CryptItem item;
        while (worker.TakeWorkItem(item)) out.emplace_back(item.path.substr(dir.path().size() + 1), item.action);
        return out;
    }
    // Only info lines, in log order, so that refusal messages can be compared in the order they
    // were written.
    std::vector<std::string> Infos() {
        std::vector<std::string> out;
        for (const auto& l : log.Lines())
            if (l.kind == LOG_KIND_INFO) out.push_back(l.text);
        return out;
    }
};

TEST_F(WorkerTest, WalkIsBreadthFirst) {
    std::filesystem::create_directories(dir / "t/sub/deeper");
    WriteFile(dir / "t/sub/deeper/f3", "3");
    WriteFile(dir / "t/sub/f2", "22");
    WriteFile(dir / "t/f1", "1");
    WriteFile(dir / "t/f0", "0");
    worker.SetRunMode(ACTION_ENCRYPT);
    const auto items = Collect({dir / "t"});
    ASSERT_EQ(items.size(), 4u);
    std::vector<std::string> names;
    for (const auto& i : items) names.push_back(i.first);
    // The files of a level all come before those of the next.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.begin() + 2), (std::set<std::string>{"t/f0", "t/f1"}));
    EXPECT_EQ(names[2], "t/sub/f2");
    EXPECT_EQ(names[3], "t/sub/deeper/f3");
    // The sum of the file sizes: 1 + 2 + 1 + 1 = 5 bytes.
    EXPECT_EQ(worker.BytesTotal(), 5u);
}

TEST_F(WorkerTest, RunModeDecidesWhichFilesAndWhichWay) {
    std::filesystem::create_directories(dir / "m");
    for (const char* n : {"a.txt", "b.txt.cpy", "A.CPY"}) WriteFile(dir / ("m/" + std::string(n)), "x");
    WriteFile(dir / "prog", "me");
    theApp().ModulePath = dir / "prog";
    struct Case {
        int mode;
        std::map<std::string, int> expected;
    };
    const Case cases[] = {
        {ACTION_ENCRYPT, {{"m/a.txt", 1}}},
        {ACTION_DECRYPT, {{"m/b.txt.cpy", 2}, {"m/A.CPY", 2}}},
        // Both rules ignore case: a ".CPY" is decrypted in automatic mode too.
        {ACTION_NONE, {{"m/a.txt", 1}, {"m/b.txt.cpy", 2}, {"m/A.CPY", 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        worker.SetRunMode(c.mode);
        std::map<std::string, int> got;
        // The program's own file is named as a target in every case, but no case expects it in the
        // work list.
        for (const auto& i : Collect({dir / "m", dir / "prog"})) got.insert(i);
        EXPECT_EQ(got, c.expected);
    }
    // The extension alone leaves no name before it, so the name is not treated as an encrypted
    // file.
    EXPECT_EQ(DecideActionByName(".cpy"), ACTION_ENCRYPT);  // too short to be a name
}

TEST_F(WorkerTest, ProtectedFoldersAreRefused) {
    for (const char* f : {"sys", "win", "root"}) std::filesystem::create_directories(dir / f);
    WriteFile(dir / "sys/inside", "x");
    WriteFile(dir / "win/inside", "x");
    theApp().SystemDir = dir / "sys";
    theApp().WindowsDir = dir / "win";
    theApp().SystemRoot = dir / "root";
    worker.SetRunMode(ACTION_ENCRYPT);
    // Everything below is refused too, a file dropped by itself included.
    const auto items = Collect({dir / "sys", dir / "win", dir / "root", dir / "sys/inside"});
    EXPECT_TRUE(items.empty());
    // One refusal per target, in target order. The file dropped by itself is refused through its
    // folder and repeats the system message.
    EXPECT_EQ(Infos(), (std::vector<std::string>{"システムディレクトリ自体を暗号化することは出来ません。",
                                                 "ウインドウズディレクトリ自体を暗号化することは出来ません。",
                                                 "システムルートディレクトリ自体を暗号化することは出来ません。",
                                                 "システムディレクトリ自体を暗号化することは出来ません。"}));
    struct Case {
        const char* path;
        int refused;
    };
    // A refused folder can have open folders below it: /var is refused, but /var/tmp is not.
    for (const Case& c : {Case{"/proc", 1}, Case{"/etc/ssl", 1}, Case{"/var", 1}, Case{"/usr", 0}, Case{"/var/tmp", 0},
                          Case{"/home", 0}, Case{"/run/media", 0}}) {
        EXPECT_EQ(IsProtectedFolder(c.path), c.refused) << c.path;
    }
}

// A file named by itself goes by its folder's protection as it is when the
// walk runs, even when the walk before had found that folder open.
TEST_F(WorkerTest, AFolderOpenInOneWalkIsJudgedAfreshInTheNext) {
    std::filesystem::create_directories(dir / "sys");
    WriteFile(dir / "sys/inside", "x");
    worker.SetRunMode(ACTION_ENCRYPT);
    // The file is taken while its folder is not protected. After SystemDir changes, it is refused,
    // so nothing is kept from one walk to the next.
    EXPECT_EQ(Collect({dir / "sys/inside"}).size(), 1u);
    theApp().SystemDir = dir / "sys";
    EXPECT_TRUE(Collect({dir / "sys/inside"}).empty());
}

TEST_F(WorkerTest, ProtectedFoldersAreComparedResolvedWithAllBelowThem) {
    // A system of the test's own, laid out below one folder.
    const std::string sys = dir / "sys";
    for (const char* f : {"usr/bin", "usr/lib/x", "etc", "var/tmp", "var/log", "run/media/usb", "home/u", "opt"})
        std::filesystem::create_directories(sys + "/" + f);
    for (const char* f : {"usr/bin/kelto", "usr/bin/tool", "usr/lib/x/lib.so", "etc/conf", "var/tmp/t", "var/log/l",
                          "run/media/usb/f", "home/u/doc", "opt/o"})
        WriteFile(sys + "/" + f, "x");
    std::filesystem::create_directory_symlink(sys, sys + "/home/u/rootlink");
    // The fault prefix and module path make BuildPaths derive its folders from the test's own
    // tree. ModuleDir and ModuleName are saved because BuildPaths rewrites them, and they are
    // restored at the end.
    fault::SetSystemPrefix(sys);
    fault::SetModulePath(sys + "/usr/bin/kelto");
    CMainApp& app = theApp();
    const std::string savedDir = app.ModuleDir, savedName = app.ModuleName;
    app.BuildPaths();
    EXPECT_EQ(app.WindowsDir, sys + "/usr");
    EXPECT_EQ(app.SystemDir, sys + "/usr/lib");
    EXPECT_EQ(app.SystemRoot, sys);
    worker.SetRunMode(ACTION_ENCRYPT);

    const std::string windows = "ウインドウズディレクトリ自体を暗号化することは出来ません。";
    const std::string system = "システムディレクトリ自体を暗号化することは出来ません。";
    const std::string root = "システムルートディレクトリ自体を暗号化することは出来ません。";
    // Nothing dropped: the window queues the program's own folder.
    EXPECT_TRUE(Collect({app.ModuleDir}).empty());
    EXPECT_EQ(Infos(), std::vector<std::string>{windows});

    struct Case {
        const char* path;
        std::string refusal;  // empty: walked
    };
    // rootlink points at sys itself, so these paths are judged by where they resolve.
    // home/u/rootlink/etc resolves to sys/etc, and the link alone resolves to the root.
    const Case cases[] = {
        {"etc", system},
        {"home/u/rootlink/etc", system},  // a link in the middle of the path
        {"home/u/rootlink/usr/lib/x", system},
        {"home/u/rootlink/usr/bin", windows},
        {"home/u/rootlink", root},
        {"var/log", system},
        {"var/tmp", ""},
        {"run/media/usb", ""},
        {"home/u", ""},
        {"opt", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Counted beforehand so that only the lines this call adds are compared.
        const size_t before = Infos().size();
        EXPECT_EQ(IsProtectedFolder(sys + "/" + c.path), c.refusal.empty() ? 0 : 1);
        const auto infos = Infos();
        EXPECT_EQ(std::vector<std::string>(infos.begin() + before, infos.end()),
                  c.refusal.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.refusal});
    }

    // Files named one by one go by the folder they lie in.
    const auto items = Collect({sys + "/etc/conf", sys + "/home/u/rootlink/etc/conf", sys + "/home/u/rootlink/opt/o",
                                sys + "/var/tmp", sys + "/run/media"});
    std::set<std::string> names;
    for (const auto& i : items) names.insert(i.first);
    EXPECT_EQ(names, (std::set<std::string>{"sys/home/u/rootlink/opt/o", "sys/var/tmp/t", "sys/run/media/usb/f"}));
    app.ModuleDir = savedDir;
    app.ModuleName = savedName;
}

TEST_F(WorkerTest, LeftoversOfTheProgramAreReportedNotTaken) {
    std::filesystem::create_directories(dir / "l/sub");
    const std::string prefix = kWorkNamePrefix;
    // Names of the program's own (a wipe's, a temporary plaintext's) and
    // names that only look alike and belong to the user.
    const std::vector<std::string> leftovers = {"l/" + prefix + "Ab3dEf6hIj9kL", "l/sub/" + prefix + "Zz0Zz0Zz0Zz0Z.tmp"};
    // Lookalikes: the prefix followed by other text, or the same 13 characters followed by ".TXT".
    const std::vector<std::string> users = {"l/a.txt", "l/" + prefix + "notes.txt", "l/" + prefix + "Ab3dEf6hIj9kL.TXT"};
    for (const auto& n : leftovers) WriteFile(dir / n, "half wiped");
    for (const auto& n : users) WriteFile(dir / n, "mine");
    for (int mode : {ACTION_NONE, ACTION_ENCRYPT}) {
        SCOPED_TRACE(mode);
        log.Problems();
        const size_t before = log.Problems().size();
        worker.SetRunMode(mode);
        std::set<std::string> got;
        for (const auto& i : Collect({dir / "l"})) got.insert(i.first);
        EXPECT_EQ(got, std::set<std::string>(users.begin(), users.end()));
        std::set<std::string> reported;
        const auto problems = log.Problems();
        // Each new problem carries the leftover message, with the leftover's path as its caption.
        for (size_t i = before; i < problems.size(); ++i) {
            EXPECT_EQ(problems[i].text, GetText("message_leftover_found"));
            reported.insert(problems[i].caption.substr(dir.path().size() + 1));
        }
        EXPECT_EQ(problems.size() - before, leftovers.size());
        EXPECT_EQ(reported, std::set<std::string>(leftovers.begin(), leftovers.end()));
        // Reported leftovers are neither taken nor removed.
        for (const auto& n : leftovers) EXPECT_TRUE(Exists(dir / n)) << n;
    }
}

TEST_F(WorkerTest, LinksAndSpecialFilesAreNeverWorkItems) {
    std::filesystem::create_directories(dir / "s/real");
    WriteFile(dir / "s/real/file", "x");
    WriteFile(dir / "outside", "x");
    std::filesystem::create_symlink(dir / "outside", dir / "s/link");
    std::filesystem::create_directory_symlink(dir / "s/real", dir / "s/dirlink");
    ASSERT_EQ(::mkfifo((dir / "s/fifo").c_str(), 0600), 0);
    worker.SetRunMode(ACTION_ENCRYPT);
    // Only s/real/file is taken. The file link, the fifo and the folder link are all passed over,
    // even when named directly, and the folder link does not bring its file in a second time.
    const auto items = Collect({dir / "s", dir / "s/link", dir / "s/fifo"});
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].first, "s/real/file");
}

TEST_F(WorkerTest, ExtraWorkEstimate) {
    struct Case {
        int mode, driveType;
        bool zero, rand;
        uint64_t timesSize;
    };
    // The last field multiplies the item size. For the 10-byte file, the first case expects 60
    // extra bytes and the last expects none.
    const Case cases[] = {
        {ACTION_ENCRYPT, DRIVE_REMOVABLE, true, true, 6}, {ACTION_ENCRYPT, DRIVE_FIXED, true, true, 2},
        {ACTION_ENCRYPT, DRIVE_RAMDISK, true, false, 4},  {ACTION_ENCRYPT, DRIVE_FIXED, false, false, 0},
        {ACTION_DECRYPT, DRIVE_REMOVABLE, true, true, 4}, {ACTION_DECRYPT, DRIVE_FIXED, true, true, 0},
    };
    WriteFile(drive + "/f.cpy", "0123456789");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + " " + std::to_string(c.driveType));
        UseDriveType(c.driveType);
        worker.SetRunMode(c.mode);
        worker.RunSettings().Zero = c.zero;
        worker.RunSettings().Rand = c.rand;
        // Totals are cleared so that ExtraTotal holds only this case's item.
        worker.ClearTotals();
        CryptItem target;
        target.path = c.mode == ACTION_ENCRYPT ? drive : drive + "/f.cpy";
        // Encryption does not take a ".cpy" name, so the file is renamed for the encrypt cases and
        // renamed back afterwards.
        if (c.mode == ACTION_ENCRYPT) std::filesystem::rename(drive + "/f.cpy", drive + "/f.txt");
        cryptWorker.AddTarget(target);
        CollectWorkItems(worker);
        CryptItem item;
        ASSERT_TRUE(worker.TakeWorkItem(item));
        EXPECT_EQ(item.driveType, c.driveType);
        EXPECT_EQ(item.size, 10u);
        EXPECT_EQ(item.extraWork, c.timesSize * 10);
        EXPECT_EQ(worker.ExtraTotal(), c.timesSize * 10);
        if (c.mode == ACTION_ENCRYPT) std::filesystem::rename(drive + "/f.txt", drive + "/f.cpy");
    }
}

TEST_F(WorkerTest, WholeRuns) {
    const std::string start = "暗号化-復号化を開始します", analysis = "問題があるファイルがあれば表示します。",
                      finish = "ファイルの暗号化-復号化は終了しました。";
    // Nothing to do: no success, and a problem line says why.
    EXPECT_EQ(cryptWorker.PerformRun(), 0);
    // A run with nothing queued still writes its start, analysis and finish lines. It returns 0,
    // with one problem joining two texts.
    EXPECT_EQ(Infos(), (std::vector<std::string>{start, analysis, finish}));
    ASSERT_EQ(log.Problems().size(), 1u);
    EXPECT_EQ(log.Problems()[0].text, GetText("message_nothing_done") + " " + GetText("message_nothing_queued"));

    WriteFile(drive + "/a", "aaaa");
    WriteFile(drive + "/b", "bbbbbbbbb");
    CryptItem target;
    target.path = drive;
    worker.SetRunMode(ACTION_ENCRYPT);
    worker.RunSettings().RandomeName = 0;
    cryptWorker.AddTarget(target);
    EXPECT_EQ(cryptWorker.PerformRun(), 1);
    EXPECT_EQ(log.Problems().size(), 1u) << "only the empty run's";
    EXPECT_EQ(Names(drive), (std::vector<std::string>{"a.cpy", "b.cpy"}));
    EXPECT_EQ(cryptWorker.GetTargetCount(), 0);
    uint64_t done, total;
    cryptWorker.GetBytesProgress(done, total);
    // 4 + 9 bytes.
    EXPECT_EQ(done, 13u);  // the items' sizes, not the encrypted bytes
    EXPECT_EQ(total, 13u);

    // A refusal of the encryptor breaks the run off; the rest stays queued.
    theApp().m_log.Clear();
    WriteFile(drive + "/c", "c");
    WriteFile(drive + "/d", "d");
    // A password containing a newline makes the encryptor refuse.
    cryptWorker.SetPassword("bad\nword");
    cryptWorker.AddTarget(target);
    EXPECT_EQ(cryptWorker.PerformRun(), 0);
    bool internal = false;
    for (const auto& p : log.Problems()) internal = internal || (p.caption.empty() && p.text == "内部エラー");
    EXPECT_TRUE(internal);
    // In encrypt mode only c and d are taken. The refusal stops the run after the first of them,
    // so one item stays queued, and both files are still there.
    EXPECT_EQ(worker.WorkItemCount(), 1u);
    EXPECT_TRUE(Exists(drive + "/c") && Exists(drive + "/d"));
    // The finish line is still written after the run breaks off.
    EXPECT_EQ(Infos().back(), finish);
}

// A run that overwrites files says once per file system where the passes
// may not reach the old data; the temporary folder counts when plaintext
// copies are made there.
TEST_F(WorkerTest, WipeNoticeOncePerFileSystemPerRun) {
    const std::string notice = GetText("message_wipe_not_reaching");
    const std::string ssd = drive + "/ssd", cow = drive + "/cow", hdd = drive + "/hdd";
    struct Case {
        const char* what;
        int action;
        uint32_t zero, rand;
        int driveType;
        std::vector<std::string> told;  // captions of the notices
    };
    const Case cases[] = {
        {"encrypt, zero", ACTION_ENCRYPT, 1, 0, DRIVE_FIXED, {ssd, cow}},
        {"encrypt, rand", ACTION_ENCRYPT, 0, 1, DRIVE_FIXED, {ssd, cow}},
        {"encrypt, no passes", ACTION_ENCRYPT, 0, 0, DRIVE_FIXED, {}},
        {"encrypt through the temporary folder", ACTION_ENCRYPT, 1, 0, DRIVE_REMOVABLE, {ssd, cow, temp}},
        {"decrypt", ACTION_DECRYPT, 1, 0, DRIVE_FIXED, {}},
        {"decrypt through the temporary folder", ACTION_DECRYPT, 1, 0, DRIVE_REMOVABLE, {temp}},
    };
    worker.RunSettings().RandomeName = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fault::ClearAll();
        fault::SetTempFolder(temp);
        // Each folder gets its own file system type. hdd inherits the test folder's setting and is
        // never expected in a notice.
        fault::SetStorage(dir.path(), "ext4", 1);
        fault::SetStorage(ssd, "ext4", 0);
        fault::SetStorage(cow, "btrfs", 1);
        fault::SetStorage(temp, "tmpfs", -1);
        UseDriveType(c.driveType);
        // Two runs on the same world: each says it anew.
        for (int run = 0; run < 2; ++run) {
            SCOPED_TRACE("run " + std::to_string(run));
            std::filesystem::remove_all(drive);
            for (const std::string& folder : {ssd, cow, hdd}) {
                std::filesystem::create_directories(folder);
                for (const char* name : {"a", "b"}) WriteFile(folder + "/" + name, name);
            }
            // For decryption, the tree is first encrypted with the same password, so that there
            // are ".cpy" files to decrypt.
            if (c.action == ACTION_DECRYPT) {
                worker.SetRunMode(ACTION_ENCRYPT);
                cryptWorker.SetPassword("secret");
                cryptWorker.AddTarget(Item(drive, ACTION_NONE));
                ASSERT_EQ(cryptWorker.PerformRun(), 1);
            }
            worker.RunSettings().Zero = c.zero;
            worker.RunSettings().Rand = c.rand;
            worker.SetRunMode(c.action);
            // Only lines after this point belong to the run under test.
            const size_t before = log.Lines().size();
            cryptWorker.SetPassword("secret");
            cryptWorker.AddTarget(Item(drive, ACTION_NONE));
            ASSERT_EQ(cryptWorker.PerformRun(), 1);
            std::vector<std::string> told;
            const auto& lines = log.Lines();
            for (size_t i = before; i < lines.size(); ++i)
                if (lines[i].kind == LOG_KIND_INFO && lines[i].text == notice) told.push_back(lines[i].caption);
            std::vector<std::string> expected = c.told;
            // The order of the notices is not fixed, so both lists are sorted.
            std::sort(told.begin(), told.end());
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(told, expected);
        }
    }
}

// A run leaves no password behind: the cipher holds the empty password's
// schedule again, and a later run needs the password given anew.
TEST_F(WorkerTest, RunForgetsThePassword) {
    WriteFile(drive + "/a", "aaaa");
    worker.SetRunMode(ACTION_ENCRYPT);
    worker.RunSettings().RandomeName = 0;
    CryptItem target;
    target.path = drive;
    cryptWorker.SetPassword("secret");
    cryptWorker.AddTarget(target);
    ASSERT_EQ(cryptWorker.PerformRun(), 1);

    const CCastCipher empty;
    const CCastCipher& used = worker.Stream().m_cipher;
    // After the run, the cipher's key bytes equal those of a newly built cipher.
    EXPECT_EQ(std::memcmp(used.KeyBytes(), empty.KeyBytes(), 16), 0);
    // The password's characters are zeros, where they were held.
    const char* held = cryptWorker.HeldPassword().Storage();
    EXPECT_EQ(cryptWorker.HeldPassword().size(), 0u);
    for (size_t i = 0; i < 16; ++i) EXPECT_EQ(held[i], '\0') << i;
    // Both, and the key schedule, in pages that no core dump holds.
    EXPECT_TRUE(test::HasVmFlag(held, "dd")) << test::VmFlagsOf(held);
    EXPECT_TRUE(test::HasVmFlag(&used, "dd")) << test::VmFlagsOf(&used);
    // Encrypting the same block with both ciphers must give the same result, so the key schedule
    // is reset too, not only the key bytes.
    uint8_t block[8] = {1, 2, 3, 4, 5, 6, 7, 8}, expected[8];
    empty.EncryptBlock(expected, block);
    used.EncryptBlock(block, block);
    EXPECT_EQ(std::memcmp(block, expected, 8), 0);

    worker.SetRunMode(ACTION_DECRYPT);
    cryptWorker.AddTarget(target);
    // Without a new password, decryption fails and leaves a.cpy.
    EXPECT_EQ(cryptWorker.PerformRun(), 0);
    EXPECT_EQ(Names(drive), (std::vector<std::string>{"a.cpy"}));
    cryptWorker.SetPassword("secret");
    cryptWorker.AddTarget(target);
    EXPECT_EQ(cryptWorker.PerformRun(), 1);
    EXPECT_EQ(ReadFile(drive + "/a"), "aaaa");
}

// Fault hook that signals a stop on the run state passed as user whenever the hooked operation
// runs.
void SignalStop(const std::string&, void* user) { static_cast<CRunState*>(user)->SignalStop(); }

TEST_F(WorkerTest, StopBetweenItemsEndsTheRun) {
    WriteFile(drive + "/a", "aaaa");
    WriteFile(drive + "/b", "bbbb");
    worker.SetRunMode(ACTION_ENCRYPT);
    // The first read of either file signals the stop.
    fault::OnOperation(fault::Op::Read, drive + "/*", SignalStop, &worker);
    CryptItem target;
    target.path = drive;
    cryptWorker.AddTarget(target);
    EXPECT_EQ(cryptWorker.PerformRun(), 0);
    EXPECT_EQ(worker.WorkItemCount(), 1u);  // the item in progress finished, the next never began
    // One file encrypted and one untouched: two names either way. A stop is not logged as a
    // problem.
    EXPECT_EQ(Names(drive).size(), 2u);
    EXPECT_TRUE(log.Problems().empty());
}

// Records each (source, result) pair the run reports, in order.
class FileDone : public IFileDone {
public:
    void PostFileDone(const std::string& source, const std::string& result) override {
        done.emplace_back(source, result);
    }
    std::vector<std::pair<std::string, std::string>> done;
};

TEST_F(WorkerTest, FileDoneNoticeNamesEachFileThatSucceeded) {
    FileDone notice;
    cryptWorker.SetFileDoneNotice(&notice);
    worker.RunSettings().RandomeName = 0;
    worker.RunSettings().AliasWrite = 1;
    WriteFile(drive + "/a.txt", "aaaa");
    WriteFile(drive + "/b.txt", "bbbb");
    // b.txt cannot be opened, so only a.txt is reported, and the run returns 0 for the failure.
    fault::Inject(fault::Op::Open, drive + "/b.txt");
    CryptItem target;
    target.path = drive;
    cryptWorker.AddTarget(target);
    worker.SetRunMode(ACTION_ENCRYPT);
    cryptWorker.SetPassword("secret");
    EXPECT_EQ(cryptWorker.PerformRun(), 0);
    using Done = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(notice.done, (Done{{drive + "/a.txt", drive + "/a.txt.cpy"}}));

    // A decrypted file that had to take an alias is reported under it.
    fault::ClearAll();
    // A new a.txt holds the name, so the decrypted file is written under another name, and that
    // name is the reported result.
    WriteFile(drive + "/a.txt", "newcomer");
    notice.done.clear();
    target.path = drive + "/a.txt.cpy";
    cryptWorker.AddTarget(target);
    worker.SetRunMode(ACTION_DECRYPT);
    cryptWorker.SetPassword("secret");
    EXPECT_EQ(cryptWorker.PerformRun(), 1);
    ASSERT_EQ(notice.done.size(), 1u);
    EXPECT_EQ(notice.done[0].first, drive + "/a.txt.cpy");
    EXPECT_NE(notice.done[0].second, drive + "/a.txt");
    EXPECT_EQ(ReadFile(notice.done[0].second), "aaaa");
    cryptWorker.SetFileDoneNotice(nullptr);
}

// The files a run failed on are exactly those it left undone through a
// failure, by either route; the next run starts a list of its own.
TEST_F(WorkerTest, FailedFilesAreTheFilesThatFailed) {
    const struct Case {
        const char* name;
        // The values are drive types; the case's name says how each one routes the work.
        int driveType;  // 2: through the temporary folder
    } cases[] = {{"beside their sources", 3}, {"through the temporary folder", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UseDriveType(c.driveType);
        worker.RunSettings().RamTemp = 1;
        worker.RunSettings().RandomeName = 0;
        std::filesystem::remove_all(drive);
        std::filesystem::create_directories(drive + "/sub");
        for (const char* n : {"/a.txt", "/b.txt", "/sub/c.txt", "/sub/d.txt"}) WriteFile(drive + n, n);
        fault::Inject(fault::Op::Open, drive + "/b.txt");
        fault::Inject(fault::Op::Open, drive + "/sub/d.txt");
        CryptItem target;
        target.path = drive;
        cryptWorker.AddTarget(target);
        worker.SetRunMode(ACTION_ENCRYPT);
        cryptWorker.SetPassword("secret");
        EXPECT_EQ(cryptWorker.PerformRun(), 0);
        // Failures are listed in no fixed order, so the list is sorted.
        std::vector<std::string> failed = cryptWorker.FailedFiles();
        std::sort(failed.begin(), failed.end());
        EXPECT_EQ(failed, (std::vector<std::string>{drive + "/b.txt", drive + "/sub/d.txt"}));
        EXPECT_TRUE(Exists(drive + "/a.txt.cpy"));

        // A decryption with the wrong password fails every file it takes.
        fault::ClearAll();
        UseDriveType(c.driveType);
        target.path = drive + "/a.txt.cpy";
        cryptWorker.AddTarget(target);
        worker.SetRunMode(ACTION_DECRYPT);
        // The wrong password fails the one file queued.
        cryptWorker.SetPassword("wrong");
        EXPECT_EQ(cryptWorker.PerformRun(), 0);
        EXPECT_EQ(cryptWorker.FailedFiles(), std::vector<std::string>{drive + "/a.txt.cpy"});

        cryptWorker.AddTarget(target);
        cryptWorker.SetPassword("secret");
        EXPECT_EQ(cryptWorker.PerformRun(), 1);
        // A run that succeeds leaves an empty list, not the earlier one.
        EXPECT_TRUE(cryptWorker.FailedFiles().empty());
        fault::ClearAll();
    }
}

TEST_F(WorkerTest, TargetQueueOperations) {
    CryptItem a, b, out;
    a.path = "/x/a";
    b.path = "/x/b";
    out.path = "unchanged";
    cryptWorker.AddTarget(a);
    // Only with exactly one target is out filled and 1 returned. With two, it returns 0 and out
    // keeps its value.
    EXPECT_EQ(cryptWorker.PeekSingleTarget(out), 1);
    EXPECT_EQ(out.path, "/x/a");
    cryptWorker.AddTarget(b);
    out.path = "unchanged";
    EXPECT_EQ(cryptWorker.PeekSingleTarget(out), 0);
    EXPECT_EQ(out.path, "unchanged");
    EXPECT_EQ(cryptWorker.GetTargetCount(), 2);
    worker.AppendWorkItem(a);
    worker.SetLastFailure("x");
    worker.SetPhase(PHASE_COPY);
    // Reset empties targets and work items, clears the last failure and returns the phase to idle.
    cryptWorker.Reset();
    EXPECT_EQ(cryptWorker.GetTargetCount(), 0);
    EXPECT_EQ(worker.WorkItemCount(), 0u);
    EXPECT_TRUE(worker.LastFailure().empty());
    EXPECT_EQ(worker.GetPhase(), PHASE_IDLE);
}

// Run results arrive from the worker thread, so they are guarded by a mutex, and waiters are woken
// through the condition variable.
class Notice : public IRunFinished {
public:
    void PostCryptFinished(int result) override {
        std::lock_guard<std::mutex> g(lock);
        results.push_back(result);
        changed.notify_all();
    }
    // Blocks until at least count results have arrived, then returns the latest one.
    int WaitFor(size_t count) {
        std::unique_lock<std::mutex> g(lock);
        changed.wait(g, [&] { return results.size() >= count; });
        return results.back();
    }
    std::mutex lock;
    std::condition_variable changed;
    std::vector<int> results;
};

TEST_F(WorkerTest, ThreadConsumesAStopWhileIdle) {
    Notice notice;
    cryptWorker.SetFinishedNotice(&notice);
    cryptWorker.StartThread();
    WriteFile(drive + "/a", "aaaa");
    WriteFile(drive + "/b", "bbbb");
    CryptItem target;
    target.path = drive;
    cryptWorker.AddTarget(target);
    // The stop is requested before the run starts. The idle thread consumes it, so the run that
    // follows finishes with 1 and encrypts both files.
    cryptWorker.RequestStop();
    cryptWorker.StartRun(ACTION_ENCRYPT, worker.RunSettings());
    EXPECT_EQ(notice.WaitFor(1), 1);
    EXPECT_EQ(Names(drive).size(), 2u);
    for (const std::string& n : Names(drive)) EXPECT_EQ(n.substr(n.size() - 4), ".cpy");
    // The thread is joined before the notice is detached, since the notice lives on this stack
    // frame.
    cryptWorker.RequestQuit();
    cryptWorker.JoinThread();
    cryptWorker.SetFinishedNotice(nullptr);
    // Exactly one result: the consumed stop produced no run of its own.
    EXPECT_EQ(notice.results.size(), 1u);
}

// The window asks its worker to quit, then the program's end asks again:
// a thread started later must not take that second quit as its own.
TEST_F(WorkerTest, ThreadStartedAfterADoubleQuitKeepsRunning) {
    Notice notice;
    cryptWorker.SetFinishedNotice(&notice);
    cryptWorker.StartThread();
    cryptWorker.RequestQuit();
    cryptWorker.JoinThread();
    // A second quit with no thread running; the thread started next must not end on it.
    cryptWorker.RequestQuit();
    cryptWorker.StartThread();
    for (const char* name : {"/a", "/b"}) {
        WriteFile(drive + name, "data");
        CryptItem target;
        target.path = drive + name;
        cryptWorker.AddTarget(target);
        const size_t before = notice.results.size();
        cryptWorker.StartRun(ACTION_ENCRYPT, worker.RunSettings());
        std::unique_lock<std::mutex> g(notice.lock);
        // The wait is bounded at 30 seconds, so a thread that has already ended fails the test
        // instead of hanging it.
        EXPECT_TRUE(notice.changed.wait_for(g, std::chrono::seconds(30), [&] { return notice.results.size() > before; }))
            << "no run for " << name << ": the thread had ended";
    }
    cryptWorker.RequestQuit();
    cryptWorker.JoinThread();
    cryptWorker.SetFinishedNotice(nullptr);
    // Both original names are gone, so each run took its file.
    EXPECT_FALSE(Exists(drive + "/a"));
    EXPECT_FALSE(Exists(drive + "/b"));
}

// The counts the end of a run reports: every file met lands in one of them,
// and each run starts from nothing.
TEST_F(WorkerTest, RunCountsTellDoneFailedAndSkipped) {
    const struct Case {
        const char* name;
        std::vector<std::string> files;  // in the case's folder; "link:" makes a link
        std::vector<std::string> named;  // besides the folder; missing ones too
        const char* failing;             // cannot be opened
        bool stopAtFirst;
        // The expected counts, as done, failed and skipped. "a failure and a link" gives 1, 1, 1.
        // "a stop leaves the rest" counts a as done and b and c as skipped.
        RunCounts counts;
    } cases[] = {
        {"all done", {"a", "b"}, {}, nullptr, false, {2, 0, 0}},
        {"a failure and a link", {"a", "b", "link:l"}, {}, "b", false, {1, 1, 1}},
        {"a .cpy file and a missing name", {"a", "x.cpy"}, {"gone"}, nullptr, false, {1, 0, 2}},
        {"a stop leaves the rest", {"a", "b", "c"}, {}, nullptr, true, {1, 0, 2}},
        {"nothing named", {}, {}, nullptr, false, {0, 0, 0}},
    };
    // Each case gets its own folder, so files from earlier cases are not counted again.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fault::ClearAll();
        const std::string folder = drive + "/case" + std::to_string(n++);
        std::filesystem::create_directories(folder);
        for (const std::string& f : c.files) {
            // The link points at the relative name "a", that is, the folder's own file a.
            if (f.rfind("link:", 0) == 0) std::filesystem::create_symlink("a", folder + "/" + f.substr(5));
            else WriteFile(folder + "/" + f, "contents of " + f);
        }
        if (c.failing) fault::Inject(fault::Op::Open, folder + "/" + c.failing);
        if (c.stopAtFirst) fault::OnOperation(fault::Op::Read, folder + "/*", SignalStop, &worker);
        std::vector<std::string> targets;
        // The folder is queued only when it has files, so "nothing named" runs with no target at
        // all.
        if (!c.files.empty()) targets.push_back(folder);
        for (const std::string& name : c.named) targets.push_back(folder + "/" + name);
        for (const std::string& t : targets) {
            CryptItem item;
            item.path = t;
            cryptWorker.AddTarget(item);
        }
        worker.SetRunMode(ACTION_ENCRYPT);
        cryptWorker.SetPassword("secret");
        cryptWorker.PerformRun();
        const RunCounts got = cryptWorker.GetRunCounts();
        EXPECT_EQ(got.done, c.counts.done);
        EXPECT_EQ(got.failed, c.counts.failed);
        EXPECT_EQ(got.skipped, c.counts.skipped);
    }
}

}  // namespace
}  // namespace kelto
