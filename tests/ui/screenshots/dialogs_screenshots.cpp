// Pictures of the language dialog, the message dialog and the About box.
#include <QApplication>
#include <QDir>
#include <QListWidget>
#include <gtest/gtest.h>

#include <filesystem>

#include "base/text_table.h"
#include "platform/fault.h"
#include "screenshots.h"
#include "test_util.h"
#include "ui/dialogs/about_dlg.h"
#include "ui/dialogs/language_import.h"
#include "ui/dialogs/message_dlg.h"
#include "ui/dialogs/zen_map_dlg.h"
#include "ui/modal_answers.h"

namespace kelto::ui {
namespace {

// Fills a scratch folder with one real and three one-line language files, then opens each dialog
// in turn while ModalAnswers saves a picture and closes it.
TEST(DialogScreenshots, LanguageMessageAndAbout) {
    const QString out = test::ScreenshotDir();
    test::ScratchDir dir;
    // Both paths point into the scratch folder: the module path at prog/bin/kelto, beside the
    // prog/share/kelto/languages folder filled below.
    fault::SetModulePath(dir / "prog/bin/kelto");
    fault::SetDataHome(dir / "data");
    const std::string shared = dir / "prog/share/kelto/languages";
    std::filesystem::create_directories(shared);
    std::filesystem::copy_file(std::string(KELTO_SOURCE_DIR) + "/resources/languages/english.zen",
                               shared + "/english.zen");
    test::WriteFile(shared + "/deutsch.zen", "language=Deutsch\n");
    test::WriteFile(shared + "/nihongo.zen", "language=日本語\n");
    test::WriteFile(shared + "/francais.zen", "language=\"Français\"\n");
    // The table starts from the built-in texts, so the first three pictures use them and not a
    // language file.
    TextTable().Clear();
    TextTable().SetBuiltInTexts();

    // Each returned ModalAnswers is kept in a named variable inside braces, so it lives only while
    // its one dialog runs. The five rounds of events let the dialog settle before the grab.
    auto grabber = [&](const char* name, std::function<void(QWidget*)> before = nullptr) {
        return test::ModalAnswers([&out, name, before](QWidget* w) {
            if (before) before(w);
            for (int i = 0; i < 5; ++i) QApplication::processEvents();
            EXPECT_TRUE(w->grab().save(out + "/" + name));
            // The language dialog is rejected, so the row picked for the picture is not applied.
            // Every other dialog is accepted.
            if (auto* zen = qobject_cast<CZenMapDlg*>(w)) zen->reject();
            else static_cast<QDialog*>(w)->accept();
        });
    };
    {
        auto answers = grabber("language_dialog.png", [](QWidget* w) {
            // The second row is selected so the picture shows a selection.
            qobject_cast<CZenMapDlg*>(w)->List()->setCurrentRow(1);
        });
        ChooseLanguage(nullptr);
    }
    {
        auto answers = grabber("message_dialog.png");
        std::string text = "ファイルを開く事ができません。ファイルの属性を調べてください。/home/user/ドキュメント/";
        // This appends folder-0/ through folder-11/, giving a long path to show how the dialog
        // wraps it.
        for (int i = 0; i < 12; ++i) text += "folder-" + std::to_string(i) + "/";
        RunMessageDialog(nullptr, text + "report.txt");
    }
    {
        auto answers = grabber("about_dialog.png");
        RunAboutDialog(nullptr, AboutVersionLine("1.852"));
    }
    // The English file is loaded only after the built-in pictures, so the last two pictures show
    // the same dialogs in English.
    TextTable().Load("Software\\Tessaron\\Kelto\\Zen", shared + "/english.zen");
    {
        auto answers = grabber("about_dialog_english.png");
        RunAboutDialog(nullptr, AboutVersionLine("1.852"));
    }
    {
        auto answers = grabber("message_dialog_english.png");
        RunMessageDialog(nullptr, "The file could not be opened. /home/user/report.txt");
    }
    // The built-in texts are put back so later tests do not start with English loaded.
    TextTable().Clear();
    TextTable().SetBuiltInTexts();
}

}  // namespace
}  // namespace kelto::ui
