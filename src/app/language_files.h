// Which language file a program without the language dialog (kelto-cli)
// speaks: what the user imported, else English outside a Japanese locale.
#pragma once

#include <string>

namespace kelto {

class CTextTable;

// true when LC_ALL, LC_MESSAGES or LANG (the first one set) names Japanese.
bool IsJapaneseLocale(const std::string& locale);

// true when `table` holds a text that the built-in ones do not: the user
// imported a language (a store that only repeats the built-in texts, as the
// window saves them at exit, does not count).
bool HoldsImportedTexts(const CTextTable& table);

// The language files installed with the program in `moduleDir`:
// <prefix>/share/kelto/languages beside its bin/, or the source tree's
// resources/languages for a program run from the build tree. Empty when
// neither exists.
std::string InstalledLanguageFolder(const std::string& moduleDir);

// The "*.zen" file in `folder` whose "language" text is `language`, or "".
std::string FindLanguageFile(const std::string& folder, const std::string& language);

// Whether the user picked the built-in (Japanese) texts in the language
// dialog: then the locale decides nothing. Kept in the per-user store.
bool BuiltInLanguageChosen();
void SetBuiltInLanguageChosen(bool chosen);

// The language file the locale asks for on top of `table`: the installed
// English file when `table` holds no imported texts, the built-in ones were
// not chosen and the locale is not Japanese; else "".
std::string LocaleLanguageFile(const CTextTable& table, const std::string& moduleDir);

// Loads the text table below `registryKeyPath` (its "Zen" subkey) with
// `languageFile` (may be empty), then the locale's file when
// LocaleLanguageFile names one. true when it did.
bool LoadTextsForLocale(const std::string& registryKeyPath, const std::string& moduleDir,
                        const std::string& languageFile = "");

}  // namespace kelto
