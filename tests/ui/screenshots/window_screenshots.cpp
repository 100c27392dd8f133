// Pictures of the main window: the three layouts, a run in progress, a log
// with problem lines, the window in English.
#include <QListWidget>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QtTest/QTest>

#include "screenshots.h"
#include "ui/gui_fixture.h"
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
    {
        ModalAnswers answers([this](QWidget* sheet) {
            Pump(150);
            EXPECT_TRUE(sheet->grab().save(m_out + "/7-english-settings.png"));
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
