// What this process may use: processors, open files.
#pragma once

namespace kelto {

// The processors of the affinity mask (taskset, cgroup cpusets), at least 1:
// what the machine has is no help to a process held to fewer.
unsigned UsableProcessors() noexcept;

// Raises the soft limit on open files to the hard one (a desktop session
// often starts programs at 1024 of many thousands): a batch of files holds
// several descriptors for each. The soft limit now; 0 when unknown.
unsigned long long RaiseOpenFileLimit() noexcept;

}  // namespace kelto
