// The message dialog and the About box, run modally and answered from a
// timer the way a user would: real clicks on the real buttons.
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/text_table.h"
#include "ui/controls/link_button.h"
#include "ui/dialogs/about_dlg.h"
#include "ui/dialogs/message_dlg.h"
#include "ui/modal_answers.h"
#include "ui/shell_ops.h"

namespace kelto::ui {
namespace {

using test::ModalAnswers;

// Sends a press and a release at local point (3, 3) straight to the widget, with the global
// position mapped from the same point so handlers reading either coordinate agree. sendEvent
// delivers synchronously, so the click's effects are visible as soon as this returns.
void LeftClick(QWidget* w) {
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(3, 3), QPointF(w->mapToGlobal(QPoint(3, 3))),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(3, 3), QPointF(w->mapToGlobal(QPoint(3, 3))),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    // The press must come first: a push button emits clicked only on a release that follows a
    // press inside it.
    QApplication::sendEvent(w, &press);
    QApplication::sendEvent(w, &release);
}

// The built-in table, with some texts replaced for one test.
class Texts {
public:
    // Resets the shared text table to its built-in texts and then applies the replacements in
    // order. The destructor resets it again, so one test's replacements do not carry over into the
    // next test or the next loop iteration.
    explicit Texts(const std::vector<std::pair<std::string, std::string>>& replaced = {}) {
        TextTable().Clear();
        TextTable().SetBuiltInTexts();
        for (const auto& [key, text] : replaced) TextTable().SetText(key, text);
    }
    ~Texts() {
        TextTable().Clear();
        TextTable().SetBuiltInTexts();
    }
};

// The message is Japanese text followed by a long path, so the box has to scroll and the copy must
// carry multibyte characters intact.
TEST(MessageDialog, CopyTakesTheWholeTextAndLeavesNothingSelected) {
    // Both button captions are replaced so the test can see that the dialog reads them from the
    // table. The font name is emptied, so the face checked at the end is the one the dialog uses
    // without a configured name.
    Texts texts({{"button_text_copy", "Kopieren"}, {"button_okay", "Gut"}, {"font_name", ""}});
    std::string text = "ファイルを開く事ができません。/home/user/";
    // Appends sixty segments, "folder0/" through "folder59/", which makes the text taller than the
    // box (checked through the scroll bar maximum).
    for (int i = 0; i < 60; ++i) text += "folder" + std::to_string(i) + "/";
    text += "last.txt";
    // Seeds the clipboard with other text, so the final comparison proves that Copy wrote the
    // message.
    QApplication::clipboard()->setText(QStringLiteral("before"));

    // Each flag starts at the value the test rejects, so it passes only if the callback really ran
    // and set it.
    bool scrolls = false, selectedAfter = true;
    QString copyText, okText, face;
    // The callback receives the shown modal widget while RunMessageDialog's own event loop is
    // running, so every step below happens before that call returns.
    ModalAnswers answers([&](QWidget* w) {
        auto* dlg = qobject_cast<CMessageDlg*>(w);
        // On failure ASSERT_NE returns from this callback only, and the remaining steps are
        // skipped.
        ASSERT_NE(dlg, nullptr);
        copyText = dlg->CopyButton()->text();
        okText = dlg->OkButton()->text();
        face = dlg->TextBox()->font().family();
        // A scroll bar maximum above zero means the content is taller than the visible area.
        scrolls = dlg->TextBox()->verticalScrollBar()->maximum() > 0;
        EXPECT_TRUE(dlg->OkButton()->hasFocus());
        LeftClick(dlg->CopyButton());
        selectedAfter = dlg->TextBox()->textCursor().hasSelection();
        // Focus is moved into the text box so that the Return key is delivered to it and not to a
        // button.
        dlg->TextBox()->setFocus();
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        QApplication::sendEvent(dlg->TextBox(), &enter);
        EXPECT_TRUE(dlg->isVisible());  // neither Copy nor Enter in the box closes it
        // This click is the only step that should end the modal loop.
        LeftClick(dlg->OkButton());
    });
    RunMessageDialog(nullptr, text);
    // Exactly one dialog, the message dialog, was answered during the run.
    EXPECT_EQ(answers.dialogs, (std::vector<std::string>{"kelto_message"}));
    EXPECT_EQ(answers.Unanswered(), 0);
    // The clipboard must hold the whole message, all sixty segments included, in place of the
    // seeded text.
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), text);
    EXPECT_TRUE(scrolls);
    EXPECT_FALSE(selectedAfter);
    EXPECT_EQ(copyText, QStringLiteral("Kopieren"));
    EXPECT_EQ(okText, QStringLiteral("Gut"));
    EXPECT_EQ(face, QStringLiteral("MS UI Gothic"));
}

// One table configuration, the captions expected on the translator's two links, and the target of
// each link, in the order of ids below.
struct AboutCase {
    const char* what;
    std::vector<std::pair<std::string, std::string>> texts;
    std::string translatorShown;
    std::string emailShown;
    // What a click on 1025, 1026, 1027, 1028, 1024 opens ("" for nothing).
    std::vector<std::string> opened;
};

TEST(AboutDialog, CreditsAndWhatEachLinkOpens) {
    // Creator and maker targets come from constants, so only the translator's entries change
    // between cases.
    const std::string creator = kCreatorUrl, creatorMail = std::string("mailto:") + kCreatorEmail;
    const std::string maker = kMakerUrl;
    // The second case shows the fallback caption when the name is empty, with an empty email
    // caption that still opens its address. The third keeps the "Email" caption but opens nothing
    // for empty addresses. The fourth case rejects both a local file URL and an address carrying a
    // query.
    const AboutCase cases[] = {
        {"built-in table", {}, "anonymous", "Email",
         {"https://kelto.example.org/translation/", "mailto:translator@kelto.example.org", creator, creatorMail, maker}},
        {"no translator named",
         {{"kelto_regionalization_by", ""}, {"kelto_regionalization_by_email", "t@example.org"}},
         "No Registration", "",
         {"https://kelto.example.org/translation/", "mailto:t@example.org", creator, creatorMail, maker}},
        {"no addresses",
         {{"kelto_regionalization_by", "Ana"},
          {"kelto_regionalization_by_url", ""},
          {"kelto_regionalization_by_email", ""}},
         "Ana", "Email", {"", "", creator, creatorMail, maker}},
        // A language file cannot make the box run a local file or add mail headers.
        {"unsafe addresses",
         {{"kelto_regionalization_by_url", "file:///usr/bin/xterm"},
          {"kelto_regionalization_by_email", "a@example.org?attach=/etc/shadow"}},
         "anonymous", "Email", {"", "", creator, creatorMail, maker}},
    };
    // Same order as AboutCase::opened.
    const int ids[] = {CAboutDlg::IDC_TRANSLATOR, CAboutDlg::IDC_TRANSLATOR_EMAIL, CAboutDlg::IDC_CREATOR,
                       CAboutDlg::IDC_CREATOR_EMAIL, CAboutDlg::IDC_MAKER};
    for (const AboutCase& c : cases) {
        // Scoped to one iteration: the destructor restores the built-in texts before the next
        // case.
        Texts texts(c.texts);
        std::vector<std::pair<ShellOp, std::string>> calls;
        // The hook records shell requests instead of carrying them out. The previous hook is kept
        // so it can be put back once the dialog returns.
        ShellHook old = SetShellHook([&](ShellOp op, const std::string& t) { calls.push_back({op, t}); });
        std::vector<std::string> opened;
        QString version, translator, email, creatorShown, makerShown;
        ModalAnswers answers([&](QWidget* w) {
            auto* dlg = qobject_cast<CAboutDlg*>(w);
            ASSERT_NE(dlg, nullptr);
            version = dlg->VersionLabel()->text();
            translator = dlg->Link(CAboutDlg::IDC_TRANSLATOR)->text();
            email = dlg->Link(CAboutDlg::IDC_TRANSLATOR_EMAIL)->text();
            creatorShown = dlg->Link(CAboutDlg::IDC_CREATOR)->text();
            makerShown = dlg->Link(CAboutDlg::IDC_MAKER)->text();
            // calls is cleared before each click, so what is recorded belongs to that link alone.
            for (int id : ids) {
                calls.clear();
                CLinkButton* link = dlg->Link(id);
                EXPECT_GT(link->width(), 4) << id;  // an empty link keeps an area to click
                LeftClick(link);
                // Only the first target is kept. Any further calls must still be OpenUrl requests,
                // checked on the next line.
                opened.push_back(calls.empty() ? "" : calls.front().second);
                for (const auto& call : calls) EXPECT_EQ(call.first, ShellOp::OpenUrl);
            }
            LeftClick(dlg->OkButton());
        });
        // The expected label has two spaces on each side of the number.
        RunAboutDialog(nullptr, AboutVersionLine("1.852"));
        // Restored before the expectations and before the next case installs its own hook.
        SetShellHook(std::move(old));
        EXPECT_EQ(answers.dialogs, (std::vector<std::string>{"kelto_about"})) << c.what;
        EXPECT_EQ(version.toStdString(), "Kelto version  1.852  Release") << c.what;
        EXPECT_EQ(translator.toStdString(), c.translatorShown) << c.what;
        EXPECT_EQ(email.toStdString(), c.emailShown) << c.what;
        EXPECT_EQ(creatorShown.toStdString(), kCreatorName) << c.what;
        EXPECT_EQ(makerShown.toStdString(), "Tessaron") << c.what;
        EXPECT_EQ(opened, c.opened) << c.what;
    }
}

// The About box sends users to the pages and the address the README gives.
TEST(AboutDialog, AddressesAreTheProjectsOwn) {
    // The README is read from the source tree named by the KELTO_SOURCE_DIR macro. If it cannot be
    // opened, the text is empty and every lookup below fails.
    std::ifstream readme(std::string(KELTO_SOURCE_DIR) + "/README.md");
    // The extra parentheses around the first iterator stop this line from being parsed as a
    // function declaration.
    const std::string text((std::istreambuf_iterator<char>(readme)), std::istreambuf_iterator<char>());
    // Each constant must appear verbatim somewhere in the README.
    for (const char* address : {kCreatorUrl, kCreatorEmail, kMakerUrl})
        EXPECT_NE(text.find(address), std::string::npos) << address;
}

}  // namespace
}  // namespace kelto::ui
