#include "platform/processors.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <vector>
#include <sys/resource.h>

namespace kelto {
namespace {

// The process's own limit, put back whatever the test did to it.
class OpenFileLimitTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &m_saved), 0); }
    void TearDown() override { ::setrlimit(RLIMIT_NOFILE, &m_saved); }
    struct rlimit m_saved {};
};

// Raised as far as a batch needs, within the hard limit, and never lowered:
// the programs this one starts inherit it.
TEST_F(OpenFileLimitTest, SoftLimitRisesAsFarAsNeededWithinTheHardOne) {
    if (m_saved.rlim_max < 512) GTEST_SKIP() << "the hard limit is too low to lower the soft one below it";
    const rlim_t hard = m_saved.rlim_max;
    const rlim_t wanted = hard == RLIM_INFINITY ? kOpenFilesWanted : std::min<rlim_t>(hard, kOpenFilesWanted);
    struct Case {
        const char* name;
        rlim_t soft;      // set before the call
        rlim_t expected;  // after it
    };
    std::vector<Case> cases = {
        {"a desktop's usual 1024 or less", 256, wanted},
        {"already at the hard limit", hard, hard},
    };
    if (hard == RLIM_INFINITY || hard > kOpenFilesWanted + 1)
        cases.push_back({"already above what a batch needs", kOpenFilesWanted + 1, kOpenFilesWanted + 1});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        struct rlimit limit = m_saved;
        limit.rlim_cur = c.soft;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
        const unsigned long long now = RaiseOpenFileLimit();
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
        EXPECT_EQ(limit.rlim_cur, c.expected);
        EXPECT_EQ(limit.rlim_max, hard);
        if (c.expected != RLIM_INFINITY) EXPECT_EQ(now, static_cast<unsigned long long>(c.expected));
    }
}

}  // namespace
}  // namespace kelto
