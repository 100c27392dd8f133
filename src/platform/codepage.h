// The code page of files made by the Windows program (CP932, Shift-JIS with
// Microsoft's extensions) against this platform's UTF-8, through iconv.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kelto {

// One UTF-8 sequence at `at`: its code point and length, or false for a
// byte that starts no valid sequence (overlong forms, surrogates and values
// past U+10FFFF included).
bool DecodeUtf8At(std::string_view text, size_t at, char32_t& codePoint, size_t& length);
bool IsValidUtf8(std::string_view text);

// false (and `out` empty) when some character has no counterpart.
bool Utf8ToCp932(std::string_view text, std::string& out);
bool Cp932ToUtf8(std::string_view text, std::string& out);

}  // namespace kelto
