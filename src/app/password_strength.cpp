#include "app/password_strength.h"

#include <zxcvbn.h>

#include <algorithm>

#include "base/text_table.h"
#include "format/stream_crypt.h"
#include "platform/secure_memory.h"

namespace kelto {
namespace {

// What a guesser faces at most, character by character, for the characters
// that reach the key. zxcvbn judges bytes and takes each byte of a
// character beyond ASCII for a random symbol, so a Japanese word would
// pass for a random string: each such character counts as one of the kana
// (7 bits) or of the common kanji (11 bits), one cut by the key's end as a
// byte (8 bits).
double CharacterBound(const std::string& password, bool cp932Form) {
    constexpr size_t kKeyBytes = 16;
    double bits = 0;
    size_t keyBytes = 0;
    for (size_t i = 0; i < password.size() && keyBytes < kKeyBytes;) {
        const unsigned char c = password[i];
        const size_t length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        uint32_t cp = length == 1 ? c : c & (0x7F >> length);
        for (size_t k = 1; k < length && i + k < password.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(password[i + k]) & 0x3F);
        i += length;
        const bool halfWidth = cp >= 0xFF61 && cp <= 0xFF9F;
        const size_t width = !cp932Form ? length : (cp < 0x80 || halfWidth) ? 1 : 2;
        const bool kana = (cp >= 0x3040 && cp <= 0x30FF) || halfWidth;
        if (keyBytes + width > kKeyBytes) bits += 8;
        else bits += cp < 0x80 ? 6.57 : kana ? 7 : 11;
        keyBytes += width;
    }
    return bits;
}

}  // namespace

KeyStrengthEstimate EstimateKeyStrength(const std::string& password, bool windowsCompatible) {
    std::string keyPart;
    size_t formSize = 0;
    const bool cp932Form = WritingKeyPart(password.c_str(), windowsCompatible, keyPart, formSize);
    const double bits =
        std::min(ZxcvbnMatch(keyPart.c_str(), nullptr, nullptr), CharacterBound(password, cp932Form));
    KeyStrengthEstimate estimate;
    estimate.restIgnored = formSize > keyPart.size();
    SecureWipe(keyPart);
    estimate.strength = bits < kWeakBelowBits     ? KeyStrength::Weak
                        : bits < kStrongFromBits ? KeyStrength::Fair
                                                 : KeyStrength::Strong;
    return estimate;
}

std::string KeyStrengthText(const KeyStrengthEstimate& estimate) {
    const char* key = estimate.strength == KeyStrength::Weak   ? "password_strength_weak"
                      : estimate.strength == KeyStrength::Fair ? "password_strength_fair"
                                                               : "password_strength_strong";
    std::string text = GetText(key);
    if (estimate.restIgnored) text += GetText("password_strength_rest");
    return text;
}

}  // namespace kelto
