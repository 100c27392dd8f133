/*
 * Tests the platform file-system layer against real entries in temporary folders. It covers
 * wildcard name matching and directory listing, attribute bits mapped to mode bits, moves that
 * never replace a target (also across file systems), deletion and folder writability. It also
 * covers well-known folders looked up from the environment and the user-dirs file, drive type and
 * wipe decisions read from mount-info text and the live table, on-disk path resolution and
 * per-thread random numbers. Most tests make a named operation on a path fail through
 * fault::Inject, or set answers through other fault setters, and then check what is left on disk.
 * Tests that change the environment restore it through EnvGuard when they end.
 */
#include "platform/fs.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "platform/fault.h"
#include "platform/file.h"
#include "test_util.h"

namespace kelto {
namespace {

using test::Exists;
using test::ReadFile;
using test::ScratchDir;
using test::WriteFile;

// The table expects "?" to take one whole UTF-8 character, so "a日c" matches "a?c" although 日 is
// three bytes. It expects matching to be case-sensitive and an empty pattern to match only an
// empty name.
TEST(MatchPattern, Table) {
    const struct { const char* pattern; const char* name; bool match; } cases[] = {
        {"*", "anything", true},
        {"*.*", "report.doc", true},
        {"*.*", "README", true},  // no dot: matched as "README."
        {"*.*", ".", true},
        {"*.*", "..", true},
        {"*.*", ".profile", true},
        {"*.txt", "a.txt", true},
        {"*.txt", "a.txt.cpy", false},
        {"*.cpy", "a.txt.cpy", true},
        {"a?c", "abc", true},
        {"a?c", "ac", false},
        {"a?c", "abbc", false},
        {"a?c", "a日c", true},  // "?" is one character, not one byte
        {"?", "日", true},
        {"?", "日本", false},
        {"日*", "日本語.txt", true},
        {"*本*", "日本語", true},
        {"a*b*c", "aXbYbZc", true},
        {"a*b*c", "aXbYbZ", false},
        {"report", "report", true},
        {"report", "Report", false},  // names are case-sensitive here
        {"report.*", "report", true},
        {"*.", "README", true},
        {"*.", "a.txt", false},
        {"", "", true},
        {"", "a", false},
    };
    // Streaming the pattern and the name marks which row failed.
    for (const auto& c : cases) EXPECT_EQ(MatchPattern(c.pattern, c.name), c.match) << c.pattern << " ~ " << c.name;
}

// Builds one entry of each kind before every test: a 5-byte file, a dot file, a folder, a link to
// the file, a link to the folder and a FIFO.
class FindEntriesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // create_directory returns false when the folder already exists, so the assert also proves
        // the folder is new.
        ASSERT_TRUE(std::filesystem::create_directory(dir));
        WriteFile(At("file.txt"), "12345");
        WriteFile(At(".hidden"), "");
        ASSERT_TRUE(std::filesystem::create_directory(At("sub")));
        // The links get absolute targets, so they resolve no matter what the working folder is.
        ASSERT_EQ(::symlink((At("file.txt")).c_str(), (At("link")).c_str()), 0);
        ASSERT_EQ(::symlink((At("sub")).c_str(), (At("folderlink")).c_str()), 0);
        // A FIFO is neither a file, a folder nor a link, so it exercises EntryKind::Other.
        ASSERT_EQ(::mkfifo((At("fifo")).c_str(), 0600), 0);
    }

    // Keys the listing by name for lookup; if two entries share a name, the later one wins.
    std::map<std::string, FindEntry> ByName(const std::string& pattern) {
        std::map<std::string, FindEntry> m;
        for (FindEntry& e : FindEntries(pattern)) m[e.name] = e;
        return m;
    }

    std::string At(const std::string& name) const { return dir + "/" + name; }

    ScratchDir scratch;
    // dir is built from scratch, so scratch must stay declared first: members are initialised in
    // declaration order.
    const std::string dir = scratch / "w";  // the scratch folder holds seam folders of its own
};

// The test expects links to be reported as Link with the archive bit, not as their targets. Names
// starting with a dot, including "." and "..", also carry the hidden bit, and folders carry
// DIRECTORY without ARCHIVE.
TEST_F(FindEntriesTest, ListsEveryKindWithoutFollowingLinks) {
    auto m = ByName(At("*.*"));
    const struct { const char* name; EntryKind kind; uint32_t attributes; } cases[] = {
        {"file.txt", EntryKind::File, FILE_ATTRIBUTE_ARCHIVE},
        {".hidden", EntryKind::File, FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN},
        {"sub", EntryKind::Folder, FILE_ATTRIBUTE_DIRECTORY},
        {"link", EntryKind::Link, FILE_ATTRIBUTE_ARCHIVE},
        {"folderlink", EntryKind::Link, FILE_ATTRIBUTE_ARCHIVE},
        {"fifo", EntryKind::Other, FILE_ATTRIBUTE_ARCHIVE},
        {".", EntryKind::Folder, FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN},
        {"..", EntryKind::Folder, FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN},
    };
    // Matching the count proves that nothing beyond the eight listed entries appears.
    EXPECT_EQ(m.size(), std::size(cases));
    for (const auto& c : cases) {
        ASSERT_TRUE(m.count(c.name)) << c.name;
        const FindEntry& e = m[c.name];
        EXPECT_EQ(e.kind, c.kind) << c.name;
        EXPECT_EQ(e.attributes, c.attributes) << c.name;
        EXPECT_EQ(e.path, At(c.name));
    }
    EXPECT_EQ(m["file.txt"].size, 5u);
    // A folder reports size zero, whatever it holds.
    EXPECT_EQ(m["sub"].size, 0u);

    // Narrowing to "*.txt" leaves only file.txt; ".hidden" and the links do not match.
    auto txt = ByName(At("*.txt"));
    ASSERT_EQ(txt.size(), 1u);
    EXPECT_EQ(txt.begin()->first, "file.txt");
}

// Without wildcards the entry itself is returned, not a folder's contents. FindFirstEntry is
// expected to return true exactly when FindEntries finds something. A trailing "/", the root and
// an empty pattern find nothing.
TEST_F(FindEntriesTest, PathWithoutWildcardsFindsTheEntryItself) {
    const struct { std::string pattern; std::optional<EntryKind> kind; } cases[] = {
        {At("file.txt"), EntryKind::File},
        {At("sub"), EntryKind::Folder},
        {At("link"), EntryKind::Link},
        {At("folderlink"), EntryKind::Link},
        {At("fifo"), EntryKind::Other},
        {At("missing"), std::nullopt},
        {At("sub/"), std::nullopt},  // a trailing "/" finds nothing
        {"/", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto found = FindEntries(c.pattern);
        FindEntry first;
        // first is filled only on success; its name is compared with the listing's only entry
        // below.
        EXPECT_EQ(FindFirstEntry(c.pattern, first), c.kind.has_value()) << c.pattern;
        if (!c.kind) {
            EXPECT_TRUE(found.empty()) << c.pattern;
            continue;
        }
        ASSERT_EQ(found.size(), 1u) << c.pattern;
        EXPECT_EQ(found[0].kind, *c.kind) << c.pattern;
        EXPECT_EQ(found[0].path, c.pattern);
        EXPECT_EQ(first.name, found[0].name);
    }
}

TEST_F(FindEntriesTest, RootPatternAndListFault) {
    bool sawTmp = false;
    for (const FindEntry& e : FindEntries("/*.*")) {
        // Entries in the root get one slash, e.g. "/tmp", not "//tmp".
        EXPECT_EQ(e.path, "/" + e.name);
        sawTmp |= e.name == "tmp" || e.name == "usr";
    }
    EXPECT_TRUE(sawTmp);

    // The fault is keyed on the folder's wildcard listing, yet the test expects a plain name in
    // that folder to be missed as well. Lookups without wildcards therefore go through the same
    // listing.
    fault::Inject(fault::Op::ListDir, dir + "/*");
    EXPECT_TRUE(FindEntries(At("*.*")).empty());
    EXPECT_TRUE(FindEntries(At("file.txt")).empty());
}

TEST(Attributes, ReadAndWriteTheReadOnlyBit) {
    ScratchDir dir;
    WriteFile(dir / "f", "x");
    ::chmod((dir / "f").c_str(), 0664);
    // The worked modes: 0664 reads as ARCHIVE only, the read-only bit clears every write bit
    // (0444), and clearing it gives 0644, not the earlier 0664.
    EXPECT_EQ(GetFileAttributesOf(dir / "f"), FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_EQ(GetFileAttributesOf(dir.path()), FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(GetFileAttributesOf(dir / "missing"), -1);

    ASSERT_TRUE(SetFileAttributesOf(dir / "f", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE));
    EXPECT_EQ(GetFileAttributesOf(dir / "f"), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);
    struct stat st {};
    ::stat((dir / "f").c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    ASSERT_TRUE(SetFileAttributesOf(dir / "f", FILE_ATTRIBUTE_ARCHIVE));
    ::stat((dir / "f").c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    fault::Inject(fault::Op::GetAttributes, dir / "f");
    fault::Inject(fault::Op::SetAttributes, dir / "f");
    // With both faults set, an existing file reads as -1 and cannot be changed.
    EXPECT_EQ(GetFileAttributesOf(dir / "f"), -1);
    EXPECT_FALSE(SetFileAttributesOf(dir / "f", FILE_ATTRIBUTE_READONLY));
}

TEST(MoveFileNoReplace, NeverReplacesAndKeepsBothFiles) {
    ScratchDir dir;
    WriteFile(dir / "a", "source");
    WriteFile(dir / "b", "target");
    // An existing target makes the move fail, with both contents left as they were.
    EXPECT_FALSE(MoveFileNoReplace(dir / "a", dir / "b"));
    EXPECT_EQ(ReadFile(dir / "a"), "source");
    EXPECT_EQ(ReadFile(dir / "b"), "target");

    EXPECT_TRUE(MoveFileNoReplace(dir / "a", dir / "c"));
    EXPECT_FALSE(Exists(dir / "a"));
    EXPECT_EQ(ReadFile(dir / "c"), "source");
    // A missing source fails rather than creating the target.
    EXPECT_FALSE(MoveFileNoReplace(dir / "missing", dir / "d"));
}

TEST(MoveFileNoReplace, HeldFileAndFaultLeaveTheSource) {
    ScratchDir dir;
    WriteFile(dir / "a", "source");
    {
        CFile holder;
        // An exclusive share on the source blocks the move; the holder closes when the block ends.
        ASSERT_TRUE(holder.Open(dir / "a", CFile::modeRead | CFile::shareExclusive));
        EXPECT_FALSE(MoveFileNoReplace(dir / "a", dir / "b"));
    }
    fault::Inject(fault::Op::Move, dir / "a", 5, 0, 1);
    // The injected Move fault makes this attempt fail with both names as they were; the retry at
    // the end is expected to succeed.
    EXPECT_FALSE(MoveFileNoReplace(dir / "a", dir / "b"));
    EXPECT_EQ(ReadFile(dir / "a"), "source");
    EXPECT_FALSE(Exists(dir / "b"));
    EXPECT_TRUE(MoveFileNoReplace(dir / "a", dir / "b"));
}

TEST(MoveFileNoReplace, AcrossFileSystemsCarriesTimesAndMode) {
    ScratchDir dir;
    struct stat sa {}, sb {};
    // Skips when /dev/shm cannot be read or sits on the scratch folder's device, since only a move
    // between devices takes the copying path.
    if (::stat("/dev/shm", &sb) != 0 || ::stat(dir.path().c_str(), &sa) != 0 || sa.st_dev == sb.st_dev)
        GTEST_SKIP() << "/dev/shm and the scratch folder share a file system";
    // The target name is built from the scratch folder's name, so it is unique to this scratch
    // folder.
    const std::string target = "/dev/shm/" + std::filesystem::path(dir.path()).filename().string() + "-moved";
    const std::string source = dir / "plain";
    WriteFile(source, std::string(300000, 'p'));
    CFileStatus st;
    st.m_mtimeSec = 1500000000;
    st.m_mtimeNsec = 42;
    st.m_atimeSec = 1500000001;
    st.m_atimeNsec = 43;
    st.m_mode = 0640;
    st.m_attribute = FILE_ATTRIBUTE_ARCHIVE;
    // Stamps known times and mode 0640 on the source, so the checks below can show they survive
    // the copy.
    CFile::SetStatus(source, st);

    WriteFile(target, "taken");
    // Across file systems an existing target is refused as well, and the source stays.
    EXPECT_FALSE(MoveFileNoReplace(source, target));
    EXPECT_EQ(ReadFile(target), "taken");
    EXPECT_TRUE(Exists(source));
    ::unlink(target.c_str());

    // After the move the source is gone; the size, both mtime parts, the atime seconds and the
    // mode match what was stamped.
    ASSERT_TRUE(MoveFileNoReplace(source, target));
    EXPECT_FALSE(Exists(source));
    CFileStatus moved;
    ASSERT_TRUE(CFile::GetStatus(target, moved));
    EXPECT_EQ(moved.m_size, 300000u);
    EXPECT_EQ(moved.m_mtimeSec, st.m_mtimeSec);
    EXPECT_EQ(moved.m_mtimeNsec, st.m_mtimeNsec);
    EXPECT_EQ(moved.m_atimeSec, st.m_atimeSec);
    EXPECT_EQ(moved.m_mode, 0640u);
    EXPECT_EQ(ReadFile(target), std::string(300000, 'p'));
    ::unlink(target.c_str());

    // The source goes only once the copy's name is on the disk.
    WriteFile(source, "again");
    // A failing flush of the target's folder must fail the move; the test then expects the source
    // kept and no copy left at the target.
    fault::Inject(fault::Op::Flush, "/dev/shm");
    EXPECT_FALSE(MoveFileNoReplace(source, target));
    // Clears the fault before the checks and the unlink, so they run unaffected.
    fault::ClearAll();
    EXPECT_EQ(ReadFile(source), "again");
    EXPECT_FALSE(Exists(target));
    ::unlink(target.c_str());
}

// DeleteFilePath removes a file, or a link without its target. It refuses folders and missing
// paths, and a Delete fault leaves the file in place.
TEST(DeleteFilePath, FilesAndLinksButNeverFolders) {
    ScratchDir dir;
    WriteFile(dir / "f", "x");
    WriteFile(dir / "kept", "x");
    std::filesystem::create_directory(dir / "sub");
    ::symlink((dir / "kept").c_str(), (dir / "link").c_str());
    EXPECT_TRUE(DeleteFilePath(dir / "f"));
    EXPECT_FALSE(Exists(dir / "f"));
    EXPECT_TRUE(DeleteFilePath(dir / "link"));
    EXPECT_TRUE(Exists(dir / "kept"));
    EXPECT_FALSE(DeleteFilePath(dir / "sub"));
    EXPECT_TRUE(Exists(dir / "sub"));
    EXPECT_FALSE(DeleteFilePath(dir / "missing"));
    fault::Inject(fault::Op::Delete, dir / "kept");
    EXPECT_FALSE(DeleteFilePath(dir / "kept"));
    EXPECT_TRUE(Exists(dir / "kept"));
    // The file's folder can still be flushed after the refused delete.
    EXPECT_TRUE(FlushFolderOf(dir / "kept"));
}

// Only an existing folder counts as writable. A file, a missing path and an empty path do not, and
// a FolderWrite fault forces false on a real folder.
TEST(CanWriteFolder, FoldersOnlyAndTheSeamDecides) {
    ScratchDir dir;
    WriteFile(dir / "file", "x");
    std::filesystem::create_directory(dir / "shared");
    fault::Inject(fault::Op::FolderWrite, dir / "shared");
    const struct {
        std::string path;
        bool writable;
    } cases[] = {
        {dir.path(), true},
        {dir / "file", false},
        {dir / "missing", false},
        {"", false},
        {dir / "shared", false},  // as for a folder owned by someone else
    };
    for (const auto& c : cases) EXPECT_EQ(CanWriteFolder(c.path), c.writable) << c.path;
}

// Sets environment variables for the life of the object.
class EnvGuard {
public:
    // Saves the earlier value before overwriting it.
    void Set(const char* name, const std::string& value) {
        Save(name);
        ::setenv(name, value.c_str(), 1);
    }
    void Unset(const char* name) {
        Save(name);
        ::unsetenv(name);
    }
    // Puts back each saved name: its old value, or unset if it had none.
    ~EnvGuard() {
        for (auto& [name, value] : m_saved) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

private:
    // Only the first value seen per name is kept, so repeated Set and Unset calls still restore
    // the state from before the guard.
    void Save(const char* name) {
        if (m_saved.count(name)) return;
        const char* v = std::getenv(name);
        // nullopt records that the variable was unset.
        m_saved[name] = v ? std::optional<std::string>(v) : std::nullopt;
    }
    std::map<std::string, std::optional<std::string>> m_saved;
};

// While a ScratchDir lives, the temp, desktop and config folders resolve under it. An empty
// desktop override yields an empty answer.
TEST(Folders, OverridesComeFirst) {
    ScratchDir dir;
    EXPECT_EQ(GetTempFolderPath(), dir / "tmp");
    EXPECT_EQ(GetDesktopFolderPath(), dir / "desktop");
    EXPECT_EQ(GetConfigHomePath(), dir / "config");
    fault::SetDesktopFolder("");
    EXPECT_EQ(GetDesktopFolderPath(), "");  // the platform cannot tell
}

TEST(Folders, TempFolderFromEnvironment) {
    ScratchDir dir;
    // Dropping the overrides makes the lookup read the environment.
    fault::ClearAll();
    EnvGuard env;
    // TMPDIR is used only when it is absolute and exists, with trailing slashes trimmed. A
    // missing, relative or unset TMPDIR falls back to /var/tmp.
    const struct { std::optional<std::string> tmpdir; std::string expected; } cases[] = {
        {dir.path() + "/tmp", dir.path() + "/tmp"},
        {dir.path() + "/tmp//", dir.path() + "/tmp"},
        {dir.path() + "/missing", "/var/tmp"},
        {"relative", "/var/tmp"},
        {std::nullopt, "/var/tmp"},
    };
    for (const auto& c : cases) {
        if (c.tmpdir)
            env.Set("TMPDIR", *c.tmpdir);
        else
            env.Unset("TMPDIR");
        EXPECT_EQ(GetTempFolderPath(), c.expected) << c.tmpdir.value_or("(unset)");
    }
}

TEST(Folders, DesktopFromUserDirsOrHome) {
    ScratchDir dir;
    fault::ClearAll();
    EnvGuard env;
    const std::string home = dir / "home";
    // HOME and XDG_CONFIG_HOME point into the scratch folder, so the user-dirs file is read from
    // there.
    env.Set("HOME", home);
    env.Set("XDG_CONFIG_HOME", dir / "config");
    // Comment lines and other keys are skipped. With two desktop lines, the later "$HOME/" one
    // gives the result. A relative value falls back to $HOME/Desktop, and "$HOME/" gives home
    // itself.
    const struct { const char* userDirs; std::string expected; } cases[] = {
        {nullptr, home + "/Desktop"},
        {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n", home + "/Schreibtisch"},
        {"XDG_DESKTOP_DIR=\"$HOME/デスク トップ\"\nXDG_DOWNLOAD_DIR=\"$HOME/dl\"\n", home + "/デスク トップ"},
        {"XDG_DESKTOP_DIR=\"/abs/ignored\"\nXDG_DESKTOP_DIR=\"$HOME/later\"\n", home + "/later"},
        {"XDG_DESKTOP_DIR=\"relative\"\n", home + "/Desktop"},
        {"XDG_DESKTOP_DIR=\"$HOME/\"\n", home},
    };
    for (const auto& c : cases) {
        // Removing the file each round keeps one case's file from leaking into the next; a missing
        // file is no error here.
        std::filesystem::remove(dir / "config/user-dirs.dirs");
        if (c.userDirs) WriteFile(dir / "config/user-dirs.dirs", c.userDirs);
        EXPECT_EQ(GetDesktopFolderPath(), c.expected) << (c.userDirs ? c.userDirs : "(none)");
        struct stat st {};
        // The answer is expected to exist as a folder afterwards, so the lookup creates it.
        ASSERT_EQ(::stat(c.expected.c_str(), &st), 0) << c.expected;
        EXPECT_TRUE(S_ISDIR(st.st_mode));
    }
    struct stat st {};
    ::stat((home + "/Schreibtisch").c_str(), &st);
    // A folder made by the lookup gets mode 0700.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // XDG_DATA_HOME wins when set; otherwise HOME/.local/share is used, and HOME/.config replaces
    // an unset XDG_CONFIG_HOME.
    env.Set("XDG_DATA_HOME", dir / "data");
    EXPECT_EQ(GetDataHomePath(), dir / "data");
    env.Unset("XDG_DATA_HOME");
    EXPECT_EQ(GetDataHomePath(), home + "/.local/share");
    env.Unset("XDG_CONFIG_HOME");
    EXPECT_EQ(GetConfigHomePath(), home + "/.config");
}

TEST(Folders, ModuleFileIsTheRunningProgram) {
    // The module path names the running test binary.
    EXPECT_EQ(std::filesystem::path(GetModuleFilePath()).filename(), "kelto_tests");
}

// Calls removable the device 8:17 and a major-0 mount whose source is /dev/sdc1; these match the
// usb and ntfs lines below.
bool FakeRemovable(unsigned major, unsigned minor, const std::string& source) {
    return (major == 8 && minor == 17) || (major == 0 && source == "/dev/sdc1");
}

TEST(DriveType, FromMountInfoText) {
    // Each line lists ID, parent, major:minor, root, mount point and options, then optional fields
    // up to "-", then type and source. The "\040" escape stands for a space in the mount point.
    const std::string text =
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "23 22 0:21 / /dev/shm rw,nosuid shared:2 - tmpfs tmpfs rw\n"
        "24 22 0:22 / /run/ram rw - ramfs none rw\n"
        "30 22 8:17 / /media/usb rw,nosuid shared:10 master:3 - vfat /dev/sdb1 rw\n"
        "31 22 0:55 / /media/ntfs rw - fuseblk /dev/sdc1 rw\n"
        "32 22 11:0 / /media/cd ro - iso9660 /dev/sr0 ro\n"
        "33 22 11:0 / /media/dvd ro - udf /dev/sr0 ro\n"
        "34 22 0:50 / /net/home rw - nfs4 server:/home rw\n"
        "35 22 0:51 / /net/share rw - cifs //server/share rw\n"
        "36 22 0:52 / /net/ssh rw - fuse.sshfs user@host: rw\n"
        "37 22 8:2 / /mnt/my\\040disk rw - ext4 /dev/sda2 rw\n"
        "38 22 0:23 / /mnt/a rw - tmpfs tmpfs rw\n"
        "39 22 8:3 / /srv rw - ext4 /dev/sda3 rw\n"
        "40 39 0:24 / /srv rw - tmpfs tmpfs rw\n"
        "41 22 0:5 / /proc rw - proc proc rw\n";
    // The longest mount point that ends at a path boundary wins, so "/dev/shmx" and "/mnt/ab" fall
    // back to "/". For the same mount point the later line wins, so "/srv" is tmpfs. A relative
    // path gives DRIVE_UNKNOWN, as does an empty table.
    const struct { const char* path; int type; } cases[] = {
        {"/home/user/file", DRIVE_FIXED},
        {"/", DRIVE_FIXED},
        {"/dev/shm/x", DRIVE_RAMDISK},
        {"/dev/shmx", DRIVE_FIXED},
        {"/run/ram", DRIVE_RAMDISK},
        {"/media/usb/a/b", DRIVE_REMOVABLE},
        {"/media/ntfs/doc", DRIVE_REMOVABLE},
        {"/media/cd/x", DRIVE_CDROM},
        {"/media/dvd", DRIVE_CDROM},
        {"/net/home/u", DRIVE_REMOTE},
        {"/net/share/u", DRIVE_REMOTE},
        {"/net/ssh/u", DRIVE_REMOTE},
        {"/mnt/my disk/f", DRIVE_FIXED},
        {"/mnt/a/f", DRIVE_RAMDISK},
        {"/mnt/ab/f", DRIVE_FIXED},  // a prefix of the name is no mount point
        {"/srv/f", DRIVE_RAMDISK},    // the later of stacked mounts is on top
        {"/proc/self", DRIVE_FIXED},
        {"relative", DRIVE_UNKNOWN},
    };
    for (const auto& c : cases) EXPECT_EQ(DriveTypeFromMountInfo(text, c.path, FakeRemovable), c.type) << c.path;
    EXPECT_EQ(DriveTypeFromMountInfo("", "/x", FakeRemovable), DRIVE_UNKNOWN);

    const auto mounts = ParseMountInfo(text);
    // One entry per line; index 10 is the escaped mount point and index 3 is the usb line. Its
    // source is read after "-" although two optional fields come before it.
    ASSERT_EQ(mounts.size(), 15u);
    EXPECT_EQ(mounts[10].mountPoint, "/mnt/my disk");
    EXPECT_EQ(mounts[3].major, 8u);
    EXPECT_EQ(mounts[3].minor, 17u);
    EXPECT_EQ(mounts[3].source, "/dev/sdb1");
}

TEST(DriveType, LiveSystemAndOverride) {
    ScratchDir dir;
    const int here = GetDriveTypeOf(dir.path());
    EXPECT_NE(here, DRIVE_UNKNOWN);
    // A path that does not exist yet takes the type of its nearest existing ancestor.
    EXPECT_EQ(GetDriveTypeOf(dir / "not/yet/there"), here);  // nearest existing ancestor
    // The override covers paths under dir/usb but not their siblings.
    fault::SetDriveType(dir / "usb", DRIVE_REMOVABLE);
    EXPECT_EQ(GetDriveTypeOf(dir / "usb/f"), DRIVE_REMOVABLE);
    EXPECT_EQ(GetDriveTypeOf(dir / "f"), here);
}

// The answers are kept per device: paths on different mounts, asked in
// turn and again after a reset, each get their own mount's type.
TEST(DriveType, KeptPerDeviceNotShared) {
    // Reads the live table once, so the expected answers come from the same text.
    std::ifstream f("/proc/self/mountinfo");
    const std::string table((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ScratchDir dir;
    const std::string paths[] = {dir.path(), "/proc/self", "/dev/shm", "/var/tmp", "/", dir / "missing/child"};
    std::vector<int> expected;
    for (const std::string& p : paths) {
        std::error_code ec;
        // weakly_canonical resolves the existing part of each path; ec swallows errors, so a
        // failing path just keeps its text.
        std::filesystem::path real = std::filesystem::weakly_canonical(p, ec);
        expected.push_back(DriveTypeFromMountInfo(table, real.string()));
    }
    // The reset drops answers cached by earlier tests. Pass 0 then fills the cache, pass 1 reads
    // from it, and pass 2 refills it after another reset.
    ResetDriveTypeCache();
    for (int pass = 0; pass < 3; ++pass) {
        if (pass == 2) ResetDriveTypeCache();
        for (size_t i = 0; i < std::size(paths); ++i) {
            SCOPED_TRACE(paths[i] + " pass " + std::to_string(pass));
            EXPECT_EQ(GetDriveTypeOf(paths[i]), expected[i]);
        }
    }
}

// Where an overwrite in place may leave the old blocks: decided from the
// file-system type and the device's rotational flag.
TEST(WipeStorage, DecisionTable) {
    ScratchDir dir;
    struct Case {
        const char* fsType;
        int rotational;
        bool reaches;
    };
    // ext4 reaches the old blocks with flag 1 or -1 but not 0. btrfs, zfs, bcachefs, f2fs and
    // nilfs2 never do, whatever the flag. Memory, network and FUSE types never do, and overlay
    // with -1 does.
    const Case cases[] = {
        {"ext4", 1, true},      {"ext4", 0, false},    {"ext4", -1, true},    {"xfs", 0, false},
        {"vfat", 1, true},      {"exfat", 0, false},   {"btrfs", 1, false},   {"btrfs", -1, false},
        {"zfs", 1, false},      {"bcachefs", 1, false}, {"f2fs", 1, false},   {"nilfs2", 1, false},
        {"tmpfs", -1, false},   {"ramfs", -1, false},  {"nfs4", 1, false},    {"nfs", -1, false},
        {"cifs", 1, false},     {"fuse.sshfs", -1, false}, {"9p", -1, false}, {"overlay", -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fsType) + " " + std::to_string(c.rotational));
        // The setting covers dir/m, so a path deep below it reports dir/m as its mount point.
        fault::SetStorage(dir / "m", c.fsType, c.rotational);
        const WipeStorage storage = GetWipeStorageOf(dir / "m/folder/file");
        EXPECT_EQ(storage.reaches, c.reaches);
        EXPECT_EQ(storage.fsType, c.fsType);
        EXPECT_EQ(storage.mountPoint, dir / "m");
    }
}

// The live mount table: each path gets its own mount's answer, kept per
// device and asked again after a reset.
TEST(WipeStorage, LiveMountsKeptPerDevice) {
    std::ifstream f("/proc/self/mountinfo");
    const std::string table((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // Assigning in table order keeps the later line for each mount point.
    std::map<std::string, std::string> types;  // mount point -> type, the later of stacked mounts
    for (const MountEntry& m : ParseMountInfo(table)) types[m.mountPoint] = m.fsType;
    ResetDriveTypeCache();
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) ResetDriveTypeCache();
        for (const char* mount : {"/proc", "/dev/shm", "/sys"}) {
            // Mounts missing on this system are skipped.
            if (!types.count(mount)) continue;
            SCOPED_TRACE(mount);
            // A trailing "/" is expected to report the mount point without it.
            const WipeStorage storage = GetWipeStorageOf(std::string(mount) + "/");
            EXPECT_EQ(storage.mountPoint, mount);
            EXPECT_EQ(storage.fsType, types[mount]);
            if (types[mount] == "tmpfs") {
                EXPECT_FALSE(storage.reaches);
            }
        }
    }
}

// A name as the kernel reads it: ".." after a link leads into the link's
// target's parent, never back over the link's own name.
TEST(AbsolutePathOnDisk, DotStepsFollowTheDiskNotTheText) {
    ScratchDir dir;
    std::filesystem::create_directories(dir / "deep/inner");
    std::filesystem::create_directory_symlink(dir / "deep/inner", dir / "link");
    std::filesystem::create_symlink(dir / "deep", dir / "last");
    // Expected values use the resolved scratch path, so they still match after the chdir if the
    // scratch path passes through links.
    const std::string real = ResolvePath(dir.path());
    ASSERT_FALSE(real.empty());
    // The working folder is saved, because relative cases are read against it and it is restored
    // at the end.
    char saved[4096];
    ASSERT_NE(::getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(::chdir(real.c_str()), 0);
    const struct {
        std::string given, expected;
    } cases[] = {
        {"link/../t.txt", real + "/deep/t.txt"},
        {real + "/link/../t.txt", real + "/deep/t.txt"},
        {"./link/./../x", real + "/deep/x"},
        {"deep/inner/..", real + "/deep"},
        {"link/..", real + "/deep"},
        // No dot step: the text is what the kernel reads, a link named last
        // stays the link; a trailing "/" asks for what it leads to.
        {"a \"b\" c\\d.txt", real + "/a \"b\" c\\d.txt"},
        {"caf\xe9.txt", real + "/caf\xe9.txt"},
        {"last", real + "/last"},
        {"last/", real + "/deep"},
        {"deep//", real + "/deep"},
        {"/", "/"},
        // Nothing there: kept as the absolute text.
        {"gone/../x", real + "/gone/../x"},
        {"-dash", real + "/-dash"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        EXPECT_EQ(AbsolutePathOnDisk(c.given), c.expected);
    }
    ASSERT_EQ(::chdir(saved), 0);
}

TEST(Random, KnownSequenceAndOneStatePerThread) {
    SeedRandom(1);
    // Each thread keeps its own state: the thread reseeds and draws three values while this
    // thread, having drawn the first, goes on with the second and third.
    EXPECT_EQ(DrawRandom(), 41);
    int other[3] = {};
    std::thread t([&] {
        SeedRandom(1);
        for (int& v : other) v = DrawRandom();
    });
    t.join();
    EXPECT_EQ(other[0], 41);
    EXPECT_EQ(other[1], 18467);
    EXPECT_EQ(other[2], 6334);
    EXPECT_EQ(DrawRandom(), 18467);  // this thread's state went on undisturbed
    EXPECT_EQ(DrawRandom(), 6334);
}

}  // namespace
}  // namespace kelto
