#include <gtest/gtest.h>

#include <string>

#include "cli/console.h"

namespace kelto::cli {
namespace {

TEST(ConsoleTest, DisplayColumnsCountWideCharactersTwice) {
    const struct {
        const char* text;
        size_t columns;
    } cases[] = {
        {"", 0},           {"abc", 3},          {"日本語", 6},      {"ｱｲｳ", 3},  // half-width katakana
        {"e\xcc\x81", 1},  {"→", 1},            {"한글", 4},        {"\xff\xfe", 2},  // stray bytes: one each
        {"\xe6\x97", 2},   // a cut-off character
    };
    for (const auto& c : cases) EXPECT_EQ(DisplayColumns(c.text), c.columns) << c.text;
}

// A field of a line on standard output reads back one way: every escape
// starts with a backslash, so a backslash of the name is escaped too, and
// the arrow between source and result never comes from a name.
TEST(ConsoleTest, FieldsEscapeTheBackslashAndTheArrow) {
    const struct {
        std::string name, shown;
    } cases[] = {
        {"plain.txt", "plain.txt"},
        {"日本語 → メモ.txt", "日本語 \\u2192 メモ.txt"},
        {"a\\b", "a\\\\b"},
        {"a\\x0ab", "a\\\\x0ab"},  // the name's own text, not an escape
        {"a\nb\tc", "a\\x0ab\\x09c"},
        {"\\\\→→\\", "\\\\\\\\\\u2192\\u2192\\\\"},
        {"\xff\\\xe2\x86\x92", "\\xff\\\\\\u2192"},
        {"\xe2\x86", "\\xe2\\x86"},  // half an arrow is two stray bytes
        {"x\u202egnp.exe", "x\\u202egnp.exe"},
    };
    for (const auto& c : cases) EXPECT_EQ(ShownField(c.name), c.shown) << c.name;
}

TEST(ConsoleTest, ProgressLineFitsEveryWidth) {
    ProgressState st;
    st.workDone = 3u << 20;
    st.workTotal = 8u << 20;
    st.bytesDone = 3u << 20;
    st.bytesTotal = 8u << 20;
    st.seconds = 2;
    st.file = "/home/user/書類/とても長い名前のファイルです、本当に長い名前.txt";
    for (int width : {0, 1, 5, 10, 20, 30, 40, 60, 80, 120, 200}) {
        const std::string line = FormatProgress(st, width);
        EXPECT_LE(DisplayColumns(line), static_cast<size_t>(std::max(0, width - 1))) << width << ": " << line;
        if (width >= 6) EXPECT_EQ(line.substr(0, 4), " 37%") << width;
        if (width >= 80) {
            for (const char* part : {"[", "3.0 MiB / 8.0 MiB", "1.5 MiB/s", "0:03 left", "名前.txt"})
                EXPECT_NE(line.find(part), std::string::npos) << width << ": " << line << " lacks " << part;
        }
    }
    EXPECT_NE(FormatProgress(st, 200).find(st.file), std::string::npos) << "room for the whole name";
}

TEST(ConsoleTest, ProgressLineBeforeTheRateIsKnownAndAtTheEnd) {
    ProgressState st;
    st.workTotal = 100;
    st.bytesTotal = 100;
    EXPECT_NE(FormatProgress(st, 80).find("--:-- left"), std::string::npos);
    st.workDone = st.bytesDone = 100;
    st.seconds = 1;
    const std::string end = FormatProgress(st, 80);
    EXPECT_EQ(end.substr(0, 4), "100%");
    EXPECT_NE(end.find("0:00 left"), std::string::npos) << end;
    // Nothing to do at all is not a division by zero.
    EXPECT_EQ(FormatProgress(ProgressState{}, 80).substr(0, 4), "  0%");
}

}  // namespace
}  // namespace kelto::cli
