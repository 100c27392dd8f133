/*
 * Keeps one process-wide registry of test faults, callbacks and path and folder overrides, behind
 * a single mutex. Every setter adds its entry and then recomputes an atomic "armed" flag, so that
 * `Check` and the `Override*` lookups return at once, without locking, while nothing is
 * registered. `Check` first runs the matching callbacks outside the lock, then fires the first
 * live matching fault, counting it down and setting errno. The overrides answer with the longest
 * matching prefix entry or with a slot's stored value. `ClearAll` empties everything and disarms.
 */
#include "platform/fault.h"

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace kelto::fault {
namespace {

// `count` of 0 means the fault is spent; a negative count never runs out. `afterBytes` is compared
// with the byte count the caller passes to `Check`.
struct Fault {
    Op op;
    std::string path;
    int cause;
    long long afterBytes;
    int count;
};

// `fn` gets the checked path and `user`, which this registry stores but never reads or frees.
struct Hook {
    Op op;
    std::string path;
    void (*fn)(const std::string&, void*);
    void* user;
};

// The folders and paths a test may put in place of the machine's own.
enum Slot { kTemp, kDesktop, kConfig, kData, kDataDirs, kModule, kSystemPrefix, kSlots };

// Every member is read and changed only under `lock`. An empty slot differs from a slot set to an
// empty string: only the latter is an override.
struct State {
    std::mutex lock;
    std::vector<Fault> faults;
    std::vector<Hook> hooks;
    std::map<std::string, int> driveTypes;
    std::map<std::string, unsigned long long> freeSpace;
    std::map<std::string, std::pair<std::string, int>> storage;
    std::optional<std::string> slots[kSlots];
};

// A function-local static, built on first use, so that setters that run before any other static
// code still find it.
State& S() {
    static State s;
    return s;
}

// Read without the lock, so the platform layer pays only one relaxed load while no test has armed
// anything.
std::atomic<bool> g_armed{false};

// A trailing '*' turns the pattern into a prefix: "/tmp/a*" matches "/tmp/abc" and "/tmp/a", and
// "*" alone matches every path. Any other pattern must equal the path exactly.
bool Matches(const std::string& pattern, const std::string& path) {
    if (!pattern.empty() && pattern.back() == '*')
        return path.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
    return pattern == path;
}

// Called under the lock after every change, so the flag is false exactly when all lists, maps and
// slots are empty.
void Rearm(State& s) {
    bool any = !s.faults.empty() || !s.hooks.empty() || !s.driveTypes.empty() || !s.freeSpace.empty() ||
               !s.storage.empty();
    for (const auto& slot : s.slots) any = any || slot.has_value();
    g_armed = any;
}

void SetSlot(Slot slot, const std::string& value) {
    State& s = S();
    std::lock_guard<std::mutex> g(s.lock);
    s.slots[slot] = value;
    Rearm(s);
}

// A slot set to "" still answers true with an empty `out`, which callers take as "the platform
// cannot tell".
bool OverrideSlot(Slot slot, std::string& out) {
    if (!Armed()) return false;
    State& s = S();
    std::lock_guard<std::mutex> g(s.lock);
    if (!s.slots[slot]) return false;
    out = *s.slots[slot];
    return true;
}

// The entry of `map` whose key is the longest prefix of `path`.
template <class Map>
const typename Map::value_type* LongestPrefix(const Map& map, const std::string& path) {
    // A plain text prefix, not a whole path component: the key "/mnt/a" also covers "/mnt/ab".
    // With "/mnt" and "/mnt/a" both set, "/mnt/a/x" gets the "/mnt/a" entry.
    const typename Map::value_type* best = nullptr;
    for (const auto& entry : map)
        if (path.compare(0, entry.first.size(), entry.first) == 0 && (!best || entry.first.size() > best->first.size()))
            best = &entry;
    return best;
}

}  // namespace

void Inject(Op op, const std::string& path, int cause, long long afterBytes, int count) {
    State& s = S();
    std::lock_guard<std::mutex> g(s.lock);
    // Appended after any earlier ones; `Check` scans in this order, so on a path that two faults
    // match the older one fires first.
    s.faults.push_back({op, path, cause, afterBytes, count});
    Rearm(s);
}

void OnOperation(Op op, const std::string& path, void (*hook)(const std::string&, void*), void* user) {
    State& s = S();
    std::lock_guard<std::mutex> g(s.lock);
    s.hooks.push_back({op, path, hook, user});
    Rearm(s);
}

void SetDriveType(const std::string& pathPrefix, int driveType) {
    State& s = S();
    std::lock_guard<std::mutex> g(s.lock);
    s.driveTypes[pathPrefix] = driveType;
    Rearm(s);
}

void SetTempFolder(const std::string& folder) { SetSlot(kTemp, folder); }

void SetDesktopFolder(const std::string& folder) { SetSlot(kDesktop, folder); }

void SetConfigHome(const std::string& folder) { SetSlot(kConfig, folder); }

void SetModulePath(const std::string& path) { SetSlot(kModule, path); }

void SetSystemPrefix(const std::string& prefix) { SetSlot(kSystemPrefix, prefix); }

void SetDataHome(const std::string& folder) { SetSlot(kData, folder); }

void SetDataDirs(const std::string& folders) { SetSlot(kDataDirs, folders); }

void ClearAll() {
    State& s = S();
    std::lock_guard<std::mutex> g(s.lock);
    s.faults.clear();
    s.hooks.clear();
    s.driveTypes.clear();
    s.freeSpace.clear();
    s.storage.clear();
    for (auto& slot : s.slots) slot.reset();
    Rearm(s);
}

bool Armed() { return g_armed.load(std::memory_order_relaxed); }

int ErrnoForCause(int cause) {
    // Indexed by CFileException's causes.
    static const int kErrno[] = {0,      EIO,    ENOENT, ENOTDIR, EMFILE, EACCES, EBADF, EBUSY,
                                 ENOSPC, ESPIPE, EIO,    EAGAIN,  EAGAIN, ENOSPC, EIO};
    // Any cause outside the table, negative ones included, gives EIO.
    return cause >= 0 && cause < static_cast<int>(sizeof kErrno / sizeof kErrno[0]) ? kErrno[cause] : EIO;
}

int Check(Op op, const std::string& path, long long bytesSoFar, long long* allowed) {
    if (!Armed()) return 0;
    State& s = S();
    // The matching callbacks are copied out so that they can run after the lock is released, and
    // so a callback that registers more faults or callbacks neither deadlocks nor disturbs this
    // scan.
    std::vector<Hook> due;
    {
        std::lock_guard<std::mutex> g(s.lock);
        for (const Hook& h : s.hooks)
            if (h.op == op && Matches(h.path, path)) due.push_back(h);
    }
    // Outside the lock: a hook may well use the file system, and so the seam.
    for (const Hook& h : due) h.fn(path, h.user);

    std::lock_guard<std::mutex> g(s.lock);
    for (Fault& f : s.faults) {
        if (f.op != op || f.count == 0 || !Matches(f.path, path)) continue;
        // Example: afterBytes 100 with 60 bytes already passed lowers *allowed from 4096 to 40.
        // The next call, at 100 bytes, fires.
        if (bytesSoFar < f.afterBytes) {
            if (allowed && *allowed > f.afterBytes - bytesSoFar) *allowed = f.afterBytes - bytesSoFar;
            continue;
        }
        // Only positive counts go down, so a count of -1 fires on every call.
        if (f.count > 0) --f.count;
        // A fault registered with cause 0 still fails, as cause 1, because 0 would tell the caller
        // to go on.
        const int cause = f.cause != 0 ? f.cause : 1;
        errno = ErrnoForCause(cause);
        return cause;
    }
    return 0;
}

bool OverrideDriveType(const std::string& path, int& driveType) {
    if (!Armed()) return false;
    State& s = S();
    std::lock_guard<std::mutex> g(s.lock);
    const auto* best = LongestPrefix(s.driveTypes, path);
    if (best) driveType = best->second;
    return best != nullptr;
}

void SetFreeSpace(const std::string& pathPrefix, unsigned long long bytes) {
    State& s = S();
    std::lock_guard<std::mutex> g(s.lock);
    s.freeSpace[pathPrefix] = bytes;
    Rearm(s);
}

bool OverrideFreeSpace(const std::string& path, unsigned long long& bytes) {
    if (!Armed()) return false;
    State& s = S();
    std::lock_guard<std::mutex> g(s.lock);
    const auto* best = LongestPrefix(s.freeSpace, path);
    if (best) bytes = best->second;
    return best != nullptr;
}

void SetStorage(const std::string& pathPrefix, const std::string& fsType, int rotational) {
    State& s = S();
    std::lock_guard<std::mutex> g(s.lock);
    s.storage[pathPrefix] = {fsType, rotational};
    Rearm(s);
}

bool OverrideStorage(const std::string& path, std::string& mountPoint, std::string& fsType, int& rotational) {
    if (!Armed()) return false;
    State& s = S();
    std::lock_guard<std::mutex> g(s.lock);
    const auto* best = LongestPrefix(s.storage, path);
    if (!best) return false;
    mountPoint = best->first;
    fsType = best->second.first;
    rotational = best->second.second;
    return true;
}

bool OverrideTempFolder(std::string& folder) { return OverrideSlot(kTemp, folder); }

bool OverrideDesktopFolder(std::string& folder) { return OverrideSlot(kDesktop, folder); }

bool OverrideConfigHome(std::string& folder) { return OverrideSlot(kConfig, folder); }

bool OverrideModulePath(std::string& path) { return OverrideSlot(kModule, path); }

bool OverrideSystemPrefix(std::string& prefix) { return OverrideSlot(kSystemPrefix, prefix); }

bool OverrideDataHome(std::string& folder) { return OverrideSlot(kData, folder); }

bool OverrideDataDirs(std::string& folders) { return OverrideSlot(kDataDirs, folders); }

}  // namespace kelto::fault
