/*
 * Tests linking the .cpy extension to the program through three files: a MIME package and a
 * desktop entry under the data home, and the default in mimeapps.list under the config home.
 * ShellTest supplies scratch folders and helpers; Data, Config and Sys build paths in them.
 * SetAssociation(1) registers, SetAssociation(0) unregisters, and IsAssociated reports 1 or 0. The
 * tests check which type the extension gets, that other entries stay byte for byte, and what is
 * left after forced failures or without the database tools.
 */
#include "shell/file_type.h"

#include <gtest/gtest.h>

#include "platform/fault.h"
#include "platform/fs.h"
#include "shell/desktop_entry.h"
#include "shell_fixture.h"

namespace kelto::test {
namespace {

// Gives the paths of the three files a registration writes, and the entry's Exec line read back
// and unescaped.
class FileTypeTest : public ShellTest {
protected:
    std::string Entry() const { return Data("applications/kelto-open.desktop"); }
    std::string Package() const { return Data("mime/packages/kelto.xml"); }
    std::string MimeApps() const { return Config("mimeapps.list"); }
    std::string ExecOfEntry() const {
        return UnescapeEntryValue(ParseDesktopEntry(ReadFile(Entry()))["Desktop Entry"]["Exec"]);
    }
};

// With no glob for .cpy anywhere, the package claims *.cpy for application/x-kelto with an icon;
// switching off deletes the entry and clears the default but keeps the package, so the extension
// keeps its type.
TEST_F(FileTypeTest, SwitchingOnClaimsAnUnclaimedExtensionAndOffRemovesOnlyTheVerb) {
    ASSERT_EQ(IsAssociated(), 0);
    EXPECT_EQ(SetAssociation(1), 1);
    EXPECT_EQ(IsAssociated(), 1);
    EXPECT_EQ(MimeTypeOfExtension(".cpy"), "application/x-kelto");
    EXPECT_EQ(MimeTypeOfExtension(".CPY"), "application/x-kelto");  // globs ignore case

    const std::string pkg = ReadFile(Package());
    EXPECT_NE(pkg.find("<glob pattern=\"*.cpy\"/>"), std::string::npos);
    EXPECT_NE(pkg.find("<icon name=\"application-x-kelto\"/>"), std::string::npos);
    auto entry = ParseDesktopEntry(ReadFile(Entry()))["Desktop Entry"];
    EXPECT_EQ(entry["Name"], "復号化(Kelto)");
    EXPECT_EQ(entry["MimeType"], "application/x-kelto;");
    // The program path needs no quoting here, so Exec is the bare path followed by %F.
    EXPECT_EQ(ExecOfEntry(), "/opt/kelto/bin/kelto %F");
    EXPECT_EQ(ReadFile(MimeApps()), "[Default Applications]\napplication/x-kelto=kelto-open.desktop;\n");

    EXPECT_EQ(SetAssociation(0), 1);
    EXPECT_EQ(IsAssociated(), 0);
    EXPECT_FALSE(Exists(Entry()));
    EXPECT_EQ(ReadFile(MimeApps()), "[Default Applications]\n");
    EXPECT_EQ(ReadFile(Package()), pkg);  // the type and its icon stay
    EXPECT_EQ(MimeTypeOfExtension(".cpy"), "application/x-kelto");

    // A second switch-off finds nothing to delete.
    EXPECT_EQ(UnregisterFileType(".cpy", "open"), 0);
}

// When the system globs already map .cpy, the entry with the highest weight wins whatever its
// case: 50 for text/x-other beats 10 for text/x-weak. The entry and the default then use that
// type, and the system globs file stays untouched.
TEST_F(FileTypeTest, AnExtensionOfAnotherTypeKeepsItAndGetsTheVerb) {
    const std::string globs = "# glob list\n50:text/x-other:*.CPY\n10:text/x-weak:*.cpy\n";
    Put(Sys("mime/globs2"), globs);

    EXPECT_EQ(SetAssociation(1), 1);
    EXPECT_EQ(IsAssociated(), 1);
    EXPECT_EQ(MimeTypeOfExtension(".cpy"), "text/x-other");
    EXPECT_EQ(ParseDesktopEntry(ReadFile(Entry()))["Desktop Entry"]["MimeType"], "text/x-other;");
    EXPECT_EQ(ReadFile(MimeApps()), "[Default Applications]\ntext/x-other=kelto-open.desktop;\n");
    // Our package gives the type our icon and claims no files.
    const std::string pkg = ReadFile(Package());
    EXPECT_NE(pkg.find("type=\"text/x-other\""), std::string::npos);
    EXPECT_NE(pkg.find("<icon name=\"application-x-kelto\"/>"), std::string::npos);
    EXPECT_EQ(pkg.find("<glob"), std::string::npos);
    EXPECT_EQ(ReadFile(Sys("mime/globs2")), globs);

    EXPECT_EQ(SetAssociation(0), 1);
    EXPECT_EQ(IsAssociated(), 0);
    EXPECT_EQ(MimeTypeOfExtension(".cpy"), "text/x-other");
}

// The user's comments, other sections, spacing and entries in mimeapps.list must all survive; only
// the application/x-kelto line changes.
TEST_F(FileTypeTest, OtherEntriesInTheFoldersAreNeverTouched) {
    const std::string list =
        "# my choices\n"
        "[Added Associations]\n"
        "text/plain=editor.desktop;\n"
        "\n"
        "[Default Applications]\n"
        "application/x-kelto=viewer.desktop;\n"
        "image/png = gimp.desktop;other.desktop;\n"
        "\n"
        "[Removed Associations]\n"
        "text/html=browser.desktop;\n";
    Put(MimeApps(), list);
    const std::string other = "[Desktop Entry]\nType=Application\nName=Viewer\nExec=viewer %f\nMimeType=application/x-kelto;\n";
    Put(Data("applications/viewer.desktop"), other);
    const std::string otherPkg = "<?xml version=\"1.0\"?>\n<mime-info/>\n";
    Put(Data("mime/packages/other.xml"), otherPkg);

    ASSERT_EQ(SetAssociation(1), 1);
    // Ours goes first; the user's earlier choice stays behind it.
    std::string expected = list;
    expected.replace(expected.find("application/x-kelto=viewer.desktop;"),
                     std::string("application/x-kelto=viewer.desktop;").size(),
                     "application/x-kelto=kelto-open.desktop;viewer.desktop;");
    EXPECT_EQ(ReadFile(MimeApps()), expected);
    ASSERT_EQ(SetAssociation(1), 1);  // again: no second copy
    EXPECT_EQ(ReadFile(MimeApps()), expected);

    // Switching off takes just kelto-open.desktop out of that line, giving back the list exactly
    // as it was.
    ASSERT_EQ(SetAssociation(0), 1);
    EXPECT_EQ(ReadFile(MimeApps()), list);
    EXPECT_EQ(ReadFile(Data("applications/viewer.desktop")), other);
    EXPECT_EQ(ReadFile(Data("mime/packages/other.xml")), otherPkg);
}

// After the program moves, the entry keeps the old path and IsAssociated still reports 1; the next
// SetAssociation(1) rewrites Exec with the new path.
TEST_F(FileTypeTest, AMovedProgramStillShowsOnUntilItRegistersAgain) {
    SetProgram("/old place/kelto");
    ASSERT_EQ(SetAssociation(1), 1);
    // The path with a space is quoted, and SplitExec drops %F, leaving one word.
    EXPECT_EQ(ExecOfEntry(), "\"/old place/kelto\" %F");
    EXPECT_EQ(SplitExec(ExecOfEntry()), std::vector<std::string>{"/old place/kelto"});

    SetProgram("/new/kelto");
    EXPECT_EQ(IsAssociated(), 1);  // any command counts
    ASSERT_EQ(SetAssociation(1), 1);
    EXPECT_EQ(ExecOfEntry(), "/new/kelto %F");
}

// With the entry write failing, RegisterFileType returns 0 after writing the package and stops
// before the entry and mimeapps.list.
TEST_F(FileTypeTest, AFailedWriteStopsAndLeavesWhatWasWritten) {
    fault::Inject(fault::Op::WriteWhole, Entry());
    EXPECT_EQ(SetAssociation(1), 1);  // the page ignores the result
    FileTypeRecord record{".cpy", "open", "label", "/x/kelto %F", "application/x-kelto", ""};
    EXPECT_EQ(RegisterFileType(record), 0);
    EXPECT_TRUE(Exists(Package()));
    EXPECT_FALSE(Exists(Entry()));
    EXPECT_FALSE(Exists(MimeApps()));
    EXPECT_EQ(IsAssociated(), 0);

    fault::ClearAll();
    fault::SetDataHome(m_dir / "data");
    fault::SetDataDirs(m_dir / "sys");
    fault::SetConfigHome(m_dir / "config");
    // With deleting the entry failing, UnregisterFileType returns 0 and the default in
    // mimeapps.list stays, so the association still counts.
    fault::Inject(fault::Op::Delete, Entry());
    ASSERT_EQ(RegisterFileType(record), 1);
    EXPECT_EQ(UnregisterFileType(".cpy", "open"), 0);
    EXPECT_EQ(IsAssociated(), 1);
    EXPECT_NE(ReadFile(MimeApps()).find("kelto-open.desktop"), std::string::npos);

    // A list that cannot be read is left whole, not replaced by ours alone.
    const std::string list = "[Default Applications]\ntext/plain=editor.desktop;\n";
    WriteFile(MimeApps(), list);
    // When mimeapps.list exists but cannot be opened, registering fails rather than writing a list
    // with only its own line.
    fault::Inject(fault::Op::Open, MimeApps());
    EXPECT_EQ(RegisterFileType(record), 0);
    EXPECT_EQ(ReadFile(MimeApps()), list);
}

// With every tool run failing, no globs2 is ever generated, yet the association is made and
// reported, so IsAssociated does not depend on the tools' output.
TEST_F(FileTypeTest, WorksWithoutTheDatabaseTools) {
    fault::Inject(fault::Op::RunTool, "*");
    ASSERT_EQ(SetAssociation(1), 1);
    EXPECT_FALSE(Exists(Data("mime/globs2")));  // the tool never ran
    EXPECT_EQ(IsAssociated(), 1);
    ASSERT_EQ(SetAssociation(0), 1);
    EXPECT_EQ(IsAssociated(), 0);
}

// What the desktop's own tools make of it: the MIME database, the default
// application and the entry's validity.
TEST_F(FileTypeTest, DesktopToolsSeeTheTypeAndTheDefault) {
    // Skips unless all four tools are installed.
    for (const char* tool : {"xdg-mime", "update-mime-database", "update-desktop-database", "gio"})
        if (!HasTool(tool)) GTEST_SKIP() << tool << " is not installed";
    // xdg-mime checks that the default's program exists.
    SetProgram(GetModuleFilePath());
    WriteFile(m_dir / "sample.cpy", std::string("\x8f\x01\x7f random bytes", 16));
    // Under GNOME, xdg-mime asks gio, which reads the shared MIME database;
    // its generic route asks file(1), which knows nothing of it.
    const std::string env = "env -u XDG_CONFIG_DIRS XDG_DATA_HOME='" + (m_dir / "data") + "' XDG_CONFIG_HOME='" +
                            (m_dir / "config") + "' XDG_DATA_DIRS='" + (m_dir / "sys") +
                            "' XDG_CURRENT_DESKTOP=GNOME HOME='" + m_dir.path() + "' ";
    const std::string queryDefault = env + "xdg-mime query default application/x-kelto 2>/dev/null";
    const std::string queryType = env + "xdg-mime query filetype '" + (m_dir / "sample.cpy") + "' 2>/dev/null";

    // Before registering, no default application is known for the type.
    EXPECT_EQ(Capture(queryDefault), "");
    ASSERT_EQ(SetAssociation(1), 1);
    // The sample's type comes from its .cpy name through the package's glob.
    EXPECT_EQ(Capture(queryType), "application/x-kelto");
    EXPECT_EQ(Capture(queryDefault), "kelto-open.desktop");
    if (HasTool("desktop-file-validate")) {
        EXPECT_EQ(Capture("desktop-file-validate '" + Entry() + "' 2>&1"), "");
    }

    ASSERT_EQ(SetAssociation(0), 1);
    // Switching off clears the default, while the type stays known because the package remains.
    EXPECT_EQ(Capture(queryDefault), "");
    EXPECT_EQ(Capture(queryType), "application/x-kelto");
}

}  // namespace
}  // namespace kelto::test
