// The strength line under the upper box while a password for encryption is
// typed, and the retry of the files a run failed on.
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QtTest/QTest>

#include "base/text_table.h"
#include "gui_fixture.h"
#include "ui/controls/log_list.h"

namespace kelto::test {
namespace {

QString Text(const char* key) { return Q(GetText(key)); }

// The line tells the strength of the key part, in its colour, and that the
// rest does not count; it is there only for a password that may encrypt.
TEST_F(MainDlgTest, StrengthLineJudgesTheKeyPartWhileTyping) {
    const struct Case {
        const char* name;
        std::string commandLine;
        uint32_t confirm;
        bool dropCpy;  // a single .cpy file queued: automatic mode decrypts it
        uint32_t windowsForm;
        QString typed;
        const char* word;  // the text key, nullptr: no line
        bool rest;         // and that the rest does not count
        QColor colour;
    } cases[] = {
        {"a common word", "", 1, false, 0, "password", "password_strength_weak", false, QColor("#c62828")},
        {"random, 10 bytes", "", 1, false, 0, "Kj8#mN2pQ5", "password_strength_fair", false, QColor("#9a6700")},
        {"random, 16 bytes, one box", "", 0, false, 0, "q7#Vx!m2Lp9$Rt4z", "password_strength_strong", false,
         QColor("#2e7d32")},
        {"20 bytes, a weak start", "", 1, false, 0, "monkey-tablet-92Xq7#", "password_strength_weak", true,
         QColor("#c62828")},
        {"kana: each character, not each byte", "", 1, false, 0, QString::fromUtf8("あいうえおかきく"),
         "password_strength_weak", true, QColor("#c62828")},
        {"kana, Windows form: 8 characters in 16 bytes", "", 1, false, 1, QString::fromUtf8("あいうえおかきく"),
         "password_strength_fair", false, QColor("#9a6700")},
        {"nothing typed", "", 1, false, 0, "", nullptr, false, {}},
        {"-D: a password for decryption", "-D", 1, false, 0, "password", nullptr, false, {}},
        {"a single .cpy file dropped", "", 1, true, 0, "password", nullptr, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        theApp().m_settings.Confirm = c.confirm;
        theApp().m_settings.WindowsCompatible = c.windowsForm;
        Open(c.commandLine);
        if (c.dropCpy) {
            WriteFile(m_dir / "x.cpy", "x");
            DropPaths(m_dlg.get(), {m_dir / "x.cpy"});
        }
        TypeText(m_dlg->UpperBox(), c.typed);
        QLabel* line = m_dlg->StrengthLine();
        EXPECT_EQ(line->isVisible(), c.word != nullptr);
        if (c.word) {
            const QString text = Text(c.word) + (c.rest ? Text("password_strength_rest") : QString());
            EXPECT_EQ(line->text().toStdString(), text.toStdString());
            EXPECT_EQ(line->palette().color(QPalette::WindowText), c.colour);
            // Under the upper box, clear of the lower one and of the buttons.
            EXPECT_GE(line->geometry().top(), m_dlg->UpperBox()->geometry().bottom());
            if (c.confirm) EXPECT_FALSE(line->geometry().intersects(m_dlg->LowerBox()->geometry()));
            EXPECT_LT(line->geometry().bottom(), m_dlg->EncryptButton()->geometry().top());
        }
        NextCase();
    }
}

// The line follows the box as it changes and goes with the boxes during a run.
TEST_F(MainDlgTest, StrengthLineFollowsTheBoxAndHidesDuringARun) {
    theApp().m_settings.HashCheck = 0;
    Open();
    QLabel* line = m_dlg->StrengthLine();
    TypeText(m_dlg->UpperBox(), "q7#Vx!m2Lp9$Rt4z");
    EXPECT_EQ(line->text().toStdString(), GetText("password_strength_strong"));
    TypeText(m_dlg->UpperBox(), "X");  // the 17th byte
    EXPECT_EQ(line->text().toStdString(), GetText("password_strength_strong") + GetText("password_strength_rest"));
    m_dlg->UpperBox()->clear();
    EXPECT_FALSE(line->isVisible());

    std::filesystem::create_directories(m_dir / "docs");
    WriteFile(m_dir / "docs/a.txt", std::string(100000, 'a'));
    DropPaths(m_dlg.get(), {m_dir / "docs"});
    TypeBothBoxes("password");
    EXPECT_TRUE(line->isVisible());
    WorkerGate gate;
    gate.Arm(fault::Op::GetStatus, (m_dir / "docs/") + "*");
    QTest::mouseClick(m_dlg->EncryptButton(), Qt::LeftButton);
    ASSERT_TRUE(gate.WaitReached());
    EXPECT_FALSE(line->isVisible());
    gate.Release();
    ASSERT_TRUE(WaitIdle());
    EXPECT_FALSE(line->isVisible()) << "the boxes are empty after a run";
}

// Once a run has lasted a second, its rate and time left stand beside the
// percentage, as kelto-cli reckons them.
TEST_F(MainDlgTest, BarShowsRateAndTimeLeftAfterASecond) {
    theApp().m_settings.HashCheck = 0;
    theApp().m_settings.Zero = 0;
    std::filesystem::create_directories(m_dir / "r");
    WriteFile(m_dir / "r/a.bin", std::string(1 << 20, 'a'));
    WriteFile(m_dir / "r/b.bin", std::string(1 << 20, 'b'));
    Open();
    DropPaths(m_dlg.get(), {m_dir / "r"});
    TypeBothBoxes("pw");
    WorkerGate gate;
    gate.Arm(fault::Op::GetStatus, (m_dir / "r/") + "*", 1);  // the second file
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(m_dlg->EncryptButton(), Qt::LeftButton);
    ASSERT_TRUE(gate.WaitReached());
    Pump(static_cast<int>(std::max<qint64>(0, 1300 - clock.elapsed())));
    const QStringList parts = m_dlg->ProgressText().split("  ");
    ASSERT_EQ(parts.size(), 3) << m_dlg->ProgressText().toStdString();
    EXPECT_EQ(parts[0], "50.0 %");
    EXPECT_TRUE(parts[1].endsWith("/s") && parts[1] != "--/s") << parts[1].toStdString();
    EXPECT_TRUE(parts[2].startsWith(QString::fromUtf8("残り "))) << parts[2].toStdString();
    gate.Release();
    ASSERT_TRUE(WaitIdle());
}

// After a run with failures the menu offers to queue exactly those files
// again; the log keeps which; the next run works on them alone.
TEST_F(MainDlgTest, RetryQueuesExactlyTheFilesThatFailed) {
    const struct Case {
        const char* name;
        bool decrypt;
    } cases[] = {{"encryption, files that could not be opened", false},
                 {"decryption with the wrong password", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        theApp().m_settings.HashCheck = 0;
        const std::string docs = m_dir / "docs";
        std::filesystem::remove_all(docs);
        std::filesystem::create_directories(docs + "/sub");
        for (const char* n : {"/a.txt", "/b.txt", "/sub/c.txt"}) WriteFile(docs + n, n);
        std::vector<std::string> failing = {docs + "/b.txt", docs + "/sub/c.txt"};
        if (c.decrypt) {
            ASSERT_EQ(RunDirect(ACTION_ENCRYPT, docs + "/a.txt", "right"), 1);
            for (const char* n : {"/b.txt", "/sub/c.txt"}) ASSERT_EQ(RunDirect(ACTION_ENCRYPT, docs + n, "other"), 1);
            failing = {docs + "/b.txt.cpy", docs + "/sub/c.txt.cpy"};
        } else {
            for (const std::string& f : failing) fault::Inject(fault::Op::Open, f);
        }
        Open();
        EXPECT_FALSE(m_dlg->PopupMenu()->actions().contains(m_dlg->RetryAction())) << "no failures yet";
        DropPaths(m_dlg.get(), {docs});
        TypeBothBoxes(c.decrypt ? "right" : "pw");
        QTest::mouseClick(c.decrypt ? m_dlg->DecryptButton() : m_dlg->EncryptButton(), Qt::LeftButton);
        ASSERT_TRUE(WaitIdle());
        ASSERT_TRUE(m_dlg->HasFailed());
        ASSERT_TRUE(m_dlg->PopupMenu()->actions().contains(m_dlg->RetryAction()));
        EXPECT_EQ(m_dlg->RetryAction()->text(), Text("menu_retry_failed"));

        m_dlg->RetryAction()->trigger();
        EXPECT_EQ(theApp().m_worker.GetTargetCount(), 2);
        Log();  // the lines queued reach the list
        QStringList retried;
        for (int i = 0; i < m_dlg->LogList()->Count(); ++i)
            if (Q(m_dlg->LogList()->EntryAt(i)->text).contains(Text("message_retry_queued")))
                retried << Q(m_dlg->LogList()->EntryAt(i)->detail);
        retried.sort();
        EXPECT_EQ(retried.join('\n').toStdString(), failing[0] + "\n" + failing[1]);
        EXPECT_FALSE(m_dlg->PopupMenu()->actions().contains(m_dlg->RetryAction())) << "offered once";

        // Put right, the next run takes the two and nothing else.
        fault::ClearAll();
        fault::SetModulePath(m_dir / "prog/kelto");
        if (c.decrypt) {
            m_dlg->UpperBox()->clear();
            TypeText(m_dlg->UpperBox(), "other");
            QTest::mouseClick(m_dlg->DecryptButton(), Qt::LeftButton);
        } else {
            TypeBothBoxes("pw");
            QTest::mouseClick(m_dlg->EncryptButton(), Qt::LeftButton);
        }
        ASSERT_TRUE(WaitIdle());
        EXPECT_FALSE(m_dlg->HasFailed()) << Log().join('\n').toStdString();
        EXPECT_FALSE(m_dlg->PopupMenu()->actions().contains(m_dlg->RetryAction()));
        if (c.decrypt) {
            EXPECT_EQ(ReadFile(docs + "/b.txt"), "/b.txt");
            EXPECT_EQ(ReadFile(docs + "/sub/c.txt"), "/sub/c.txt");
            EXPECT_TRUE(Exists(docs + "/a.txt")) << "decrypted by the first run";
        } else {
            EXPECT_TRUE(Exists(docs + "/b.txt.cpy"));
            EXPECT_TRUE(Exists(docs + "/sub/c.txt.cpy"));
            EXPECT_TRUE(Exists(docs + "/a.txt.cpy")) << "encrypted once, by the first run";
            EXPECT_FALSE(Exists(docs + "/a.txt.cpy.cpy"));
        }
        NextCase();
    }
}

}  // namespace
}  // namespace kelto::test
