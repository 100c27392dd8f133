// Pictures of the own controls with sample content.
#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <fstream>

#include "screenshots.h"
#include "test_util.h"
#include "ui/controls/balloon_edit.h"
#include "ui/controls/link_button.h"
#include "ui/controls/log_list.h"
#include "ui/controls/progress_bar.h"

using namespace kelto::ui;

// Builds one panel that holds each control, gives them sample content, then saves a PNG of each
// control, of the balloon tip and of the whole panel. A failed EXPECT on a save lets the later
// pictures still be taken.
TEST(ControlsScreenshot, SavesOnePictureOfEachControl) {
    const QString out = kelto::test::ScreenshotDir();
    kelto::test::ScratchDir dir;
    const std::string doc = dir / "報告書.txt";
    const std::string longName = dir / "とても長い名前のフォルダー/another-rather-long-file-name.cpy";
    // The folder must exist before the stream below opens a file inside it. Without it the stream
    // fails without an error and the logged path points at nothing.
    std::filesystem::create_directories(dir / "とても長い名前のフォルダー");
    std::ofstream(doc) << "x";
    std::ofstream(longName) << "x";

    QWidget panel;
    panel.setFont(QFont(QStringLiteral("MS UI Gothic"), 9));
    auto* layout = new QVBoxLayout(&panel);
    auto* list = new CLogList;
    auto* bar = new CProgressBar;
    auto* link = new CLinkButton(QStringLiteral("maker@example.org"));
    auto* hovered = new CLinkButton(QStringLiteral("翻訳者の名前"));
    auto* edit = new CBalloonEdit;
    layout->addWidget(list, 1);
    layout->addWidget(bar);
    layout->addWidget(link);
    layout->addWidget(hovered);
    layout->addWidget(edit);
    panel.resize(360, 480);
    panel.move(100, 200);
    panel.show();
    // The panel is shown and laid out before any content is added, so the controls have their
    // final sizes when they are filled.
    QApplication::processEvents();

    list->AddEntry("暗号化を開始します。", "", kelto::LOG_KIND_INFO);
    list->AddEntry("暗号化しました。", doc, kelto::LOG_KIND_INFO);
    list->AddEntry("ファイルが開けません。", longName, kelto::LOG_KIND_PROBLEM);
    // This line carries an escape sequence and a bell character, to show how the list draws
    // control characters in a message.
    list->AddEntry("名前に制御文字 \x1b[31m\a があります。", "", kelto::LOG_KIND_PROBLEM);
    list->AddEntry("ファイルがドラッグされました。", doc, kelto::LOG_KIND_INFO);
    list->AddEntry("選択された問題の行", "", kelto::LOG_KIND_PROBLEM);
    list->setCurrentRow(0);
    bar->setText(QStringLiteral("42.5 %"));
    // The text is set apart from the values. Here 425 of 1000 matches the "42.5 %" set on the line
    // above.
    bar->SetValues(0, 425, 1000);
    // A button-less move at local (5, 5) is sent only to the second link button, so it is drawn
    // hovered while the first stays plain for comparison.
    QMouseEvent move(QEvent::MouseMove, QPointF(5, 5), QPointF(hovered->mapToGlobal(QPoint(5, 5))),
                     Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(hovered, &move);
    edit->SetMasked(true);
    edit->setFocus();
    // This lets focus reach the edit before the key events arrive.
    QApplication::processEvents();
    for (const char* c : {"p", "w", "d"}) {
        // Every event carries Key_A as its key code, but its text is the one letter, so the edit
        // receives "p", "w", "d": three masked characters.
        QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QString::fromLatin1(c));
        QApplication::sendEvent(edit, &key);
    }
    QApplication::processEvents();

    EXPECT_TRUE(list->grab().save(out + "/log_list.png"));
    EXPECT_TRUE(bar->grab().save(out + "/progress_bar.png"));
    EXPECT_TRUE(link->grab().save(out + "/link_button.png"));
    EXPECT_TRUE(hovered->grab().save(out + "/link_button_hover.png"));
    EXPECT_TRUE(edit->grab().save(out + "/balloon_edit.png"));
    // If no balloon is shown, the test stops here, and the balloon tip and whole-panel pictures
    // are not saved.
    ASSERT_TRUE(edit->IsBalloonShown());
    EXPECT_TRUE(edit->Balloon()->grab().save(out + "/balloon_tip.png"));
    EXPECT_TRUE(panel.grab().save(out + "/controls.png"));
}
