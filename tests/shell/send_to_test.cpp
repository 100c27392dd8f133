#include "shell/send_to.h"

#include <gtest/gtest.h>

#include "base/text_table.h"
#include "platform/fault.h"
#include "shell_fixture.h"
#include "support/log_capture.h"

namespace kelto::test {
namespace {

class SendToTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        m_savedTable = TextTable().Entries();
        TextTable().SetBuiltInTexts();
    }
    void TearDown() override {
        TextTable().Clear();
        for (const auto& [k, v] : m_savedTable) TextTable().SetText(k, v);
        ShellTest::TearDown();
    }
    std::string Thunar(const std::string& name) const { return Data("Thunar/sendto/" + name); }
    std::string Dolphin(const std::string& name) const { return Data("kio/servicemenus/" + name); }
    std::string Nautilus(const std::string& name) const { return Data("nautilus/scripts/" + name); }

    std::map<std::string, std::string> m_savedTable;
};

TEST_F(SendToTest, OnPutsOneEntryInEachFolderAndOffRemovesOnlyOurs) {
    const std::string foreignEntry = "[Desktop Entry]\nType=Application\nName=Mail\nExec=/usr/bin/mailer %F\n";
    const std::string foreignScript = "#!/bin/sh\nexec /usr/bin/zip -r out.zip \"$@\"\n";
    Put(Thunar("mail.desktop"), foreignEntry);
    Put(Dolphin("zip.desktop"), foreignEntry);
    Put(Nautilus("Zip it"), foreignScript);

    EXPECT_EQ(IsSendToOn(), 0);
    EXPECT_EQ(SetSendTo(1), 1);
    EXPECT_EQ(SetSendTo(1), 1);  // the second save replaces the first
    EXPECT_EQ(IsSendToOn(), 1);

    struct {
        std::string path;
        unsigned mode;
    } const own[] = {
        {Thunar("暗号化(Kelto).desktop"), 0644},
        {Dolphin("暗号化(Kelto).desktop"), 0755},
        {Nautilus("暗号化(Kelto)"), 0755},
    };
    for (const auto& o : own) {
        SCOPED_TRACE(o.path);
        std::string target, arguments, description;
        ASSERT_EQ(ReadShortcut(o.path, target, arguments, description), 1);
        EXPECT_EQ(target, "/opt/kelto/bin/kelto");
        EXPECT_EQ(arguments, "");
        EXPECT_EQ(description, "暗号化データ");
        EXPECT_EQ(ModeOf(o.path), o.mode);
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Data("Thunar/sendto")), {}), 2);
    std::string first;
    EXPECT_EQ(FindOwnShortcut(first), 1);
    EXPECT_EQ(first, own[0].path);

    EXPECT_EQ(SetSendTo(0), 1);
    EXPECT_EQ(IsSendToOn(), 0);
    for (const auto& o : own) EXPECT_FALSE(Exists(o.path)) << o.path;
    EXPECT_EQ(ReadFile(Thunar("mail.desktop")), foreignEntry);
    EXPECT_EQ(ReadFile(Dolphin("zip.desktop")), foreignEntry);
    EXPECT_EQ(ReadFile(Nautilus("Zip it")), foreignScript);
    EXPECT_EQ(FindOwnShortcut(first), 0);
    EXPECT_EQ(first, "");
    EXPECT_EQ(SetSendTo(0), 1);  // nothing left to do
}

// Entries made by hand: ours when the target's file name is the program's,
// whatever the folder or the entry's own name.
TEST_F(SendToTest, OwnershipIsTheTargetsFileName) {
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
    };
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
    TextTable().SetText("link_title", "Encrypt/with Kelto");  // "/" cannot stand in a name
    ASSERT_EQ(SetSendTo(1), 1);
    EXPECT_TRUE(Exists(Thunar("暗号化(Kelto).desktop")));
    EXPECT_TRUE(Exists(Thunar("Encrypt-with Kelto.desktop")));
    EXPECT_TRUE(Exists(Nautilus("Encrypt-with Kelto")));
    EXPECT_EQ(SetSendTo(0), 1);
    for (const char* folder : {"Thunar/sendto", "kio/servicemenus", "nautilus/scripts"})
        EXPECT_TRUE(std::filesystem::is_empty(Data(folder))) << folder;

    for (const char* title : {"", ".", ".."}) EXPECT_EQ(ShortcutFileName(title), "Kelto");
}

TEST_F(SendToTest, AnEntryThatCannotBeDeletedIsReportedOnce) {
    ASSERT_EQ(SetSendTo(1), 1);
    fault::Inject(fault::Op::Delete, Dolphin("暗号化(Kelto).desktop"));
    LogCapture log;
    EXPECT_EQ(SetSendTo(0), 0);
    EXPECT_EQ(log.Problems().size(), 1u);
    EXPECT_TRUE(log.HasProblem("ファイル アクセス禁止", Dolphin("暗号化(Kelto).desktop")));
    EXPECT_FALSE(Exists(Thunar("暗号化(Kelto).desktop")));
    EXPECT_FALSE(Exists(Nautilus("暗号化(Kelto)")));
    EXPECT_EQ(IsSendToOn(), 1);
}

TEST_F(SendToTest, NothingIsWrittenWithoutAFolderOrAProgram) {
    SetProgram("");
    EXPECT_EQ(SetSendTo(1), 0);
    EXPECT_FALSE(Exists(Data("Thunar")));
    SetProgram("/opt/kelto/bin/kelto");
    fault::Inject(fault::Op::WriteWhole, Nautilus("*"));
    EXPECT_EQ(SetSendTo(1), 0);
    EXPECT_EQ(IsSendToOn(), 1);  // the others were saved
}

// Targets with characters that each format has to quote come back whole.
TEST_F(SendToTest, TargetsRoundTripThroughEveryForm) {
    const std::string targets[] = {
        "/opt/my apps/kelto", "/x/50%/kelto", "/x/a\"b/kelto", "/x/back\\slash/kelto",
        "/x/$HOME/`cmd`/kelto", "/x/it's/kelto", "/x/日本語/kelto",
    };
    const ShortcutKind kinds[] = {ShortcutKind::DesktopEntry, ShortcutKind::ServiceMenu, ShortcutKind::Script};
    for (const std::string& target : targets) {
        for (ShortcutKind kind : kinds) {
            SCOPED_TRACE(target + " kind " + std::to_string(static_cast<int>(kind)));
            const std::string path = m_dir / "link";
            ASSERT_EQ(CreateShortcut(path, target, "", "line one\nline two", kind), 1);
            std::string t = "?", a = "?", d = "?";
            ASSERT_EQ(ReadShortcut(path, t, a, d), 1);
            EXPECT_EQ(t, target);
            EXPECT_EQ(a, "");
            EXPECT_EQ(d, kind == ShortcutKind::Script ? "line one line two" : "line one\nline two");
        }
    }
    std::string t = "kept";
    std::string a, d;
    EXPECT_EQ(ReadShortcut(m_dir / "missing", t, a, d), 0);
    EXPECT_EQ(t, "kept");
}

// The GNOME Files script hands the selection on as full paths, blanks and
// quotes intact.
TEST_F(SendToTest, TheScriptPassesTheSelectionOnWithFullPaths) {
    const std::string program = m_dir / "it's a program";
    Put(program, "#!/bin/sh\nfor a do printf '%s\\n' \"$a\"; done > \"$KELTO_OUT\"\n");
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    SetProgram(program);
    ASSERT_EQ(SetSendTo(1), 1);
    std::filesystem::create_directories(m_dir / "shown folder");
    const std::string cmd = "cd '" + (m_dir / "shown folder") + "' && KELTO_OUT='" + (m_dir / "out") + "' '" +
                            Nautilus("暗号化(Kelto)") + "' 'a b.txt' /abs/c \"d'e\"";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(ReadFile(m_dir / "out"), (m_dir / "shown folder/a b.txt") + "\n/abs/c\n" +
                                           (m_dir / "shown folder/d'e") + "\n");
}

}  // namespace
}  // namespace kelto::test
