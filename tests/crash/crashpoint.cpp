// Preloaded into kelto-cli by the crash harness and the durability test.
//
// Crash points: counts the calls that change files (writes, flushes,
// renames, links, deletes, truncations, permission and time changes) and
// kills the process with SIGKILL just before call number KELTO_CRASH_AT.
// With KELTO_CRASH_COUNT_FILE set, the number of such calls is written there
// when the process ends normally. Writes to standard input, output and error
// do not count.
//
// Trace: with KELTO_TRACE_FILE set, every open, close, write, truncation,
// flush, rename, link, delete and folder creation appends one line to that
// file (fields separated by tabs, paths absolute, the last field a path):
//   open FD FLAGS CREATED KIND DEV PATH   KIND: f file, d folder, o other
//   close FD
//   write|ftruncate|fallocate|sync_file_range FD KIND DEV PATH   files only
//   fsync|fdatasync|syncfs FD KIND DEV PATH   once the call returned 0
//   sync
//   rename|link RC FLAGS FROM TO
//   unlink|rmdir|mkdir|truncate RC PATH                 RC: 0 or the errno
// A process kill keeps the page cache, so it never shows a missing flush;
// the trace lets a test replay the calls against a crash that loses
// everything not flushed.
//
// The lines are in the order the calls took effect: name changes run under
// the trace lock, and a flush never overlaps a change (a read-write lock:
// changes share it, flushes take it alone), so a flush line covers exactly
// the changes logged before it.
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

long g_count = 0;
long g_killAt = -2;

void Point() {
    if (g_killAt == -2) {
        const char* at = std::getenv("KELTO_CRASH_AT");
        g_killAt = at ? std::atol(at) : -1;
    }
    if (__atomic_add_fetch(&g_count, 1, __ATOMIC_SEQ_CST) == g_killAt) ::raise(SIGKILL);
}

template <typename F>
F Real(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

struct Report {
    ~Report() {
        if (const char* file = std::getenv("KELTO_CRASH_COUNT_FILE")) {
            if (FILE* out = std::fopen(file, "w")) {
                std::fprintf(out, "%ld\n", g_count);
                std::fclose(out);
            }
        }
    }
} g_report;

// ---- trace ----

pthread_mutex_t g_traceLock = PTHREAD_MUTEX_INITIALIZER;
// Writer-preferring: a flush waiting for the writes in flight is not starved
// by the next ones.
pthread_rwlock_t g_flushLock = PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP;
int g_traceFd = -1;
int g_tracing = -1;  // unknown until first asked

using OpenFn = int (*)(const char*, int, ...);
using OpenAtFn = int (*)(int, const char*, int, ...);
using WriteFn = ssize_t (*)(int, const void*, size_t);

bool Tracing() {
    int t = __atomic_load_n(&g_tracing, __ATOMIC_ACQUIRE);
    if (t < 0) {
        const char* file = std::getenv("KELTO_TRACE_FILE");
        t = file && *file ? 1 : 0;
        __atomic_store_n(&g_tracing, t, __ATOMIC_RELEASE);
    }
    return t == 1;
}

// Called with g_traceLock held.
void Emit(const char* line, size_t length) {
    static auto realOpen = Real<OpenFn>("open");
    static auto realWrite = Real<WriteFn>("write");
    if (g_traceFd < 0) {
        g_traceFd = realOpen(std::getenv("KELTO_TRACE_FILE"), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (g_traceFd < 0) return;
    }
    while (length > 0) {
        const ssize_t n = realWrite(g_traceFd, line, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        line += n;
        length -= static_cast<size_t>(n);
    }
}

void Line(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Line(const char* format, ...) {
    char line[3 * PATH_MAX + 128];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(line, sizeof line - 1, format, args);
    va_end(args);
    if (n < 0) return;
    if (static_cast<size_t>(n) > sizeof line - 2) n = static_cast<int>(sizeof line - 2);
    line[n++] = '\n';
    Emit(line, static_cast<size_t>(n));
}

struct Path {
    char text[2 * PATH_MAX + 2] = "";
};

// The absolute form of `path` as the call sees it (relative to `dir`).
Path Absolute(int dir, const char* path) {
    Path out;
    if (!path) return out;
    if (path[0] == '/') {
        std::snprintf(out.text, sizeof out.text, "%s", path);
        return out;
    }
    char base[PATH_MAX] = "";
    if (dir == AT_FDCWD) {
        if (!::getcwd(base, sizeof base)) base[0] = '\0';
    } else {
        char link[64];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", dir);
        const ssize_t n = ::readlink(link, base, sizeof base - 1);
        base[n > 0 ? n : 0] = '\0';
    }
    std::snprintf(out.text, sizeof out.text, "%s/%s", base, path);
    return out;
}

// Where `fd` points now ("... (deleted)" once unlinked).
Path FdPath(int fd) {
    Path out;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, out.text, sizeof out.text - 1);
    out.text[n > 0 ? n : 0] = '\0';
    return out;
}

char Kind(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return 'o';
    return S_ISREG(st.st_mode) ? 'f' : S_ISDIR(st.st_mode) ? 'd' : 'o';
}

// "KIND\tDEVICE" of a descriptor: a syncfs covers one device only.
struct Described {
    char text[48];
};
Described Describe(int fd) {
    Described out;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        std::snprintf(out.text, sizeof out.text, "o\t0");
        return out;
    }
    const char kind = S_ISREG(st.st_mode) ? 'f' : S_ISDIR(st.st_mode) ? 'd' : 'o';
    std::snprintf(out.text, sizeof out.text, "%c\t%llu", kind, static_cast<unsigned long long>(st.st_dev));
    return out;
}

// Holds the flush lock, shared for a change or alone for a flush.
class Guard {
public:
    explicit Guard(bool flush) : m_on(Tracing()) {
        if (!m_on) return;
        if (flush)
            pthread_rwlock_wrlock(&g_flushLock);
        else
            pthread_rwlock_rdlock(&g_flushLock);
    }
    ~Guard() {
        if (m_on) pthread_rwlock_unlock(&g_flushLock);
    }
    bool On() const { return m_on; }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

private:
    bool m_on;
};

// Holds the trace lock: one line at a time, and a name change with its line.
class LineLock {
public:
    LineLock() { pthread_mutex_lock(&g_traceLock); }
    ~LineLock() { pthread_mutex_unlock(&g_traceLock); }
    LineLock(const LineLock&) = delete;
    LineLock& operator=(const LineLock&) = delete;
};

int Result(int rc) { return rc == 0 ? 0 : errno; }

// A change of data through `fd`, logged before it is made.
void LogFdChange(const char* op, int fd) {
    LineLock lock;
    Line("%s\t%d\t%s\t%s", op, fd, Describe(fd).text, FdPath(fd).text);
}

// An open of any flavour: the call runs under the trace lock, so that its
// descriptor number and whether it made the file are exact.
int TracedOpen(int dir, const char* path, int flags, auto&& call) {
    Guard guard(false);
    if (!guard.On()) return call();
    LineLock lock;
    bool existed = true;
    if (flags & O_CREAT) {
        struct stat st {};
        existed = ::fstatat(dir, path, &st, AT_SYMLINK_NOFOLLOW) == 0;
    }
    const int fd = call();
    const int err = errno;
    if (fd >= 0)
        Line("open\t%d\t%#x\t%d\t%s\t%s", fd, flags, existed ? 0 : 1, Describe(fd).text, Absolute(dir, path).text);
    errno = err;
    return fd;
}

// A change of names, made under the trace lock and logged with its result:
// "OP RC PATH".
template <typename Call>
int TracedName(const char* op, int dir, const char* path, Call&& call) {
    Guard guard(false);
    if (!guard.On()) return call();
    LineLock lock;
    const int rc = call();
    const int err = errno;
    Line("%s\t%d\t%s", op, Result(rc), Absolute(dir, path).text);
    errno = err;
    return rc;
}

// The same with two paths: "OP RC FLAGS FROM TO".
template <typename Call>
int TracedNames(const char* op, int da, const char* from, int db, const char* to, unsigned flags, Call&& call) {
    Guard guard(false);
    if (!guard.On()) return call();
    LineLock lock;
    const int rc = call();
    const int err = errno;
    Line("%s\t%d\t%#x\t%s\t%s", op, Result(rc), flags, Absolute(da, from).text, Absolute(db, to).text);
    errno = err;
    return rc;
}

// A flush: alone, after every change in flight; logged once it succeeded.
template <typename Call>
int TracedFlush(const char* op, int fd, Call&& call) {
    Guard guard(true);
    const int rc = call();
    if (!guard.On() || rc != 0) return rc;
    const int err = errno;
    {
        LineLock lock;
        if (fd < 0)
            Line("%s", op);
        else
            Line("%s\t%d\t%s\t%s", op, fd, Describe(fd).text, FdPath(fd).text);
    }
    errno = err;
    return rc;
}

template <typename Call>
auto TracedFdChange(const char* op, int fd, Call&& call) {
    // Only files: a write to a pipe may block, and must never hold up a flush.
    if (fd <= 2 || !Tracing() || Kind(fd) != 'f') return call();
    Guard guard(false);
    LogFdChange(op, fd);
    return call();
}

// KELTO_FAIL_FLUSH=folder (or file): every fsync and fdatasync of a folder
// (or of a file), and every syncfs, fails with EIO and flushes nothing, as
// on a failing device.
bool FailFlush(int fd, bool wholeFs = false) {
    const char* which = std::getenv("KELTO_FAIL_FLUSH");
    if (!which) return false;
    const char kind = Kind(fd);
    if (wholeFs || (kind == 'd' && std::strcmp(which, "folder") == 0) ||
        (kind == 'f' && std::strcmp(which, "file") == 0)) {
        errno = EIO;
        return true;
    }
    return false;
}

bool NeedsMode(int flags) { return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE; }

}  // namespace

extern "C" {

// ---- opens and closes (traced, never crash points) ----

int open(const char* path, int flags, ...) {
    static auto real = Real<OpenFn>("open");
    mode_t mode = 0;
    if (NeedsMode(flags)) {
        va_list a;
        va_start(a, flags);
        mode = static_cast<mode_t>(va_arg(a, int));
        va_end(a);
    }
    return TracedOpen(AT_FDCWD, path, flags, [&] { return real(path, flags, mode); });
}
int open64(const char* path, int flags, ...) {
    static auto real = Real<OpenFn>("open64");
    mode_t mode = 0;
    if (NeedsMode(flags)) {
        va_list a;
        va_start(a, flags);
        mode = static_cast<mode_t>(va_arg(a, int));
        va_end(a);
    }
    return TracedOpen(AT_FDCWD, path, flags, [&] { return real(path, flags, mode); });
}
int openat(int dir, const char* path, int flags, ...) {
    static auto real = Real<OpenAtFn>("openat");
    mode_t mode = 0;
    if (NeedsMode(flags)) {
        va_list a;
        va_start(a, flags);
        mode = static_cast<mode_t>(va_arg(a, int));
        va_end(a);
    }
    return TracedOpen(dir, path, flags, [&] { return real(dir, path, flags, mode); });
}
int openat64(int dir, const char* path, int flags, ...) {
    static auto real = Real<OpenAtFn>("openat64");
    mode_t mode = 0;
    if (NeedsMode(flags)) {
        va_list a;
        va_start(a, flags);
        mode = static_cast<mode_t>(va_arg(a, int));
        va_end(a);
    }
    return TracedOpen(dir, path, flags, [&] { return real(dir, path, flags, mode); });
}
// What ::open becomes under _FORTIFY_SOURCE when no mode is passed.
int __open_2(const char* path, int flags) {
    static auto real = Real<int (*)(const char*, int)>("__open_2");
    return TracedOpen(AT_FDCWD, path, flags, [&] { return real(path, flags); });
}
int __open64_2(const char* path, int flags) {
    static auto real = Real<int (*)(const char*, int)>("__open64_2");
    return TracedOpen(AT_FDCWD, path, flags, [&] { return real(path, flags); });
}
int __openat_2(int dir, const char* path, int flags) {
    static auto real = Real<int (*)(int, const char*, int)>("__openat_2");
    return TracedOpen(dir, path, flags, [&] { return real(dir, path, flags); });
}
int __openat64_2(int dir, const char* path, int flags) {
    static auto real = Real<int (*)(int, const char*, int)>("__openat64_2");
    return TracedOpen(dir, path, flags, [&] { return real(dir, path, flags); });
}
int creat(const char* path, mode_t mode) {
    static auto real = Real<int (*)(const char*, mode_t)>("creat");
    return TracedOpen(AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, [&] { return real(path, mode); });
}
int creat64(const char* path, mode_t mode) {
    static auto real = Real<int (*)(const char*, mode_t)>("creat64");
    return TracedOpen(AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, [&] { return real(path, mode); });
}
int close(int fd) {
    static auto real = Real<int (*)(int)>("close");
    Guard guard(false);
    if (!guard.On() || fd == g_traceFd) return real(fd);
    // Under the lock: the number may be handed out again at once.
    LineLock lock;
    Line("close\t%d", fd);
    return real(fd);
}

// ---- data changes ----

ssize_t write(int fd, const void* buffer, size_t count) {
    static auto real = Real<WriteFn>("write");
    if (fd > 2) Point();
    return TracedFdChange("write", fd, [&] { return real(fd, buffer, count); });
}
ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
    static auto real = Real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    if (fd > 2) Point();
    return TracedFdChange("write", fd, [&] { return real(fd, buffer, count, offset); });
}
ssize_t pwrite64(int fd, const void* buffer, size_t count, off64_t offset) {
    static auto real = Real<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
    if (fd > 2) Point();
    return TracedFdChange("write", fd, [&] { return real(fd, buffer, count, offset); });
}
ssize_t writev(int fd, const struct iovec* iov, int count) {
    static auto real = Real<ssize_t (*)(int, const struct iovec*, int)>("writev");
    if (fd > 2) Point();
    return TracedFdChange("write", fd, [&] { return real(fd, iov, count); });
}
ssize_t pwritev(int fd, const struct iovec* iov, int count, off_t offset) {
    static auto real = Real<ssize_t (*)(int, const struct iovec*, int, off_t)>("pwritev");
    if (fd > 2) Point();
    return TracedFdChange("write", fd, [&] { return real(fd, iov, count, offset); });
}
ssize_t pwritev2(int fd, const struct iovec* iov, int count, off_t offset, int flags) {
    static auto real = Real<ssize_t (*)(int, const struct iovec*, int, off_t, int)>("pwritev2");
    if (fd > 2) Point();
    return TracedFdChange("write", fd, [&] { return real(fd, iov, count, offset, flags); });
}
ssize_t copy_file_range(int in, off64_t* inOffset, int out, off64_t* outOffset, size_t length, unsigned flags) {
    static auto real = Real<ssize_t (*)(int, off64_t*, int, off64_t*, size_t, unsigned)>("copy_file_range");
    Point();
    return TracedFdChange("write", out, [&] { return real(in, inOffset, out, outOffset, length, flags); });
}
ssize_t sendfile(int out, int in, off_t* offset, size_t count) {
    static auto real = Real<ssize_t (*)(int, int, off_t*, size_t)>("sendfile");
    if (out > 2) Point();
    return TracedFdChange("write", out, [&] { return real(out, in, offset, count); });
}
int ftruncate(int fd, off_t length) {
    static auto real = Real<int (*)(int, off_t)>("ftruncate");
    Point();
    return TracedFdChange("ftruncate", fd, [&] { return real(fd, length); });
}
int ftruncate64(int fd, off64_t length) {
    static auto real = Real<int (*)(int, off64_t)>("ftruncate64");
    Point();
    return TracedFdChange("ftruncate", fd, [&] { return real(fd, length); });
}
int fallocate(int fd, int mode, off_t offset, off_t length) {
    static auto real = Real<int (*)(int, int, off_t, off_t)>("fallocate");
    Point();
    return TracedFdChange("fallocate", fd, [&] { return real(fd, mode, offset, length); });
}
int truncate(const char* path, off_t length) {
    static auto real = Real<int (*)(const char*, off_t)>("truncate");
    Point();
    return TracedName("truncate", AT_FDCWD, path, [&] { return real(path, length); });
}

// ---- flushes ----

int fsync(int fd) {
    static auto real = Real<int (*)(int)>("fsync");
    Point();
    return TracedFlush("fsync", fd, [&] { return FailFlush(fd) ? -1 : real(fd); });
}
int fdatasync(int fd) {
    static auto real = Real<int (*)(int)>("fdatasync");
    Point();
    return TracedFlush("fdatasync", fd, [&] { return FailFlush(fd) ? -1 : real(fd); });
}
int syncfs(int fd) {
    static auto real = Real<int (*)(int)>("syncfs");
    Point();
    return TracedFlush("syncfs", fd, [&] { return FailFlush(fd, true) ? -1 : real(fd); });
}
void sync() {
    static auto real = Real<void (*)()>("sync");
    Point();
    TracedFlush("sync", -1, [&] {
        real();
        return 0;
    });
}
// Starts or waits for write-back of a range, but never flushes the file's
// metadata nor the device's cache: no barrier.
int sync_file_range(int fd, off64_t offset, off64_t length, unsigned flags) {
    static auto real = Real<int (*)(int, off64_t, off64_t, unsigned)>("sync_file_range");
    Guard guard(false);
    if (guard.On()) LogFdChange("sync_file_range", fd);
    return real(fd, offset, length, flags);
}

// ---- names ----

int rename(const char* from, const char* to) {
    static auto real = Real<int (*)(const char*, const char*)>("rename");
    Point();
    return TracedNames("rename", AT_FDCWD, from, AT_FDCWD, to, 0, [&] { return real(from, to); });
}
int renameat(int da, const char* from, int db, const char* to) {
    static auto real = Real<int (*)(int, const char*, int, const char*)>("renameat");
    Point();
    return TracedNames("rename", da, from, db, to, 0, [&] { return real(da, from, db, to); });
}
int renameat2(int da, const char* from, int db, const char* to, unsigned flags) {
    static auto real = Real<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
    Point();
    return TracedNames("rename", da, from, db, to, flags, [&] { return real(da, from, db, to, flags); });
}
int link(const char* from, const char* to) {
    static auto real = Real<int (*)(const char*, const char*)>("link");
    Point();
    return TracedNames("link", AT_FDCWD, from, AT_FDCWD, to, 0, [&] { return real(from, to); });
}
int linkat(int da, const char* from, int db, const char* to, int flags) {
    static auto real = Real<int (*)(int, const char*, int, const char*, int)>("linkat");
    Point();
    return TracedNames("link", da, from, db, to, static_cast<unsigned>(flags),
                       [&] { return real(da, from, db, to, flags); });
}
int unlink(const char* path) {
    static auto real = Real<int (*)(const char*)>("unlink");
    Point();
    return TracedName("unlink", AT_FDCWD, path, [&] { return real(path); });
}
int unlinkat(int dir, const char* path, int flags) {
    static auto real = Real<int (*)(int, const char*, int)>("unlinkat");
    Point();
    return TracedName((flags & AT_REMOVEDIR) ? "rmdir" : "unlink", dir, path,
                      [&] { return real(dir, path, flags); });
}
int rmdir(const char* path) {
    static auto real = Real<int (*)(const char*)>("rmdir");
    return TracedName("rmdir", AT_FDCWD, path, [&] { return real(path); });
}
int mkdir(const char* path, mode_t mode) {
    static auto real = Real<int (*)(const char*, mode_t)>("mkdir");
    return TracedName("mkdir", AT_FDCWD, path, [&] { return real(path, mode); });
}
int mkdirat(int dir, const char* path, mode_t mode) {
    static auto real = Real<int (*)(int, const char*, mode_t)>("mkdirat");
    return TracedName("mkdir", dir, path, [&] { return real(dir, path, mode); });
}

// ---- metadata (crash points only) ----

int chmod(const char* path, mode_t mode) {
    static auto real = Real<int (*)(const char*, mode_t)>("chmod");
    Point();
    return real(path, mode);
}
int fchmod(int fd, mode_t mode) {
    static auto real = Real<int (*)(int, mode_t)>("fchmod");
    Point();
    return real(fd, mode);
}
int utimensat(int dir, const char* path, const struct timespec times[2], int flags) {
    static auto real = Real<int (*)(int, const char*, const struct timespec*, int)>("utimensat");
    Point();
    return real(dir, path, times, flags);
}
int futimens(int fd, const struct timespec times[2]) {
    static auto real = Real<int (*)(int, const struct timespec*)>("futimens");
    Point();
    return real(fd, times);
}

}  // extern "C"
