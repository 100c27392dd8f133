// Desktop notifications against a stand-in notification service on a
// private session bus: what the service is handed, and silence whenever
// there is nobody to hand it to.
#include "platform/notify.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "support/notification_service.h"
#include "test_util.h"

namespace kelto::test {
namespace {

// Sets an environment variable (nullptr: unsets it) for the scope.
class EnvSetting {
public:
    EnvSetting(const char* name, const char* value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old;
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    ~EnvSetting() {
        if (m_old) ::setenv(m_name, m_old->c_str(), 1);
        else ::unsetenv(m_name);
    }

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

const DesktopNotice kNotice{"Kelto", "kelto", "ファイルの暗号化-復号化は終了しました。",
                            "3 done, 0 failed <b>&</b> 1 skipped", "kelto"};

TEST(DesktopNotice, TheServiceGetsItWhole) {
    ScratchDir dir;
    CPrivateBus bus(dir.path() + "/bus");
    ASSERT_FALSE(bus.Address().empty()) << "dbus-daemon did not start";
    CStandInNotifications service(bus.Address());
    ASSERT_TRUE(service.Ready());
    EXPECT_TRUE(SendDesktopNotice(kNotice));
    ASSERT_EQ(service.Received().size(), 1u);
    const auto got = service.Received()[0];
    EXPECT_EQ(got.appName, "Kelto");
    EXPECT_EQ(got.icon, "kelto");
    EXPECT_EQ(got.summary, kNotice.summary);
    // Services read the body as markup: what is text stays text.
    EXPECT_EQ(got.body, "3 done, 0 failed &lt;b&gt;&amp;&lt;/b&gt; 1 skipped");
    EXPECT_EQ(got.desktopEntry, "kelto");

    // Posted, it arrives without the caller waiting.
    PostDesktopNotice(kNotice);
    EXPECT_TRUE(service.WaitFor(2));
}

TEST(DesktopNotice, NobodyToTellIsAQuietFailure) {
    ScratchDir dir;
    const std::string missingBus = "unix:path=" + dir.path() + "/no-bus";
    const struct Case {
        const char* name;
        bool bus;         // a private bus runs
        bool service;     // the stand-in is on it
        bool answers;     // and answers
        const char* address;  // else the private bus's, or none (nullptr with bus false)
        const char* runtimeDir;
    } cases[] = {
        {"a bus without the service", true, false, false, nullptr, nullptr},
        {"a service that never answers", true, true, false, nullptr, nullptr},
        {"no bus address, no user bus", false, false, false, nullptr, "/nonexistent"},
        {"an address where no bus is", false, false, false, missingBus.c_str(), nullptr},
        {"a bus that would have to be launched", false, false, false, "autolaunch:", "/nonexistent"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EnvSetting runtime("XDG_RUNTIME_DIR", c.runtimeDir);
        std::optional<CPrivateBus> bus;
        if (c.bus) bus.emplace(dir.path() + "/bus" + std::to_string(n++));
        EnvSetting address("DBUS_SESSION_BUS_ADDRESS",
                           c.bus ? bus->Address().c_str() : c.address);
        std::optional<CStandInNotifications> service;
        if (c.service) service.emplace(bus->Address(), c.answers);
        EXPECT_FALSE(SendDesktopNotice(kNotice, 300));
        if (service) EXPECT_EQ(service->Received().size(), 1u) << "asked, but no answer";
    }
}

}  // namespace
}  // namespace kelto::test
