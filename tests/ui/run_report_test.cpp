// What the window tells of a run once it is over: with the log option on, a
// line for each file finished, "SOURCE → RESULT" with the result as its link;
// always the line of how many files were done, failed and skipped.
#include <QApplication>
#include <QtTest/QTest>
#include <optional>

#include "gui_fixture.h"
#include "support/notification_service.h"
#include "ui/controls/log_list.h"

namespace kelto::test {
namespace {

class RunReportTest : public MainDlgTest {
protected:
    // Every log line that has a link, as (text before the link, link).
    std::vector<std::pair<std::string, std::string>> LinkedLines() {
        Pump(20);
        std::vector<std::pair<std::string, std::string>> out;
        const ui::CLogList* list = m_dlg->LogList();
        for (int i = 0; i < list->Count(); ++i) {
            const ui::LogItem* e = list->EntryAt(i);
            if (e->detail.empty() || e->linkSegments.empty()) continue;
            out.emplace_back(e->text.substr(0, e->text.size() - e->detail.size()), e->detail);
        }
        return out;
    }
};

TEST_F(RunReportTest, EachFileDoneIsALineWhenTheOptionIsOn) {
    using Lines = std::vector<std::pair<std::string, std::string>>;
    const struct Case {
        const char* name;
        uint32_t option;
        bool decrypt;
        uint32_t randomName;
        const char* counts;
    } cases[] = {
        {"option off", 0, false, 0, "完了 2 件、失敗 1 件、スキップ 1 件"},
        {"encrypt, plain names", 1, false, 0, "完了 2 件、失敗 1 件、スキップ 1 件"},
        {"encrypt, random names", 1, false, 1, "完了 2 件、失敗 1 件、スキップ 1 件"},
        {"decrypt", 1, true, 1, "完了 2 件、失敗 1 件、スキップ 1 件"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = m_dir / "r";
        std::filesystem::create_directories(folder);
        // Two files that work, one that fails, one link that is skipped.
        const std::vector<std::string> plains = {folder + "/a.txt", folder + "/b b.txt", folder + "/bad.txt"};
        std::vector<std::string> targets;
        for (const std::string& p : plains) {
            WriteFile(p, "contents of " + p);
            if (c.decrypt) ASSERT_EQ(RunDirect(ACTION_ENCRYPT, p, "pw"), 1);
            targets.push_back(c.decrypt ? p + ".cpy" : p);
        }
        std::filesystem::create_symlink(targets[0], folder + "/link");
        targets.push_back(folder + "/link");
        fault::Inject(fault::Op::Read, targets[2], 4);

        Settings& s = theApp().m_settings;
        s.LogEachFile = c.option;
        s.RandomeName = c.randomName;
        s.Confirm = 0;
        s.HashCheck = 0;
        Open();
        DropPaths(m_dlg.get(), targets);
        TypeText(m_dlg->UpperBox(), "pw");
        QTest::mouseClick(c.decrypt ? m_dlg->DecryptButton() : m_dlg->EncryptButton(), Qt::LeftButton);
        ASSERT_TRUE(WaitIdle());

        // The line of counts follows the end of the run.
        const QStringList log = Log();  // newest first
        const int finished = log.indexOf(Q(GetText("message_cryption_finished")));
        const int counts = log.indexOf(QString::fromUtf8(c.counts));
        ASSERT_GE(finished, 0);
        EXPECT_GE(counts, 0) << log.join('\n').toStdString();
        EXPECT_LT(counts, finished);

        Lines got;
        for (const auto& line : LinkedLines())
            if (line.first.find(" → ") != std::string::npos) got.push_back(line);
        std::sort(got.begin(), got.end());
        Lines expected;
        if (c.option) {
            for (size_t i = 0; i < 2; ++i) expected.emplace_back(targets[i] + " → ", c.decrypt ? plains[i] : plains[i] + ".cpy");
            std::sort(expected.begin(), expected.end());
        }
        if (c.option && c.randomName && !c.decrypt) {
            // Names nobody can guess: each link must hold its own source.
            ASSERT_EQ(got.size(), expected.size());
            for (size_t i = 0; i < got.size(); ++i) {
                EXPECT_EQ(got[i].first, expected[i].first);
                EXPECT_NE(got[i].second, expected[i].second) << "a random name";
                EXPECT_EQ(std::filesystem::path(got[i].second).parent_path(), folder);
                ASSERT_EQ(RunDirect(ACTION_DECRYPT, got[i].second, "pw"), 1);
                const std::string source = got[i].first.substr(0, got[i].first.size() - 5);
                EXPECT_EQ(ReadFile(source), "contents of " + source);
            }
        } else {
            EXPECT_EQ(got, expected);
            for (const auto& line : got) EXPECT_TRUE(Exists(line.second)) << line.second;
        }

        NextCase();
        std::filesystem::remove_all(folder);
    }
}

// A run that took a while and ended while the user was elsewhere is told
// of on the desktop, with its counts; without a service nothing is said.
TEST_F(RunReportTest, ALongRunEndingUnseenIsADesktopNotice) {
    const struct Case {
        const char* name;
        bool longRun;
        bool active;   // the window is the active one at the end
        bool service;
        bool told;
    } cases[] = {
        {"long, elsewhere", true, false, true, true},
        {"long, the window active", true, true, true, false},
        {"short, elsewhere", false, false, true, false},
        {"long, elsewhere, no service", true, false, false, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CPrivateBus bus(m_dir / ("bus" + std::to_string(n++)));
        ASSERT_FALSE(bus.Address().empty()) << "dbus-daemon did not start";
        std::optional<CStandInNotifications> service;
        if (c.service) service.emplace(bus.Address());
        const std::string folder = m_dir / "n";
        std::filesystem::create_directories(folder);
        WriteFile(folder + "/a.txt", "a");
        WriteFile(folder + "/b.txt", "b");
        Settings& s = theApp().m_settings;
        s.Confirm = 0;
        s.HashCheck = 0;
        Open();
        m_dlg->SetNoticeAfter(c.longRun ? std::chrono::milliseconds(0) : std::chrono::hours(1));
        QWidget elsewhere;
        elsewhere.setWindowTitle("elsewhere");
        QWidget* front = c.active ? static_cast<QWidget*>(m_dlg.get()) : &elsewhere;
        front->show();
        front->activateWindow();
        QApplication::setActiveWindow(front);
        ASSERT_TRUE(WaitFor([&] { return front->isActiveWindow(); }, 5000));
        DropPaths(m_dlg.get(), {folder});
        m_dlg->UpperBox()->setText("pw");
        m_dlg->EncryptButton()->click();
        ASSERT_TRUE(WaitIdle());
        if (c.told) {
            ASSERT_TRUE(service->WaitFor(1));
            const auto got = service->Received()[0];
            EXPECT_EQ(got.summary, GetText("message_cryption_finished"));
            EXPECT_EQ(got.body, "完了 2 件、失敗 0 件、スキップ 0 件");
            EXPECT_EQ(got.appName, GetText("kelto_name"));
            EXPECT_EQ(got.desktopEntry, "kelto");
        } else if (service) {
            Pump(500);
            EXPECT_TRUE(service->Received().empty());
        }
        // Whatever became of the notice, the run ended as runs do.
        EXPECT_FALSE(m_dlg->HasFailed());
        EXPECT_TRUE(m_dlg->isVisible());
        NextCase();
        std::filesystem::remove_all(folder);
    }
}

}  // namespace
}  // namespace kelto::test
