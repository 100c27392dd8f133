// Secrets in memory: the process gives no core dump, secret pages are left
// out of dumps and locked, and freeing or wiping leaves zeros.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/secure_memory.h"
#include "test_util.h"

namespace kelto {
namespace {

using test::HasVmFlag;

// In a child of its own, so that this test program stays as it was.
TEST(SecureMemory, ProcessBecomesUndumpableWithNoCoreLimit) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const rlimit any{RLIM_INFINITY, RLIM_INFINITY};
        ::setrlimit(RLIMIT_CORE, &any);
        if (!IsProcessDumpable()) ::_exit(3);
        if (!MakeProcessUndumpable()) ::_exit(4);
        rlimit core{};
        ::getrlimit(RLIMIT_CORE, &core);
        ::_exit(IsProcessDumpable() ? 1 : core.rlim_cur != 0 ? 2 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: still dumpable, 2: core limit kept, 3/4: set-up";
}

TEST(SecureMemory, SecretPagesAreLeftOutOfDumpsLockedAndWiped) {
    char* p = static_cast<char*>(AllocateSecret(100));
    std::memset(p, 'k', 100);
    EXPECT_TRUE(HasVmFlag(p, "dd")) << test::VmFlagsOf(p);
    // Root may always lock; others as far as their limit allows. The
    // address sanitizer makes mlock do nothing.
#ifndef __SANITIZE_ADDRESS__
    if (::geteuid() == 0) {
        EXPECT_TRUE(HasVmFlag(p, "lo")) << test::VmFlagsOf(p);
    }
#endif
    FreeSecret(p, 100);

    CSecretText text;
    text.Assign("a password longer than the in-object buffer of a string");
    EXPECT_TRUE(HasVmFlag(text.Storage(), "dd"));
    text.Assign("short");
    EXPECT_TRUE(HasVmFlag(text.Storage(), "dd")) << "a short text stays in secret pages too";
    const char* storage = text.Storage();
    text.Wipe();
    EXPECT_EQ(text.size(), 0u);
    for (size_t i = 0; i < 64; ++i) ASSERT_EQ(storage[i], '\0') << i;

    std::string plain = "a password in an ordinary string, long enough for the heap";
    const char* chars = plain.data();
    const size_t capacity = plain.capacity();
    SecureWipe(plain);
    EXPECT_TRUE(plain.empty());
    for (size_t i = 0; i < capacity; ++i) ASSERT_EQ(chars[i], '\0') << i;
}

}  // namespace
}  // namespace kelto
