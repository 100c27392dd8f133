// The main window's ways into the secondary windows: the language offered at
// start, the settings sheet and the About box from the menu, and a log line's
// details on a double click.
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTimer>

#include "gui_fixture.h"
#include "ui/controls/log_list.h"
#include "ui/dialogs/about_dlg.h"
#include "ui/dialogs/message_dlg.h"
#include "ui/dialogs/set_sheet.h"
#include "ui/dialogs/zen_map_dlg.h"

namespace kelto::test {
namespace {

// Polls for the next modal window of type T and hands it to `answer`.
template <class T>
class ModalAnswer {
public:
    explicit ModalAnswer(std::function<void(T*)> answer) : m_answer(std::move(answer)) {
        m_timer.setInterval(20);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            auto* dlg = qobject_cast<T*>(QApplication::activeModalWidget());
            if (!dlg || m_seen) return;
            m_seen = true;
            m_answer(dlg);
        });
        m_timer.start();
    }
    bool Seen() const { return m_seen; }

private:
    std::function<void(T*)> m_answer;
    bool m_seen = false;
    QTimer m_timer;
};

TEST_F(MainDlgTest, MenuAndLogOpenTheSecondaryWindows) {
    Open();
    // About: the version line of the main window.
    std::string versionLine;
    {
        ModalAnswer<ui::CAboutDlg> about([&](ui::CAboutDlg* d) {
            versionLine = d->m_versionLine;
            d->reject();
        });
        m_dlg->PopupMenu()->actions()[6]->trigger();
        EXPECT_TRUE(about.Seen());
    }
    EXPECT_EQ(versionLine, ui::AboutVersionLine(theApp().VersionText));

    // Settings: the sheet opens; Cancel leaves the options as they were.
    const Settings before = theApp().m_settings;
    {
        ModalAnswer<ui::CSetSheet> sheet([](ui::CSetSheet* d) { d->reject(); });
        m_dlg->PopupMenu()->actions()[0]->trigger();
        EXPECT_TRUE(sheet.Seen());
    }
    EXPECT_EQ(theApp().m_settings.Confirm, before.Confirm);

    // A log line's whole text in the message dialog; nothing without a selection.
    LogInfo("/some/file.txt", "説明の行");
    ASSERT_TRUE(WaitFor([&] { return m_dlg->LogList()->count() > 0; }));
    {
        ModalAnswer<ui::CMessageDlg> none([](ui::CMessageDlg* d) { d->reject(); });
        m_dlg->LogList()->clearSelection();
        m_dlg->LogList()->setCurrentRow(-1);
        emit m_dlg->LogList()->LineActivated(0);
        Pump(50);
        EXPECT_FALSE(none.Seen());
    }
    QString shown;
    {
        ModalAnswer<ui::CMessageDlg> message([&](ui::CMessageDlg* d) {
            shown = d->TextBox()->toPlainText();
            d->reject();
        });
        m_dlg->LogList()->setCurrentRow(0);
        emit m_dlg->LogList()->LineActivated(0);
        EXPECT_TRUE(message.Seen());
    }
    EXPECT_TRUE(shown.contains(QString::fromUtf8("説明の行"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains("/some/file.txt")) << shown.toStdString();
}

TEST_F(MainDlgTest, LanguageChosenAtStartChangesTheWindowsTexts) {
    const std::string userDir = m_dir / "data/kelto/languages";
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(m_dir / "data"));
    std::filesystem::create_directories(userDir);
    std::filesystem::copy_file(std::string(KELTO_SOURCE_DIR) + "/resources/languages/english.zen",
                               userDir + "/english.zen");
    {
        ModalAnswer<ui::CZenMapDlg> pick([](ui::CZenMapDlg* d) {
            d->List()->setCurrentRow(0);
            d->accept();
        });
        Open();
        EXPECT_TRUE(pick.Seen());
    }
    EXPECT_EQ(m_dlg->EncryptButton()->text(), "Encrypt");
    Close();
    // Set aside once taken: the next start asks nothing and keeps the texts.
    TextTable().SaveToRegistry(theApp().RegistryKeyPath + "\\Zen");
    {
        ModalAnswer<ui::CZenMapDlg> none([](ui::CZenMapDlg* d) { d->reject(); });
        Open();
        EXPECT_FALSE(none.Seen());
    }
    EXPECT_EQ(m_dlg->EncryptButton()->text(), "Encrypt");
    qunsetenv("XDG_DATA_HOME");
    TextTable().DeleteFromRegistry(theApp().RegistryKeyPath + "\\Zen");
    TextTable().SetBuiltInTexts();
}

}  // namespace
}  // namespace kelto::test
