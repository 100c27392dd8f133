#include "platform/processors.h"

#include <gtest/gtest.h>
#include <algorithm>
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

TEST_F(OpenFileLimitTest, SoftLimitRisesToTheHardOne) {
    if (m_saved.rlim_max < 512) GTEST_SKIP() << "the hard limit is too low to lower the soft one below it";
    struct Case {
        const char* name;
        rlim_t soft;  // set before the call
    };
    const Case cases[] = {
        {"a desktop's usual 1024 or less", std::min<rlim_t>(256, m_saved.rlim_max - 1)},
        {"already at the hard limit", m_saved.rlim_max},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        struct rlimit limit = m_saved;
        limit.rlim_cur = c.soft;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
        const unsigned long long now = RaiseOpenFileLimit();
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
        EXPECT_EQ(limit.rlim_cur, m_saved.rlim_max);
        EXPECT_EQ(limit.rlim_max, m_saved.rlim_max);
        if (m_saved.rlim_max != RLIM_INFINITY) EXPECT_EQ(now, static_cast<unsigned long long>(m_saved.rlim_max));
    }
}

}  // namespace
}  // namespace kelto
