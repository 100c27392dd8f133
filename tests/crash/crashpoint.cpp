// Preloaded into kelto-cli by the crash harness: counts the calls that
// change files (writes, flushes, renames, links, deletes, truncations,
// permission and time changes) and kills the process with SIGKILL just
// before call number KELTO_CRASH_AT. With KELTO_CRASH_COUNT_FILE set, the
// number of such calls is written there when the process ends normally.
// Writes to standard input, output and error do not count.
#include <dlfcn.h>
#include <signal.h>
#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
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

}  // namespace

extern "C" {

ssize_t write(int fd, const void* buffer, size_t count) {
    static auto real = Real<ssize_t (*)(int, const void*, size_t)>("write");
    if (fd > 2) Point();
    return real(fd, buffer, count);
}
int fsync(int fd) {
    static auto real = Real<int (*)(int)>("fsync");
    Point();
    return real(fd);
}
int fdatasync(int fd) {
    static auto real = Real<int (*)(int)>("fdatasync");
    Point();
    return real(fd);
}
int rename(const char* from, const char* to) {
    static auto real = Real<int (*)(const char*, const char*)>("rename");
    Point();
    return real(from, to);
}
int renameat(int a, const char* from, int b, const char* to) {
    static auto real = Real<int (*)(int, const char*, int, const char*)>("renameat");
    Point();
    return real(a, from, b, to);
}
int renameat2(int a, const char* from, int b, const char* to, unsigned flags) {
    static auto real = Real<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
    Point();
    return real(a, from, b, to, flags);
}
int link(const char* from, const char* to) {
    static auto real = Real<int (*)(const char*, const char*)>("link");
    Point();
    return real(from, to);
}
int unlink(const char* path) {
    static auto real = Real<int (*)(const char*)>("unlink");
    Point();
    return real(path);
}
int unlinkat(int dir, const char* path, int flags) {
    static auto real = Real<int (*)(int, const char*, int)>("unlinkat");
    Point();
    return real(dir, path, flags);
}
int ftruncate(int fd, off_t length) {
    static auto real = Real<int (*)(int, off_t)>("ftruncate");
    Point();
    return real(fd, length);
}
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
