#include "ui/controls/visible_text.h"

namespace kelto::ui {
namespace {

// Length of the valid UTF-8 sequence at s[i], 0 when it is not one.
size_t SequenceLength(std::string_view s, size_t i, char32_t& cp) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    size_t len;
    char32_t min;
    if ((c & 0xE0) == 0xC0) {
        len = 2, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4, cp = c & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (i + len > s.size()) return 0;
    for (size_t k = 1; k < len; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

bool ShownAsEscape(char32_t cp) {
    if (cp >= 0x80 && cp <= 0x9F) return true;
    if (cp == 0x2028 || cp == 0x2029) return true;
    QChar::Category cat = QChar::category(cp);
    return cat == QChar::Other_Format;
}

}  // namespace

QString VisibleText(std::string_view s) {
    QString out;
    out.reserve(static_cast<qsizetype>(s.size()));
    for (size_t i = 0; i < s.size();) {
        char32_t cp = 0;
        size_t len = SequenceLength(s, i, cp);
        if (len == 0) {
            out += QStringLiteral("\\x%1").arg(static_cast<unsigned char>(s[i]), 2, 16, QLatin1Char('0'));
            ++i;
            continue;
        }
        i += len;
        if (cp < 0x20 || cp == 0x7F) {
            out += QStringLiteral("\\x%1").arg(static_cast<uint>(cp), 2, 16, QLatin1Char('0'));
        } else if (ShownAsEscape(cp)) {
            out += QStringLiteral("\\u%1").arg(static_cast<uint>(cp), 4, 16, QLatin1Char('0'));
        } else {
            out += QString::fromUcs4(&cp, 1);
        }
    }
    return out;
}

}  // namespace kelto::ui
