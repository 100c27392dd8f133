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

namespace kelto {

bool IsJapaneseLocale(const std::string& locale) {
    return locale.compare(0, 2, "ja") == 0 && (locale.size() == 2 || locale[2] == '_' || locale[2] == '.');
}

bool HoldsImportedTexts(const CTextTable& table) {
    CTextTable builtIn;
    builtIn.SetBuiltInTexts();
    for (const auto& [key, text] : table.Entries()) {
        auto it = builtIn.Entries().find(key);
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

void LoadTextsForLocale(const std::string& registryKeyPath, const std::string& moduleDir) {
    const std::string zen = registryKeyPath + "\\Zen";
    CTextTable& table = TextTable();
    table.Load(zen, "");
    if (HoldsImportedTexts(table) || IsJapaneseLocale(GetMessageLocale())) return;
    const std::string english = FindLanguageFile(InstalledLanguageFolder(moduleDir), "English");
    if (!english.empty()) table.Load(zen, english);
}

}  // namespace kelto
