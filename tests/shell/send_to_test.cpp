/*
 * Tests the per-user send-to integration against scratch folders. SetSendTo writes or removes one
 * shortcut in each of five file-manager folders, and IsSendToOn and FindOwnShortcut recognise
 * entries whose command's file name is the program's. CreateShortcut and ReadShortcut round-trip
 * the five shortcut kinds. The fixture installs the built-in text table, so titles and
 * descriptions are known, and restores the saved table afterwards. The last three tests run the
 * written script, Nemo action and Caja script with a program that records its arguments, so they
 * check what a file manager would really pass on.
 */
#include "shell/send_to.h"

#include <gtest/gtest.h>

#include "base/text_table.h"
#include "platform/fault.h"
#include "shell/desktop_entry.h"
#include "shell_fixture.h"
#include "support/log_capture.h"

namespace kelto::test {
namespace {

// Adds the text-table save and restore and one path helper per folder to the scratch homes and
// program path that ShellTest sets up.
class SendToTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        // The table is saved before the built-in texts replace it, because tests such as the
        // changed-title one call SetText on "link_title" and would otherwise leak that title into
        // later tests.
        m_savedTable = TextTable().Entries();
        TextTable().SetBuiltInTexts();
    }
    void TearDown() override {
        // Clearing first drops keys the test added that the saved table never had; re-setting
        // alone would keep them.
        TextTable().Clear();
        for (const auto& [k, v] : m_savedTable) TextTable().SetText(k, v);
        // The base class is torn down last, the reverse of SetUp's order.
        ShellTest::TearDown();
    }
    // Four folders sit under the data home and Caja's (below) under the config home; these are the
    // places the own[] table and the emptiness check expect SetSendTo to write.
    std::string Thunar(const std::string& name) const { return Data("Thunar/sendto/" + name); }
    std::string Dolphin(const std::string& name) const { return Data("kio/servicemenus/" + name); }
    std::string Nautilus(const std::string& name) const { return Data("nautilus/scripts/" + name); }
    std::string Nemo(const std::string& name) const { return Data("nemo/actions/" + name); }
    std::string Caja(const std::string& name) const { return Config("caja/scripts/" + name); }

    // Every text that SetUp found, keyed as Entries() returned them.
    std::map<std::string, std::string> m_savedTable;
};

// A foreign file is seeded in each folder first, so turning off must tell entries apart by
// ownership and not by folder.
TEST_F(SendToTest, OnPutsOneEntryInEachFolderAndOffRemovesOnlyOurs) {
    const std::string foreignEntry = "[Desktop Entry]\nType=Application\nName=Mail\nExec=/usr/bin/mailer %F\n";
    const std::string foreignScript = "#!/bin/sh\nexec /usr/bin/zip -r out.zip \"$@\"\n";
    Put(Thunar("mail.desktop"), foreignEntry);
    Put(Dolphin("zip.desktop"), foreignEntry);
    Put(Nautilus("Zip it"), foreignScript);
    const std::string foreignAction = "[Nemo Action]\nName=Zip\nExec=/usr/bin/zip -r out.zip %F\nSelection=any\n";
    Put(Nemo("zip.nemo_action"), foreignAction);
    Put(Caja("Zip it"), foreignScript);

    EXPECT_EQ(IsSendToOn(), 0);
    EXPECT_EQ(SetSendTo(1), 1);
    EXPECT_EQ(SetSendTo(1), 1);  // the second save replaces the first
    EXPECT_EQ(IsSendToOn(), 1);

    // Expected path and mode per kind: the service menu and both script kinds are written
    // executable (0755), the plain entry and the Nemo action 0644.
    struct {
        std::string path;
        unsigned mode;
    } const own[] = {
        {Thunar("暗号化(Kelto).desktop"), 0644},
        {Dolphin("暗号化(Kelto).desktop"), 0755},
        {Nautilus("暗号化(Kelto)"), 0755},
        {Nemo("暗号化(Kelto).nemo_action"), 0644},
        {Caja("暗号化(Kelto)"), 0755},
    };
    for (const auto& o : own) {
        SCOPED_TRACE(o.path);
        std::string target, arguments, description;
        // ASSERT so that the field checks never run on values that were not read.
        ASSERT_EQ(ReadShortcut(o.path, target, arguments, description), 1);
        EXPECT_EQ(target, "/opt/kelto/bin/kelto");
        EXPECT_EQ(arguments, "");
        EXPECT_EQ(description, "暗号化データ");
        EXPECT_EQ(ModeOf(o.path), o.mode);
    }
    // Two files means the foreign mail.desktop plus exactly one of ours: the repeated SetSendTo(1)
    // replaced its entry instead of adding one.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Data("Thunar/sendto")), {}), 2);
    std::string first;
    // FindOwnShortcut reports the Thunar entry, the first row of own[].
    EXPECT_EQ(FindOwnShortcut(first), 1);
    EXPECT_EQ(first, own[0].path);

    EXPECT_EQ(SetSendTo(0), 1);
    EXPECT_EQ(IsSendToOn(), 0);
    for (const auto& o : own) EXPECT_FALSE(Exists(o.path)) << o.path;
    EXPECT_EQ(ReadFile(Thunar("mail.desktop")), foreignEntry);
    EXPECT_EQ(ReadFile(Dolphin("zip.desktop")), foreignEntry);
    EXPECT_EQ(ReadFile(Nautilus("Zip it")), foreignScript);
    EXPECT_EQ(ReadFile(Nemo("zip.nemo_action")), foreignAction);
    EXPECT_EQ(ReadFile(Caja("Zip it")), foreignScript);
    EXPECT_EQ(FindOwnShortcut(first), 0);
    EXPECT_EQ(first, "");
    EXPECT_EQ(SetSendTo(0), 1);  // nothing left to do
}

// Entries made by hand: ours when the target's file name is the program's,
// whatever the folder or the entry's own name.
TEST_F(SendToTest, OwnershipIsTheTargetsFileName) {
    // One hand-made file per case, with whether its command's file name makes it the program's.
    struct Case {
        const char* what;
        std::string path;
        std::string text;
        bool ours;
    };
    const Case cases[] = {
        {"other folder, other case", Thunar("mine.desktop"),
         "[Desktop Entry]\nType=Application\nName=Mine\nExec=\"/home/u/my apps/KELTO\" %F\n", true},
        {"service menu action", Dolphin("enc.desktop"),
         "[Desktop Entry]\nType=Service\nActions=a;b;\n\n[Desktop Action a]\nName=A\nExec=/usr/local/bin/kelto %U\n"
         "\n[Desktop Action b]\nName=B\nExec=/bin/true\n", true},
        {"script with exec", Nautilus("Encrypt"), "#!/bin/bash\n# mine\nexec /srv/kelto \"$@\"\n", true},
        {"script without exec", Nautilus("Encrypt2"), "#!/bin/sh\n'/x y/kelto' \"$@\" # run\n", true},
        {"bare name has no folder part", Thunar("bare.desktop"), "[Desktop Entry]\nName=B\nExec=kelto %F\n", false},
        {"another program", Thunar("cli.desktop"), "[Desktop Entry]\nName=C\nExec=/usr/bin/kelto-cli %F\n", false},
        {"name inside an argument", Thunar("arg.desktop"), "[Desktop Entry]\nName=D\nExec=/bin/sh /opt/kelto\n", false},
        {"not an entry file", Thunar("notes.txt"), "[Desktop Entry]\nExec=/opt/kelto\n", false},
        {"not a shortcut", Nautilus("data"), std::string("\x7f" "ELF\0\0/opt/kelto", 15), false},
        {"nemo action", Nemo("enc.nemo_action"), "[Nemo Action]\nName=E\nExec=/usr/local/bin/kelto %F\n", true},
        {"nemo action, quoted, \"%%\" in the path", Nemo("q.nemo_action"),
         "[Nemo Action]\nName=Q\nExec='/opt/50%% off/kelto' -E %F\n", true},
        {"nemo action of another program", Nemo("cli.nemo_action"),
         "[Nemo Action]\nName=C\nExec=/usr/bin/kelto-cli encrypt %F\n", false},
        {"nemo action without a command", Nemo("none.nemo_action"), "[Nemo Action]\nName=/opt/kelto\n", false},
        {"caja script", Caja("Encrypt"), "#!/bin/sh\nexec /srv/kelto \"$@\"\n", true},
        {"caja script of another program", Caja("Other"), "#!/bin/sh\nexec /srv/kelto.sh \"$@\"\n", false},
    };
    // Each case stands alone. The file is put, checked and swept; a foreign file survives
    // SetSendTo(0) and is removed by hand so the next case starts empty. For example,
    // "/usr/bin/kelto-cli" has the file name kelto-cli, so IsSendToOn gives 0 and the file is
    // still there at the check.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Put(c.path, c.text);
        EXPECT_EQ(IsSendToOn(), c.ours ? 1 : 0);
        EXPECT_EQ(SetSendTo(0), 1);
        EXPECT_EQ(Exists(c.path), !c.ours);
        std::filesystem::remove(c.path);
    }
}

TEST_F(SendToTest, AChangedTitleMakesASecondEntryAndOffRemovesBoth) {
    ASSERT_EQ(SetSendTo(1), 1);
    // The second SetSendTo(1) writes entries under the new title next to the old ones; the old
    // entries are not renamed.
    TextTable().SetText("link_title", "Encrypt/with Kelto");  // "/" cannot stand in a name
    ASSERT_EQ(SetSendTo(1), 1);
    EXPECT_TRUE(Exists(Thunar("暗号化(Kelto).desktop")));
    EXPECT_TRUE(Exists(Thunar("Encrypt-with Kelto.desktop")));
    EXPECT_TRUE(Exists(Nautilus("Encrypt-with Kelto")));
    EXPECT_EQ(SetSendTo(0), 1);
    // All five folders end empty, so turning off removed the entries of both titles and not just
    // those of the current one.
    for (const std::string& folder : {Data("Thunar/sendto"), Data("kio/servicemenus"), Data("nautilus/scripts"),
                                      Data("nemo/actions"), Config("caja/scripts")})
        EXPECT_TRUE(std::filesystem::is_empty(folder)) << folder;

    // Titles that cannot be a file name fall back to "Kelto".
    for (const char* title : {"", ".", ".."}) EXPECT_EQ(ShortcutFileName(title), "Kelto");
}

TEST_F(SendToTest, AnEntryThatCannotBeDeletedIsReportedOnce) {
    ASSERT_EQ(SetSendTo(1), 1);
    // Only the Dolphin entry's deletion is made to fail.
    fault::Inject(fault::Op::Delete, Dolphin("暗号化(Kelto).desktop"));
    LogCapture log;
    EXPECT_EQ(SetSendTo(0), 0);
    // One problem logged for the one failure, with the failing path as its caption.
    EXPECT_EQ(log.Problems().size(), 1u);
    EXPECT_TRUE(log.HasProblem("ファイル アクセス禁止", Dolphin("暗号化(Kelto).desktop")));
    // The other entries are still removed: one failed delete does not stop the sweep.
    EXPECT_FALSE(Exists(Thunar("暗号化(Kelto).desktop")));
    EXPECT_FALSE(Exists(Nautilus("暗号化(Kelto)")));
    // Still on, because the undeleted Dolphin entry remains and is recognised as ours.
    EXPECT_EQ(IsSendToOn(), 1);
}

TEST_F(SendToTest, NothingIsWrittenWithoutAFolderOrAProgram) {
    // With no program path SetSendTo returns 0 before creating any folder.
    SetProgram("");
    EXPECT_EQ(SetSendTo(1), 0);
    EXPECT_FALSE(Exists(Data("Thunar")));
    SetProgram("/opt/kelto/bin/kelto");
    // "*" makes every write in the Nautilus folder fail; the call reports 0, yet the other four
    // folders were still written.
    fault::Inject(fault::Op::WriteWhole, Nautilus("*"));
    EXPECT_EQ(SetSendTo(1), 0);
    EXPECT_EQ(IsSendToOn(), 1);  // the others were saved
}

// Targets with characters that each format has to quote come back whole.
TEST_F(SendToTest, TargetsRoundTripThroughEveryForm) {
    // Each target carries characters some format must escape: blanks, "%", quotes, a backslash,
    // "$" and a backtick, an apostrophe, non-ASCII text and a literal "%F".
    const std::string targets[] = {
        "/opt/my apps/kelto", "/x/50%/kelto", "/x/a\"b/kelto", "/x/back\\slash/kelto",
        "/x/$HOME/`cmd`/kelto", "/x/it's/kelto", "/x/日本語/kelto", "/x/%F %%/kelto",
    };
    const ShortcutKind kinds[] = {ShortcutKind::DesktopEntry, ShortcutKind::ServiceMenu, ShortcutKind::Script,
                                  ShortcutKind::NemoAction, ShortcutKind::CajaScript};
    for (const std::string& target : targets) {
        for (ShortcutKind kind : kinds) {
            SCOPED_TRACE(target + " kind " + std::to_string(static_cast<int>(kind)));
            // The same file is rewritten for every pair, so each read sees only the latest write.
            const std::string path = m_dir / "link";
            ASSERT_EQ(CreateShortcut(path, target, "", "line one\nline two", kind), 1);
            // Preset to "?" so the checks prove that each out-parameter was written.
            std::string t = "?", a = "?", d = "?";
            ASSERT_EQ(ReadShortcut(path, t, a, d), 1);
            EXPECT_EQ(t, target);
            EXPECT_EQ(a, "");
            const bool script = kind == ShortcutKind::Script || kind == ShortcutKind::CajaScript;
            // Script kinds keep the description on one line, so the newline comes back as a blank.
            EXPECT_EQ(d, script ? "line one line two" : "line one\nline two");
        }
    }
    // A missing file returns 0 and leaves the out-parameters as they were.
    std::string t = "kept";
    std::string a, d;
    EXPECT_EQ(ReadShortcut(m_dir / "missing", t, a, d), 0);
    EXPECT_EQ(t, "kept");
}

// The GNOME Files script hands the selection on as full paths, blanks and
// quotes intact.
TEST_F(SendToTest, TheScriptPassesTheSelectionOnWithFullPaths) {
    // The blank and the apostrophe in the program's name test how the script quotes the program
    // path.
    const std::string program = m_dir / "it's a program";
    // The program writes each argument it got on a line of its own into $KELTO_OUT.
    Put(program, "#!/bin/sh\nfor a do printf '%s\\n' \"$a\"; done > \"$KELTO_OUT\"\n");
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    SetProgram(program);
    ASSERT_EQ(SetSendTo(1), 1);
    std::filesystem::create_directories(m_dir / "shown folder");
    // The script is run from "shown folder" with two relative names and one absolute one. The
    // relative names must arrive joined to that folder and the absolute one unchanged.
    const std::string cmd = "cd '" + (m_dir / "shown folder") + "' && KELTO_OUT='" + (m_dir / "out") + "' '" +
                            Nautilus("暗号化(Kelto)") + "' 'a b.txt' /abs/c \"d'e\"";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(ReadFile(m_dir / "out"), (m_dir / "shown folder/a b.txt") + "\n/abs/c\n" +
                                           (m_dir / "shown folder/d'e") + "\n");
}

// What Nemo makes of its action: the key file loaded and the command built
// and split by GLib as Nemo does it, then run on names that each quoting
// mistake would break.
TEST_F(SendToTest, NemoRunsTheActionOnTheSelectionAsGiven) {
    const std::string python = "/usr/bin/python3";
    // Skips rather than fails when GLib's Python bindings cannot be imported.
    if (std::system((python + " -c 'import gi' >/dev/null 2>&1").c_str()) != 0)
        GTEST_SKIP() << "GLib's Python bindings (python3-gi) are missing";
    // Apostrophe, "%" and double quotes in the program path each need different escaping in the
    // action's Exec line.
    const std::string program = m_dir / "it's 50% a \"program\"/kelto";
    // Arguments are ended with NUL rather than a newline, so the name that holds a line break
    // still compares exactly.
    Put(program, "#!/bin/sh\nfor a do printf '%s\\0' \"$a\"; done > \"$KELTO_OUT\"\n");
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    SetProgram(program);
    // A title with "%" also decides the action's file name, "100% Kelto.nemo_action".
    TextTable().SetText("link_title", "100% Kelto");
    ASSERT_EQ(SetSendTo(1), 1);
    const std::string action = Nemo("100% Kelto.nemo_action");
    ASSERT_TRUE(Exists(action));

    const std::vector<std::string> selections[] = {
        {m_dir / "plain.txt"},
        {m_dir / "two  blanks.txt", m_dir / " lead", m_dir / "folder with blank"},
        {m_dir / "it's \"quoted\".txt", m_dir / "back\\slash", m_dir / "tab\there"},
        {m_dir / "$HOME `id` ;&|<>*?.txt", m_dir / "#hash", m_dir / "日本語 100%F.txt"},
        {m_dir / "new\nline"},
    };
    for (const auto& selection : selections) {
        SCOPED_TRACE(selection.front());
        std::string cmd = "KELTO_OUT=" + ShellQuote(m_dir / "out") + " " + python + " " +
                          ShellQuote(std::string(KELTO_TEST_DATA_DIR) + "/shell/nemo_run_action.py") + " " +
                          ShellQuote(action);
        for (const std::string& path : selection) cmd += " " + ShellQuote(path);
        std::filesystem::remove(m_dir / "out");
        // The helper prints the action's name; stderr is merged so that any error text shows up in
        // a mismatch.
        EXPECT_EQ(Capture(cmd + " 2>&1"), "100% Kelto");
        std::string expected;
        // Each path in turn, each followed by a NUL, matching what the program writes.
        for (const std::string& path : selection) expected += path + '\0';
        EXPECT_EQ(ReadFile(m_dir / "out"), expected);
    }
}

// Caja runs its scripts in the folder shown with the names relative to it,
// and lists the paths, one a line; from search results it passes no names,
// only the list.
TEST_F(SendToTest, TheCajaScriptPassesTheSelectionOnAsCajaGivesIt) {
    const std::string program = m_dir / "a program/kelto";
    Put(program, "#!/bin/sh\nfor a do printf '%s\\0' \"$a\"; done > \"$KELTO_OUT\"\n");
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    SetProgram(program);
    ASSERT_EQ(SetSendTo(1), 1);
    const std::string shown = m_dir / "shown folder";
    std::filesystem::create_directories(shown);
    // A file that "*" would match, so a list entry expanded as a glob would give an extra name.
    WriteFile(shown + "/a glob would find me", "");

    // Each case pairs the arguments and the CAJA_SCRIPT_SELECTED_FILE_PATHS list passed with what
    // the program must receive.
    const struct {
        const char* what;
        std::vector<std::string> names;  // the arguments
        std::string list;                // CAJA_SCRIPT_SELECTED_FILE_PATHS
        std::vector<std::string> got;    // what the program gets
    } cases[] = {
        {"names relative to the folder", {"a b.txt", "-dash", "d'e"},
         shown + "/a b.txt\n" + shown + "/-dash\n" + shown + "/d'e\n",
         {shown + "/a b.txt", shown + "/-dash", shown + "/d'e"}},
        {"a name with a line break", {"two\nlines"}, shown + "/two\nlines\n", {shown + "/two\nlines"}},
        // A pattern in the list is a name.
        {"search results: the list alone", {}, "/srv/one two.txt\n" + shown + "/*\n/srv/$HOME\n",
         {"/srv/one two.txt", shown + "/*", "/srv/$HOME"}},
        {"nothing selected", {}, "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The script runs inside the shown folder, with the list and the current folder's URI set
        // through env, as the test's comment above describes Caja doing.
        std::string cmd = "cd " + ShellQuote(shown) + " && env KELTO_OUT=" + ShellQuote(m_dir / "out") +
                          " CAJA_SCRIPT_SELECTED_FILE_PATHS=" + ShellQuote(c.list) +
                          " CAJA_SCRIPT_CURRENT_URI=" + ShellQuote("file://" + shown) + " " +
                          ShellQuote(Caja("暗号化(Kelto)"));
        for (const std::string& name : c.names) cmd += " " + ShellQuote(name);
        std::filesystem::remove(m_dir / "out");
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        std::string expected;
        // Each expected path followed by a NUL, in the order the case lists them.
        for (const std::string& path : c.got) expected += path + '\0';
        EXPECT_EQ(ReadFile(m_dir / "out"), expected);
    }
}

}  // namespace
}  // namespace kelto::test
