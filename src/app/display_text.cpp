#include "app/display_text.h"

#include <cstdio>

#include "platform/codepage.h"

namespace kelto {
namespace {

// Joiners stay: emoji sequences and several scripts need them.
bool IsShownEscaped(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200B || c == 0x200E || c == 0x200F ||
           (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x206F) ||
           c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB);
}

}  // namespace

std::string EscapeControlChars(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    char32_t c;
    size_t length;
    char escape[16];
    for (size_t i = 0; i < text.size(); i += length) {
        if (!DecodeUtf8At(text, i, c, length)) {
            // Only the one bad byte is skipped, so decoding resumes on the very next byte.
            length = 1;
            std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(text[i]));
            out += escape;
            continue;
        }
        if (!IsShownEscaped(c)) {
            out.append(text, i, length);
            continue;
        }
        std::snprintf(escape, sizeof escape, c < 0x80 ? "\\x%02x" : "\\u%04x", static_cast<unsigned>(c));
        out += escape;
    }
    return out;
}

}  // namespace kelto
