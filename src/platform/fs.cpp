/*
 * Implements the program's file-system layer on Linux over POSIX calls. Searches match a glob
 * against one folder and describe each hit as a FindEntry with kind, size, attribute bits and
 * device/inode, all taken from lstat. Moves never replace an existing target and fall back to a
 * flushed copy plus delete. File identities and states are compared, and home, desktop, config and
 * temp folders are found from environment variables and XDG files. Drive type and wipe storage
 * come from /proc/self/mountinfo and sysfs, cached per device number. Most public calls first ask
 * the fault hooks, which can force a failure or supply the result.
 */
#include "platform/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "platform/fault.h"

namespace kelto {
namespace {

// Trailing slashes are ignored before taking the last name: "a/b//" gives "b", "abc" gives "abc",
// and "/" or "" give "".
std::string LastComponent(const std::string& path) {
    size_t end = path.size();
    while (end > 0 && path[end - 1] == '/') --end;
    const size_t slash = path.rfind('/', end == 0 ? 0 : end - 1);
    const size_t start = (slash == std::string::npos || end == 0) ? 0 : slash + 1;
    return path.substr(start, end - start);
}

// A lone "/" is kept, so "///" becomes "/" and "/a//" becomes "/a".
std::string StripTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// Callers pass lstat modes, so a symbolic link is reported as Link and not as what it points to.
EntryKind KindOf(mode_t mode) {
    if (S_ISREG(mode)) return EntryKind::File;
    if (S_ISDIR(mode)) return EntryKind::Folder;
    if (S_ISLNK(mode)) return EntryKind::Link;
    return EntryKind::Other;
}

// Folders always report size 0; the attribute bits look at `path` only for its last name.
FindEntry MakeEntry(std::string name, std::string path, const struct stat& st) {
    FindEntry e;
    e.kind = KindOf(st.st_mode);
    e.size = e.kind == EntryKind::Folder ? 0 : static_cast<uint64_t>(st.st_size);
    e.attributes = AttributesFromMode(path, st.st_mode);
    e.device = static_cast<uint64_t>(st.st_dev);
    e.inode = static_cast<uint64_t>(st.st_ino);
    e.name = std::move(name);
    e.path = std::move(path);
    return e;
}

// Length of the UTF-8 sequence at s[i]; a stray byte counts as one character.
size_t CharLength(std::string_view s, size_t i) {
    // The lead byte sets the expected length. For example 0xC3 has (0xC3 >> 5) == 6, so "é" (0xC3
    // 0xA9) counts as 2; a truncated sequence or a bad continuation byte counts as 1.
    const auto c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    if (i + n > s.size()) return 1;
    for (size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
    return n;
}

// Glob match with backtracking to the most recent "*". "?" takes one whole UTF-8 character and
// other characters compare byte for byte, so case matters. Example: "a*c" against "abbc": "*"
// first takes nothing, then "b" fails against "c", so "*" takes one more character at a time until
// "c" lines up with the last "c".
bool Match(std::string_view pat, std::string_view name) {
    size_t p = 0, n = 0;
    size_t starP = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pat.size() && pat[p] == '*') {
            starP = ++p;
            starN = n;
            continue;
        }
        if (p < pat.size()) {
            const size_t nl = CharLength(name, n);
            if (pat[p] == '?') {
                p += 1;
                n += nl;
                continue;
            }
            const size_t pl = CharLength(pat, p);
            // Both sides must be sequences of the same length with equal bytes, so a stray byte
            // only matches the same stray byte.
            if (pl == nl && pat.substr(p, pl) == name.substr(n, nl)) {
                p += pl;
                n += nl;
                continue;
            }
        }
        // With no earlier "*" there is nothing to backtrack to, so the first mismatch is final.
        if (starP == std::string_view::npos) return false;
        // Let the last "*" swallow one more character and try again.
        starN += CharLength(name, starN);
        n = starN;
        p = starP;
    }
    while (p < pat.size() && pat[p] == '*') ++p;
    return p == pat.size();
}

bool HasWildcards(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

// Lists entries of `pattern`; stops after the first when `firstOnly`.
// `literal`: the last component is a name, even when it holds "*" or "?"
// (both are ordinary characters in names here).
void Search(const std::string& pattern, bool firstOnly, std::vector<FindEntry>& out, bool literal = false) {
    // An empty pattern, or one ending in "/", lists nothing.
    if (pattern.empty() || pattern.back() == '/') return;
    if (fault::Check(fault::Op::ListDir, pattern)) return;

    // The prefix keeps its trailing slash so that prefix + entry name is a path. "*.txt" has an
    // empty prefix and is searched in ".".
    const size_t slash = pattern.rfind('/');
    const std::string prefix = slash == std::string::npos ? "" : pattern.substr(0, slash + 1);
    const std::string last = pattern.substr(prefix.size());

    // Without wildcards, or when `literal` is set, the pattern is one path. It is looked up with
    // lstat, so a link is reported as itself.
    if (literal || !HasWildcards(last)) {
        struct stat st {};
        if (::lstat(pattern.c_str(), &st) == 0) out.push_back(MakeEntry(last, pattern, st));
        return;
    }

    DIR* dir = ::opendir(prefix.empty() ? "." : prefix.c_str());
    if (!dir) return;
    // The folder's descriptor lets fstatat find each entry relative to the opened folder instead
    // of resolving the prefix again.
    const int dfd = ::dirfd(dir);
    while (struct dirent* d = ::readdir(dir)) {
        // "." and ".." are not skipped, so a pattern such as "*" reports them too.
        if (!MatchPattern(last, d->d_name)) continue;
        struct stat st {};
        // An entry that vanished since the listing is not reported.
        if (::fstatat(dfd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        out.push_back(MakeEntry(d->d_name, prefix + d->d_name, st));
        // `firstOnly` keeps the first match in readdir order, which is not sorted.
        if (firstOnly) break;
    }
    ::closedir(dir);
}

// Takes the lock a shareExclusive open would conflict with, so that a move
// cannot pull a file away from a copy of the program that holds it. Returns -2 when the file is held, -1 when the test does not apply,
// else a descriptor that keeps the lock until closed.
int LockUnlessHeld(const std::string& path) {
    // O_NOFOLLOW makes a link fail and give -1. O_NONBLOCK keeps the open from waiting on a FIFO
    // or device.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // EWOULDBLOCK means another open file description holds a conflicting flock; any other
        // failure means the test is skipped.
        const bool held = errno == EWOULDBLOCK;
        ::close(fd);
        return held ? -2 : -1;
    }
    return fd;
}

// Closes the descriptor when it goes out of scope; -1 means there is nothing to close.
struct FdGuard {
    int fd = -1;
    ~FdGuard() {
        if (fd >= 0) ::close(fd);
    }
};

bool WriteAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        // Partial writes are continued and EINTR is retried. A write of 0 counts as failure, so
        // the loop cannot spin forever.
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Exclusive copy of a regular file with its times, owner and permission
// bits, flushed; the source is deleted only once the copy is safe.
bool CopyThenDelete(const std::string& from, const std::string& to, const struct stat& st) {
    FdGuard in{::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    if (in.fd < 0) return false;
    // O_EXCL makes an existing target fail instead of being replaced. Mode 0600 hides the partial
    // copy until fchmod sets the real bits.
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) return false;

    bool ok = true;
    // A 256 KiB buffer is reused for every read.
    std::vector<char> buffer(1 << 18);
    for (;;) {
        const ssize_t r = ::read(in.fd, buffer.data(), buffer.size());
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) { ok = false; break; }
        if (r == 0) break;
        if (!WriteAll(out, buffer.data(), static_cast<size_t>(r))) { ok = false; break; }
    }
    if (ok) {
        // `st` comes from the caller's lstat of the source, so the copy gets the source's access
        // and modification times.
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        // A user's file moved by root stays the user's; failure is harmless.
        if (::fchown(out, st.st_uid, st.st_gid) != 0) {}
        // Each step must succeed. fchmod comes after fchown, which can clear set-id bits, and
        // fsync makes sure the data is on disk before the source is removed.
        ok = ::futimens(out, times) == 0 && ::fchmod(out, st.st_mode & 07777) == 0 && ::fsync(out) == 0;
    }
    // A close interrupted by a signal is not counted as a failure.
    if (::close(out) != 0 && errno != EINTR) ok = false;
    // The source goes only once the copy's name is on the disk too.
    if (ok) ok = FlushFolderOf(to);
    // If the source cannot be removed, the copy is removed too, so only one name holds the data.
    if (ok && ::unlink(from.c_str()) == 0) return true;
    ::unlink(to.c_str());
    return false;
}

std::string HomePath() {
    // HOME counts only when it is absolute; otherwise the passwd entry for the real uid is used.
    // Without either, the result is empty.
    if (const char* h = std::getenv("HOME"); h && h[0] == '/') return StripTrailingSlashes(h);
    struct passwd pw {};
    struct passwd* res = nullptr;
    std::vector<char> buf(16384);
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &res) == 0 && res && res->pw_dir &&
        res->pw_dir[0] == '/')
        return StripTrailingSlashes(res->pw_dir);
    return {};
}

std::string AbsoluteEnv(const char* name) {
    const char* v = std::getenv(name);
    // An unset or relative value gives an empty result.
    if (!v || v[0] != '/') return {};
    return StripTrailingSlashes(v);
}

bool IsDir(const std::string& path) {
    struct stat st {};
    // stat follows links, so a link to a folder counts as a folder.
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The lines of a text file, without their "\n".
std::vector<std::string_view> SplitLines(const std::string& text) {
    std::vector<std::string_view> lines;
    // A last line without "\n" is kept, and a final "\n" adds no empty line. For example "a\n\nb"
    // gives "a", "", "b".
    for (size_t pos = 0; pos < text.size();) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string::npos) eol = text.size();
        lines.emplace_back(text.data() + pos, eol - pos);
        pos = eol + 1;
    }
    return lines;
}

// The value of `key` in a user-dirs.dirs text, "$HOME" expanded; the last
// assignment wins, as when the shell reads it.
std::string UserDirFrom(const std::string& text, const std::string& key, const std::string& home) {
    std::string result;
    for (std::string_view line : SplitLines(text)) {
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        // After the key, only blanks and then "=" may follow. A longer key such as
        // "XDG_DESKTOP_DIRX=" is rejected at the "=" test.
        if (line.substr(0, key.size()) != key) continue;
        line.remove_prefix(key.size());
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        if (line.empty() || line.front() != '=') continue;
        line.remove_prefix(1);
        std::string value;
        // In a quoted value, a backslash keeps the next character literally. A value with no
        // closing quote drops the whole line.
        if (!line.empty() && line.front() == '"') {
            bool closed = false;
            for (size_t i = 1; i < line.size(); ++i) {
                if (line[i] == '\\' && i + 1 < line.size()) {
                    value += line[++i];
                } else if (line[i] == '"') {
                    closed = true;
                    break;
                } else {
                    value += line[i];
                }
            }
            if (!closed) continue;
        } else {
            // An unquoted value ends at the first blank or "#".
            const size_t end = line.find_first_of(" \t#");
            value = std::string(line.substr(0, end));
        }
        // "$HOME" is expanded only as the whole value or before "/". With home "/home/u",
        // "$HOME/Desk top" gives "/home/u/Desk top", while "$HOMEX" stays unexpanded and is then
        // rejected as relative.
        if (value.compare(0, 5, "$HOME") == 0 && (value.size() == 5 || value[5] == '/')) {
            if (home.empty()) continue;
            value = home + value.substr(5);
        } else if (value.empty() || value[0] != '/') {
            continue;  // relative paths are not allowed there
        }
        // Each accepted line overwrites the one before, so the last valid assignment is returned.
        result = StripTrailingSlashes(value);
    }
    return result;
}

// mkdir -p with 0700 for every folder it makes.
bool MakeFolders(const std::string& path) {
    if (IsDir(path)) return true;
    // Each prefix that ends just before a "/" is made, and then the whole path; starting at 1
    // skips the root. "/a/b" makes "/a" and then "/a/b".
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i != path.size() && path[i] != '/') continue;
        const std::string part = path.substr(0, i);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    // EEXIST is also returned for a file that is not a folder, so the end is checked again.
    return IsDir(path);
}

std::string ReadWholeFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    // A file that cannot be opened reads as "", the same as an empty file.
    if (!f) return {};
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::string Trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// "\040" and friends: mountinfo escapes space, tab, newline and backslash.
std::string Unescape(std::string_view s) {
    const auto oct = [](char c) { return c >= '0' && c <= '7'; };
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // Only a backslash followed by exactly three octal digits is decoded, so "\040" becomes a
        // space; any other backslash is kept as it is.
        if (s[i] == '\\' && i + 3 < s.size() && oct(s[i + 1]) &&
            oct(s[i + 2]) && oct(s[i + 3])) {
            out += static_cast<char>(((s[i + 1] - '0') << 6) | ((s[i + 2] - '0') << 3) | (s[i + 3] - '0'));
            i += 3;
            continue;
        }
        out += s[i];
    }
    return out;
}

bool IsUnder(const std::string& path, const std::string& mountPoint) {
    // Containment is checked on whole names, so "/mnt/a" lies under "/mnt" but "/mntx" does not.
    // "/" holds every absolute path.
    if (mountPoint == "/") return !path.empty() && path[0] == '/';
    return path.compare(0, mountPoint.size(), mountPoint) == 0 &&
           (path.size() == mountPoint.size() || path[mountPoint.size()] == '/');
}

bool IsRamFsType(const std::string& fsType) { return fsType == "tmpfs" || fsType == "ramfs"; }

bool IsRemoteFsType(const std::string& fsType) {
    static const char* const remote[] = {
        "nfs", "nfs4", "cifs", "smb3", "smbfs", "sshfs", "fuse.sshfs", "9p", "ceph", "fuse.ceph",
        "fuse.ceph-fuse", "glusterfs", "fuse.glusterfs", "afs", "ncpfs", "coda", "lustre", "beegfs",
        "gpfs", "orangefs", "pvfs2", "davfs", "fuse.davfs2", "fuse.s3fs", "fuse.rclone", "fuse.gcsfuse"};
    for (const char* t : remote)
        if (fsType == t) return true;
    return false;
}

int ClassifyMount(const MountEntry& m, RemovableProbe probe) {
    static const char* const optical[] = {"iso9660", "udf"};
    // The checks run in order: RAM, optical, network, then the probe. Without a probe, every
    // remaining mount is fixed.
    if (IsRamFsType(m.fsType)) return DRIVE_RAMDISK;
    for (const char* t : optical)
        if (m.fsType == t) return DRIVE_CDROM;
    if (IsRemoteFsType(m.fsType)) return DRIVE_REMOTE;
    if (probe && probe(m.major, m.minor, m.source)) return DRIVE_REMOVABLE;
    return DRIVE_FIXED;
}

bool BlockDeviceRemovable(unsigned major, unsigned minor, int depth) {
    // The depth cap limits recursion through stacked mapped devices.
    if (depth > 4) return false;
    // The sysfs link resolves to the device's place in the device tree, and its path tells which
    // bus it hangs from.
    const std::string link = "/sys/dev/block/" + std::to_string(major) + ":" + std::to_string(minor);
    char* real = ::realpath(link.c_str(), nullptr);
    if (!real) return false;
    const std::string dev = real;
    std::free(real);
    // "/usb" followed by a digit, as in ".../usb1/1-2/...", marks a USB device. "/usbmisc" does
    // not qualify.
    for (size_t p = dev.find("/usb"); p != std::string::npos; p = dev.find("/usb", p + 1))
        if (p + 4 < dev.size() && dev[p + 4] >= '0' && dev[p + 4] <= '9') return true;
    std::string removable = Trimmed(ReadWholeFile(dev + "/removable"));
    if (removable.empty()) removable = Trimmed(ReadWholeFile(dev + "/../removable"));  // a partition
    if (removable == "1") return true;
    // Mapped devices (encrypted, LVM) are removable when what they sit on is.
    if (DIR* d = ::opendir((dev + "/slaves").c_str())) {
        bool any = false;
        while (struct dirent* e = ::readdir(d)) {
            // Skips "." and "..", which are not devices.
            if (e->d_name[0] == '.') continue;
            unsigned ma = 0, mi = 0;
            const std::string numbers = ReadWholeFile(dev + "/slaves/" + e->d_name + "/dev");
            if (std::sscanf(numbers.c_str(), "%u:%u", &ma, &mi) == 2 && BlockDeviceRemovable(ma, mi, depth + 1)) {
                any = true;
                break;
            }
        }
        ::closedir(d);
        if (any) return true;
    }
    return false;
}

// 1 spinning, 0 solid-state, -1 unknown. A partition answers with its
// disk's flag; a mapped device (encrypted, LVM) is solid-state when any
// device it sits on is.
int BlockDeviceRotational(unsigned major, unsigned minor, const std::string& source, int depth) {
    if (depth > 4) return -1;
    // Major number 0 stands for no real block device, so the numbers are taken from the mounted
    // source file.
    if (major == 0) {
        // An anonymous device number: the device it was mounted from tells.
        struct stat st {};
        if (source.compare(0, 5, "/dev/") != 0 || ::stat(source.c_str(), &st) != 0 || !S_ISBLK(st.st_mode))
            return -1;
        major = ::major(st.st_rdev);
        minor = ::minor(st.st_rdev);
    }
    const std::string link = "/sys/dev/block/" + std::to_string(major) + ":" + std::to_string(minor);
    char* real = ::realpath(link.c_str(), nullptr);
    if (!real) return -1;
    const std::string dev = real;
    std::free(real);
    if (DIR* d = ::opendir((dev + "/slaves").c_str())) {
        int flag = -1;
        while (struct dirent* e = ::readdir(d)) {
            if (e->d_name[0] == '.') continue;
            unsigned ma = 0, mi = 0;
            const std::string numbers = ReadWholeFile(dev + "/slaves/" + e->d_name + "/dev");
            if (std::sscanf(numbers.c_str(), "%u:%u", &ma, &mi) != 2) continue;
            // Devices below have real numbers, so no source is passed down.
            const int below = BlockDeviceRotational(ma, mi, "", depth + 1);
            // The first known answer is kept, but any 0 replaces it and ends the scan. Answers 1,
            // -1, 0 give 0; answers -1, 1 give 1.
            if (below == 0 || flag == -1) flag = below;
            if (flag == 0) break;
        }
        ::closedir(d);
        // A device's own queue flag is read only when none of the devices it sits on gave an
        // answer.
        if (flag != -1) return flag;
    }
    std::string flag = Trimmed(ReadWholeFile(dev + "/queue/rotational"));
    if (flag.empty()) flag = Trimmed(ReadWholeFile(dev + "/../queue/rotational"));  // a partition
    if (flag == "0") return 0;
    if (flag == "1") return 1;
    return -1;
}

// The nearest existing ancestor of `path` (itself included), resolved.
std::string ResolveNearest(const std::string& path) {
    std::string p = path;
    if (p.empty()) return {};
    // A relative path is made absolute from the working directory.
    if (p[0] != '/') {
        char cwd[PATH_MAX];
        if (!::getcwd(cwd, sizeof cwd)) return {};
        p = std::string(cwd) + "/" + p;
    }
    for (;;) {
        // The last name is dropped until realpath succeeds. If only "/data" exists,
        // "/data/new/file" resolves through "/data".
        if (char* real = ::realpath(p.c_str(), nullptr)) {
            std::string r = real;
            std::free(real);
            return r;
        }
        // Even "/" failed to resolve, so there is no answer.
        if (p == "/") return {};
        p = StripTrailingSlashes(p);
        const size_t slash = p.rfind('/');
        // "/a" has its slash at 0 and becomes "/".
        p = slash == 0 || slash == std::string::npos ? "/" : p.substr(0, slash);
    }
}

// Per-thread state that starts at 1, so each thread draws the same sequence until it seeds.
thread_local uint32_t t_randomState = 1;

}  // namespace

uint32_t AttributesFromMode(const std::string& path, uint32_t mode) {
    // Anything that is not a folder gets the archive bit. Read-only means the owner write bit is
    // clear; hidden means a name starting with ".".
    uint32_t a = S_ISDIR(mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
    if ((mode & S_IWUSR) == 0) a |= FILE_ATTRIBUTE_READONLY;
    const std::string name = LastComponent(path);
    if (!name.empty() && name[0] == '.') a |= FILE_ATTRIBUTE_HIDDEN;
    return a;
}

bool MatchPattern(const std::string& pattern, const std::string& name) {
    if (Match(pattern, name)) return true;
    // The original search saw a name without a dot as ending in one.
    return name.find('.') == std::string::npos && Match(pattern, name + ".");
}

// Only the last component may hold wildcards; earlier components are used literally.
std::vector<FindEntry> FindEntries(const std::string& pattern) {
    std::vector<FindEntry> out;
    Search(pattern, false, out);
    return out;
}

bool LookupEntry(const std::string& path, FindEntry& entry) {
    std::vector<FindEntry> out;
    // Literal search: a name holding "*" is looked up as it is, and a link is described as itself.
    Search(path, true, out, true);
    if (out.empty()) return false;
    entry = std::move(out.front());
    return true;
}

std::vector<FindEntry> ListFolder(const std::string& folder) {
    std::vector<FindEntry> out;
    Search(folder == "/" ? "/*" : folder + "/*", false, out);
    return out;
}

std::vector<std::string> ListFolderPaths(const std::string& folder) {
    std::vector<std::string> out;
    const std::string prefix = folder == "/" ? "/" : folder + "/";
    // The fault check uses the same text as ListFolder, so one injected fault hits both.
    if (folder.empty() || fault::Check(fault::Op::ListDir, prefix + "*")) return out;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return out;
    while (struct dirent* d = ::readdir(dir)) {
        // Entries are not stat'ed, so their kinds are unknown and an entry that vanished after the
        // listing is still returned.
        if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
        out.push_back(prefix + d->d_name);
    }
    ::closedir(dir);
    return out;
}

bool FindFirstEntry(const std::string& pattern, FindEntry& entry) {
    std::vector<FindEntry> out;
    Search(pattern, true, out);
    if (out.empty()) return false;
    entry = std::move(out.front());
    return true;
}

int64_t GetFileAttributesOf(const std::string& path) {
    // int64 lets -1 stand apart from every 32-bit attribute set.
    if (fault::Check(fault::Op::GetAttributes, path)) return -1;
    struct stat st {};
    // lstat reports a link's own mode and not its target's.
    if (path.empty() || ::lstat(path.c_str(), &st) != 0) return -1;
    return AttributesFromMode(path, st.st_mode);
}

bool SetFileAttributesOf(const std::string& path, uint32_t attributes) {
    if (fault::Check(fault::Op::SetAttributes, path)) return false;
    struct stat st {};
    // chmod would reach through a link; links are never worked on.
    if (path.empty() || ::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return false;
    mode_t mode = st.st_mode & 07777;
    // Read-only clears all three write bits; clearing it adds only the owner's. For example 0644
    // becomes 0444, and 0444 becomes 0644. Other attribute bits are ignored.
    if (attributes & FILE_ATTRIBUTE_READONLY)
        mode &= ~static_cast<mode_t>(0222);
    else
        mode |= S_IWUSR;
    // Nothing to change counts as success, with no chmod call that could be refused.
    if (mode == (st.st_mode & 07777)) return true;
    return ::chmod(path.c_str(), mode) == 0;
}

bool MoveFileNoReplace(const std::string& from, const std::string& to) {
    if (fault::Check(fault::Op::Move, from)) return false;
    struct stat st {};
    if (from.empty() || to.empty() || ::lstat(from.c_str(), &st) != 0) return false;
    FdGuard lock;
    // Only regular files are locked. The guard keeps the lock through the rename or copy.
    if (S_ISREG(st.st_mode)) {
        lock.fd = LockUnlessHeld(from);
        // -1 means the test does not apply, so the move goes ahead unlocked.
        if (lock.fd == -2) return false;
    }
    // RENAME_NOREPLACE fails with EEXIST when the target already exists.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    const int err = errno;
    // Across devices only regular files are copied; folders and links fail.
    if (err == EXDEV) return S_ISREG(st.st_mode) && CopyThenDelete(from, to, st);
    // These errors mean the no-replace flag is unsupported; any other error is final.
    if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP) return false;
    // The file system cannot rename without replacing: a link never does.
    if (::link(from.c_str(), to.c_str()) == 0) {
        // If the old name cannot be removed, the new link is dropped so the file keeps one name.
        if (::unlink(from.c_str()) == 0) return true;
        ::unlink(to.c_str());
        return false;
    }
    if (errno == EEXIST) return false;
    // link can also fail for folders or on file systems without hard links; regular files then
    // fall back to a copy.
    return S_ISREG(st.st_mode) && CopyThenDelete(from, to, st);
}

bool DeleteFilePath(const std::string& path) {
    if (fault::Check(fault::Op::Delete, path)) return false;
    struct stat st {};
    // Folders are refused; a link is removed as itself, not its target.
    if (path.empty() || ::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
    return ::unlink(path.c_str()) == 0;
}

bool GetFileIdentity(const std::string& path, FileIdentity& id) {
    struct stat st {};
    // lstat: a link's identity is its own, not its target's.
    if (path.empty() || ::lstat(path.c_str(), &st) != 0) return false;
    id.device = static_cast<uint64_t>(st.st_dev);
    id.inode = static_cast<uint64_t>(st.st_ino);
    return true;
}

namespace {

FileState StateFromStat(const struct stat& st) {
    FileState s;
    s.id.device = static_cast<uint64_t>(st.st_dev);
    s.id.inode = static_cast<uint64_t>(st.st_ino);
    s.links = static_cast<uint64_t>(st.st_nlink);
    s.size = static_cast<uint64_t>(st.st_size);
    s.mtimeSec = st.st_mtim.tv_sec;
    s.mtimeNsec = st.st_mtim.tv_nsec;
    s.ctimeSec = st.st_ctim.tv_sec;
    s.ctimeNsec = st.st_ctim.tv_nsec;
    s.mode = static_cast<uint32_t>(st.st_mode);
    return s;
}

}  // namespace

bool GetFileState(const std::string& path, FileState& state) {
    struct stat st {};
    // Only regular files qualify; a link fails even if it points to one.
    if (path.empty() || ::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    state = StateFromStat(st);
    return true;
}

bool GetFileStateOfDescriptor(int fd, FileState& state) {
    struct stat st {};
    // fstat accepts any kind of descriptor.
    if (fd < 0 || ::fstat(fd, &st) != 0) return false;
    state = StateFromStat(st);
    return true;
}

FileChange CompareFileState(const FileState& read, const FileState& now) {
    // A different device/inode counts as replaced before any other difference is checked. The
    // ctime catches changes to owner or mode that leave size and mtime alone.
    if (!(now.id == read.id)) return FileChange::Replaced;
    if (now.size != read.size || now.mtimeSec != read.mtimeSec || now.mtimeNsec != read.mtimeNsec ||
        now.ctimeSec != read.ctimeSec || now.ctimeNsec != read.ctimeNsec)
        return FileChange::Changed;
    return FileChange::None;
}

bool IsSameFile(const std::string& a, const std::string& b) {
    FileIdentity x, y;
    // Both paths must exist; links are compared as themselves.
    return GetFileIdentity(a, x) && GetFileIdentity(b, y) && x == y;
}

uint64_t GetFreeBytes(const std::string& path) {
    unsigned long long bytes = 0;
    if (fault::OverrideFreeSpace(path, bytes)) return bytes;
    struct statvfs vfs {};
    if (path.empty() || ::statvfs(path.c_str(), &vfs) != 0) return 0;
    // f_bavail counts blocks free to unprivileged users, measured in fragment-size units. A
    // failure returns 0, the same as a full disk.
    return static_cast<uint64_t>(vfs.f_bavail) * static_cast<uint64_t>(vfs.f_frsize);
}

bool IsOwnPrivateFile(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::lstat(path.c_str(), &st) != 0) return false;
    // Regular file, owned by the effective uid, with no group or other bits.
    return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

bool CanWriteFolder(const std::string& folder) {
    if (folder.empty() || fault::Check(fault::Op::FolderWrite, folder)) return false;
    struct stat st {};
    // stat follows links, so a link to a folder qualifies.
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    // The effective ids decide, as for the rename itself; EROFS covers a
    // read-only mount.
    return ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

bool FlushFolderOf(const std::string& path) {
    std::string folder;
    // A folder flushes itself; any other path flushes its parent. "a" gives ".", "/a" gives "/",
    // and "/x/y/" gives "/x".
    if (IsDir(path)) {
        folder = path;
    } else {
        const std::string p = StripTrailingSlashes(path);
        const size_t slash = p.rfind('/');
        folder = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
    }
    if (fault::Check(fault::Op::Flush, folder)) return false;
    FdGuard fd{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (fd.fd < 0) return false;
    int rc;
    do {
        // fsync on the folder writes its entries, so new or removed names survive a crash; EINTR
        // is retried.
        rc = ::fsync(fd.fd);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

std::string GetTempFolderPath() {
    std::string folder;
    if (fault::OverrideTempFolder(folder)) return folder;
    const std::string env = AbsoluteEnv("TMPDIR");
    // TMPDIR must be absolute and an existing folder. The fallback is /var/tmp, or empty when that
    // is missing too.
    if (!env.empty() && IsDir(env)) return env;
    return IsDir("/var/tmp") ? "/var/tmp" : "";
}

std::string GetDesktopFolderPath() {
    std::string folder;
    if (fault::OverrideDesktopFolder(folder)) return folder;
    const std::string home = HomePath();
    std::string config = AbsoluteEnv("XDG_CONFIG_HOME");
    // The config folder follows XDG_CONFIG_HOME, else ~/.config, and supplies user-dirs.dirs.
    if (config.empty() && !home.empty()) config = home + "/.config";
    if (!config.empty())
        folder = UserDirFrom(ReadWholeFile(config + "/user-dirs.dirs"), "XDG_DESKTOP_DIR", home);
    if (folder.empty() && !home.empty()) folder = home + "/Desktop";
    // The folder is created with mode 0700 when missing; if that fails, the result is empty.
    if (folder.empty() || !MakeFolders(folder)) return {};
    return folder;
}

std::string GetConfigHomePath() {
    std::string folder;
    if (fault::OverrideConfigHome(folder)) return folder;
    // The folder is not checked for existence; with neither variable nor home, the result is
    // empty.
    folder = AbsoluteEnv("XDG_CONFIG_HOME");
    if (!folder.empty()) return folder;
    const std::string home = HomePath();
    return home.empty() ? "" : home + "/.config";
}

std::string GetDataHomePath() {
    std::string folder;
    if (fault::OverrideDataHome(folder)) return folder;
    // The folder is not checked for existence; the fallback is ~/.local/share.
    folder = AbsoluteEnv("XDG_DATA_HOME");
    if (!folder.empty()) return folder;
    const std::string home = HomePath();
    return home.empty() ? "" : home + "/.local/share";
}

std::string GetModuleFilePath() {
    std::string overridden;
    if (fault::OverrideModulePath(overridden)) return overridden;
    std::vector<char> buf(PATH_MAX);
    for (;;) {
        // readlink does not NUL-terminate, and a result that fills the buffer may be cut short.
        // The buffer then doubles, for example 4096 to 8192, and the read is repeated.
        const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return {};
        if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
        buf.resize(buf.size() * 2);
    }
}

std::string GetMessageLocale() {
    // The first non-empty of LC_ALL, LC_MESSAGES and LANG wins, in that order.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (const char* v = std::getenv(name); v && *v) return v;
    return {};
}

std::string ResolvePath(const std::string& path) {
    // Every component must exist; otherwise the result is empty.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return {};
    std::string out(resolved);
    std::free(resolved);
    return out;
}

std::string AbsolutePathOnDisk(const std::string& path) {
    if (path.empty()) return {};
    std::string p = path;
    if (p[0] != '/') {
        char cwd[PATH_MAX];
        if (!::getcwd(cwd, sizeof cwd)) return {};
        p = std::string(cwd) + "/" + p;
    }
    // The last name is normally kept unresolved, so a link there stays named as itself.
    const bool trailingSlash = p.size() > 1 && p.back() == '/';
    const std::string stripped = StripTrailingSlashes(p);
    const size_t slash = stripped.rfind('/');
    const std::string last = stripped.substr(slash + 1);
    // A trailing slash, "." or ".." all need the folder itself resolved. If that fails, the
    // slash-stripped text is returned.
    if (trailingSlash || last == "." || last == "..") {
        const std::string resolved = ResolvePath(p);
        return resolved.empty() ? stripped : resolved;
    }
    const std::string folder = slash == 0 ? "/" : stripped.substr(0, slash);
    bool dotStep = false;
    // Scans the folder's components for "." or ".."; empty components between doubled slashes are
    // not counted.
    for (size_t start = 0; start <= folder.size() && !dotStep;) {
        size_t end = folder.find('/', start);
        if (end == std::string::npos) end = folder.size();
        const std::string_view step(folder.data() + start, end - start);
        dotStep = step == "." || step == "..";
        start = end + 1;
    }
    // Without such a step the text is what the kernel reads; with one, a link
    // before it decides where ".." leads.
    if (!dotStep) return stripped;
    const std::string resolved = ResolvePath(folder);
    if (resolved.empty()) return stripped;
    // Example: "/a/../b" has ".." in "/a/..", which resolves to "/", giving "/b". The root check
    // avoids "//b".
    return (resolved == "/" ? "" : resolved) + "/" + last;
}

SystemFolderSet GetSystemFolders() {
    SystemFolderSet set{"/usr", "/usr/lib", "/",
                        {"/bin", "/boot", "/dev", "/etc", "/lib", "/lib32", "/lib64", "/proc", "/run", "/sbin",
                         "/sys", "/var"},
                        {"/home", "/root", "/media", "/run/media", "/mnt", "/opt", "/srv", "/tmp", "/var/tmp"}};
    // Tests lay out a system of their own below a scratch folder.
    std::string prefix;
    if (fault::OverrideSystemPrefix(prefix)) {
        for (std::string* p : {&set.windowsDir, &set.systemDir}) *p = prefix + *p;
        // The root becomes the prefix itself, with no trailing slash.
        set.systemRoot = prefix;
        for (auto* list : {&set.running, &set.open})
            for (std::string& p : *list) p = prefix + p;
    }
    return set;
}

std::vector<MountEntry> ParseMountInfo(const std::string& text) {
    std::vector<MountEntry> mounts;
    for (std::string_view line : SplitLines(text)) {

        std::vector<std::string_view> fields;
        // Runs of spaces make no empty fields. Spaces inside names are escaped as "\040", so
        // splitting on spaces does not break a field.
        for (size_t i = 0; i < line.size();) {
            const size_t sp = line.find(' ', i);
            const size_t end = sp == std::string_view::npos ? line.size() : sp;
            if (end > i) fields.push_back(line.substr(i, end - i));
            i = end + 1;
        }
        // id parent major:minor root mountpoint options [optional...] - fstype source superoptions
        size_t dash = 6;
        while (dash < fields.size() && fields[dash] != "-") ++dash;
        // At least the file-system type must follow "-".
        if (dash + 1 >= fields.size()) continue;  // no file-system type
        MountEntry m;
        // A line with malformed device numbers is skipped.
        if (std::sscanf(std::string(fields[2]).c_str(), "%u:%u", &m.major, &m.minor) != 2) continue;
        m.mountPoint = Unescape(fields[4]);
        m.fsType = std::string(fields[dash + 1]);
        // The source is optional and is unescaped like the mount point.
        if (dash + 2 < fields.size()) m.source = Unescape(fields[dash + 2]);
        mounts.push_back(std::move(m));
    }
    return mounts;
}

bool ProbeRemovableSysfs(unsigned major, unsigned minor, const std::string& source) {
    if (major == 0) {
        // Btrfs, FUSE block file systems and others report an anonymous
        // device; the device they were mounted from tells.
        struct stat st {};
        // A source that is not a block device under /dev gives false.
        if (source.compare(0, 5, "/dev/") != 0 || ::stat(source.c_str(), &st) != 0 || !S_ISBLK(st.st_mode))
            return false;
        major = ::major(st.st_rdev);
        minor = ::minor(st.st_rdev);
    }
    return BlockDeviceRemovable(major, minor, 0);
}

int DriveTypeFromMountInfo(const std::string& text, const std::string& path, RemovableProbe probe) {
    const std::vector<MountEntry> mounts = ParseMountInfo(text);
    const MountEntry* best = nullptr;
    for (const MountEntry& m : mounts)
        if (IsUnder(path, m.mountPoint) && (!best || m.mountPoint.size() >= best->mountPoint.size())) best = &m;
    return best ? ClassifyMount(*best, probe) : DRIVE_UNKNOWN;
}

namespace {

int LookUpDriveType(const std::string& path) {
    // Resolving first lets links and relative paths map to real mount points; a missing path uses
    // its nearest existing ancestor.
    const std::string resolved = ResolveNearest(path);
    if (resolved.empty()) return DRIVE_UNKNOWN;
    const std::string text = ReadWholeFile("/proc/self/mountinfo");
    // Without a mount table the answer is unknown.
    if (text.empty()) return DRIVE_UNKNOWN;
    return DriveTypeFromMountInfo(text, resolved);
}

// Every path of one device lies on mounts of the same file system and the
// same source, so what the mount table says of it is one answer; only the
// first path of a device pays for the mount table. Kept until the next run.
struct DeviceCache {
    // Guards both maps; each is keyed by the st_dev number.
    std::mutex lock;
    std::unordered_map<uint64_t, int> types;
    std::unordered_map<uint64_t, WipeStorage> storage;
};

DeviceCache& TheDeviceCache() {
    static DeviceCache cache;
    return cache;
}

// The answer kept for `device` in `map`, else `lookUp()` kept for the next path.
template <class Value, class LookUp>
Value CachedForDevice(std::unordered_map<uint64_t, Value>& map, uint64_t device, LookUp lookUp) {
    // The lookup runs outside the lock, so slow sysfs reads do not block other threads. Two
    // threads may both look up one device; emplace keeps the first value stored, while each thread
    // returns its own.
    DeviceCache& cache = TheDeviceCache();
    {
        std::lock_guard<std::mutex> g(cache.lock);
        const auto it = map.find(device);
        if (it != map.end()) return it->second;
    }
    Value value = lookUp();
    std::lock_guard<std::mutex> g(cache.lock);
    map.emplace(device, value);
    return value;
}

int DriveTypeOfDevice(uint64_t device, const std::string& path) {
    // The lambda uses `path` by reference and runs before this call returns.
    return CachedForDevice(TheDeviceCache().types, device, [&] { return LookUpDriveType(path); });
}

}  // namespace

int GetDriveTypeOf(const std::string& path) {
    int type = DRIVE_UNKNOWN;
    if (fault::OverrideDriveType(path, type)) return type;
    struct stat st {};
    // A missing path has no device number, so it is looked up every time and never cached.
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return LookUpDriveType(path);  // not there yet: rare
    return DriveTypeOfDevice(static_cast<uint64_t>(st.st_dev), path);
}

int GetDriveTypeOfEntry(const FindEntry& entry) {
    int type = DRIVE_UNKNOWN;
    if (fault::OverrideDriveType(entry.path, type)) return type;
    // The entry's device comes from lstat, so a link is classed by the device holding the link.
    return DriveTypeOfDevice(entry.device, entry.path);
}

void ResetDriveTypeCache() {
    DeviceCache& cache = TheDeviceCache();
    std::lock_guard<std::mutex> g(cache.lock);
    // Both maps are cleared, so the next drive-type or storage query reads the mount table again.
    cache.types.clear();
    cache.storage.clear();
}

bool OverwriteReachesOldData(const std::string& fsType, int rotational) {
    // Copy-on-write and log-structured file systems write every change to
    // new blocks.
    static const char* const relocating[] = {"btrfs", "zfs", "bcachefs", "f2fs", "nilfs2"};
    for (const char* t : relocating)
        if (fsType == t) return false;
    if (IsRamFsType(fsType) || IsRemoteFsType(fsType)) return false;
    // A solid-state device maps each write to a fresh flash page.
    return rotational != 0;
}

int ProbeRotationalSysfs(unsigned major, unsigned minor, const std::string& source) {
    return BlockDeviceRotational(major, minor, source, 0);
}

namespace {

WipeStorage LookUpWipeStorage(const std::string& path) {
    WipeStorage out;
    const std::string resolved = ResolveNearest(path);
    // A path with no existing ancestor, or no matching mount, leaves every field at its default.
    if (resolved.empty()) return out;
    const std::vector<MountEntry> mounts = ParseMountInfo(ReadWholeFile("/proc/self/mountinfo"));
    const MountEntry* best = nullptr;
    for (const MountEntry& m : mounts)
        if (IsUnder(resolved, m.mountPoint) && (!best || m.mountPoint.size() >= best->mountPoint.size())) best = &m;
    if (!best) return out;
    out.mountPoint = best->mountPoint;
    out.fsType = best->fsType;
    out.rotational = ProbeRotationalSysfs(best->major, best->minor, best->source);
    out.reaches = OverwriteReachesOldData(out.fsType, out.rotational);
    return out;
}

}  // namespace

WipeStorage GetWipeStorageOf(const std::string& path) {
    WipeStorage out;
    if (fault::OverrideStorage(path, out.mountPoint, out.fsType, out.rotational)) {
        // Overridden storage still gets `reaches` from the same rule.
        out.reaches = OverwriteReachesOldData(out.fsType, out.rotational);
        return out;
    }
    struct stat st {};
    // A missing path is looked up every time and not cached.
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return LookUpWipeStorage(path);
    return CachedForDevice(TheDeviceCache().storage, static_cast<uint64_t>(st.st_dev),
                           [&] { return LookUpWipeStorage(path); });
}

// The time in seconds, cut to 32 bits.
uint32_t CurrentTimeSeconds() { return static_cast<uint32_t>(std::time(nullptr)); }

// Seeds only the calling thread's sequence.
void SeedRandom(uint32_t seed) { t_randomState = seed; }

int DrawRandom() {
    // Linear congruential step on the per-thread state. Bits 16 to 30 are returned, so each draw
    // lies in 0..32767.
    t_randomState = t_randomState * 214013u + 2531011u;
    return static_cast<int>((t_randomState >> 16) & 32767u);
}

}  // namespace kelto
