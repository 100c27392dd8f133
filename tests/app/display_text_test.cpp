#include "app/display_text.h"

#include <gtest/gtest.h>

namespace kelto {
namespace {

TEST(DisplayText, ControlCharactersAndStrayBytesAreShownEscaped) {
    struct Case {
        std::string in, shown;
    };
    const Case cases[] = {
        {"report v1.txt", "report v1.txt"},
        {"日本語のメモ 😀.txt", "日本語のメモ 😀.txt"},
        {"a\\b", "a\\b"},
        {"report\nv1.txt", "report\\x0av1.txt"},
        {"\t\r", "\\x09\\x0d"},
        {"\x1b]0;owned\x07x", "\\x1b]0;owned\\x07x"},  // sets a terminal's title
        {"\x1b[2J", "\\x1b[2J"},                       // clears the screen
        {std::string("a\0b", 3), "a\\x00b"},
        {"\x7f", "\\x7f"},
        {"\xc2\x9b" "2J", "\\u009b2J"},                  // C1 control
        {"\x9b" "2J", "\\x9b2J"},                        // the same as a lone byte
        {"gpj\xe2\x80\xae" "exe", "gpj\\u202eexe"},      // right-to-left override
        {"\xe2\x81\xa6x\xe2\x80\xa8", "\\u2066x\\u2028"},
        {"a\xe2\x80\x8b" "b\xef\xbb\xbf", "a\\u200bb\\ufeff"},       // invisible
        {"\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9", "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9"},  // joined emoji
        {"\xc0\xaf", "\\xc0\\xaf"},                      // overlong "/"
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},             // a surrogate
        {"\xe6\x97", "\\xe6\\x97"},                      // cut short
        {"\x93\xfa\x96\x7b", "\\x93\\xfa\\x96{"},        // CP932 bytes
    };
    for (const Case& c : cases) EXPECT_EQ(EscapeControlChars(c.in), c.shown) << c.shown;
}

}  // namespace
}  // namespace kelto
