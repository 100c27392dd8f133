// The English language file that ships with the program.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "base/text_table.h"
#include "test_util.h"

namespace kelto {
namespace {

// The source tree's root is the test data folder's grandparent.
std::string EnglishFile() {
    // The root is the test data path cut at its last "/tests/data", so "/src/kelto/tests/data"
    // gives "/src/kelto" and the file read is "/src/kelto/resources/languages/english.zen".
    std::string root = KELTO_TEST_DATA_DIR;
    root.resize(root.rfind("/tests/data"));
    return root + "/resources/languages/english.zen";
}

// ParseText takes a char pointer, so the text is copied into a buffer with a closing NUL; an empty
// or unreadable file is reported as a failure but still yields a table, empty here, so the tests
// go on.
CTextTable ParseEnglish() {
    std::string text = test::ReadFile(EnglishFile());
    EXPECT_FALSE(text.empty()) << EnglishFile();
    CTextTable table;
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    table.ParseText(buffer.data());
    return table;
}

// Checks both directions: every built-in key has an English text, and the file sets no key outside
// the built-in list.
TEST(EnglishLanguageFile, TranslatesEveryBuiltInKeyAndNoOther) {
    const CTextTable english = ParseEnglish();
    std::vector<std::string> builtInKeys;
    for (const TextEntry& e : BuiltInTextEntries()) {
        builtInKeys.push_back(e.key);
        const auto it = english.Entries().find(e.key);
        if (it == english.Entries().end()) {
            ADD_FAILURE() << "english.zen has no text for \"" << e.key << "\"";
            continue;
        }
        const std::string& text = it->second;
        // Nothing left in Japanese, nothing empty.
        EXPECT_FALSE(text.empty()) << e.key;
        // Only bytes 0x20 to 0x7e pass, so any multibyte UTF-8 sequence or control byte in a text
        // fails.
        EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7f; }))
            << e.key << " = " << text;
        // A menu text keeps its one keyboard accelerator.
        EXPECT_EQ(std::count(text.begin(), text.end(), '&'), std::string(e.text).find('&') == std::string::npos ? 0 : 1)
            << e.key << " = " << text;
    }
    for (const auto& [key, text] : english.Entries())
        EXPECT_NE(std::find(builtInKeys.begin(), builtInKeys.end(), key), builtInKeys.end())
            << "english.zen sets \"" << key << "\", which the program does not know";
}

TEST(EnglishLanguageFile, NamesItselfAndItsTranslators) {
    const CTextTable english = ParseEnglish();
    EXPECT_EQ(english.GetText("language"), "English");
    EXPECT_EQ(english.GetText("kelto_regionalization_by"), "the Kelto developers");
    // Addresses hold "//", which outside quotes would start a comment.
    EXPECT_EQ(english.GetText("kelto_regionalization_by_url"), "https://kelto.example.org/");
    EXPECT_EQ(english.GetText("kelto_site_url"), "https://kelto.example.org/");
    EXPECT_EQ(english.GetText("kelto_regionalization_by_email"), "developers@kelto.example.org");
    EXPECT_EQ(english.GetText("button_kelto"), "GO !");
}

}  // namespace
}  // namespace kelto
