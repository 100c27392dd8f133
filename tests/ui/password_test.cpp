// The password boxes' rules, row by row, and the digest question, through
// the window: typed boxes, clicked buttons, the log, the files a run makes.
#include <QtTest/QTest>

#include "app/password_rules.h"
#include "gui_fixture.h"

namespace kelto::test {
namespace {

// Which control starts a row: a click on either button, or Return typed into the upper box, which
// leaves the direction to the window (for a plain file queued, the name says encrypt).
enum class Press { Encrypt, Decrypt, Enter };

// One table row: the Confirm and UsePassword settings, what is typed in each box, the notice the
// log must hold, whether a run starts, the password the run must have used and the box that takes
// focus when the press is refused.
struct PasswordRow {
    Press press;
    bool confirm;
    bool usePassword;
    const char* upper;
    const char* lower;
    const char* notice;   // logged text, "" for none
    bool starts;
    // In decrypt rows this is also the key plain.txt is encrypted with beforehand, so a run that
    // starts and gets the text back proves this password reached it.
    const char* used;     // the password the run gets
    // A getter of CMainDlg, called on the window only when the row is refused.
    QLineEdit* (CMainDlg::*focus)() const;  // the box refused into
};

// The contents of plain.txt; a run in the test's mode turns it around.
const std::string kPlain = "the file's own words";

void PressFor(CMainDlg* dlg, Press press) {
    switch (press) {
        case Press::Encrypt: QTest::mouseClick(dlg->EncryptButton(), Qt::LeftButton); break;
        case Press::Decrypt: QTest::mouseClick(dlg->DecryptButton(), Qt::LeftButton); break;
        case Press::Enter: PressKey(dlg->UpperBox(), Qt::Key_Return); break;
    }
}

class PasswordTableTest : public MainDlgTest {
protected:
    // Runs one row end to end: prepare the file, set the options, open, drop, type, press, then
    // check either the refusal (layout, focus, boxes, untouched file) or the run's result by
    // reversing it.
    void Check(const PasswordRow& r) {
        const bool decrypt = r.press == Press::Decrypt;
        const std::string plain = m_dir / "plain.txt";
        WriteFile(plain, kPlain);
        if (decrypt) {
            // A decrypt row needs a ".cpy" made with the row's own password, so the window's run
            // can only restore kPlain if it used that password.
            ASSERT_EQ(RunDirect(ACTION_ENCRYPT, plain, r.used), 1);
        }
        // Decrypt rows drop plain.txt.cpy, encrypt rows plain.txt; `before` holds its bytes so a
        // refusal can be shown to leave them alone.
        const std::string target = decrypt ? plain + ".cpy" : plain;
        const std::string before = ReadFile(target);

        Settings& s = theApp().m_settings;
        s.Confirm = r.confirm;
        s.UsePassword = r.usePassword;
        // With HashCheck off the digest question never comes up, so the only box these rows can
        // meet is the empty-password one answered below.
        s.HashCheck = 0;
        Open();
        ASSERT_TRUE(DropPaths(m_dlg.get(), {target}));
        TypeText(m_dlg->UpperBox(), QString::fromUtf8(r.upper));
        if (r.confirm) TypeText(m_dlg->LowerBox(), QString::fromUtf8(r.lower));
        // An empty password that would encrypt is asked about first.
        BoxAnswerer answerer({QMessageBox::Yes});
        PressFor(m_dlg.get(), r.press);
        // Read right after the press, before WaitIdle, so a started run is still seen busy; a
        // refused press leaves it false.
        EXPECT_EQ(m_dlg->IsBusy(), r.starts);
        ASSERT_TRUE(WaitIdle());

        const QString notice = QString::fromUtf8(r.notice);
        const QStringList log = Log();
        // Rows with an empty notice check nothing in the log; they do not assert that no line was
        // written.
        if (*r.notice) {
            EXPECT_TRUE(log.contains(notice)) << log.join('\n').toStdString();
        }
        if (!r.starts) {
            EXPECT_EQ(m_dlg->Layout(), LAYOUT_RUN);
            // The row names the box the focus lands in, e.g. upper "a" and lower "" refuse into
            // the lower box, any mismatch into the upper.
            EXPECT_EQ(m_dlg->focusWidget(), (m_dlg.get()->*r.focus)());
            // Refused: the boxes keep what was typed, nothing is touched.
            EXPECT_EQ(m_dlg->UpperBox()->text(), QString::fromUtf8(r.upper));
            EXPECT_EQ(ReadFile(target), before);
            return;
        }
        // A run that starts empties the upper box, unlike a refusal.
        EXPECT_TRUE(m_dlg->UpperBox()->text().isEmpty());
        // The run used the expected password: the result turns back with it.
        if (decrypt) {
            EXPECT_EQ(ReadFile(plain), kPlain);
        } else {
            // Encryption replaces plain.txt with plain.txt.cpy; decrypting that directly with
            // `used` must give kPlain back, e.g. the row with both boxes empty and UsePassword off
            // encrypts with "".
            ASSERT_TRUE(Exists(plain + ".cpy"));
            EXPECT_FALSE(Exists(plain));
            ASSERT_EQ(RunDirect(ACTION_DECRYPT, plain + ".cpy", r.used), 1);
            EXPECT_EQ(ReadFile(plain), kPlain);
        }
    }
};

TEST_F(PasswordTableTest, ConfirmOnEncryptAndAutomatic) {
    // Member pointers to the two box getters, used as the rows' focus column.
    const auto U = &CMainDlg::UpperBox, L = &CMainDlg::LowerBox;
    const PasswordRow rows[] = {
        {Press::Encrypt, true, true, "", "b", "上部にパスワードを入力してください。", false, "", U},
        {Press::Encrypt, true, true, "", "", "上部にパスワードを入力してください。", false, "", U},
        {Press::Encrypt, true, true, "a", "", "下部にもパスワードを入力してください。", false, "", L},
        {Press::Encrypt, true, true, "a", "b", "パスワードが一致しません。", false, "", U},
        {Press::Encrypt, true, true, "同じ", "同じ", "", true, "同じ", U},
        {Press::Encrypt, true, false, "", "b", "上部にもパスワードを入力してください。", false, "", U},
        {Press::Encrypt, true, false, "a", "", "下部にもパスワードを入力してください。", false, "", L},
        {Press::Encrypt, true, false, "a", "b", "上下パスワードが一致しません。", false, "", U},
        {Press::Encrypt, true, false, "a", "a", "", true, "a", U},
        {Press::Encrypt, true, false, "", "", "", true, "", U},
        // Enter with a plain file queued: automatic mode, the name says encrypt.
        {Press::Enter, true, true, "a", "b", "パスワードが一致しません。", false, "", U},
        {Press::Enter, true, false, "x", "x", "", true, "x", U},
    };
    // After each row NextCase runs and both files are removed, so the next WriteFile and Exists
    // checks start from a clean folder.
    for (const PasswordRow& r : rows) {
        SCOPED_TRACE(std::string(r.upper) + "|" + r.lower + "|" + r.notice);
        Check(r);
        NextCase();
        std::filesystem::remove(m_dir / "plain.txt");
        std::filesystem::remove(m_dir / "plain.txt.cpy");
    }
}

// With Confirm on, decryption starts whatever the boxes hold; when they differ or one is empty,
// the notice tells which box's password counts, the upper one when both are filled.
TEST_F(PasswordTableTest, ConfirmOnDecryptNeverRefuses) {
    const auto U = &CMainDlg::UpperBox;
    const PasswordRow rows[] = {
        {Press::Decrypt, true, true, "up", "", "上部のパスワードが有効になります。", true, "up", U},
        {Press::Decrypt, true, true, "", "low", "下部のパスワードが有効になります。", true, "low", U},
        {Press::Decrypt, true, false, "up", "low", "上下パスワードが一致しません。上部のパスワードが有効になります。", true,
         "up", U},
        {Press::Decrypt, true, true, "same", "same", "", true, "same", U},
        {Press::Decrypt, true, true, "", "", "", true, "", U},
    };
    for (const PasswordRow& r : rows) {
        SCOPED_TRACE(std::string(r.upper) + "|" + r.lower);
        Check(r);
        NextCase();
        std::filesystem::remove(m_dir / "plain.txt");
        std::filesystem::remove(m_dir / "plain.txt.cpy");
    }
}

// With Confirm off only the upper box counts; UsePassword on refuses an empty one in either
// direction, off lets an empty password run.
TEST_F(PasswordTableTest, ConfirmOffObeysUsePasswordInBothDirections) {
    const auto U = &CMainDlg::UpperBox;
    const PasswordRow rows[] = {
        {Press::Decrypt, false, true, "", "", "パスワードを入力してください。", false, "", U},
        {Press::Encrypt, false, true, "", "", "パスワードを入力してください。", false, "", U},
        {Press::Encrypt, false, false, "", "", "", true, "", U},
        {Press::Decrypt, false, true, "pw", "", "", true, "pw", U},
        {Press::Encrypt, false, true, "pw", "", "", true, "pw", U},
    };
    for (const PasswordRow& r : rows) {
        SCOPED_TRACE(std::string(r.upper) + "|" + r.notice);
        Check(r);
        NextCase();
        std::filesystem::remove(m_dir / "plain.txt");
        std::filesystem::remove(m_dir / "plain.txt.cpy");
    }
}

// A single ".cpy" file and Enter: checked as a decryption (differing boxes
// are no refusal) and the digest question is never asked.
TEST_F(MainDlgTest, SingleCpyFileWithEnterDecryptsWithoutDigestCheck) {
    const std::string plain = m_dir / "note.txt";
    WriteFile(plain, "note");
    ASSERT_EQ(RunDirect(ACTION_ENCRYPT, plain, "up"), 1);
    // A stored value the decryption must leave as it is, checked at the end.
    theApp().m_settings.HashValue = std::string(20, '\x55');  // a different last password
    Open();
    DropPaths(m_dlg.get(), {plain + ".cpy"});
    TypeText(m_dlg->UpperBox(), "up");
    TypeText(m_dlg->LowerBox(), "other");
    // Any question answered No would stop the run, so an empty Texts() and a restored file
    // together show none was asked.
    BoxAnswerer answerer({QMessageBox::No});
    // Return is typed in the lower box; the single ".cpy" still makes it a decryption.
    PressKey(m_dlg->LowerBox(), Qt::Key_Return);
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(answerer.Texts().isEmpty());
    // Differing boxes give this notice instead of a refusal, and the upper "up" is the key the
    // file was made with, so "note" comes back.
    EXPECT_TRUE(LogHas(QString::fromUtf8("上下パスワードが一致しません。上部のパスワードが有効になります。")));
    EXPECT_EQ(ReadFile(plain), "note");
    EXPECT_EQ(theApp().m_settings.HashValue, std::string(20, '\x55'));
}

// A folder (made anew) with a plain file and a ".cpy" of another, keyed "pw".
static bool MakeMixedFolder(const std::string& folder) {
    // The folder is removed and made again, so each call starts without files left by an earlier
    // case.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    WriteFile(folder + "/plain.txt", "p");
    WriteFile(folder + "/other.txt", "o");
    // Only the return of 1 from the direct encryption of other.txt is reported; plain.txt is left
    // as written.
    return RunDirect(ACTION_ENCRYPT, folder + "/other.txt", "pw") == 1;
}

// One folder and Enter: no single-file job, the mode stays automatic and
// each name decides.
TEST_F(MainDlgTest, FolderWithEnterDecidesEachFileByName) {
    ASSERT_TRUE(MakeMixedFolder(m_dir / "mixed"));
    theApp().m_settings.HashCheck = 0;
    Open();
    DropPaths(m_dlg.get(), {m_dir / "mixed"});
    TypeBothBoxes("pw");
    PressKey(m_dlg->UpperBox(), Qt::Key_Return);
    // Read right after the press: a folder sets no single-file job.
    EXPECT_EQ(theApp().SingleFileJob, 0);
    ASSERT_TRUE(WaitIdle());
    // Each file goes by its name: plain.txt is encrypted, other.txt.cpy is decrypted with "pw"
    // back to "o".
    EXPECT_TRUE(Exists(m_dir / "mixed/plain.txt.cpy"));
    EXPECT_FALSE(Exists(m_dir / "mixed/plain.txt"));
    EXPECT_EQ(ReadFile(m_dir / "mixed/other.txt"), "o");
    EXPECT_FALSE(Exists(m_dir / "mixed/other.txt.cpy"));
}

// Enter on a focused button presses that button, as Space does: a user who
// tabs to 復号化 and presses Enter decrypts, whatever the last mode was.
TEST_F(MainDlgTest, EnterOnAFocusedButtonPressesIt) {
    // Per button: which getter finds it, and whether plain.txt ends encrypted, other.txt ends
    // decrypted, or a site is opened instead of a run.
    const struct {
        const char* button;
        QPushButton* (CMainDlg::*pick)() const;
        bool plainEncrypted, otherDecrypted, siteOpened;
    } cases[] = {
        {"Decrypt", &CMainDlg::DecryptButton, false, true, false},
        {"Encrypt", &CMainDlg::EncryptButton, true, false, false},
        {"GO !", &CMainDlg::GoButton, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        ASSERT_TRUE(MakeMixedFolder(m_dir / "mixed"));
        theApp().m_settings.HashCheck = 0;
        Open();
        DropPaths(m_dlg.get(), {m_dir / "mixed"});
        TypeBothBoxes("pw");
        QPushButton* button = (m_dlg.get()->*c.pick)();
        // GO ! shows in the full layout only; Tab reaches no hidden button.
        if (!button->isVisible()) m_dlg->SetLayout(LAYOUT_FULL);
        // TabFocusReason gives the focus as a Tab would, and the assertion below makes sure the
        // button really holds it before Return.
        button->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(m_dlg->focusWidget(), button);
        PressKey(button, Qt::Key_Return);
        // The two run buttons start a run; GO ! only opens a site, recorded in m_opened.
        EXPECT_EQ(m_dlg->IsBusy(), !c.siteOpened) << "a run starts";
        ASSERT_TRUE(WaitIdle());
        // Decrypt leaves plain.txt alone and restores other.txt; Encrypt encrypts plain.txt and
        // leaves other.txt.cpy as it was.
        EXPECT_EQ(Exists(m_dir / "mixed/plain.txt.cpy"), c.plainEncrypted);
        EXPECT_EQ(Exists(m_dir / "mixed/plain.txt"), !c.plainEncrypted);
        EXPECT_EQ(Exists(m_dir / "mixed/other.txt"), c.otherDecrypted);
        EXPECT_EQ(Exists(m_dir / "mixed/other.txt.cpy"), !c.otherDecrypted);
        EXPECT_EQ(m_opened.size(), c.siteOpened ? 1 : 0);
        NextCase();
    }
}

std::string Digest(const std::string& password) { return PasswordDigest(password); }

TEST_F(MainDlgTest, DigestQuestionGuardsAChangedPassword) {
    const std::string zero(20, '\0');
    const std::string old = Digest("old");
    // Bytes past the stored digest; the "longer stored value" rows expect them kept after the
    // digest part is replaced.
    const std::string tail = "+extra bytes kept";
    // One case: the stored value before the press, the typed password, the answer given to the
    // digest question, whether it is asked, whether the run starts, and the stored value expected
    // afterwards.
    const struct Case {
        const char* name;
        std::string stored;
        const char* typed;
        QMessageBox::StandardButton answer;  // NoButton: closed
        bool asked;
        bool starts;
        std::string after;
    } cases[] = {
        {"first encryption", zero, "new", QMessageBox::Yes, false, true, Digest("new")},
        {"short stored value", std::string(5, '\x01'), "new", QMessageBox::Yes, false, true, Digest("new")},
        {"same as last time", old, "old", QMessageBox::Yes, false, true, old},
        {"different, Yes", old, "new", QMessageBox::Yes, true, true, Digest("new")},
        {"different, No", old, "new", QMessageBox::No, true, false, old},
        {"different, Cancel", old, "new", QMessageBox::Cancel, true, false, old},
        {"different, closed", old, "new", QMessageBox::NoButton, true, false, old},
        {"empty password", old, "", QMessageBox::Yes, true, true,
         std::string("\xda\x39\xa3\xee\x5e\x6b\x4b\x0d\x32\x55\xbf\xef\x95\x60\x18\x90\xaf\xd8\x07\x09", 20)},
        {"longer stored value", old + tail, "new", QMessageBox::Yes, true, true, Digest("new") + tail},
        {"longer stored value, same", old + tail, "old", QMessageBox::Yes, false, true, old + tail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings& s = theApp().m_settings;
        s.Confirm = 0;
        s.HashValue = c.stored;
        const std::string plain = m_dir / "d.txt";
        WriteFile(plain, "d");
        Open();
        DropPaths(m_dlg.get(), {plain});
        TypeText(m_dlg->UpperBox(), c.typed);
        // An empty password meets two boxes, the empty-password question answered Yes and then the
        // digest question; any other password meets only the digest question.
        BoxAnswerer answerer(*c.typed ? std::vector{c.answer} : std::vector{QMessageBox::Yes, c.answer});
        QTest::mouseClick(m_dlg->EncryptButton(), Qt::LeftButton);
        EXPECT_EQ(m_dlg->IsBusy(), c.starts);
        ASSERT_TRUE(WaitIdle());
        // An empty password is asked about first, then the digest.
        const int first = *c.typed ? 0 : 1;
        // E.g. "empty password" expects 2 boxes, "different, Yes" 1, "same as last time" 0.
        ASSERT_EQ(answerer.Texts().size(), (c.asked ? 1 : 0) + first);
        if (c.asked) {
            EXPECT_EQ(answerer.Texts()[first], QString::fromUtf8("前回と違うパスワードです、暗号化を行いますか？"));
            EXPECT_EQ(answerer.Titles()[first], "Kelto");
        }
        // The stored value changes only when the run starts: "different, No", Cancel and closed
        // keep `old`, while a 5-byte stored value is replaced by Digest("new") without asking.
        EXPECT_EQ(s.HashValue, c.after);
        EXPECT_EQ(Exists(plain + ".cpy"), c.starts);
        if (!c.starts) {
            // Declining the question returns to the run layout with the typed password still in
            // the box.
            EXPECT_EQ(m_dlg->Layout(), LAYOUT_RUN);
            EXPECT_EQ(m_dlg->UpperBox()->text(), QString::fromUtf8(c.typed));
        }
        NextCase();
        std::filesystem::remove(plain);
        std::filesystem::remove(plain + ".cpy");
    }
}

// Neither a decryption nor an encryption with HashCheck off asks the digest question or touches
// the stored value.
TEST_F(MainDlgTest, DecryptionAndHashCheckOffLeaveTheDigestAlone) {
    const std::string stored(20, '\x33');
    const struct {
        const char* name;
        bool decrypt;
        uint32_t hashCheck;
    } cases[] = {{"decryption", true, 1}, {"HashCheck off", false, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string plain = m_dir / "h.txt";
        WriteFile(plain, "h");
        if (c.decrypt) {
            ASSERT_EQ(RunDirect(ACTION_ENCRYPT, plain, "k"), 1);
        }
        Settings& s = theApp().m_settings;
        s.Confirm = 0;
        s.HashCheck = c.hashCheck;
        s.HashValue = stored;
        Open();
        DropPaths(m_dlg.get(), {c.decrypt ? plain + ".cpy" : plain});
        TypeText(m_dlg->UpperBox(), "k");
        // Answering No would refuse if a question came; the empty Texts() and the unchanged
        // HashValue show none did.
        BoxAnswerer answerer({QMessageBox::No});
        QTest::mouseClick(c.decrypt ? m_dlg->DecryptButton() : m_dlg->EncryptButton(), Qt::LeftButton);
        ASSERT_TRUE(WaitIdle());
        EXPECT_TRUE(answerer.Texts().isEmpty());
        EXPECT_EQ(s.HashValue, stored);
        NextCase();
        std::filesystem::remove(plain);
        std::filesystem::remove(plain + ".cpy");
    }
}

}  // namespace
}  // namespace kelto::test
