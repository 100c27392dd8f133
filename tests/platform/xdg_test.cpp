/*
 * Tests the folder and file helpers: the list of data folders, whole-file writes that replace a
 * file in one step and set or keep its mode, whole-file reads, and running external tools.
 * Failures are forced through the fault seam, and each test works in a ScratchDir.
 */
#include "platform/xdg.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/fault.h"
#include "test_util.h"

namespace kelto {
namespace {

using test::ScratchDir;

// Empty and relative entries are dropped and trailing slashes trimmed, so "relative:/x::/y//"
// leaves only /x and /y, and an empty list gives no folders.
TEST(XdgTest, DataDirsKeepOnlyAbsoluteFolders) {
    ScratchDir dir;
    struct {
        const char* list;
        std::vector<std::string> dirs;
    } const cases[] = {
        {"/a:/b/", {"/a", "/b"}},
        {"relative:/x::/y//", {"/x", "/y"}},
        {"", {}},
    };
    for (const auto& c : cases) {
        fault::SetDataDirs(c.list);
        EXPECT_EQ(GetDataDirs(), c.dirs) << c.list;
    }
}

TEST(XdgTest, WholeFileWritesReplaceAtomicallyWithTheirMode) {
    ScratchDir dir;
    // The folders deep/er do not exist yet, so the first write must create them.
    const std::string path = dir / "deep/er/file";
    ASSERT_TRUE(WriteWholeFile(path, "first", 0755));
    ASSERT_TRUE(WriteWholeFile(path, "second", 0755));
    std::string text;
    ASSERT_TRUE(ReadWholeFile(path, text));
    EXPECT_EQ(text, "second");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "deep/er"), {}), 1);

    // A failed write returns false and leaves the earlier contents; a failed read returns false
    // and leaves the output string as it was.
    fault::Inject(fault::Op::WriteWhole, path);
    EXPECT_FALSE(WriteWholeFile(path, "third"));
    ASSERT_TRUE(ReadWholeFile(path, text));
    EXPECT_EQ(text, "second");
    EXPECT_FALSE(ReadWholeFile(dir / "missing", text));
    EXPECT_EQ(text, "second");  // untouched on failure
}

// A file linked in from elsewhere (as dotfile managers do) is written
// through the link, with the permissions it had.
TEST(XdgTest, WritesGoThroughALinkAndCanKeepTheMode) {
    ScratchDir dir;
    std::filesystem::create_directories(dir / "dotfiles");
    test::WriteFile(dir / "dotfiles/list", "old");
    ::chmod((dir / "dotfiles/list").c_str(), 0600);
    std::filesystem::create_directories(dir / "config");
    std::filesystem::create_symlink(dir / "dotfiles/list", dir / "config/list");

    // With kKeepMode the write goes through the link without replacing it and keeps the target's
    // 0600; a new file, with no mode to keep, gets 0644.
    ASSERT_TRUE(WriteWholeFile(dir / "config/list", "new", kKeepMode));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "config/list"));
    EXPECT_EQ(test::ReadFile(dir / "dotfiles/list"), "new");
    struct stat st {};
    ASSERT_EQ(::stat((dir / "dotfiles/list").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    ASSERT_TRUE(WriteWholeFile(dir / "fresh", "x", kKeepMode));
    ASSERT_EQ(::stat((dir / "fresh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST(XdgTest, ToolsRunOnlyWhenPresentAndSucceeding) {
    ScratchDir dir;
    // A tool counts as run only when it is found and exits with status 0; with sh -c, $0 is the
    // first argument after the script, here the out path.
    EXPECT_TRUE(RunToolIfPresent("true", {}));
    EXPECT_FALSE(RunToolIfPresent("false", {}));
    EXPECT_FALSE(RunToolIfPresent("kelto-no-such-tool", {}));
    EXPECT_TRUE(RunToolIfPresent("sh", {"-c", "echo made > \"$0\"", dir / "out"}));
    EXPECT_EQ(test::ReadFile(dir / "out"), "made\n");
    fault::Inject(fault::Op::RunTool, "true");
    EXPECT_FALSE(RunToolIfPresent("true", {}));
}

}  // namespace
}  // namespace kelto
