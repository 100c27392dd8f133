// Pictures of the main window: the three layouts, a run in progress, a log
// with problem lines, the window in English.
#include <QContextMenuEvent>
#include <QListWidget>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QtTest/QTest>

#include "screenshots.h"
#include "ui/gui_fixture.h"
#include "ui/dialogs/set_sheet.h"
#include "ui/dialogs/zen_map_dlg.h"
#include "ui/modal_answers.h"

namespace kelto::test {
namespace {

class Screenshots : public MainDlgTest {
protected:
    void SetUp() override {
        m_out = ScreenshotDir();
        MainDlgTest::SetUp();
    }
    void Shoot(const char* name) {
        Pump(150);
        ASSERT_TRUE(m_dlg->grab().save(m_out + "/" + name + ".png")) << name;
    }
    // The whole screen, for the message boxes over the window.
    void ShootScreen(const char* name) {
        ASSERT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(m_out + "/" + name + ".png")) << name;
    }
    QString m_out;
};

TEST_F(Screenshots, LayoutsRunAndLog) {
    theApp().m_settings.HashCheck = 0;
    Open();
    Shoot("1-compact");

    const std::string docs = m_dir / "書類";
    std::filesystem::create_directories(docs);
    WriteFile(docs + "/見積書.txt", std::string(3 * 1024 * 1024, 'm'));
    WriteFile(docs + "/report-2026.odt", std::string(2 * 1024 * 1024, 'r'));
    DropPaths(m_dlg.get(), {docs});
    TypeText(m_dlg->UpperBox(), "pw");
    TypeText(m_dlg->LowerBox(), "different");
    QTest::mouseClick(m_dlg->EncryptButton(), Qt::LeftButton);
    Shoot("2-run-layout-refused");

    m_dlg->UpperBox()->clear();
    m_dlg->LowerBox()->clear();
    TypeBothBoxes("pw");
    WorkerGate gate;
    gate.Arm(fault::Op::GetStatus, docs + "/*", 1);  // the second file
    QTest::mouseClick(m_dlg->EncryptButton(), Qt::LeftButton);
    ASSERT_TRUE(gate.WaitReached());
    Shoot("3-run-in-progress");
    gate.Release();
    ASSERT_TRUE(WaitIdle());
    Shoot("4-full-after-run");

    // A decryption with the wrong password: a problem line for every file.
    DropPaths(m_dlg.get(), {docs});
    TypeText(m_dlg->UpperBox(), "wrong");
    QTest::mouseClick(m_dlg->DecryptButton(), Qt::LeftButton);
    ASSERT_TRUE(WaitIdle());
    Shoot("5-log-with-problems");
    fault::ClearAll();
}

// The log with a line for each file done, random names on.
TEST_F(Screenshots, LogEachFile) {
    Settings& s = theApp().m_settings;
    s.HashCheck = 0;
    s.LogEachFile = 1;
    s.RandomeName = 1;
    Open();
    const std::string docs = m_dir / "税金";
    std::filesystem::create_directories(docs);
    WriteFile(docs + "/確定申告2025.pdf", "tax");
    WriteFile(docs + "/receipts.zip", "zip");
    DropPaths(m_dlg.get(), {docs});
    TypeBothBoxes("pw");
    QTest::mouseClick(m_dlg->EncryptButton(), Qt::LeftButton);
    ASSERT_TRUE(WaitIdle());
    Shoot("6-log-each-file");
}

// A run refused with nothing queued, the question about an empty password
// and the question when the window is closed during a run.
TEST_F(Screenshots, RefusalAndQuestions) {
    theApp().m_settings.HashCheck = 0;
    Open();
    m_dlg->move(40, 40);
    TypeBothBoxes("pw");
    QTest::mouseClick(m_dlg->EncryptButton(), Qt::LeftButton);
    Shoot("7-nothing-queued");

    const std::string docs = m_dir / "docs";
    std::filesystem::create_directories(docs);
    for (const char* n : {"/a.txt", "/b.txt", "/c.txt"}) WriteFile(docs + n, std::string(100000, 'x'));
    DropPaths(m_dlg.get(), {docs});
    m_dlg->UpperBox()->clear();
    m_dlg->LowerBox()->clear();
    // Each box is photographed, then answered: No to the empty password,
    // Yes to stopping the run.
    QMessageBox::StandardButton answer = QMessageBox::No;
    const char* picture = "8-empty-password-question";
    QTimer answerer;
    QObject::connect(&answerer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        Pump(150);
        ShootScreen(picture);
        box->button(answer)->click();
    });
    answerer.start(50);
    QTest::mouseClick(m_dlg->EncryptButton(), Qt::LeftButton);
    ASSERT_FALSE(m_dlg->IsBusy());

    TypeBothBoxes("pw");
    WorkerGate gate;
    gate.Arm(fault::Op::GetStatus, docs + "/*");
    QTest::mouseClick(m_dlg->EncryptButton(), Qt::LeftButton);
    ASSERT_TRUE(gate.WaitReached());
    answer = QMessageBox::Yes;
    picture = "9-close-during-run-question";
    m_dlg->close();
    Shoot("10-closing-after-run");
    gate.Release();
    ASSERT_TRUE(WaitIdle());
    answerer.stop();
}

// The strength line under the upper box, in Japanese and then in English,
// and a run that has lasted a second: rate and time left beside the
// percentage.
TEST_F(Screenshots, StrengthLineAndRate) {
    theApp().m_settings.HashCheck = 0;
    Open();
    const struct {
        const char* typed;
        const char* picture;
    } japanese[] = {{"monkey-tablet-92Xq7#", "11-strength-weak-long-ja"}, {"q7#Vx!m2Lp9$Rt4z", "12-strength-strong-ja"}};
    for (const auto& j : japanese) {
        m_dlg->UpperBox()->clear();
        TypeText(m_dlg->UpperBox(), j.typed);
        Shoot(j.picture);
    }
    m_dlg->SetConfirm(false);
    m_dlg->UpperBox()->clear();
    TypeText(m_dlg->UpperBox(), "Kj8#mN2pQ5");
    Shoot("13-strength-fair-one-box-ja");
    m_dlg->SetConfirm(true);

    const std::string docs = m_dir / "docs";
    std::filesystem::create_directories(docs);
    WriteFile(docs + "/a.txt", std::string(4 * 1024 * 1024, 'a'));
    WriteFile(docs + "/b.txt", std::string(4 * 1024 * 1024, 'b'));
    DropPaths(m_dlg.get(), {docs});
    m_dlg->UpperBox()->clear();
    TypeBothBoxes("pw");
    WorkerGate gate;
    gate.Arm(fault::Op::GetStatus, docs + "/*", 1);  // the second file
    QTest::mouseClick(m_dlg->EncryptButton(), Qt::LeftButton);
    ASSERT_TRUE(gate.WaitReached());
    Pump(1200);
    Shoot("14-run-rate-and-time-left-ja");
    gate.Release();
    ASSERT_TRUE(WaitIdle());

}

// The menu after a run in which a file failed: "Retry failed files".
TEST_F(Screenshots, RetryMenu) {
    theApp().m_settings.HashCheck = 0;
    Open();
    m_dlg->move(40, 40);
    const std::string docs = m_dir / "docs";
    std::filesystem::create_directories(docs);
    WriteFile(docs + "/a.txt", "a");
    WriteFile(docs + "/b.txt", "b");
    fault::Inject(fault::Op::Open, docs + "/b.txt");
    DropPaths(m_dlg.get(), {docs});
    TypeBothBoxes("pw");
    QTest::mouseClick(m_dlg->EncryptButton(), Qt::LeftButton);
    ASSERT_TRUE(WaitIdle());
    fault::ClearAll();
    QTimer::singleShot(300, [this] {
        ShootScreen("17-retry-menu-ja");
        if (QWidget* menu = QApplication::activePopupWidget()) menu->close();
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(200, 300), m_dlg->mapToGlobal(QPoint(200, 300)));
    QApplication::sendEvent(m_dlg.get(), &event);
}

TEST_F(Screenshots, StrengthLineInEnglish) {
    theApp().m_settings.HashCheck = 0;
    const std::string languages = m_dir / "data/kelto/languages";
    std::filesystem::create_directories(languages);
    std::filesystem::copy_file(std::string(KELTO_SOURCE_DIR) + "/resources/languages/english.zen",
                               languages + "/english.zen");
    QTimer pick;
    QObject::connect(&pick, &QTimer::timeout, [] {
        if (auto* d = qobject_cast<ui::CZenMapDlg*>(QApplication::activeModalWidget())) {
            d->List()->setCurrentRow(0);
            d->accept();
        }
    });
    pick.start(20);
    Open();
    pick.stop();
    const struct {
        const char* typed;
        const char* picture;
    } english[] = {{"monkey-tablet-92Xq7#", "15-strength-weak-long-en"}, {"Kj8#mN2pQ5", "16-strength-fair-en"}};
    for (const auto& e : english) {
        m_dlg->UpperBox()->clear();
        TypeText(m_dlg->UpperBox(), e.typed);
        Shoot(e.picture);
    }
    TextTable().DeleteFromRegistry(theApp().RegistryKeyPath + "\\Zen");
    TextTable().SetBuiltInTexts();
}

// The window and its settings under an English locale, the English file
// installed beside the program.
TEST_F(Screenshots, WindowInEnglish) {
    theApp().m_settings.HashCheck = 0;
    const std::string languages = m_dir / "share/kelto/languages";
    std::filesystem::create_directories(languages);
    std::filesystem::copy_file(std::string(KELTO_SOURCE_DIR) + "/resources/languages/english.zen",
                               languages + "/english.zen");
    const QByteArray locale = qgetenv("LC_ALL");
    qputenv("LC_ALL", "en_US.UTF-8");
    Open();
    const std::string docs = m_dir / "docs";
    std::filesystem::create_directories(docs);
    WriteFile(docs + "/notes.txt", "n");
    DropPaths(m_dlg.get(), {docs});
    TypeBothBoxes("pw");
    QTest::mouseClick(m_dlg->EncryptButton(), Qt::LeftButton);
    ASSERT_TRUE(WaitIdle());
    Shoot("6-english");
    // A long line and a long path: broken between words, and after a "/".
    const std::string deep = docs + "/quarterly-reports/2026/first-half/notes.txt";
    LogProblem(deep, GetText("error_source_hard_links"));
    Shoot("6a-english-smallest");
    m_dlg->resize(m_dlg->width() + 200, m_dlg->height() + 160);
    Shoot("6b-english-resized");
    {
        ModalAnswers answers([this](QWidget* sheet) {
            Pump(150);
            EXPECT_TRUE(sheet->grab().save(m_out + "/6c-english-settings.png"));
            sheet->close();
        });
        m_dlg->OnSettings();
    }
    if (locale.isNull()) qunsetenv("LC_ALL");
    else qputenv("LC_ALL", locale);
    TextTable().DeleteFromRegistry(theApp().RegistryKeyPath + "\\Zen");
    TextTable().SetBuiltInTexts();
}

}  // namespace
}  // namespace kelto::test
