/*
 * Platform helpers for desktop integration: splitting the XDG data search path, reading files
 * whole, replacing a file atomically through a randomly named temporary file beside it, and
 * running an optional helper tool found on PATH with its standard streams on /dev/null. Each entry
 * point first consults the fault hooks, which can make it fail or supply a value before any file
 * or process is touched. Folders that writes make get mode 0700.
 */
#include "platform/xdg.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>

#include "platform/fault.h"
#include "platform/fs.h"

// Passed to posix_spawn so the tool inherits this process's environment.
extern char** environ;

namespace kelto {
namespace {

// Makes each prefix that ends before a slash, and then the full path. Starting at 1 means "/"
// itself is never made. EEXIST is accepted for each prefix, and the final stat checks that the
// result really is a directory, since a plain file also gives EEXIST. For example "/a/b" makes
// "/a" and then "/a/b".
bool MakeFolderTree(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i != path.size() && path[i] != '/') continue;
        const std::string part = path.substr(0, i);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A name containing a slash is only checked for execute permission. Otherwise the first regular,
// executable file in an absolute PATH entry wins, and empty or relative entries are skipped. With
// PATH "/usr/bin::bin", only /usr/bin is searched.
std::string FindOnPath(const std::string& tool) {
    if (tool.find('/') != std::string::npos) return ::access(tool.c_str(), X_OK) == 0 ? tool : "";
    const char* env = std::getenv("PATH");
    const std::string path = env ? env : "/usr/local/bin:/usr/bin:/bin";
    for (size_t pos = 0; pos <= path.size();) {
        size_t end = path.find(':', pos);
        if (end == std::string::npos) end = path.size();
        const std::string dir = path.substr(pos, end - pos);
        pos = end + 1;
        if (dir.empty() || dir[0] != '/') continue;
        const std::string candidate = dir + "/" + tool;
        if (IsRegularFile(candidate) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

}  // namespace

// An unset or empty XDG_DATA_DIRS uses the defaults. Trailing slashes are trimmed, though "/"
// stays. For example "/opt/share/:rel:" gives just "/opt/share".
std::vector<std::string> GetDataDirs() {
    std::string list;
    if (!fault::OverrideDataDirs(list)) {
        const char* env = std::getenv("XDG_DATA_DIRS");
        list = env && *env ? env : "/usr/local/share:/usr/share";
    }
    std::vector<std::string> dirs;
    for (size_t pos = 0; pos <= list.size();) {
        size_t end = list.find(':', pos);
        if (end == std::string::npos) end = list.size();
        std::string dir = list.substr(pos, end - pos);
        pos = end + 1;
        while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
        if (!dir.empty() && dir[0] == '/') dirs.push_back(dir);
    }
    return dirs;
}

// data is replaced only after a complete read and is left untouched on failure.
bool ReadWholeFile(const std::string& path, std::string& data) {
    if (fault::Check(fault::Op::Open, path)) return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::string out;
    char buf[65536];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) { ok = false; break; }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    if (ok) data = std::move(out);
    return ok;
}

// A link is resolved with realpath so its target is replaced, and a dangling link fails. The path
// must end in a file name after a slash. The temporary file is opened with mode 0600, and fchmod
// then sets the requested mode. If random names keep colliding, it gives up after 100 tries.
bool WriteWholeFile(const std::string& linkOrPath, const std::string& data, unsigned mode) {
    if (fault::Check(fault::Op::WriteWhole, linkOrPath)) return false;
    std::string path = linkOrPath;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        // Dotfile managers link these files in: keep the link.
        char* resolved = ::realpath(path.c_str(), nullptr);
        if (!resolved) return false;
        path = resolved;
        std::free(resolved);
    }
    // kKeepMode takes the existing file's mode, including setuid, setgid and sticky bits, or 0644
    // for a new file.
    if (mode == kKeepMode) mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash + 1 == path.size()) return false;
    const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    if (!MakeFolderTree(folder)) return false;

    std::random_device rd;
    std::string tmp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        tmp = folder + "/.kelto-" + std::to_string(rd()) + ".tmp";
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) return false;
    }
    if (fd < 0) return false;
    bool ok = true;
    for (size_t done = 0; ok && done < data.size();) {
        const ssize_t w = ::write(fd, data.data() + done, data.size() - done);
        if (w < 0 && errno == EINTR) continue;
        // A write that returns 0 counts as failure rather than looping forever.
        if (w <= 0) ok = false;
        else done += static_cast<size_t>(w);
    }
    ok = ok && ::fchmod(fd, mode & 07777) == 0 && ::fsync(fd) == 0;
    if (::close(fd) != 0) ok = false;
    if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    FlushFolderOf(path);
    return true;
}

// argv[0] is the tool name as given, while exe is the resolved path. Only a normal exit with
// status 0 counts as success; death by a signal returns false.
bool RunToolIfPresent(const std::string& tool, const std::vector<std::string>& args) {
    if (fault::Check(fault::Op::RunTool, tool)) return false;
    const std::string exe = FindOnPath(tool);
    if (exe.empty()) return false;

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(tool.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace kelto
