/*
 * Reports how many processors this process may run on and raises its open-file soft limit within
 * the hard one.
 */
#include "platform/processors.h"

#include <algorithm>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace kelto {

unsigned UsableProcessors() noexcept {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        // An empty or unreadable affinity mask falls back to the online count, and that to 1.
        if (n > 0) return static_cast<unsigned>(n);
    }
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1u;
}

unsigned long long RaiseOpenFileLimit() noexcept {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    // Example: a hard limit of 4096 gives wanted 4096; an unlimited hard limit gives 8192.
    const rlim_t wanted = limit.rlim_max == RLIM_INFINITY ? kOpenFilesWanted
                                                          : std::min<rlim_t>(limit.rlim_max, kOpenFilesWanted);
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        const rlim_t before = limit.rlim_cur;
        limit.rlim_cur = wanted;
        // If raising fails, the old soft limit is reported; an unlimited soft limit is never
        // touched.
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) limit.rlim_cur = before;
    }
    return limit.rlim_cur == RLIM_INFINITY ? ~0ull : static_cast<unsigned long long>(limit.rlim_cur);
}

}  // namespace kelto
