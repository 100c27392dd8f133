#include "app/password_strength.h"

#include <gtest/gtest.h>

#include <string>

#include "base/text_table.h"

namespace kelto {
namespace {

const char* Name(KeyStrength s) {
    return s == KeyStrength::Weak ? "weak" : s == KeyStrength::Fair ? "fair" : "strong";
}

// Only the bytes the key is made of are judged, cut where the key is cut.
TEST(PasswordStrength, JudgesTheKeyPartOnly) {
    const struct Case {
        const char* name;
        std::string password;
        bool windowsCompatible;
        KeyStrength strength;
        bool restIgnored;
    } cases[] = {
        {"empty", "", false, KeyStrength::Weak, false},
        {"a common word", "password", false, KeyStrength::Weak, false},
        {"random, 16 bytes", "q7#Vx!m2Lp9$Rt4z", false, KeyStrength::Strong, false},
        {"random, 10 bytes", "Kj8#mN2pQ5", false, KeyStrength::Fair, false},
        // Strong as a whole (its tail is random), weak where it counts.
        {"20 bytes, a weak start", "monkey-tablet-92Xq7#", false, KeyStrength::Weak, true},
        {"a passphrase", "correct horse battery staple", false, KeyStrength::Weak, true},
        {"random start, a word after", "q7#Vx!m2Lp9$Rt4zmonkey", false, KeyStrength::Strong, true},
        // 14 + 2 bytes: all of it is key.
        {"16 bytes ending in a 2-byte character", "aaaaaaaaaaaaaa\xC3\xA9", false, KeyStrength::Weak, false},
        // 15 + 2 bytes: the key ends inside the last character, which is
        // the 16th character and would be kept by a cut that counts characters.
        {"cut inside the 16th character", "aaaaaaaaaaaaaaa\xC3\xA9", false, KeyStrength::Weak, true},
        // zxcvbn alone takes every byte of these for a random symbol: 5 kana
        // and a byte cut off reach the key as given, 8 kana in the Windows
        // program's form (16 bytes in both).
        {"kana, as given", "あいうえおかきく", false, KeyStrength::Weak, true},
        {"kana, Windows form", "あいうえおかきく", true, KeyStrength::Fair, false},
        {"kanji, as given", "秘密の鍵を忘れた", false, KeyStrength::Fair, true},
        {"Windows form of plain ASCII", "monkey-tablet-92Xq7#", true, KeyStrength::Weak, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const KeyStrengthEstimate e = EstimateKeyStrength(c.password, c.windowsCompatible);
        EXPECT_STREQ(Name(e.strength), Name(c.strength));
        EXPECT_EQ(e.restIgnored, c.restIgnored);
    }
}

TEST(PasswordStrength, LineTextsComeFromTheTable) {
    TextTable().SetBuiltInTexts();
    const struct Case {
        KeyStrengthEstimate estimate;
        std::string text;
    } cases[] = {
        {{KeyStrength::Weak, false}, GetText("password_strength_weak")},
        {{KeyStrength::Fair, false}, GetText("password_strength_fair")},
        {{KeyStrength::Strong, false}, GetText("password_strength_strong")},
        {{KeyStrength::Weak, true}, GetText("password_strength_weak") + GetText("password_strength_rest")},
        {{KeyStrength::Strong, true}, GetText("password_strength_strong") + GetText("password_strength_rest")},
    };
    for (const Case& c : cases) EXPECT_EQ(KeyStrengthText(c.estimate), c.text);
    EXPECT_EQ(KeyStrengthText({KeyStrength::Fair, true}), "強度：普通（鍵になるのは先頭16バイトだけ）");
}

}  // namespace
}  // namespace kelto
