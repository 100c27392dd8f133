// Which texts a start speaks when nothing was imported: the locale's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "app/language_files.h"
#include "app/main_app.h"
#include "base/text_table.h"
#include "test_util.h"

namespace kelto {
namespace {

constexpr const char* kKey = "Software\\Tessaron\\Kelto";

// A program in <scratch>/prog/bin with the English file installed beside
// it; the locale variables as each case sets them, restored afterwards.
class LocaleLanguage : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : kNames) {
            const char* v = std::getenv(name);
            m_saved.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
        }
        std::string root = KELTO_TEST_DATA_DIR;
        root.resize(root.rfind("/tests/data"));
        std::filesystem::create_directories(m_dir / "prog/share/kelto/languages");
        std::filesystem::copy_file(root + "/resources/languages/english.zen",
                                   m_dir / "prog/share/kelto/languages/english.zen");
        SetLocale("", "", "en_US.UTF-8");
    }
    void TearDown() override {
        for (const auto& [name, value] : m_saved) {
            if (value) setenv(name, value->c_str(), 1);
            else unsetenv(name);
        }
        TextTable().Clear();
        TextTable().SetBuiltInTexts();
    }
    static void SetLocale(const char* all, const char* messages, const char* lang) {
        const char* values[] = {all, messages, lang};
        for (int i = 0; i < 3; ++i) {
            if (*values[i]) setenv(kNames[i], values[i], 1);
            else unsetenv(kNames[i]);
        }
    }
    // A start's load, as both front ends make it.
    bool Start() {
        TextTable().Clear();
        return LoadTextsForLocale(kKey, moduleDir);
    }

    static constexpr const char* kNames[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    std::vector<std::pair<const char*, std::optional<std::string>>> m_saved;
    test::ScratchDir m_dir;
    const std::string moduleDir = m_dir / "prog/bin";
};

TEST_F(LocaleLanguage, EnglishUnlessTheFirstLocaleVariableSetNamesJapanese) {
    const struct Case {
        const char *all, *messages, *lang;
        bool english;
    } cases[] = {
        {"", "", "en_US.UTF-8", true},  {"", "", "ja_JP.UTF-8", false},  {"", "", "ja", false},
        {"", "", "", true},             {"", "", "C.UTF-8", true},       {"", "ja_JP.UTF-8", "en_US.UTF-8", false},
        {"C", "ja_JP.UTF-8", "", true}, {"ja_JP.eucJP", "", "C", false}, {"", "", "jam", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.all) + "|" + c.messages + "|" + c.lang);
        SetLocale(c.all, c.messages, c.lang);
        EXPECT_EQ(Start(), c.english);
        EXPECT_EQ(GetText("button_cipher"), c.english ? "Encrypt" : "暗号化");
    }
}

// The window saves its table at exit: the locale's texts must not come back
// as the user's import, or a later start under another locale keeps them.
TEST_F(LocaleLanguage, LocaleTextsAreNotSavedAsAnImport) {
    {
        CMainApp app;
        app.LoadAtStartUp();
        app.LocaleTexts = Start();
        ASSERT_TRUE(app.LocaleTexts);
        app.ShutDown();
    }
    SetLocale("", "", "ja_JP.UTF-8");
    EXPECT_FALSE(Start());
    EXPECT_EQ(GetText("button_cipher"), "暗号化");

    // A language the user imported stays, whatever the locale.
    TextTable().SetText("button_cipher", "Lock");
    TextTable().SaveToRegistry(std::string(kKey) + "\\Zen");
    SetLocale("", "", "en_US.UTF-8");
    EXPECT_FALSE(Start());
    EXPECT_EQ(GetText("button_cipher"), "Lock");
}

TEST_F(LocaleLanguage, BuiltInTextsChosenOutweighTheLocale) {
    SetBuiltInLanguageChosen(true);
    EXPECT_FALSE(Start());
    EXPECT_EQ(GetText("button_cipher"), "暗号化");
    SetBuiltInLanguageChosen(false);
    EXPECT_TRUE(Start());
    EXPECT_EQ(GetText("button_cipher"), "Encrypt");
}

}  // namespace
}  // namespace kelto
