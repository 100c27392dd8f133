/*
 * Decides whether the installed English language file goes on top of the text table. The locale,
 * the built-in choice kept in the per-user store and a comparison with the built-in texts gate a
 * search of the installed language folder. LoadTextsForLocale runs the sequence: it loads the
 * given file, asks LocaleLanguageFile, then loads again with the file it names.
 */
#include "app/language_files.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "base/text_table.h"
#include "engine/file_helpers.h"
#include "platform/fs.h"
#include "platform/user_store.h"

namespace kelto {

bool IsJapaneseLocale(const std::string& locale) {
    // "ja", "ja_JP.UTF-8" and "ja.UTF-8" pass, "jam" does not; a string shorter than two
    // characters fails the compare.
    return locale.compare(0, 2, "ja") == 0 && (locale.size() == 2 || locale[2] == '_' || locale[2] == '.');
}

bool HoldsImportedTexts(const CTextTable& table) {
    CTextTable builtIn;
    builtIn.SetBuiltInTexts();
    for (const auto& [key, text] : table.Entries()) {
        auto it = builtIn.Entries().find(key);
        // A key missing from the built-in texts, or one with other text, marks an import; an empty
        // table gives false.
        if (it == builtIn.Entries().end() || it->second != text) return true;
    }
    return false;
}

std::string InstalledLanguageFolder(const std::string& moduleDir) {
    if (moduleDir.empty()) return {};
    const std::string installed = std::filesystem::path(moduleDir).parent_path().string() + "/share/kelto/languages";
    if (IsFolder(installed)) return installed;
#if defined(KELTO_BINARY_DIR) && defined(KELTO_SOURCE_DIR)
    std::error_code ec;
    // Only a program run from the build directory itself falls back to the source tree; with the
    // error_code overload a failure yields false instead of throwing.
    if (std::filesystem::equivalent(moduleDir, KELTO_BINARY_DIR, ec)) {
        const std::string source = std::string(KELTO_SOURCE_DIR) + "/resources/languages";
        if (IsFolder(source)) return source;
    }
#endif
    return {};
}

std::string FindLanguageFile(const std::string& folder, const std::string& language) {
    if (folder.empty()) return {};
    std::vector<std::string> files;
    for (const FindEntry& e : ListFolder(folder))
        if (e.kind == EntryKind::File && e.name.size() > 4 && e.name.compare(e.name.size() - 4, 4, ".zen") == 0)
            files.push_back(e.path);
    // Sorted paths make the first match the same on every run when several files name the same
    // language.
    std::sort(files.begin(), files.end());
    for (const std::string& f : files) {
        std::ifstream in(f, std::ios::binary);
        std::vector<char> buffer((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        buffer.push_back('\0');
        CTextTable table;
        table.ParseText(buffer.data());
        if (table.GetText("language") == language) return f;
    }
    return {};
}

namespace {
constexpr const char* kChoiceKey = "Software\\Tessaron\\Kelto\\Language";
constexpr const char* kBuiltInValue = "BuiltIn";
}  // namespace

bool BuiltInLanguageChosen() {
    CUserStoreKey key;
    StoreValue value;
    return key.Create(kChoiceKey) && key.QueryValue(kBuiltInValue, value) && value.type == REG_DWORD &&
           !value.data.empty() && value.data[0] != 0;
}

void SetBuiltInLanguageChosen(bool chosen) {
    if (chosen == BuiltInLanguageChosen()) return;
    CUserStoreKey key;
    if (!key.Create(kChoiceKey)) return;
    // A four-byte DWORD whose first byte is 1 means chosen; unchoosing deletes the value rather
    // than storing zero.
    if (chosen) key.SetValue(kBuiltInValue, {REG_DWORD, std::string("\1\0\0\0", 4)});
    else key.DeleteValue(kBuiltInValue);
}

std::string LocaleLanguageFile(const CTextTable& table, const std::string& moduleDir) {
    if (HoldsImportedTexts(table) || IsJapaneseLocale(GetMessageLocale()) || BuiltInLanguageChosen()) return {};
    return FindLanguageFile(InstalledLanguageFolder(moduleDir), "English");
}

bool LoadTextsForLocale(const std::string& registryKeyPath, const std::string& moduleDir,
                        const std::string& languageFile) {
    const std::string zen = registryKeyPath + "\\Zen";
    CTextTable& table = TextTable();
    table.Load(zen, languageFile);
    const std::string english = LocaleLanguageFile(table, moduleDir);
    // false means the table holds only the first load.
    if (english.empty()) return false;
    table.Load(zen, english);
    return true;
}

}  // namespace kelto
