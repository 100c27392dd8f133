// The main window's ways into the secondary windows: the language offered at
// start, the settings sheet and the About box from the menu, and a log line's
// details on a double click.
#include <QAccessible>
#include <QLabel>
#include <QListWidget>
#include <QRegularExpression>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTimer>

#include "gui_fixture.h"
#include "ui/controls/log_list.h"
#include "ui/controls/progress_bar.h"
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
    TextTable().DeleteFromRegistry(theApp().RegistryKeyPath + "\\Zen");
    TextTable().SetBuiltInTexts();
}

// What a screen reader reads of every control a user can reach in
// `window`: a name and a description, and no Japanese when the texts are
// English. The progress bar is read hidden too (it shows during a run).
void ExpectNamedAndDescribed(QWidget* window, bool english) {
    static const QRegularExpression japanese(QStringLiteral("[\\x{3000}-\\x{30ff}\\x{3400}-\\x{9fff}\\x{ff00}-\\x{ffef}]"));
    int controls = 0;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        auto* label = qobject_cast<QLabel*>(w);
        const bool picture = label && !label->pixmap().isNull();
        const bool control = qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) ||
                             qobject_cast<QPlainTextEdit*>(w) || qobject_cast<QAbstractItemView*>(w) || picture;
        const bool progress = qobject_cast<ui::CProgressBar*>(w) != nullptr;
        if (!progress && !(control && w->isVisible())) continue;
        ++controls;
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
        ASSERT_NE(a, nullptr);
        const QString name = a->text(QAccessible::Name), description = a->text(QAccessible::Description);
        const std::string what = std::string(w->metaObject()->className()) + " " + w->objectName().toStdString() +
                                 " \"" + name.toStdString() + "\"";
        EXPECT_FALSE(name.isEmpty()) << what;
        EXPECT_FALSE(description.isEmpty()) << what;
        if (english) EXPECT_FALSE((name + description).contains(japanese)) << what << " / " << description.toStdString();
    }
    EXPECT_GT(controls, 0);
}

TEST_F(MainDlgTest, EveryControlHasANameAndADescriptionInTheTextsLanguage) {
    // The English file installed beside the program; the locale picks it.
    std::filesystem::create_directories(m_dir / "share/kelto/languages");
    std::filesystem::copy_file(std::string(KELTO_SOURCE_DIR) + "/resources/languages/english.zen",
                               m_dir / "share/kelto/languages/english.zen");
    for (bool english : {false, true}) {
        SCOPED_TRACE(english ? "English" : "Japanese");
        qputenv("LC_MESSAGES", english ? "en_US.UTF-8" : "ja_JP.UTF-8");
        Open();
        theApp().m_settings.Confirm = 1;
        m_dlg->SetConfirm(true);
        m_dlg->SetLayout(LAYOUT_FULL);
        m_dlg->AddEntry("line", "", LOG_KIND_PROBLEM);
        ExpectNamedAndDescribed(m_dlg.get(), english);
        const ui::LogItem* line = m_dlg->LogList()->EntryAt(0);
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(m_dlg->LogList()->item(0)->data(Qt::AccessibleDescriptionRole).toString(),
                  english ? "Problem" : QString::fromUtf8("問題"));
        {
            ModalAnswer<ui::CMessageDlg> message([english](ui::CMessageDlg* d) {
                ExpectNamedAndDescribed(d, english);
                d->accept();
            });
            ui::RunMessageDialog(m_dlg.get(), "a line");
            EXPECT_TRUE(message.Seen());
        }
        {
            ModalAnswer<ui::CAboutDlg> about([english](ui::CAboutDlg* d) {
                ExpectNamedAndDescribed(d, english);
                d->accept();
            });
            ui::RunAboutDialog(m_dlg.get(), "Kelto version 1");
            EXPECT_TRUE(about.Seen());
        }
        Close();
        TextTable().DeleteFromRegistry(theApp().RegistryKeyPath + "\\Zen");
        TextTable().Clear();
        TextTable().SetBuiltInTexts();
    }
    qputenv("LC_MESSAGES", "ja_JP.UTF-8");
}

}  // namespace
}  // namespace kelto::test
