// What this process may use: processors, open files.
#pragma once

namespace kelto {

// The processors of the affinity mask (taskset, cgroup cpusets), at least 1:
// what the machine has is no help to a process held to fewer.
unsigned UsableProcessors() noexcept;

// Raises the soft limit on open files towards kOpenFilesWanted, never past
// the hard one (a desktop session often starts programs at 1024): a batch
// of files holds several descriptors for each. No higher, as the programs
// this one starts inherit it, and some still keep descriptors in select()
// sets or close every possible one. The soft limit now; 0 when unknown.
inline constexpr unsigned long long kOpenFilesWanted = 8192;
unsigned long long RaiseOpenFileLimit() noexcept;

}  // namespace kelto
