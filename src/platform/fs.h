// Directory search, attributes, moves and deletes, the special folders and
// drive types: the file-system notions the design expects of its platform.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelto {

inline constexpr char kPathSeparator = '/';

// Synthesised attributes word.
inline constexpr uint32_t FILE_ATTRIBUTE_READONLY = 0x01;
inline constexpr uint32_t FILE_ATTRIBUTE_HIDDEN = 0x02;
inline constexpr uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr uint32_t FILE_ATTRIBUTE_ARCHIVE = 0x20;

// Drive-type codes.
inline constexpr int DRIVE_UNKNOWN = 0;
inline constexpr int DRIVE_NO_ROOT_DIR = 1;
inline constexpr int DRIVE_REMOVABLE = 2;
inline constexpr int DRIVE_FIXED = 3;
inline constexpr int DRIVE_REMOTE = 4;
inline constexpr int DRIVE_CDROM = 5;
inline constexpr int DRIVE_RAMDISK = 6;

// The attributes word of the entry at `path` with the given st_mode: the
// name decides "hidden", the owner's write bit "read-only".
uint32_t AttributesFromMode(const std::string& path, uint32_t mode);

enum class EntryKind { File, Folder, Link, Other };

struct FindEntry {
    std::string name;   // last component
    std::string path;   // folder + "/" + name
    EntryKind kind = EntryKind::Other;
    uint64_t size = 0;      // 0 for folders, as the original search gave
    uint32_t attributes = 0;
    uint64_t device = 0;    // the device number of the file system holding it
    uint64_t inode = 0;
};

// Directory search. `pattern` is a path whose last component may hold "*"
// and "?"; without them the entry of the path itself is found (lstat).
// Entries come in the file system's own order, "." and ".." included when
// the pattern matches them (as the original search did). Links are reported
// as links and never followed. A pattern ending in "/" finds nothing.
// An injected ListDir fault is looked up with the pattern itself.
std::vector<FindEntry> FindEntries(const std::string& pattern);
bool FindFirstEntry(const std::string& pattern, FindEntry& entry);
// The entry of `path` itself, "*" and "?" taken as ordinary characters.
bool LookupEntry(const std::string& path, FindEntry& entry);
// Every entry of `folder` ("." and ".." included, as a search lists them).
std::vector<FindEntry> ListFolder(const std::string& folder);
// The paths of the entries of `folder` but "." and "..", in the same order,
// without reading any entry's status: for a walk that looks each one up
// when it comes to it. The same ListDir fault applies as to ListFolder.
std::vector<std::string> ListFolderPaths(const std::string& folder);

// true when `name` matches `pattern` ("*" any run, "?" one character, by
// UTF-8 sequence). As on the original platform, a name without a dot also
// matches as if it ended in one, so "*.*" matches every name.
bool MatchPattern(const std::string& pattern, const std::string& name);

// Attributes word, or -1 when it cannot be read.
int64_t GetFileAttributesOf(const std::string& path);
// Sets or clears the write permission bits from the read-only bit.
bool SetFileAttributesOf(const std::string& path, uint32_t attributes);

// Never replaces an existing file. Crosses file systems by an exclusive
// copy, flush and delete of the source. Like the original platform, a file
// that an open with shareExclusive holds cannot be moved (it can be
// deleted: unlink). Injected Move and Delete faults are looked up with
// `from` / `path`.
bool MoveFileNoReplace(const std::string& from, const std::string& to);
bool DeleteFilePath(const std::string& path);  // files and links, never folders
// The identity of a file (device and inode, links not followed): two paths
// name the same file when their identities are equal, whatever their text.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};
bool GetFileIdentity(const std::string& path, FileIdentity& id);
bool IsSameFile(const std::string& a, const std::string& b);

// How a file stands: which file it is, its names, its length and the two
// times that every write, truncation, new link or change of mode moves.
struct FileState {
    FileIdentity id;
    uint64_t links = 0;
    uint64_t size = 0;
    int64_t mtimeSec = 0, mtimeNsec = 0;
    int64_t ctimeSec = 0, ctimeNsec = 0;
    uint32_t mode = 0;  // st_mode, type and permission bits; not compared
};
// Of the entry itself (links not followed); false when there is none.
bool GetFileState(const std::string& path, FileState& state);
// Of an open descriptor (fstat); used by CFile.
bool GetFileStateOfDescriptor(int fd, FileState& state);

// What became of a file a job read, judged by what its name shows now.
enum class FileChange {
    None,
    Replaced,  // the name holds another file, or none (a save by rename, a delete)
    Changed,   // the same file, written to, truncated, linked or given another mode
    Linked,    // the same file with more than one name
};
// Replaced or Changed (links are the caller's to judge), else None.
FileChange CompareFileState(const FileState& read, const FileState& now);
// Bytes an unprivileged writer may still add on the file system that holds
// `path` (a file or a folder); 0 when unknown.
uint64_t GetFreeBytes(const std::string& path);
// A regular file (not a link) owned by this process's user that nobody else
// may read or write: what the program itself leaves in a shared folder.
bool IsOwnPrivateFile(const std::string& path);
// true when this process may add, rename and remove entries in `folder`
// (write and search permission on a file system mounted for writing).
// Root passes the permission test, so tests decide it through the seam.
bool CanWriteFolder(const std::string& folder);
// fsync of the folder that holds `path` (or of `path` when it is a folder).
bool FlushFolderOf(const std::string& path);

// $TMPDIR, else /var/tmp, without a trailing "/"; empty when unusable.
std::string GetTempFolderPath();
// XDG DESKTOP user directory, else ~/Desktop; empty when unknown.
std::string GetDesktopFolderPath();
// $XDG_CONFIG_HOME, else ~/.config.
std::string GetConfigHomePath();
// $XDG_DATA_HOME, else ~/.local/share.
std::string GetDataHomePath();
// /proc/self/exe.
std::string GetModuleFilePath();
// The locale messages are shown in: the first of LC_ALL, LC_MESSAGES and
// LANG that is set and not empty; empty when none is.
std::string GetMessageLocale();

// The path with every link and "." or ".." step resolved (realpath); empty
// when some part of it does not exist.
std::string ResolvePath(const std::string& path);

// A name given to the program (command line, drop) as the kernel reads it:
// made absolute against the current folder, "." and ".." taken on the disk
// (the folder that holds it resolved, links and all), never folded as text.
// The last step stays as given, so a link named last is not followed,
// unless a trailing "/" asks for the folder it leads to. When the folder
// part does not exist the absolute text is kept: nothing is there to find.
std::string AbsolutePathOnDisk(const std::string& path);

// The folders that hold the running system, as this platform lays them out.
struct SystemFolderSet {
    std::string windowsDir;  // /usr
    std::string systemDir;   // /usr/lib
    std::string systemRoot;  // /
    // Refused as the System folder is, with everything below them.
    std::vector<std::string> running;
    // Below the refused ones, yet the user's own (removable media, temporary files).
    std::vector<std::string> open;
};
SystemFolderSet GetSystemFolders();

// Drive type of the mount that holds `path` (of its nearest existing
// ancestor when it does not exist yet). Decided once per device number and
// then kept until ResetDriveTypeCache: a walk asks for every file it takes.
int GetDriveTypeOf(const std::string& path);
// The same for an entry a search found: its device number is known already.
int GetDriveTypeOfEntry(const FindEntry& entry);
// Forgets the drive types (and wipe storage) decided so far; the start of each run calls it,
// since drives come and go between runs.
void ResetDriveTypeCache();

// One line of /proc/self/mountinfo.
struct MountEntry {
    unsigned major = 0, minor = 0;
    std::string mountPoint;  // unescaped
    std::string fsType;
    std::string source;      // unescaped
};
std::vector<MountEntry> ParseMountInfo(const std::string& text);
// Answers whether a block device (by number, and its source text for
// file systems that report an anonymous device number) is removable.
using RemovableProbe = bool (*)(unsigned major, unsigned minor, const std::string& source);
bool ProbeRemovableSysfs(unsigned major, unsigned minor, const std::string& source);
// Drive type of the absolute, resolved `path` under the mounts in `text`:
// the mount whose mount point is the longest prefix wins (the later of
// stacked mounts). 0 when no mount holds it.
int DriveTypeFromMountInfo(const std::string& text, const std::string& path,
                           RemovableProbe probe = ProbeRemovableSysfs);

// Whether overwriting a file in place reaches the blocks that held its old
// data. It does not on copy-on-write and log-structured file systems, in
// RAM, over the network, or on a solid-state device (`rotational` 0;
// 1 spinning, -1 unknown).
bool OverwriteReachesOldData(const std::string& fsType, int rotational);
// The rotational flag of a block device from sysfs (1, 0, -1 unknown).
int ProbeRotationalSysfs(unsigned major, unsigned minor, const std::string& source);

struct WipeStorage {
    bool reaches = true;     // unknown storage is not warned about
    std::string mountPoint;  // names the file system in a notice
    std::string fsType;
    int rotational = -1;
};
// The storage of the mount that holds `path` (of its nearest existing
// ancestor), decided once per device number until ResetDriveTypeCache.
WipeStorage GetWipeStorageOf(const std::string& path);

// Current calendar time in seconds.
uint32_t CurrentTimeSeconds();

// Per-thread linear congruential generator (state = state*214013+2531011,
// draw = (state >> 16) & 32767).
void SeedRandom(uint32_t seed);
int DrawRandom();

}  // namespace kelto
