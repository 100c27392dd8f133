/*
 * Keeps secrets in whole anonymous pages, marked not to dump and locked where allowed, wiped
 * before unmapping, plus a process-wide switch against core files.
 */
#include "platform/secure_memory.h"

#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace kelto {
namespace {

size_t PageRounded(size_t size) {
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages, at least one: with 4096-byte pages, 0 gives 4096 and 5000 gives
    // 8192.
    return std::max<size_t>(1, (size + page - 1) / page) * page;
}

}  // namespace

void SecureWipe(void* data, size_t size) {
    if (data && size) ::explicit_bzero(data, size);
}

bool MakeProcessUndumpable() {
    const rlimit none{0, 0};
    // Both steps are tried even if the first fails; true only when both succeeded.
    const bool noCore = ::setrlimit(RLIMIT_CORE, &none) == 0;
    return ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0 && noCore;
}

bool IsProcessDumpable() { return ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0; }

void* AllocateSecret(size_t size) {
    const size_t length = PageRounded(size);
    void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    // Both are a help, not a must: a system without them still runs.
    ::madvise(p, length, MADV_DONTDUMP);
    ::mlock(p, length);
    return p;
}

void FreeSecret(void* data, size_t size) {
    if (!data) return;
    const size_t length = PageRounded(size);
    // The whole rounded length is wiped, so size must be the one given to AllocateSecret.
    SecureWipe(data, length);
    ::munlock(data, length);
    ::munmap(data, length);
}

void CSecretText::Assign(const char* text) {
    Wipe();
    const size_t length = text ? std::strlen(text) : 0;
    // Grown in secret pages only: the old pages are wiped as they go.
    if (length > m_text.capacity()) m_text.reserve(length);
    m_text.assign(text ? text : "", length);
}

void CSecretText::Wipe() {
    // The full capacity is wiped, since a longer earlier text may have left bytes past the current
    // end.
    SecureWipe(m_text.data(), m_text.capacity());
    m_text.clear();
}

}  // namespace kelto
