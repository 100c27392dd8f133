/*
 * Converts text between UTF-8 and CP932 through iconv, and decodes and checks UTF-8 one code point
 * at a time. Both conversion functions share Convert, which wipes its buffer when a conversion
 * fails. IsValidUtf8 walks the text with DecodeUtf8At.
 */
#include "platform/codepage.h"

#include "platform/secure_memory.h"

#include <iconv.h>

#include <cerrno>

namespace kelto {
namespace {

// `out` is cleared first, so it is empty on every false return. A false return means iconv cannot
// open this pair, the input is invalid or incomplete, or the output has no room left.
bool Convert(const char* to, const char* from, std::string_view text, std::string& out) {
    out.clear();
    iconv_t cd = ::iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    // Neither direction more than triples a text (a half-width katakana
    // byte is three UTF-8 bytes); the spare room takes the final reset.
    std::string buffer(text.size() * 3 + 8, '\0');
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char* put = buffer.data();
    size_t outLeft = buffer.size();
    // The second call, with null input, writes any closing shift sequence. A leftover input byte
    // fails the conversion even when iconv itself succeeded.
    bool ok = ::iconv(cd, &in, &inLeft, &put, &outLeft) != static_cast<size_t>(-1) && inLeft == 0 &&
              ::iconv(cd, nullptr, nullptr, &put, &outLeft) != static_cast<size_t>(-1);
    ::iconv_close(cd);
    if (!ok) {
        // Passwords pass through here too: nothing of one stays behind.
        SecureWipe(buffer);
        return false;
    }
    buffer.resize(static_cast<size_t>(put - buffer.data()));
    out = std::move(buffer);
    return true;
}

}  // namespace

// `at` must be below text.size(); the lead byte is read unchecked. Example: E3 81 82 gives count
// 3, value 3, then 0xC1, then 0x3042, length 3.
bool DecodeUtf8At(std::string_view text, size_t at, char32_t& codePoint, size_t& length) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) {
        codePoint = lead;
        length = 1;
        return true;
    }
    size_t count;
    char32_t value, minimum;
    if ((lead & 0xE0) == 0xC0) {
        count = 2, value = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        count = 3, value = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        count = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        return false;
    }
    if (at + count > text.size()) return false;
    for (size_t i = 1; i < count; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return false;
        value = (value << 6) | (byte(at + i) & 0x3F);
    }
    // Rejects overlong forms (C0 80 decodes to 0, below 0x80), values past 0x10FFFF and
    // surrogates.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    codePoint = value;
    length = count;
    return true;
}

// Empty text is valid.
bool IsValidUtf8(std::string_view text) {
    char32_t cp;
    size_t length;
    for (size_t i = 0; i < text.size(); i += length)
        if (!DecodeUtf8At(text, i, cp, length)) return false;
    return true;
}

bool Utf8ToCp932(std::string_view text, std::string& out) { return Convert("CP932", "UTF-8", text, out); }

bool Cp932ToUtf8(std::string_view text, std::string& out) { return Convert("UTF-8", "CP932", text, out); }

}  // namespace kelto
