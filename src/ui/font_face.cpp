/*
 * Derives the dialog font family from the text of font_name.
 */
#include "ui/font_face.h"

namespace kelto {

std::string DialogFaceName(const std::string& fontName) {
    if (fontName.empty()) return "MS UI Gothic";
    if (fontName.size() < 32) return fontName;
    size_t end = 31;
    while (end > 0 && (static_cast<unsigned char>(fontName[end]) & 0xC0) == 0x80) --end;
    return fontName.substr(0, end);
}

}  // namespace kelto
