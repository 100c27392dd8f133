// Under an English locale, with nothing imported, both front ends speak
// English: every caption, menu entry, settings row and log line, over the
// failures a user meets first.
#include <QAbstractButton>
#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>
#include <sys/file.h>

#include "base/file_errors.h"
#include "base/option_table.h"
#include "cli/cli_process.h"
#include "gui_fixture.h"
#include "modal_answers.h"
#include "platform/file.h"
#include "ui/controls/edit_tree.h"
#include "ui/dialogs/zen_map_dlg.h"

namespace kelto::test {
namespace {

// The English language file from the source tree: SetUp copies it in as the installed file, and
// English() reads the expected texts from it, so a change to a wording changes both sides alike.
const std::string kEnglishFile = std::string(KELTO_SOURCE_DIR) + "/resources/languages/english.zen";

// Kana, the ideographs and the full-width forms.
bool HasJapanese(const QString& text) {
    // Walks whole code points rather than UTF-16 units. For example, each character of 暗号化 falls
    // in 0x4E00–0x9FFF, so the built-in caption returns true, while plain ASCII never matches any
    // range.
    for (char32_t c : text.toUcs4())
        if ((c >= 0x3000 && c <= 0x30FF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xFF00 && c <= 0xFFEF))
            return true;
    return false;
}

// The English file's text for `key`.
std::string English(const std::string& key) {
    // The file is read again on every call; each expected text costs one read and parse.
    std::string text = ReadFile(kEnglishFile);
    // ParseText receives only a pointer, so the appended NUL marks where the text ends.
    text.push_back('\0');
    // A table of its own, apart from the process-wide TextTable(), so looking up an expected text
    // never changes what the window shows.
    CTextTable table;
    table.ParseText(text.data());
    return table.GetText(key);
}

// Runs the main dialog under an English locale, with english.zen installed where the program looks
// for shared language files.
class EnglishWindowTest : public MainDlgTest {
protected:
    void SetUp() override {
        MainDlgTest::SetUp();
        // Installed beside the program, as cmake --install puts it.
        std::filesystem::create_directories(m_dir / "share/kelto/languages");
        // With the module path at <scratch>/prog/kelto, the scratch folder is the install prefix,
        // so this is the shared folder beside it.
        std::filesystem::copy_file(kEnglishFile, m_dir / "share/kelto/languages/english.zen");
        // Overrides the ja_JP value that the test main sets for every window test.
        qputenv("LC_MESSAGES", "en_US.UTF-8");
    }
    void TearDown() override {
        // The base class closes the window and stops the worker first, so nothing still reads the
        // text table while it is reset below.
        MainDlgTest::TearDown();
        // Later window tests expect the built-in texts, so the Japanese locale and the built-in
        // table are put back.
        qputenv("LC_MESSAGES", "ja_JP.UTF-8");
        TextTable().Clear();
        TextTable().SetBuiltInTexts();
    }

    // Everything the window shows but its log.
    QStringList Shown() {
        // Only the popup menu's own actions are read; other menus are not walked.
        QStringList texts{m_dlg->windowTitle()};
        for (auto* label : m_dlg->findChildren<QLabel*>()) texts << label->text();
        for (auto* button : m_dlg->findChildren<QAbstractButton*>()) texts << button->text();
        for (auto* box : m_dlg->findChildren<QGroupBox*>()) texts << box->title();
        for (QAction* a : m_dlg->PopupMenu()->actions()) texts << a->text();
        return texts;
    }

    // The settings sheet's texts, from its buttons, tabs and rows.
    QStringList SheetTexts() {
        QStringList texts;
        // The callback receives the settings sheet while OnSettings holds it open; it reads the
        // texts and then closes the sheet.
        ModalAnswers answers([&](QWidget* sheet) {
            texts << sheet->windowTitle();
            for (auto* button : sheet->findChildren<QPushButton*>()) texts << button->text();
            for (auto* tabs : sheet->findChildren<QTabWidget*>())
                for (int i = 0; i < tabs->count(); ++i) texts << tabs->tabText(i);
            for (auto* tree : sheet->findChildren<ui::CEditTree*>()) {
                // Fixed row keys, then one key per option row that has a sheet id and one per
                // choice's "none" row; a key with no row fails by name instead of being skipped.
                std::vector<std::string> keys = {"crypt", "decrypt", "view", "pass", "exit", "view>ext", "view>sendto"};
                for (const OptionRow& r : OptionRows())
                    if (r.sheetId) keys.push_back(r.sheetId);
                for (const OptionChoice& c : OptionChoices()) keys.push_back(c.sheetNoneId);
                for (const std::string& key : keys) {
                    ui::EditTreeItem row;
                    if (tree->FindItem(key, &row)) texts << Q(row.text);
                    else ADD_FAILURE() << "no row " << key;
                }
            }
            // Closing ends the modal loop, so OnSettings below returns.
            sheet->close();
        });
        m_dlg->OnSettings();
        EXPECT_EQ(answers.Unanswered(), 0);
        return texts;
    }
};

// Each case runs through the real window: drop a file, type both boxes, press a button, then check
// the log and every visible text.
TEST_F(EnglishWindowTest, CommonFailuresAreAllInEnglish) {
    const std::string pw = "secret";
    const struct Case {
        const char* name;
        bool decrypt;
        std::string upper, lower;
        std::function<std::string(const std::string& dir)> setUp;  // the file to work on
        std::string expected;  // a line that must show, in English
    } cases[] = {
        {"clash refused", true, pw, pw,
         [&](const std::string& dir) {
             WriteFile(dir + "/a.txt", "plain");
             // Run directly, without the window, this makes a.txt.cpy from the first contents.
             // Rewriting a.txt then takes the name that decryption would restore.
             EXPECT_EQ(RunDirect(1, dir + "/a.txt", pw), 1);
             WriteFile(dir + "/a.txt", "taken");
             return dir + "/a.txt.cpy";
         },
         English("error_same_name_exists")},
        {"damaged .cpy", true, pw, pw,
         [](const std::string& dir) {
             // A .cpy name over contents that are no encrypted file.
             WriteFile(dir + "/bad.cpy", "not a Kelto file");
             return dir + "/bad.cpy";
         },
         English("error_encrypted_size")},
        {"unreadable source", false, pw, pw,
         [](const std::string& dir) {
             WriteFile(dir + "/locked.txt", "plain");
             // The open of the source fails as access denied. The log line is the cause followed
             // by the reason in parentheses, the format the expected text is built in.
             fault::Inject(fault::Op::Open, dir + "/locked.txt", CFileException::accessDenied);
             return dir + "/locked.txt";
         },
         English("error_create_file") + " (" + English("error_reason_eacces") + ")"},
        {"wrong password", true, "other", "other",
         [&](const std::string& dir) {
             WriteFile(dir + "/w.txt", "plain");
             EXPECT_EQ(RunDirect(1, dir + "/w.txt", pw), 1);
             return dir + "/w.txt.cpy";
         },
         English("error_password_missing")},
        {"mismatched boxes", false, "one", "two",
         [](const std::string& dir) {
             WriteFile(dir + "/m.txt", "plain");
             return dir + "/m.txt";
         },
         English("password_differ")},
        {"full disk", false, pw, pw,
         [](const std::string& dir) {
             WriteFile(dir + "/full.txt", std::string(5000, 'x'));
             // The pattern covers any path in the case folder, not only the source, so writes to
             // whatever file the run creates fail as a full disk.
             fault::Inject(fault::Op::Write, dir + "/*", CFileException::diskFull, 100);
             return dir + "/full.txt";
         },
         English("error_cause_disk_full") + " (" + English("error_reason_enospc") + ")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh window, default settings and cleared faults, so a fault injected for one case
        // cannot reach the next.
        NextCase();
        // Set after NextCase, which restores the defaults.
        theApp().m_settings.HashCheck = 0;
        const std::string dir = m_dir / c.name;
        std::filesystem::create_directories(dir);
        // setUp runs before Open, so RunDirect's worker does its work before the window's worker
        // thread starts.
        const std::string target = c.setUp(dir);
        Open();
        ASSERT_TRUE(DropPaths(m_dlg.get(), {target}));
        TypeText(m_dlg->UpperBox(), Q(c.upper));
        TypeText(m_dlg->LowerBox(), Q(c.lower));
        QTest::mouseClick(c.decrypt ? m_dlg->DecryptButton() : m_dlg->EncryptButton(), Qt::LeftButton);
        ASSERT_TRUE(WaitIdle());
        const QStringList log = Log();
        // A substring of any log line suffices; on failure the whole log is printed.
        EXPECT_TRUE(LogHas(Q(c.expected))) << c.expected.c_str() << "\n" << log.join('\n').toStdString();
        // The log and every shown text are checked after each case, so a single built-in text left
        // in any failure path fails the test.
        for (const QString& text : log + Shown())
            EXPECT_FALSE(HasJapanese(text)) << text.toStdString();
    }
    // Read once, after all cases, from the window of the last case. An empty text counts as a
    // failure too.
    for (const QString& text : SheetTexts()) {
        EXPECT_FALSE(text.isEmpty());
        EXPECT_FALSE(HasJapanese(text)) << text.toStdString();
    }
}

// At start only the files a user added are offered, and never before a run
// the command line asks for; the file installed with the program never is.
TEST_F(EnglishWindowTest, StartOffersOnlyAddedFilesAndNeverBeforeAnAutomaticRun) {
    std::filesystem::create_directories(m_dir / "data/kelto/languages");
    // A file the user added, in the data folder that XDG_DATA_HOME points at.
    WriteFile(m_dir / "data/kelto/languages/mine.zen", "language=Mine\nbutton_cipher=Mine\n");
    WriteFile(m_dir / "file.txt", "plain");
    {
        ModalAnswers answers;  // unanswered: a dialog would be a fault
        theApp().m_settings.HashCheck = 0;
        // An automatic encryption at start; the ModalAnswers above has no callback, so any dialog
        // before the run ends counts against it.
        Open("-E -P pw -AUTOSTART " + (m_dir / "file.txt"));
        ASSERT_TRUE(WaitFor([&] { return Exists(m_dir / "file.txt.cpy") && !m_dlg->IsBusy(); }));
        EXPECT_TRUE(answers.dialogs.empty());
        // mine.zen is present but not loaded; the locale picks the installed English file.
        EXPECT_EQ(m_dlg->EncryptButton()->text(), Q(English("button_cipher")));
    }
    std::vector<std::string> offered;
    // offered is collected over both starts, so the single "Mine" below means the second start
    // offered nothing.
    for (int start = 0; start < 2; ++start) {
        NextCase();
        ModalAnswers answers([&](QWidget* w) {
            auto* dlg = qobject_cast<ui::CZenMapDlg*>(w);
            ASSERT_NE(dlg, nullptr);
            for (int i = 0; i < dlg->List()->count(); ++i) offered.push_back(dlg->List()->item(i)->text().toStdString());
            dlg->reject();
        });
        Open();
        EXPECT_EQ(answers.Unanswered(), 0);
    }
    // Offered once, then remembered as declined; the window speaks English.
    EXPECT_EQ(offered, std::vector<std::string>{"Mine"});
    EXPECT_EQ(m_dlg->EncryptButton()->text(), Q(English("button_cipher")));
}

// The menu's choice outweighs the locale, in this start and the next ones.
TEST_F(EnglishWindowTest, LanguageChosenFromTheMenuStays) {
    auto choose = [this](const std::string& line) {
        ModalAnswers answers([&](QWidget* w) {
            auto* dlg = qobject_cast<ui::CZenMapDlg*>(w);
            ASSERT_NE(dlg, nullptr);
            // The line must appear exactly once, or the pick would be ambiguous.
            const auto found = dlg->List()->findItems(Q(line), Qt::MatchExactly);
            ASSERT_EQ(found.size(), 1) << line;
            dlg->List()->setCurrentItem(found[0]);
            dlg->accept();
        });
        QAction* language = nullptr;
        for (QAction* a : m_dlg->PopupMenu()->actions())
            if (a->text() == Q(GetText("menu_language"))) language = a;
        ASSERT_NE(language, nullptr);
        language->trigger();
        EXPECT_EQ(answers.Unanswered(), 0);
    };
    Open();
    EXPECT_EQ(m_dlg->EncryptButton()->text(), Q(English("button_cipher")));
    // Picking the built-in texts switches the window at once, despite the English locale.
    choose(English("language_built_in"));
    EXPECT_EQ(m_dlg->EncryptButton()->text(), QString::fromUtf8("暗号化"));
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        // Without this, the choice would not reach the next start.
        theApp().ShutDown();  // the texts saved, as at exit
        NextCase();
        Open();
        // Start 0 proves the built-in choice outlasts a restart under English. It then picks
        // English, which start 1 must show.
        EXPECT_EQ(m_dlg->EncryptButton()->text(), QString::fromUtf8(start == 0 ? "暗号化" : "Encrypt"));
        if (start == 0) choose("English");
    }
}

// kelto-cli as a user starts it, under en_US.UTF-8 on a fresh profile: its
// failures are the real ones (a lock another program holds, a file-size
// limit in place of a full disk), so the system's reasons are the real ones.
TEST(EnglishCli, CommonFailuresAreAllInEnglish) {
    ScratchDir dir;
    const std::string work = dir / "work";
    std::filesystem::create_directories(work);
    WriteFile(dir / "pw1", "first secret\n");
    WriteFile(dir / "pw2", "second secret\n");
    // Only these variables reach the child: HOME and the XDG folders point into the scratch
    // folder, which gives the fresh profile.
    const std::vector<std::string> env = {"HOME=" + dir.path(), "XDG_CONFIG_HOME=" + (dir / "config"),
                                          "XDG_DATA_HOME=" + (dir / "data"), "TMPDIR=" + (dir / "tmp"),
                                          "LANG=en_US.UTF-8", "PATH=/usr/bin:/bin"};
    std::filesystem::create_directories(dir / "tmp");
    // The CLI path becomes argv[0]. The result is stdout followed by stderr, read back from the
    // two files.
    auto run = [&](std::vector<std::string> args, long fileSizeLimit = 0) {
        args.insert(args.begin(), KELTO_CLI_PATH);
        CChild::Spec spec;
        spec.argv = args;
        spec.env = env;
        spec.workDir = work;
        spec.stdoutFile = dir / "out";
        spec.stderrFile = dir / "err";
        spec.fileSizeLimit = fileSizeLimit;
        CChild child(spec);
        child.Wait();
        return ReadFile(dir / "out") + ReadFile(dir / "err");
    };
    const std::string pw1 = dir / "pw1", pw2 = dir / "pw2";
    auto encrypt = [&](const std::string& name) {
        // --no-random-name keeps the output at name.cpy, which the assertion and the decrypt cases
        // rely on.
        run({"encrypt", "--no-random-name", "--password-file", pw1, name});
        ASSERT_TRUE(Exists(work + "/" + name + ".cpy"));
    };
    const struct Case {
        const char* name;
        std::function<void()> setUp;
        std::vector<std::string> args;
        std::string expected;
        long fileSizeLimit = 0;
    } cases[] = {
        {"clash refused", [&] { WriteFile(work + "/a.txt", "plain"); encrypt("a.txt"); WriteFile(work + "/a.txt", "taken"); },
         {"decrypt", "--password-file", pw1, "a.txt.cpy"}, English("error_same_name_exists")},
        {"damaged .cpy", [&] { WriteFile(work + "/bad.cpy", "not a Kelto file"); },
         {"decrypt", "--password-file", pw1, "bad.cpy"}, English("error_encrypted_size")},
        {"wrong password", [&] { WriteFile(work + "/w.txt", "plain"); encrypt("w.txt"); },
         {"decrypt", "--password-file", pw2, "w.txt.cpy"}, English("error_password_missing")},
        {"unreadable source (locked by another program)", [&] { WriteFile(work + "/locked.txt", "plain"); },
         {"encrypt", "--password-file", pw1, "locked.txt"}, English("error_reason_eagain")},
        {"write refused (file-size limit)", [&] { WriteFile(work + "/big.txt", std::string(100000, 'x')); },
         {"encrypt", "--no-random-name", "--password-file", pw1, "big.txt"}, "File too large", 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.setUp();
        int lock = -1;
        // Only the locked case takes a lock; it is held by this process over its own descriptor
        // for the whole run.
        if (std::string(c.name).find("locked") != std::string::npos) {
            lock = ::open((work + "/locked.txt").c_str(), O_RDONLY);
            // With the exclusive lock held, the CLI's own lock on the file fails, and the expected
            // reason is the English text for EAGAIN.
            ASSERT_EQ(::flock(lock, LOCK_EX), 0);
        }
        const std::string said = run(c.args, c.fileSizeLimit);
        // Released only after the child has exited, so the lock covers the whole run.
        if (lock >= 0) ::close(lock);
        EXPECT_NE(said.find(c.expected), std::string::npos) << c.expected << "\n" << said;
        EXPECT_FALSE(HasJapanese(QString::fromUtf8(said))) << said;
    }
}

}  // namespace
}  // namespace kelto::test
