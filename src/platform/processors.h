// How many processors this process may run on.
#pragma once

namespace kelto {

// The processors of the affinity mask (taskset, cgroup cpusets), at least 1:
// what the machine has is no help to a process held to fewer.
unsigned UsableProcessors() noexcept;

}  // namespace kelto
