// The settings sheet run modally and answered by clicks on its real tree and
// buttons; the association and Send To land in scratch XDG data and config homes.
#include <QApplication>
#include <QMouseEvent>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/main_app.h"
#include "base/text_table.h"
#include "platform/fault.h"
#include "shell/file_type.h"
#include "shell/send_to.h"
#include "shell/shell_fixture.h"
#include "test_util.h"
#include "ui/dialogs/set_sheet.h"
#include "ui/edit_tree_clicks.h"
#include "ui/shell_ops.h"

using namespace kelto;
using namespace kelto::ui;

namespace {

// One call the sheet made on its host: which operation and the flag it passed. The defaulted
// equality lets a whole sequence of calls be compared in one check.
struct HostCall {
    std::string what;
    bool on;
    bool operator==(const HostCall&) const = default;
};

// Stands in for the window. Each setter appends to calls in the order made, so tests can check
// which calls came, in what order, and that none came at all.
class RecordingHost : public ISettingsHost {
public:
    void SetConfirm(bool on) override { calls.push_back({"confirm", on}); }
    void SetPasswordMask(bool on) override { calls.push_back({"mask", on}); }
    std::vector<HostCall> calls;
};

// The record's sixteen flag fields in a fixed order, widened to uint32_t. Two records then compare
// in one check, and a failure shows which position differs. Fields not listed here are not
// compared.
std::vector<uint32_t> Flags(const Settings& s) {
    return {s.Zero,      s.Rand,       s.Confirm,     s.PasswordMask, s.WriteReadOnly, s.AutoExit,
            s.HashCheck, s.RandomeName, s.AlwayExit,  s.UsePassword,  s.ShellExcute,   s.AliasWrite,
            s.OverWrite, s.RamTemp,    s.WindowsCompatible, s.LogEachFile};
}

// Every file below a folder with its content.
std::map<std::string, std::string> Snapshot(const std::string& folder) {
    std::map<std::string, std::string> out;
    // A folder that does not exist yet snapshots as empty, so its later creation shows as a
    // difference.
    if (!std::filesystem::exists(folder)) return out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
        out[e.path().string()] = e.is_regular_file() ? test::ReadFile(e.path().string()) : "<dir>";
    return out;
}

// Reads a row's value. If the lookup fails, the check names the key and -1 is returned, so a
// missing row also fails any comparison that follows.
int Value(CEditTree* tree, const std::string& key) {
    int v = -1;
    EXPECT_EQ(tree->GetItemValue(key, &v), 1) << key;
    return v;
}

// The desktop integration's scratch folders, as its own tests have them.
class SetSheetTest : public test::ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        fault::Inject(fault::Op::RunTool, "*");  // the desktop's database tools are not the point here
        // Tests that override labels through SetText would otherwise carry their texts into later
        // tests. Resetting here and in TearDown keeps every test on the built-in texts.
        TextTable().SetBuiltInTexts();
    }
    void TearDown() override {
        ShellTest::TearDown();
        TextTable().SetBuiltInTexts();
    }

    // Runs the sheet; `act` answers it once it is the modal window.
    int Run(std::function<void(CSetSheet&)> act) {
        // RunSettingsSheet blocks in the dialog's modal loop, so the test can only act from timers
        // firing inside that loop. poll re-arms itself every 10 ms until the sheet is the active
        // modal widget. Capturing itself and act by reference works because every firing happens
        // during the RunSettingsSheet call below, while this frame is alive.
        std::function<void()> poll = [&] {
            auto* sheet = qobject_cast<CSetSheet*>(QApplication::activeModalWidget());
            if (!sheet) {
                QTimer::singleShot(10, poll);
                return;
            }
            act(*sheet);
            // A failed check above must not leave the sheet open.
            if (sheet->isVisible()) QTimer::singleShot(2000, sheet, [sheet] { sheet->reject(); });
        };
        // Queued before the blocking call, so it fires once the modal loop starts running.
        QTimer::singleShot(0, poll);
        // The sheet has no parent here and edits the fixture's record through the recording host.
        // The return value is the QDialog result code.
        return RunSettingsSheet(nullptr, host, settings);
    }

    // The scratch data home, where the association's files land.
    std::string Data() const { return m_dir / "data"; }

    // The record the sheet edits. Tests set it before Run and read it afterwards.
    Settings settings;
    RecordingHost host;
};

TEST_F(SetSheetTest, TheTreeShowsTheRecordAndTheDisk) {
    // Each case adjusts a default record, then checks only the listed rows. Keys not listed are
    // left unchecked.
    struct Case {
        const char* name;
        std::function<void(Settings&)> set;
        std::map<std::string, int> expected;
    };
    const Case cases[] = {
        {"defaults", [](Settings&) {},
         {{"crypt>zero", 1}, {"crypt>rand", 0}, {"crypt>windows_compatible", 0}, {"decrypt>overwrite_no", 1},
          {"decrypt>overwrite_alias", 0}, {"decrypt>overwrite_alway", 0}, {"exit>stop", 1}, {"exit>auto", 0},
          {"exit>alway", 0}, {"exit>shell", 1}, {"pass>again", 1}, {"pass>use", 0}}},
        {"both flags of both radio groups on",
         [](Settings& s) { s.AliasWrite = s.OverWrite = s.AutoExit = s.AlwayExit = 1; },
         {{"decrypt>overwrite_no", 0}, {"decrypt>overwrite_alias", 0}, {"decrypt>overwrite_alway", 1},
          {"exit>stop", 0}, {"exit>auto", 0}, {"exit>alway", 1}, {"exit>shell", 1}}},
        {"one flag each", [](Settings& s) { s.AliasWrite = s.AutoExit = 1; s.ShellExcute = 0; },
         {{"decrypt>overwrite_no", 0}, {"decrypt>overwrite_alias", 1}, {"exit>stop", 0}, {"exit>auto", 1},
          {"exit>shell", 0}}},
        {"a stored 7 is on", [](Settings& s) { s.Confirm = 7; s.WindowsCompatible = 1; },
         {{"pass>again", 7}, {"crypt>windows_compatible", 1}}},
    };
    // Each case gets a fresh record and a freshly built page, so nothing carries over between
    // cases.
    for (const Case& c : cases) {
        Settings s;
        c.set(s);
        CSetMainDlg page(s, host);
        // The stored value reaches the row unchanged: Confirm = 7 reads back as 7, not 1.
        for (const auto& [key, value] : c.expected) EXPECT_EQ(Value(page.Tree(), key), value) << c.name << " " << key;
    }

    // The two desktop boxes read the disk at every opening.
    for (int ext : {1, 0}) {
        // The two desktop states are set opposite each other, then swapped. The page is built
        // after each change, so its rows can only match if it reads the disk when constructed.
        SetAssociation(ext);
        SetSendTo(1 - ext);
        CSetMainDlg page(settings, host);
        EXPECT_EQ(Value(page.Tree(), "view>ext"), ext);
        EXPECT_EQ(Value(page.Tree(), "view>sendto"), 1 - ext);
    }
    // Building pages calls nothing on the host.
    EXPECT_TRUE(host.calls.empty());
}

TEST_F(SetSheetTest, RowsLabelsAndOrder) {
    // Overriding two labels shows that the rows take their text from the table when built.
    TextTable().SetText("menu_ext", "Associate");
    TextTable().SetText("set_main_security", "Security");
    CSetMainDlg page(settings, host);
    CEditTree* tree = page.Tree();
    std::vector<std::string> groups;
    EditTreeItem rec;
    // The groups are collected in the order of their top-level positions, and each top-level item
    // must be expanded.
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        for (const char* key : {"crypt", "decrypt", "view", "pass", "exit"})
            if (tree->ItemOfKey(key) == tree->topLevelItem(i)) groups.push_back(key);
        EXPECT_TRUE(tree->topLevelItem(i)->isExpanded());
    }
    EXPECT_EQ(groups, (std::vector<std::string>{"crypt", "decrypt", "view", "pass", "exit"}));
    EXPECT_EQ(tree->ItemOfKey("exit")->childCount(), 4);
    // exit>shell comes after the three exit radios, as the fourth child.
    EXPECT_EQ(tree->ItemOfKey("exit")->indexOfChild(tree->ItemOfKey("exit>shell")), 3);
    // The overridden texts, plus built-in ones. The &W and &M are kept as part of the text.
    const std::map<std::string, std::string> labels = {
        {"crypt", "Security"},
        {"view>ext", "Associate"},
        {"crypt>zero", "ファイルを削除する場合、ゼロ値を書き込む"},
        {"crypt>windows_compatible", "Windows版で開けるファイルを作る(&W)"},
        {"decrypt", "復号化"},
        {"pass>mask", "パスワードにマスクをかける(&M)"},
        {"exit>alway", "必ず自動終了する"},
    };
    for (const auto& [key, label] : labels) {
        // ASSERT, because rec is not filled when the lookup fails.
        ASSERT_EQ(tree->FindItem(key, &rec), 1) << key;
        EXPECT_EQ(rec.text, label) << key;
    }
    ASSERT_EQ(tree->FindItem("exit>shell", &rec), 1);
    EXPECT_EQ(rec.kind, Check);
    ASSERT_EQ(tree->FindItem("exit>auto", &rec), 1);
    EXPECT_EQ(rec.kind, Radio);
    EXPECT_EQ(tree->ItemHeight(), CSetMainDlg::kItemHeight);
}

// Every row of every group in its place, and of its kind.
TEST_F(SetSheetTest, EveryRowInItsPlace) {
    CSetMainDlg page(settings, host);
    CEditTree* tree = page.Tree();
    struct Group {
        std::string key;
        std::vector<std::string> rows;
        // Example: exit has three radios, so stop, auto and alway are Radio and shell, the fourth
        // row, is Check.
        size_t radios;  // the first rows are radio buttons
    };
    const Group groups[] = {
        {"crypt", {"zero", "rand", "readonly", "randomname", "ramtemp", "windows_compatible", "verify"}, 0},
        {"decrypt", {"overwrite_no", "overwrite_alias", "overwrite_alway"}, 3},
        {"view", {"ext", "sendto", "log_each_file"}, 0},
        {"pass", {"again", "mask", "hash", "use"}, 0},
        {"exit", {"stop", "auto", "alway", "shell"}, 3},
    };
    for (const Group& g : groups) {
        QTreeWidgetItem* group = tree->ItemOfKey(g.key);
        ASSERT_NE(group, nullptr) << g.key;
        EXPECT_EQ(group->childCount(), static_cast<int>(g.rows.size())) << g.key;
        for (size_t i = 0; i < g.rows.size(); ++i) {
            const std::string key = g.key + ">" + g.rows[i];
            EXPECT_EQ(group->indexOfChild(tree->ItemOfKey(key)), static_cast<int>(i)) << key;
            EditTreeItem rec;
            ASSERT_EQ(tree->FindItem(key, &rec), 1) << key;
            EXPECT_EQ(rec.kind, i < g.radios ? Radio : Check) << key;
        }
    }
}

TEST_F(SetSheetTest, OkSavesTheWalk) {
    struct Case {
        const char* name;
        std::function<void(Settings&)> set;
        std::vector<std::string> clicks;
        // Applied to a copy of the starting record, so a case lists only the fields it changes.
        std::function<void(Settings&)> expect;  // applied to the starting record
    };
    const Case cases[] = {
        {"both flags on become the last radio", [](Settings& s) { s.AliasWrite = s.OverWrite = s.AutoExit = s.AlwayExit = 1; },
         {},
         [](Settings& s) {
             // With no clicks, OK still writes back a single choice per group. Only the last radio
             // of each group remains, so AliasWrite and AutoExit become 0 while OverWrite and
             // AlwayExit stay 1.
             s.AliasWrite = 0;
             s.AutoExit = 0;
         }},
        {"clicks on checks and radios", [](Settings&) {},
         {"crypt>rand", "crypt>zero", "crypt>windows_compatible", "decrypt>overwrite_alias", "exit>auto", "exit>shell",
          "pass>hash", "pass>use"},
         [](Settings& s) {
             s.Rand = 1;
             // crypt>zero starts at 1 by default, so clicking it turns Zero off. crypt>rand starts
             // at 0, so clicking it turns Rand on.
             s.Zero = 0;
             s.WindowsCompatible = 1;
             s.AliasWrite = 1;
             s.AutoExit = 1;
             s.ShellExcute = 0;
             s.HashCheck = 0;
             s.UsePassword = 1;
         }},
        {"the no-radios stay on when clicked", [](Settings&) {}, {"decrypt>overwrite_no", "exit>stop"}, [](Settings&) {}},
        {"the log row, off by default", [](Settings&) {}, {"view>log_each_file"},
         [](Settings& s) { s.LogEachFile = 1; }},
        {"the log row back off", [](Settings& s) { s.LogEachFile = 1; }, {"view>log_each_file"},
         [](Settings& s) { s.LogEachFile = 0; }},
        {"radio back to none", [](Settings& s) { s.OverWrite = s.AlwayExit = 1; },
         {"decrypt>overwrite_no", "exit>stop"},
         [](Settings& s) { s.OverWrite = s.AlwayExit = 0; }},
    };
    for (const Case& c : cases) {
        // The record is reset each case, because Run edits the fixture's shared record.
        settings = Settings{};
        c.set(settings);
        Settings expected = settings;
        c.expect(expected);
        const int result = Run([&](CSetSheet& sheet) {
            // Clicks go to the real tree in the listed order, then OK is pressed.
            for (const std::string& key : c.clicks) ClickRow(sheet.Page()->Tree(), key);
            sheet.OkButton()->click();
        });
        EXPECT_EQ(result, QDialog::Accepted) << c.name;
        EXPECT_EQ(Flags(settings), Flags(expected)) << c.name;
    }
}

TEST_F(SetSheetTest, OkAppliesTheDesktopAndTheWindowEveryTime) {
    // The scratch homes start with neither the association nor Send To present.
    ASSERT_EQ(IsAssociated(), 0);
    ASSERT_EQ(IsSendToOn(), 0);
    Run([&](CSetSheet& sheet) {
        // pass>again and pass>mask start on, so these clicks turn them off. The host must then get
        // confirm and then mask, both false.
        for (const char* key : {"view>ext", "view>sendto", "pass>again", "pass>mask"}) ClickRow(sheet.Page()->Tree(), key);
        sheet.OkButton()->click();
    });
    EXPECT_EQ(IsAssociated(), 1);
    EXPECT_EQ(IsSendToOn(), 1);
    EXPECT_EQ(settings.Confirm, 0u);
    EXPECT_EQ(settings.PasswordMask, 0u);
    EXPECT_EQ(host.calls, (std::vector<HostCall>{{"confirm", false}, {"mask", false}}));

    // Untouched, OK writes both again (here after they vanished behind the
    // page's back) and re-applies the window's two options.
    host.calls.clear();
    // Opened untouched, the rows read 1 from disk. The files are then deleted while the sheet is
    // open, and OK must recreate them even though no row changed.
    Run([&](CSetSheet& sheet) {
        EXPECT_EQ(Value(sheet.Page()->Tree(), "view>ext"), 1);
        EXPECT_EQ(Value(sheet.Page()->Tree(), "view>sendto"), 1);
        std::filesystem::remove_all(Data());
        std::filesystem::remove_all(m_dir / "config/caja");  // Caja's scripts are below the config home
        ASSERT_EQ(IsAssociated(), 0);
        ASSERT_EQ(IsSendToOn(), 0);
        sheet.OkButton()->click();
    });
    EXPECT_EQ(IsAssociated(), 1);
    EXPECT_EQ(IsSendToOn(), 1);
    EXPECT_EQ(host.calls, (std::vector<HostCall>{{"confirm", false}, {"mask", false}}));

    // Switched off: ours removed, the rest of the folders left as they are.
    const std::string foreign = Data() + "/applications/editor.desktop";
    test::WriteFile(foreign, "[Desktop Entry]\nType=Application\nName=Editor\nExec=editor %F\n");
    Run([&](CSetSheet& sheet) {
        ClickRow(sheet.Page()->Tree(), "view>ext");
        ClickRow(sheet.Page()->Tree(), "view>sendto");
        sheet.OkButton()->click();
    });
    EXPECT_EQ(IsAssociated(), 0);
    EXPECT_EQ(IsSendToOn(), 0);
    EXPECT_TRUE(test::Exists(foreign));
}

TEST_F(SetSheetTest, CancelChangesNothing) {
    // The starting state is association on and Send To off. Every way of closing must keep that
    // state.
    SetAssociation(1);
    const std::vector<std::string> clicks = {"view>ext",   "view>sendto", "pass>again", "pass>mask",
                                             "crypt>zero", "exit>alway",  "decrypt>overwrite_alias"};
    struct Case {
        const char* name;
        std::function<void(CSetSheet&)> close;
    };
    const Case cases[] = {
        {"Cancel", [](CSetSheet& s) { s.CancelButton()->click(); }},
        {"Escape",
         [](CSetSheet& s) {
             // Escape is sent straight to the sheet. QDialog treats it as reject.
             QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QApplication::sendEvent(&s, &esc);
         }},
        {"closed", [](CSetSheet& s) { s.close(); }},
    };
    for (const Case& c : cases) {
        // A snapshot of the whole scratch folder is taken before each case, so any file written on
        // close shows up.
        const auto before = Snapshot(m_dir.path());
        const Settings start = settings;
        const int result = Run([&](CSetSheet& sheet) {
            for (const std::string& key : clicks) ClickRow(sheet.Page()->Tree(), key);
            // Confirms the click on view>ext took effect before closing, so an unchanged disk
            // really means nothing was written.
            ASSERT_EQ(Value(sheet.Page()->Tree(), "view>ext"), 0);
            c.close(sheet);
        });
        EXPECT_EQ(result, QDialog::Rejected) << c.name;
        EXPECT_EQ(Flags(settings), Flags(start)) << c.name;
        EXPECT_TRUE(host.calls.empty()) << c.name;
        EXPECT_EQ(Snapshot(m_dir.path()), before) << c.name;
        EXPECT_EQ(IsAssociated(), 1) << c.name;
        EXPECT_EQ(IsSendToOn(), 0) << c.name;
    }
}

TEST_F(SetSheetTest, TheSheetItself) {
    std::vector<std::string> opened;
    // Replaces the shell operation handler and keeps the old one. URL opens are recorded instead
    // of reaching the desktop.
    ShellHook old = SetShellHook([&](ShellOp op, const std::string& target) {
        if (op == ShellOp::OpenUrl) opened.push_back(target);
    });
    Run([&](CSetSheet& sheet) {
        EXPECT_EQ(sheet.windowTitle(), QStringLiteral("設定"));
        ASSERT_EQ(sheet.Tabs()->count(), 1);
        EXPECT_EQ(sheet.Tabs()->tabText(0), QStringLiteral("基本動作"));
        EXPECT_FALSE(sheet.ApplyButton()->isEnabled());
        ClickRow(sheet.Page()->Tree(), "crypt>rand");
        // A change in the tree still leaves Apply disabled.
        EXPECT_FALSE(sheet.ApplyButton()->isEnabled());
        sheet.HelpButton()->click();
        // Help opens the help URL and leaves the sheet open.
        EXPECT_TRUE(sheet.isVisible());
        EXPECT_EQ(opened, std::vector<std::string>{kSettingsHelpUrl});
        sheet.CancelButton()->click();
    });
    // The old hook is restored after Run returns. A failed ASSERT inside the lambda returns only
    // from the lambda, so this line still runs.
    SetShellHook(std::move(old));
    EXPECT_EQ(settings.Rand, 0u);
}


// Without a mouse: the keyboard starts in the options, the arrows reach a
// row, Space turns it, Enter keeps it.
TEST_F(SetSheetTest, KeyboardAloneChangesAnOption) {
    settings.Rand = 0;
    Run([&](CSetSheet& sheet) {
        CEditTree* tree = sheet.Page()->Tree();
        // The sheet opens with keyboard focus on the tree.
        ASSERT_EQ(sheet.focusWidget(), tree);
        const auto key = [&](Qt::Key k) { QTest::keyClick(sheet.focusWidget(), k); };
        key(Qt::Key_Home);
        // Home goes to the first row, then Down until crypt>rand is current. exit>shell, the last
        // row, also stops the loop, so it ends even if rand is never reached.
        while (tree->currentItem() != tree->ItemOfKey("crypt>rand") && tree->currentItem() != tree->ItemOfKey("exit>shell"))
            key(Qt::Key_Down);
        ASSERT_EQ(tree->currentItem(), tree->ItemOfKey("crypt>rand"));
        key(Qt::Key_Space);
        EXPECT_EQ(Value(tree, "crypt>rand"), 1);
        // Return accepts the sheet, so the value set with Space is saved.
        key(Qt::Key_Return);
    });
    EXPECT_EQ(settings.Rand, 1u);
}

// The read-back check has a row where the record has the field.
TEST_F(SetSheetTest, VerifyRowWhereTheRecordHasIt) {
    // The requires-expression is checked at compile time. If the record has Verify, the lambda
    // clears it and answers true; otherwise the test is skipped. The same form after Run checks
    // Verify only where it exists.
    const bool has = [](auto& s) {
        if constexpr (requires { s.Verify; }) {
            s.Verify = 0;
            return true;
        } else {
            return false;
        }
    }(settings);
    if (!has) GTEST_SKIP() << "no Verify in this record";
    Run([&](CSetSheet& sheet) {
        EditTreeItem rec;
        ASSERT_EQ(sheet.Page()->Tree()->FindItem("crypt>verify", &rec), 1);
        EXPECT_EQ(rec.text, GetText("menu_verify"));
        EXPECT_EQ(rec.value, 0);
        ClickRow(sheet.Page()->Tree(), "crypt>verify");
        sheet.OkButton()->click();
    });
    [](auto& s) {
        if constexpr (requires { s.Verify; }) {
            EXPECT_EQ(s.Verify, 1u);
        }
    }(settings);
}

// A window with the two operations of its own, as the main window has them.
class FakeMainWindow : public QDialog {
public:
    // These are plain members, not overrides of ISettingsHost. The test expects
    // RunSettingsSheetFor to pass its confirm and mask choices here.
    void SetConfirm(bool on) { calls.push_back({"confirm", on}); }
    void SetPasswordMask(bool on) { calls.push_back({"mask", on}); }
    std::vector<HostCall> calls;
};

TEST_F(SetSheetTest, OpensOverTheWindowOnTheApplicationsRecord) {
    // The application-wide record is saved here and restored at the end, because this test changes
    // it.
    const Settings saved = AppSettings();
    AppSettings().Confirm = 1;
    // Confirm starts on and mask off. Clicking pass>mask turns mask on, so both calls must carry
    // true.
    AppSettings().PasswordMask = 0;
    FakeMainWindow window;
    QWidget* parent = nullptr;
    // The same polling as Run, but without the fallback reject.
    std::function<void()> poll = [&] {
        auto* sheet = qobject_cast<CSetSheet*>(QApplication::activeModalWidget());
        if (!sheet) {
            QTimer::singleShot(10, poll);
            return;
        }
        // Captured so the test can check that the sheet opened as a child of the given window.
        parent = sheet->parentWidget();
        ClickRow(sheet->Page()->Tree(), "pass>mask");
        ClickRow(sheet->Page()->Tree(), "crypt>rand");
        sheet->OkButton()->click();
    };
    QTimer::singleShot(0, poll);
    EXPECT_EQ(RunSettingsSheetFor(window), QDialog::Accepted);
    EXPECT_EQ(parent, &window);
    EXPECT_EQ(window.calls, (std::vector<HostCall>{{"confirm", true}, {"mask", true}}));
    // Clicking crypt>rand flips Rand from whatever the saved record held: 0 becomes 1, 1 becomes
    // 0.
    EXPECT_EQ(AppSettings().Rand, saved.Rand ? 0u : 1u);
    AppSettings() = saved;
}

}  // namespace
