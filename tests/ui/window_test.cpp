// The main window's look and its idle commands: layouts and box places,
// captions, fonts and glyphs, masking, drops, the context menu and reset.
#include <QContextMenuEvent>
#include <functional>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QRawFont>
#include <QTextLayout>
#include <QtTest/QTest>

#include "engine/file_helpers.h"
#include "gui_fixture.h"
#include "ui/controls/log_list.h"

namespace kelto::test {
namespace {

// Follows the window through its three heights: compact on opening, run after an accepted drop,
// full once the run ends. Each time, the height equals that layout's edge and focus moves to the
// control the next step needs, first the upper password box, then OK.
TEST_F(MainDlgTest, LayoutsFollowDropsRefusalsAndRunEnds) {
    theApp().m_settings.HashCheck = 0;
    Open();
    EXPECT_EQ(m_dlg->Layout(), LAYOUT_COMPACT);
    EXPECT_EQ(m_dlg->height(), CMainDlg::LayoutEdge(LAYOUT_COMPACT));
    // Each layout ends above the next band's controls and shows all of its own.
    EXPECT_LE(m_dlg->EncryptButton()->geometry().bottom(), CMainDlg::LayoutEdge(LAYOUT_COMPACT));
    EXPECT_GE(m_dlg->LogFrame()->geometry().top(), CMainDlg::LayoutEdge(LAYOUT_COMPACT));
    EXPECT_LE(m_dlg->LogFrame()->geometry().bottom(), CMainDlg::LayoutEdge(LAYOUT_RUN));
    // Strictly greater, not equal: OK's top must lie below the run edge, so a window cut at that
    // edge shows no part of it.
    EXPECT_GT(m_dlg->OkButton()->geometry().top(), CMainDlg::LayoutEdge(LAYOUT_RUN));
    EXPECT_LE(m_dlg->OkButton()->geometry().bottom(), CMainDlg::LayoutEdge(LAYOUT_FULL));

    WriteFile(m_dir / "a.txt", "abc");
    // ASSERT, not EXPECT: if the drop were refused, the layout and focus checks below would fail
    // for an unrelated reason.
    ASSERT_TRUE(DropPaths(m_dlg.get(), {m_dir / "a.txt"}));
    EXPECT_EQ(m_dlg->Layout(), LAYOUT_RUN);
    EXPECT_EQ(m_dlg->height(), CMainDlg::LayoutEdge(LAYOUT_RUN));
    EXPECT_EQ(m_dlg->focusWidget(), m_dlg->Box1001());

    // The same password in both boxes passes the confirm check, and WaitIdle waits for the run to
    // finish so the full layout can be checked.
    TypeBothBoxes("pw");
    QTest::mouseClick(m_dlg->EncryptButton(), Qt::LeftButton);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(m_dlg->Layout(), LAYOUT_FULL);
    EXPECT_EQ(m_dlg->height(), CMainDlg::LayoutEdge(LAYOUT_FULL));
    EXPECT_EQ(m_dlg->focusWidget(), m_dlg->OkButton());
    // After the run, the prompt line again shows the text asking for a password.
    EXPECT_EQ(m_dlg->PromptLine()->text(), QString::fromUtf8("パスワードを入力してください。"));
}

TEST_F(MainDlgTest, ResizedWindowGrowsTheLogAndKeepsEachLayoutAsItsSmallestSize) {
    theApp().m_settings.HashCheck = 0;
    theApp().m_settings.Confirm = 1;
    Open();
    // Baselines are taken at the natural compact size. The OK gaps are taken against the right
    // side and the full layout's edge, and are later compared with the enlarged full window.
    const int width = m_dlg->width();
    const QRect log0 = m_dlg->LogList()->geometry();
    const int boxRight = m_dlg->LowerBox()->geometry().right();
    const int gapRight = width - m_dlg->OkButton()->geometry().right();
    const int gapBelow = CMainDlg::LayoutEdge(LAYOUT_FULL) - m_dlg->OkButton()->geometry().bottom();
    // Compact: wider only, and nothing of the hidden bands can be reached.
    m_dlg->resize(width + 80, 600);
    Pump(20);
    EXPECT_EQ(m_dlg->size(), QSize(width + 80, CMainDlg::LayoutEdge(LAYOUT_COMPACT)));
    // The initializer_list names the element type, so the three different widget pointers convert
    // to QWidget*.
    for (QWidget* w : std::initializer_list<QWidget*>{m_dlg->LogList(), m_dlg->OkButton(), m_dlg->GoButton()})
        EXPECT_FALSE(w->isVisible()) << w->objectName().toStdString();
    EXPECT_EQ(m_dlg->LowerBox()->geometry().right(), boxRight + 80) << "the boxes follow the width";

    WriteFile(m_dir / "a.txt", "abc");
    ASSERT_TRUE(DropPaths(m_dlg.get(), {m_dir / "a.txt"}));
    ASSERT_EQ(m_dlg->Layout(), LAYOUT_RUN);
    EXPECT_TRUE(m_dlg->LogList()->isVisible());
    EXPECT_FALSE(m_dlg->OkButton()->isVisible());
    // The window is 80 wider and 150 taller than the run layout, and the log takes all of it: its
    // top-left stays fixed and its bottom-right moves by (80, 150).
    m_dlg->resize(width + 80, CMainDlg::LayoutEdge(LAYOUT_RUN) + 150);
    Pump(20);
    EXPECT_EQ(m_dlg->LogList()->geometry(), log0.adjusted(0, 0, 80, 150));
    // Smaller than the layout is refused.
    m_dlg->resize(100, 100);
    Pump(20);
    EXPECT_EQ(m_dlg->size(), QSize(width, CMainDlg::LayoutEdge(LAYOUT_RUN)));
    EXPECT_EQ(m_dlg->LogList()->geometry(), log0);
    // Enlarged again, so the extra 80 by 150 is there when the layout changes.
    m_dlg->resize(width + 80, CMainDlg::LayoutEdge(LAYOUT_RUN) + 150);
    Pump(20);

    // The size the user chose stays for the next layout; the buttons keep
    // their places against the corner.
    TypeBothBoxes("pw");
    QTest::mouseClick(m_dlg->EncryptButton(), Qt::LeftButton);
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(m_dlg->Layout(), LAYOUT_FULL);
    // The full layout keeps the chosen extra: its height is its own edge plus 150, and its width
    // is the first width plus 80.
    EXPECT_EQ(m_dlg->size(), QSize(width + 80, CMainDlg::LayoutEdge(LAYOUT_FULL) + 150));
    EXPECT_EQ(m_dlg->LogList()->geometry(), log0.adjusted(0, 0, 80, 150));
    EXPECT_TRUE(m_dlg->OkButton()->isVisible());
    // The gaps match those at the natural size, so OK moves with the bottom-right corner instead
    // of keeping its first coordinates.
    EXPECT_EQ(m_dlg->width() - m_dlg->OkButton()->geometry().right(), gapRight);
    EXPECT_EQ(m_dlg->height() - m_dlg->OkButton()->geometry().bottom(), gapBelow);
    // The minimum follows the current layout: the first width and the full edge.
    EXPECT_EQ(m_dlg->minimumSize(), QSize(width, CMainDlg::LayoutEdge(LAYOUT_FULL)));
    // Nothing overlaps the log's frame.
    for (QWidget* w : std::initializer_list<QWidget*>{m_dlg->OkButton(), m_dlg->GoButton(), m_dlg->SiteLabel(),
                                                      m_dlg->EncryptButton(), m_dlg->DecryptButton()})
        EXPECT_FALSE(w->geometry().intersects(m_dlg->LogFrame()->geometry())) << w->objectName().toStdString();
}

// With Confirm on, two boxes of one size are stacked. Turning it off hides the lower box and
// centres the upper one between the two places; turning it back on restores both places exactly.
TEST_F(MainDlgTest, PasswordBoxPlacesFollowConfirm) {
    Open();
    QLineEdit* b1001 = m_dlg->Box1001();
    QLineEdit* b1004 = m_dlg->Box1004();
    // Confirm on: 1001 is the upper box, 1004 the lower one, both shown.
    ASSERT_TRUE(b1001->isVisible() && b1004->isVisible());
    EXPECT_LT(b1001->y(), b1004->y());
    EXPECT_EQ(b1001->size(), b1004->size());
    const int upperY = b1001->y(), lowerY = b1004->y();

    m_dlg->SetConfirm(false);
    EXPECT_TRUE(b1001->isVisible());
    EXPECT_FALSE(b1004->isVisible());
    // The single box stands in the middle, between the two places.
    EXPECT_GT(b1001->y(), upperY);
    EXPECT_LT(b1001->y(), lowerY);
    // The hidden lower box is parked on the single box's position.
    EXPECT_EQ(b1004->pos(), b1001->pos());

    m_dlg->SetConfirm(true);
    // Exact equality, so repeated toggles cannot make the boxes drift.
    EXPECT_EQ(b1001->y(), upperY);
    EXPECT_EQ(b1004->y(), lowerY);
}

// Three characters give three stars: the mask counts characters, not the seven UTF-8 bytes of 秘密a.
TEST_F(MainDlgTest, PasswordMaskShowsStarsOrText) {
    Open();
    TypeText(m_dlg->UpperBox(), QString::fromUtf8("秘密a"));
    EXPECT_EQ(m_dlg->UpperBox()->text(), QString::fromUtf8("秘密a"));
    EXPECT_EQ(m_dlg->UpperBox()->displayText(), QString("***"));
    // Unmasking shows the real text and is stored in the settings as 0.
    m_dlg->SetPasswordMask(false);
    EXPECT_EQ(m_dlg->UpperBox()->displayText(), QString::fromUtf8("秘密a"));
    EXPECT_EQ(theApp().m_settings.PasswordMask, 0u);
    m_dlg->SetPasswordMask(true);
    // Masking again applies to the lower box too, not only to the one typed in.
    EXPECT_EQ(m_dlg->LowerBox()->echoMode(), QLineEdit::Password);
}

// The title is Kelto, a space and the version text; the captions are the texts of the table in
// use.
TEST_F(MainDlgTest, CaptionsAndTitleComeFromTheTextTable) {
    Open();
    EXPECT_EQ(m_dlg->windowTitle(), "Kelto " + Q(theApp().VersionText));
    EXPECT_EQ(m_dlg->EncryptButton()->text(), QString::fromUtf8("暗号化"));
    EXPECT_EQ(m_dlg->DecryptButton()->text(), QString::fromUtf8("復号化"));
    EXPECT_EQ(m_dlg->LogFrame()->title(), QString::fromUtf8("実行状況"));
    EXPECT_EQ(m_dlg->SiteLabel()->text(), QString::fromUtf8("KELTO のサイトです。"));
    EXPECT_EQ(m_dlg->GoButton()->text(), "GO !");
    EXPECT_EQ(m_dlg->OkButton()->text(), "OK");

    // A re-worded text shows after the view is rebuilt.
    TextTable().SetText("button_cipher", "Lock");
    TextTable().SaveToRegistry(theApp().RegistryKeyPath + "\\Zen");
    m_dlg->InitView();
    EXPECT_EQ(m_dlg->EncryptButton()->text(), "Lock");
}

// DialogFaceName maps an empty name to MS UI Gothic and cuts a longer name to at most 31 bytes
// without splitting a UTF-8 character: 40 or 32 x's become 31, and 31 y's stay as they are.
TEST(DialogFaceName, CutsAndDefaults) {
    struct Case {
        std::string fontName, face;
    } cases[] = {
        {"", "MS UI Gothic"},
        {std::string(40, 'x'), std::string(31, 'x')},
        {std::string(31, 'y'), std::string(31, 'y')},
        {std::string(32, 'z'), std::string(31, 'z')},
        // 11 three-byte characters: byte 31 falls inside the 11th, which goes whole.
        {"ゴシックゴシックゴシッ", "ゴシックゴシックゴシ"},
        {"ＭＳ　ゴシック", "ＭＳ　ゴシック"},
        {"Sans Serif", "Sans Serif"},
    };
    // The font name is printed with a failing case. The Japanese case is 33 bytes and is cut to
    // 30; the full-width one is 21 bytes and is kept whole.
    for (const Case& c : cases) EXPECT_EQ(DialogFaceName(c.fontName), c.face) << c.fontName;
}

// The built-in texts are loaded before Open, so font_name comes from them. The expected face goes
// through the same DialogFaceName cut, and value(0) gives an empty string instead of failing when
// no family is set.
TEST_F(MainDlgTest, FontsUseTheFaceOfFontName) {
    TextTable().SetBuiltInTexts();
    Open();
    const QString face = Q(DialogFaceName(GetText("font_name")));
    EXPECT_EQ(m_dlg->EncryptButton()->font().families().value(0), face);
    EXPECT_EQ(m_dlg->UpperBox()->font().families().value(0), face);
    // The password boxes use a 16-pixel font; pixelSize is only 16 when the size was set in pixels
    // rather than points.
    EXPECT_EQ(m_dlg->UpperBox()->font().pixelSize(), 16);
}

// Every glyph of every text of the window comes from a font that has it:
// none is drawn as the missing-glyph box.
TEST_F(MainDlgTest, JapaneseTextsRenderWithRealGlyphs) {
    Open();
    // Each text is paired with the font it is drawn in, so fallback is judged for that font.
    std::vector<std::pair<QString, QFont>> texts;
    for (QWidget* w : m_dlg->findChildren<QWidget*>()) {
        if (auto* b = qobject_cast<QPushButton*>(w)) texts.emplace_back(b->text(), b->font());
        if (auto* l = qobject_cast<QLabel*>(w)) texts.emplace_back(l->text(), l->font());
        if (auto* g = qobject_cast<QGroupBox*>(w)) texts.emplace_back(g->title(), g->font());
    }
    // Ampersands are removed so the mnemonic markers are not shaped as glyphs; menu entries are
    // checked with the window's font.
    for (QAction* a : m_dlg->PopupMenu()->actions()) texts.emplace_back(a->text().remove('&'), m_dlg->font());
    // Lines the log can show are listed by hand and checked with the window's font.
    const char* const logged[] = {"ファイルがドラッグされました。", "パスワードが間違っています。",
                                  "前回と違うパスワードです、暗号化を行いますか？", "暗号化中", "復号化中",
                                  "移動中", "削除中", "0 [KB] → 1 [KB]"};
    for (const char* t : logged) texts.emplace_back(QString::fromUtf8(t), m_dlg->font());

    int japanese = 0;
    for (const auto& [text, font] : texts) {
        if (text.isEmpty()) continue;
        // Laying out one line makes QTextLayout shape the text and choose fallback fonts, so
        // glyphRuns returns a run for each font actually used.
        QTextLayout layout(text, font);
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        for (const QGlyphRun& run : layout.glyphRuns()) {
            const QRawFont raw = run.rawFont();
            // Glyph index 0 is a font's missing-glyph box (.notdef); any other index means the
            // run's font has the character.
            for (quint32 glyph : run.glyphIndexes())
                EXPECT_NE(glyph, 0u) << "missing glyph in \"" << text.toStdString() << "\" (font "
                                     << raw.familyName().toStdString() << ")";
        }
        // Characters at or above U+3000 (CJK punctuation, kana, kanji and full-width forms) are
        // counted, so the test cannot pass on texts that hold only Latin letters.
        for (QChar ch : text) japanese += ch.unicode() >= 0x3000;
    }
    EXPECT_GT(japanese, 0) << "the texts under test hold no Japanese at all";
}

// A file and a folder dropped together become two targets and two log lines. Refused drops add no
// target, and a plain-text drag is not accepted.
TEST_F(MainDlgTest, DropsTakeLocalFilesAndFoldersOnly) {
    Open();
    WriteFile(m_dir / "one.txt", "1");
    std::filesystem::create_directories(m_dir / "folder");
    ASSERT_TRUE(DropPaths(m_dlg.get(), {m_dir / "one.txt", m_dir / "folder"}));
    EXPECT_EQ(theApp().m_worker.GetTargetCount(), 2);
    const QStringList log = Log();
    // Newest on top, the path right after the text.
    ASSERT_GE(log.size(), 2);
    // The folder was dropped second, so it is on top.
    EXPECT_EQ(log[0], QString::fromUtf8("ファイルがドラッグされました。") + Q(m_dir / "folder"));
    EXPECT_EQ(log[1], QString::fromUtf8("ファイルがドラッグされました。") + Q(m_dir / "one.txt"));

    const struct {
        const char* why;
        QList<QUrl> urls;
    } refused[] = {
        {"web address", {QUrl("https://example.org/file.txt")}},
        {"mixed", {QUrl::fromLocalFile(Q(m_dir / "one.txt")), QUrl("sftp://host/file")}},
        {"no urls", {}},
    };
    // A single non-local URL refuses the whole drop: the mixed case does not add even its local
    // file.
    for (const auto& r : refused) {
        EXPECT_FALSE(DropUrls(m_dlg.get(), r.urls)) << r.why;
        EXPECT_EQ(theApp().m_worker.GetTargetCount(), 2) << r.why;
    }
    QMimeData text;
    text.setText(Q(m_dir / "one.txt"));
    // Only the enter event is needed, since a drag refused at enter never reaches a drop.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(m_dlg.get(), &enter);
    EXPECT_FALSE(enter.isAccepted()) << "plain text is not a file";
}

// The menu as it pops up: entries, and which are greyed.
struct MenuSeen {
    // Entry texts in menu order, with "-" for each separator.
    QStringList texts;
    // The enabled state of the entry at the same index.
    QList<bool> enabled;
};

// The result is read when sendEvent returns, so the timer must run inside the menu's own loop. It
// fires 50 ms after the event, records the active popup's entries and closes it, which lets
// sendEvent return. If no popup is open, the timer does nothing and the result stays empty.
MenuSeen PopUpMenu(CMainDlg* dlg) {
    MenuSeen seen;
    QTimer::singleShot(50, [&seen] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        for (QAction* a : menu->actions()) {
            seen.texts << (a->isSeparator() ? QString("-") : a->text());
            seen.enabled << a->isEnabled();
        }
        menu->close();
    });
    // A mouse request at (20, 20) in the window, with the matching screen position.
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(20, 20), dlg->mapToGlobal(QPoint(20, 20)));
    QApplication::sendEvent(dlg, &event);
    return seen;
}

// Nine entries with separators counted: 0 settings, 2 reset, 4 folder, 6 version, 7 language, 8
// exit. When idle all are enabled; during a run settings, reset and language are greyed and the
// rest stay usable.
TEST_F(MainDlgTest, ContextMenuGreysResetAndSettingsDuringARun) {
    theApp().m_settings.HashCheck = 0;
    Open();
    MenuSeen idle = PopUpMenu(m_dlg.get());
    const QStringList expected = {QString::fromUtf8("設定(&S)"), "-", QString::fromUtf8("設定のリセット"), "-",
                                  QString::fromUtf8("フォルダの表示(&F)"), "-",
                                  QString::fromUtf8("バージョン情報(&A)"), QString::fromUtf8("言語(&L)"),
                                  QString::fromUtf8("終了(&X)")};
    EXPECT_EQ(idle.texts, expected);
    EXPECT_FALSE(idle.enabled.contains(false));

    WriteFile(m_dir / "a.txt", "data");
    DropPaths(m_dlg.get(), {m_dir / "a.txt"});
    TypeBothBoxes("pw");
    // The gate holds the worker when it reaches GetStatus on a.txt, so the run is surely in
    // progress while the menu is up.
    WorkerGate gate;
    gate.Arm(fault::Op::GetStatus, m_dir / "a.txt");
    QTest::mouseClick(m_dlg->EncryptButton(), Qt::LeftButton);
    ASSERT_TRUE(gate.WaitReached());
    MenuSeen busy = PopUpMenu(m_dlg.get());
    ASSERT_EQ(busy.texts, expected);
    EXPECT_FALSE(busy.enabled[0]) << "settings";
    EXPECT_FALSE(busy.enabled[2]) << "reset";
    EXPECT_FALSE(busy.enabled[7]) << "language";
    EXPECT_TRUE(busy.enabled[4] && busy.enabled[6] && busy.enabled[8]);
    // Released and waited on, so the run ends before the test does.
    gate.Release();
    ASSERT_TRUE(WaitIdle());
}

// Keys sent to whatever menu pops up, once it is up; what it showed.
struct KeyedMenu {
    // The first popup seen. It is null until one opens, and later ticks skip once it is set.
    QMenu* menu = nullptr;
    QString firstActive;  // the item active when it opened
};

// Opening a menu can block in the menu's own loop, so a 10 ms polling timer does the work from
// inside it. On the first tick that finds a popup, it records the menu, lets it settle, notes the
// active item, sends the keys and closes the menu if the keys did not. WaitFor then waits up to 5
// s until a menu was seen and none is up any more.
KeyedMenu WalkMenu(const std::function<void()>& open, const std::vector<int>& keys) {
    KeyedMenu seen;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu || seen.menu) return;
        seen.menu = menu;
        Pump(20);  // the first item is made active once the menu runs
        seen.firstActive = menu->activeAction() ? menu->activeAction()->text() : QString();
        for (int key : keys) QTest::keyClick(menu, static_cast<Qt::Key>(key));
        // A key list ending in Return closes the menu itself; an empty list leaves it open for
        // this close.
        if (menu->isVisible()) menu->close();
    });
    poll.start();
    open();
    WaitFor([&] { return seen.menu != nullptr && !QApplication::activePopupWidget(); }, 5000);
    return seen;
}

// Four keyboard routes must each open the window's own menu with settings active. Then Down, Down,
// Return runs the folder entry, and F10 alone or a plain letter opens nothing.
TEST_F(MainDlgTest, KeyboardOpensTheWindowMenuAndWalksIt) {
    // Confirm is on, so the lower box is shown and can take a key.
    theApp().m_settings.Confirm = 1;
    Open();
    // As the program runs it: modal.
    m_dlg->hide();
    m_dlg->setWindowModality(Qt::ApplicationModal);
    m_dlg->show();
    m_dlg->activateWindow();
    ASSERT_EQ(QApplication::activeModalWidget(), m_dlg.get());
    struct Case {
        const char* how;
        std::function<void()> open;
    };
    const std::vector<Case> cases = {
        {"Shift+F10 in the upper box", [&] { QTest::keyClick(m_dlg->UpperBox(), Qt::Key_F10, Qt::ShiftModifier); }},
        {"Menu key in the lower box", [&] { QTest::keyClick(m_dlg->LowerBox(), Qt::Key_Menu); }},
        {"Menu key on a button", [&] { QTest::keyClick(m_dlg->DecryptButton(), Qt::Key_Menu); }},
        {"a keyboard request in a box, as X11 sends for the Menu key",
         [&] {
             QContextMenuEvent ev(QContextMenuEvent::Keyboard, QPoint(5, 5));
             QApplication::sendEvent(m_dlg->UpperBox(), &ev);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        const KeyedMenu seen = WalkMenu(c.open, {});
        // Compared by pointer: the menu that came up must be the dialog's popup menu, not a box's
        // built-in edit menu.
        EXPECT_EQ(seen.menu, m_dlg->PopupMenu());
        EXPECT_EQ(seen.firstActive, QString::fromUtf8("設定(&S)"));
    }
    // Down twice passes the reset (separators are skipped); Enter runs the item.
    const KeyedMenu walked =
        WalkMenu([&] { QTest::keyClick(m_dlg->UpperBox(), Qt::Key_F10, Qt::ShiftModifier); },
                 {Qt::Key_Down, Qt::Key_Down, Qt::Key_Return});
    ASSERT_EQ(walked.menu, m_dlg->PopupMenu());
    Pump(20);
    // Index 0 is active; Down goes to 2 and Down again to 4, skipping separators. That is the
    // folder entry, whose shell request for m_dir/prog is recorded once.
    ASSERT_EQ(m_opened.size(), 1);
    EXPECT_EQ(m_opened[0], (Shell{ui::ShellOp::OpenPath, m_dir / "prog"}));
    // F10 alone and a plain key open nothing.
    for (int key : {int(Qt::Key_F10), int(Qt::Key_M)}) {
        QTest::keyClick(m_dlg->UpperBox(), static_cast<Qt::Key>(key));
        Pump(30);
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << key;
        // Closed here, so a wrongly opened menu cannot take the next key or case.
        if (QApplication::activePopupWidget()) QApplication::activePopupWidget()->close();
    }
}

// Index 4 counts separators as actions, so it is the folder entry; the two shell requests are
// recorded in the order made.
TEST_F(MainDlgTest, MenuOpensTheProgramFolderAndGoTheSite) {
    Open();
    m_dlg->PopupMenu()->actions()[4]->trigger();
    QTest::mouseClick(m_dlg->GoButton(), Qt::LeftButton);
    ASSERT_EQ(m_opened.size(), 2);
    EXPECT_EQ(m_opened[0], (Shell{ui::ShellOp::OpenPath, m_dir / "prog"}));
    EXPECT_EQ(m_opened[1], (Shell{ui::ShellOp::OpenUrl, "https://kelto.example.org/"}));
}

// The site's address comes from the text table, which a language file sets:
// GO ! opens a web page and nothing else, as the About box does.
TEST_F(MainDlgTest, GoOpensOnlyAWebPage) {
    // Only http or https, in any letter case, opens, and the address is used exactly as given.
    // Other schemes, a bare path, an address with a space and an empty text open nothing.
    const struct {
        const char* url;
        bool opens;
    } cases[] = {
        {"https://kelto.example.org/", true},
        {"HTTP://example.org/x?y=1", true},
        {"file:///usr/bin/xterm", false},
        {"/usr/bin/xterm", false},
        {"smb://host/share", false},
        {"javascript:alert(1)", false},
        {"https://example.org/ --new-window", false},
        {"", false},
    };
    Open();
    // The table's address is saved and restored at the end, so later use of the table sees the
    // original.
    const std::string saved = GetText("kelto_site_url");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        m_opened.clear();
        TextTable().SetText("kelto_site_url", c.url);
        QTest::mouseClick(m_dlg->GoButton(), Qt::LeftButton);
        if (c.opens) EXPECT_EQ(m_opened, (QList<Shell>{Shell{ui::ShellOp::OpenUrl, c.url}}));
        else EXPECT_TRUE(m_opened.isEmpty());
    }
    TextTable().SetText("kelto_site_url", saved);
}

// Each answer to the reset question is tried on a freshly opened window. Only Yes restores the
// defaults, clears the targets and the log, and returns to the compact layout; No, Cancel and
// NoButton leave everything as it was.
TEST_F(MainDlgTest, ResetAskedYesRestoresDefaultsOnly) {
    struct Case {
        QMessageBox::StandardButton answer;
        bool resets;
    } cases[] = {{QMessageBox::Yes, true}, {QMessageBox::No, false}, {QMessageBox::Cancel, false},
                 {QMessageBox::NoButton, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        // Non-default values, so a reset shows as Confirm 1 and AutoExit 0.
        theApp().m_settings.Confirm = 0;
        theApp().m_settings.AutoExit = 1;
        Open();
        WriteFile(m_dir / "a.txt", "1");
        // A dropped file gives a target, a log line and the run layout for the reset to clear.
        DropPaths(m_dlg.get(), {m_dir / "a.txt"});
        // Answers the next message box with this case's button and keeps that box's text and
        // title.
        BoxAnswerer answerer({c.answer});
        m_dlg->OnReset();
        ASSERT_EQ(answerer.Texts().size(), 1);
        EXPECT_EQ(answerer.Texts()[0], QString::fromUtf8("Keltoの設定をリセットします。\nよろしいでしょうか？"));
        EXPECT_EQ(answerer.Titles()[0], "Kelto");
        const Settings& s = theApp().m_settings;
        EXPECT_EQ(s.Confirm, c.resets ? 1u : 0u);
        EXPECT_EQ(s.AutoExit, c.resets ? 0u : 1u);
        EXPECT_EQ(theApp().m_worker.GetTargetCount(), c.resets ? 0 : 1);
        EXPECT_EQ(m_dlg->Layout(), c.resets ? LAYOUT_COMPACT : LAYOUT_RUN);
        EXPECT_EQ(Log().isEmpty(), c.resets);
        EXPECT_EQ(m_dlg->Box1004()->isVisible(), c.resets) << "boxes follow the default Confirm";
        NextCase();
    }
}

// Five ways to close, each tried on a freshly opened window that Close ends afterwards; after a
// short pump, the dialog must be hidden.
TEST_F(MainDlgTest, EveryWayOfClosingEndsTheWindow) {
    const struct {
        const char* how;
        std::function<void(CMainDlg*)> act;
    } ways[] = {
        {"OK button", [](CMainDlg* d) { QTest::mouseClick(d->OkButton(), Qt::LeftButton); }},
        {"Enter on OK",
         [](CMainDlg* d) {
             d->SetLayout(LAYOUT_FULL);  // where OK shows
             d->OkButton()->setFocus();
             PressKey(d->OkButton(), Qt::Key_Return);
         }},
        {"Escape", [](CMainDlg* d) { PressKey(d->UpperBox(), Qt::Key_Escape); }},
        {"close box", [](CMainDlg* d) { d->close(); }},
        {"menu exit", [](CMainDlg* d) { d->PopupMenu()->actions().last()->trigger(); }},
    };
    for (const auto& w : ways) {
        Open();
        w.act(m_dlg.get());
        // Pumping lets queued close and key events be handled before visibility is checked.
        Pump(20);
        EXPECT_FALSE(m_dlg->isVisible()) << w.how;
        Close();
    }
}

}  // namespace
}  // namespace kelto::test

namespace kelto::test {
namespace {

// A file a killed job left in the temporary folder is reported when the
// window opens, before any run.
TEST_F(MainDlgTest, OpeningReportsWhatAKilledJobLeftBehind) {
    // A work-file name in the scratch tmp folder: the work prefix, a name and the .tmppln suffix.
    const std::string leftover = (m_dir / "tmp/") + kWorkNamePrefix + "Qwertyuiopasd.tmppln";
    WriteFile(leftover, "half a job");
    // As the program makes its work files: private to their owner.
    std::filesystem::permissions(leftover, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    Open();
    const QStringList log = Log();
    ASSERT_FALSE(log.isEmpty());
    // Only the end is compared, because the log text comes before the path.
    EXPECT_TRUE(log[0].endsWith(Q(leftover))) << log.join('\n').toStdString();
    // The line is marked as a problem.
    EXPECT_TRUE(m_dlg->IsProblemLine(0));
    // Where the user sees it, not behind the compact window.
    EXPECT_EQ(m_dlg->Layout(), LAYOUT_RUN);
}

}  // namespace
}  // namespace kelto::test
