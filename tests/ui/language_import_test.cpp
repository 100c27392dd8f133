// The language import: files listed by their "language" line, the pick
// loaded, every other listed file set aside, failures reported; renamed in
// folders the user may change, remembered per user in the others.
#include <QApplication>
#include <QListWidget>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/text_table.h"
#include "engine/file_helpers.h"
#include "platform/fault.h"
#include "platform/file.h"
#include "platform/user_store.h"
#include "test_util.h"
#include "ui/dialogs/language_import.h"
#include "ui/dialogs/zen_map_dlg.h"
#include "ui/modal_answers.h"

namespace kelto::ui {
namespace {

using test::Exists;
using test::ModalAnswers;
using test::ScratchDir;
using test::WriteFile;

TEST(ReadLanguageName, FirstLanguageLineDecides) {
    ScratchDir dir;
    const std::string far(40000, 'x');  // the line beyond the first pieces read
    const struct {
        std::string contents;
        bool listed;
        std::string name;
    } cases[] = {
        {"language=English\n", true, "English"},
        {"button_okay=OK\r\nlanguage=\"Deutsch\"\r\n", true, "Deutsch"},
        {"language='Français' // comment\n", true, "Français"},
        {"language=Dansk", true, "Dansk"},                      // no line end at the end
        {"language=a=b\n", true, "a=b"},                        // the first "=" splits
        {"language=Norsk // note\n", true, "Norsk "},           // blanks before a comment stay
        {"language=\nlanguage=Later\n", false, ""},             // the first line ends the reading
        {"language=// only a comment\n", false, ""},
        {"language =English\n", false, ""},                     // blank before "="
        {" language=English\n", false, ""},
        {"Language=English\n", false, ""},
        {"=language=English\n", false, ""},
        {"font_name=Sans\n", false, ""},
        {"", false, ""},
        {"x=" + far + "\nlanguage=Svenska\n", true, "Svenska"},
        {"\n\n\nlanguage=日本語\n", true, "日本語"},
    };
    for (const auto& c : cases) {
        WriteFile(dir / "l.zen", c.contents);
        std::string name;
        EXPECT_EQ(ReadLanguageName(dir / "l.zen", name), c.listed) << c.contents.substr(0, 40);
        if (c.listed) {
            EXPECT_EQ(name, c.name) << c.contents.substr(0, 40);
        }
    }
    fault::Inject(fault::Op::Open, dir / "l.zen");
    std::string name;
    EXPECT_FALSE(ReadLanguageName(dir / "l.zen", name));
    EXPECT_FALSE(ReadLanguageName(dir / "missing.zen", name));
}

// A program at <scratch>/prog/bin/kelto: its folder, the installed data
// folder beside its prefix and the user's data folder.
class LanguageImport : public ::testing::Test {
protected:
    void SetUp() override {
        fault::SetModulePath(m_dir / "prog/bin/kelto");
        fault::SetDataHome(m_dir / "data");
        for (const std::string& f : {progDir, sharedDir, userDir}) std::filesystem::create_directories(f);
        TextTable().Clear();
        TextTable().SetBuiltInTexts();
    }
    void TearDown() override {
        TextTable().Clear();
        TextTable().SetBuiltInTexts();
    }

    // Runs the import; `pick` is the line to select (by its text, the
    // n-th of equal ones), empty to press OK with nothing selected; `cancel`
    // presses Cancel instead.
    std::string Import(const std::string& pick, int nth = 0, bool cancel = false) {
        lines.clear();
        ModalAnswers answers([&](QWidget* w) {
            auto* dlg = qobject_cast<CZenMapDlg*>(w);
            ASSERT_NE(dlg, nullptr);
            QListWidget* list = dlg->List();
            for (int i = 0; i < list->count(); ++i) lines.push_back(list->item(i)->text().toStdString());
            if (cancel) {
                dlg->reject();
                return;
            }
            list->setCurrentItem(nullptr);  // the first line stands highlighted
            int seen = 0;
            for (int i = 0; i < list->count(); ++i)
                if (list->item(i)->text().toStdString() == pick && seen++ == nth) list->setCurrentRow(i);
            dlg->accept();
        });
        std::string file = ImportLanguage(nullptr);
        boxes = answers.boxes;
        dialogShown = !answers.dialogs.empty();
        EXPECT_EQ(answers.Unanswered(), 0);
        return file;
    }

    // The dialog from the menu over `parent`; `act` works it as a user does.
    LanguageChoice Choose(QWidget* parent, const std::function<void(CZenMapDlg*)>& act) {
        lines.clear();
        ModalAnswers answers([&](QWidget* w) {
            auto* dlg = qobject_cast<CZenMapDlg*>(w);
            ASSERT_NE(dlg, nullptr);
            for (int i = 0; i < dlg->List()->count(); ++i) lines.push_back(dlg->List()->item(i)->text().toStdString());
            act(dlg);
        });
        LanguageChoice choice = ChooseLanguage(parent);
        boxes = answers.boxes;
        EXPECT_EQ(answers.Unanswered(), 0);
        return choice;
    }

    ScratchDir m_dir;
    const std::string progDir = m_dir / "prog/bin";
    const std::string sharedDir = m_dir / "prog/share/kelto/languages";
    const std::string userDir = m_dir / "data/kelto/languages";
    std::vector<std::string> lines;
    std::vector<std::string> boxes;
    bool dialogShown = false;
};

TEST_F(LanguageImport, ListsByLanguageLineSortedAndSetsTheOthersAside) {
    WriteFile(progDir + "/a.zen", "language=Zulu\n");
    WriteFile(progDir + "/b.zen", "// English\nlanguage=\"English\"\nbutton_cipher=\"Encrypt\"\n");
    WriteFile(userDir + "/c.zen", "language=deutsch\n");
    WriteFile(progDir + "/empty.zen", "language=\n");
    WriteFile(progDir + "/blank.zen", "language =Blank\n");
    WriteFile(progDir + "/none.zen", "button_okay=OK\n");
    WriteFile(progDir + "/other.txt", "language=Other\n");

    const std::string file = Import("English");
    EXPECT_EQ(lines, (std::vector<std::string>{"deutsch", "English", "Zulu"}));
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(file, progDir + "/b.zen.old");
    for (const std::string& aside : {progDir + "/a.zen.old", progDir + "/b.zen.old", userDir + "/c.zen.old"})
        EXPECT_TRUE(Exists(aside)) << aside;
    // Files without a usable "language" line are none of the dialog's business.
    for (const char* kept : {"empty.zen", "blank.zen", "none.zen", "other.txt"})
        EXPECT_TRUE(Exists(progDir + "/" + kept)) << kept;

    TextTable().Load("Software\\Tessaron\\Kelto\\Zen", file);
    EXPECT_EQ(GetText("button_cipher"), "Encrypt");

    // Nothing is left to offer: the next start shows no dialog.
    EXPECT_EQ(Import("English"), "");
    EXPECT_FALSE(dialogShown);
}

TEST_F(LanguageImport, EqualNamesLeadEachToItsOwnFile) {
    std::vector<std::string> chosen;
    for (int nth : {0, 1}) {
        WriteFile(progDir + "/one.zen", "language=English\n");
        WriteFile(progDir + "/two.zen", "language=English\n");
        const std::string file = Import("English", nth);
        EXPECT_EQ(lines, (std::vector<std::string>{"English", "English"}));
        ASSERT_FALSE(file.empty());
        EXPECT_TRUE(Exists(progDir + "/one.zen.old"));
        EXPECT_TRUE(Exists(progDir + "/two.zen.old"));
        std::filesystem::remove(progDir + "/one.zen.old");
        std::filesystem::remove(progDir + "/two.zen.old");
        chosen.push_back(file);
    }
    EXPECT_NE(chosen[0], chosen[1]);
}

// Asked once: the files stay as they are, and the next start asks nothing.
TEST_F(LanguageImport, NothingChosenChangesNothingAndIsNotAskedAgain) {
    for (bool cancel : {false, true}) {  // OK with no line selected, then Cancel
        SCOPED_TRACE(cancel);
        const std::string a = progDir + (cancel ? "/a2.zen" : "/a1.zen");
        const std::string b = userDir + (cancel ? "/b2.zen" : "/b1.zen");
        WriteFile(a, "language=Alpha\n");
        WriteFile(b, "language=Beta\n");
        EXPECT_EQ(Import("", 0, cancel), "");
        EXPECT_TRUE(dialogShown);
        EXPECT_EQ(lines, (std::vector<std::string>{"Alpha", "Beta"}));
        EXPECT_TRUE(Exists(a));
        EXPECT_TRUE(Exists(b));
        EXPECT_EQ(Import("Alpha"), "");
        EXPECT_FALSE(dialogShown);
    }
    TextTable().Load("Software\\Tessaron\\Kelto\\Zen", "");
    EXPECT_EQ(GetText("button_cipher"), "暗号化");
}

TEST_F(LanguageImport, EmptyFoldersShowNoDialog) {
    WriteFile(progDir + "/none.zen", "button_okay=OK\n");
    fault::Inject(fault::Op::Open, progDir + "/a.zen");
    WriteFile(progDir + "/a.zen", "language=Unreadable\n");
    EXPECT_EQ(Import("Unreadable"), "");
    EXPECT_FALSE(dialogShown);
    EXPECT_TRUE(Exists(progDir + "/a.zen"));
}

TEST_F(LanguageImport, FailedMovesAreReportedAndTheRestGoesOn) {
    // Imported before: their ".old" twins are there already.
    WriteFile(progDir + "/a.zen", "language=Alpha\n");
    WriteFile(progDir + "/a.zen.old", "earlier\n");
    WriteFile(progDir + "/b.zen", "language=Beta\nbutton_cipher=Beta-Encrypt\n");
    WriteFile(progDir + "/b.zen.old", "earlier\n");
    WriteFile(progDir + "/c.zen", "language=Gamma\n");
    WriteFile(progDir + "/d.zen", "language=Delta\n");
    fault::Inject(fault::Op::Move, progDir + "/d.zen", CFileException::accessDenied);

    const std::string file = Import("Beta");
    const std::string same = GetText("error_same_filename");
    ASSERT_EQ(boxes.size(), 3u);
    // The others in the order the folder lists them.
    std::vector<std::string> others(boxes.begin(), boxes.begin() + 2);
    std::sort(others.begin(), others.end());
    EXPECT_EQ(others, (std::vector<std::string>{progDir + "/a.zen\n" + same,
                                                progDir + "/d.zen\n" + FileErrorTextOf(CFileException::accessDenied)}));
    EXPECT_EQ(boxes[2], progDir + "/b.zen\n" + same);  // the chosen one, after the dialog
    // The chosen file stays where it was and is still what gets loaded.
    EXPECT_EQ(file, progDir + "/b.zen");
    EXPECT_EQ(test::ReadFile(progDir + "/a.zen.old"), "earlier\n");
    EXPECT_TRUE(Exists(progDir + "/c.zen.old"));
    EXPECT_TRUE(Exists(progDir + "/d.zen"));
    TextTable().Load("Software\\Tessaron\\Kelto\\Zen", file);
    EXPECT_EQ(GetText("button_cipher"), "Beta-Encrypt");
}

// Folders the user may not change (the seam says so), and the installed data
// folder, which belongs to every user: nothing renamed, all remembered.
TEST_F(LanguageImport, UnchangeableFoldersRememberInsteadOfRenaming) {
    fault::Inject(fault::Op::FolderWrite, progDir);
    WriteFile(progDir + "/a.zen", "language=Alpha\n");
    WriteFile(progDir + "/b.zen", "language=Beta\nbutton_cipher=Beta-Encrypt\n");
    WriteFile(sharedDir + "/english.zen", "language=English\n");  // writable for root, still shared
    WriteFile(userDir + "/u.zen", "language=User\n");

    const std::string file = Import("Beta");
    // The installed file is never offered at start.
    EXPECT_EQ(lines, (std::vector<std::string>{"Alpha", "Beta", "User"}));
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(file, progDir + "/b.zen");
    for (const std::string& kept : {progDir + "/a.zen", progDir + "/b.zen", sharedDir + "/english.zen"})
        EXPECT_TRUE(Exists(kept)) << kept;
    EXPECT_TRUE(Exists(userDir + "/u.zen.old"));
    TextTable().Load("Software\\Tessaron\\Kelto\\Zen", file);
    EXPECT_EQ(GetText("button_cipher"), "Beta-Encrypt");

    EXPECT_EQ(Import("Alpha"), "");
    EXPECT_FALSE(dialogShown);

    // A newer file under a remembered name is offered again.
    WriteFile(progDir + "/a.zen", "language=Alpha (new)\n");
    std::filesystem::last_write_time(progDir + "/a.zen",
                                     std::filesystem::file_time_type::clock::now() + std::chrono::hours(1));
    EXPECT_EQ(Import(""), "");
    EXPECT_EQ(lines, (std::vector<std::string>{"Alpha (new)"}));
}

TEST_F(LanguageImport, UnwritableStoreIsReportedAndTheFileOfferedAgain) {
    fault::Inject(fault::Op::FolderWrite, progDir);
    WriteFile(progDir + "/a.zen", "language=Alpha\n");
    WriteFile(progDir + "/b.zen", "language=Beta\n");
    fault::Inject(fault::Op::StoreWrite, "*");
    EXPECT_EQ(Import("Beta"), progDir + "/b.zen");
    EXPECT_EQ(boxes.size(), 2u);  // one for each file that could not be remembered
    for (const std::string& box : boxes)
        EXPECT_EQ(box, CUserStoreKey::StoreFilePath() + "\n" + FileErrorTextOf(CFileException::accessDenied));
    fault::ClearAll();
    fault::SetConfigHome(m_dir / "config");
    fault::SetModulePath(m_dir / "prog/bin/kelto");
    fault::SetDataHome(m_dir / "data");
    fault::Inject(fault::Op::FolderWrite, progDir);
    EXPECT_EQ(Import(""), "");
    EXPECT_EQ(lines, (std::vector<std::string>{"Alpha", "Beta"}));
}

// The menu's dialog: the built-in texts beside every file, the installed
// ones and those offered before included; Enter takes the line the arrows
// reach; it opens centred over the window.
TEST_F(LanguageImport, MenuOffersBuiltInAndEveryFileAndEnterPicks) {
    std::filesystem::copy_file(std::string(KELTO_SOURCE_DIR) + "/resources/languages/english.zen",
                               sharedDir + "/english.zen");
    WriteFile(progDir + "/z.zen", "language=Zulu\nbutton_cipher=Z\n");
    EXPECT_EQ(Import(""), "");  // offered at start, nothing picked: remembered
    const std::string builtIn = GetText("language_built_in");

    QWidget window;
    window.setGeometry(300, 200, 600, 500);
    window.show();
    QPoint offset;
    LanguageChoice choice = Choose(&window, [&](CZenMapDlg* dlg) {
        offset = dlg->frameGeometry().center() - window.frameGeometry().center();
        QTest::keyClick(dlg->List(), Qt::Key_Down);
        QTest::keyClick(dlg->List(), Qt::Key_Return);
    });
    EXPECT_EQ(lines, (std::vector<std::string>{"English", "Zulu", builtIn}));
    EXPECT_LE(offset.manhattanLength(), 40) << offset.x() << "," << offset.y();
    EXPECT_TRUE(choice.chosen);
    EXPECT_FALSE(choice.builtIn);
    EXPECT_EQ(choice.file, progDir + "/z.zen");
    // Chosen from the menu, no file is renamed: every one stays to choose.
    for (const std::string& kept : {progDir + "/z.zen", sharedDir + "/english.zen"}) EXPECT_TRUE(Exists(kept)) << kept;
    EXPECT_TRUE(boxes.empty());

    choice = Choose(&window, [&](CZenMapDlg* dlg) {
        dlg->List()->setCurrentRow(0);
        QTest::keyClick(dlg->List(), Qt::Key_Return);
    });
    EXPECT_EQ(choice.file, sharedDir + "/english.zen");
    TextTable().Load("Software\\Tessaron\\Kelto\\Zen", choice.file);
    EXPECT_EQ(GetText("button_cipher"), "Encrypt");

    // Its line is named in the language of the moment.
    choice = Choose(&window, [&](CZenMapDlg* dlg) {
        const auto found = dlg->List()->findItems(QString::fromUtf8(GetText("language_built_in")), Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1);
        dlg->List()->setCurrentItem(found[0]);
        dlg->accept();
    });
    EXPECT_TRUE(choice.chosen);
    EXPECT_TRUE(choice.builtIn);
    EXPECT_EQ(choice.file, "");

    choice = Choose(&window, [](CZenMapDlg* dlg) { dlg->reject(); });
    EXPECT_FALSE(choice.chosen);
    // Nothing of it is offered at start.
    EXPECT_EQ(Import(""), "");
    EXPECT_FALSE(dialogShown);
}

TEST(LanguageFolders, ProgramFolderDataFolderAndUserFolderOnce) {
    ScratchDir dir;
    fault::SetModulePath(dir / "usr/bin/kelto");
    fault::SetDataHome(dir / "home/.local/share");
    std::vector<LanguageFolder> folders = LanguageFolders();
    ASSERT_EQ(folders.size(), 3u);
    EXPECT_EQ(folders[0].path, dir / "usr/bin");
    EXPECT_FALSE(folders[0].shared);
    EXPECT_EQ(folders[1].path, dir / "usr/share/kelto/languages");
    EXPECT_TRUE(folders[1].shared);
    EXPECT_EQ(folders[2].path, dir / "home/.local/share/kelto/languages");
    EXPECT_FALSE(folders[2].shared);

    // The same folder reached by two names is listed once.
    std::filesystem::create_directories(dir / "home/.local/share/kelto");
    std::filesystem::create_directories(dir / "usr/bin");
    std::filesystem::create_directory_symlink(dir / "usr/bin", dir / "home/.local/share/kelto/languages");
    folders = LanguageFolders();
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_EQ(folders[0].path, dir / "usr/bin");
}

}  // namespace
}  // namespace kelto::ui
