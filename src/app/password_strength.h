// How hard the part of a password that the key is made of is to guess: the
// zxcvbn estimate of those bytes only. Worked out in this process on
// demand; nothing of it is kept, logged or sent anywhere.
#pragma once

#include <string>

namespace kelto {

enum class KeyStrength { Weak, Fair, Strong };

struct KeyStrengthEstimate {
    KeyStrength strength = KeyStrength::Weak;
    bool restIgnored = false;  // the password is longer than the key takes
};

// Bits of the zxcvbn estimate below which the key part is weak, and from
// which it is strong. A guess costs one block operation against the check
// block of any .cpy file, so the bar is that of an offline attack.
inline constexpr double kWeakBelowBits = 50;
inline constexpr double kStrongFromBits = 70;

// The estimate for files written with `windowsCompatible` as given.
KeyStrengthEstimate EstimateKeyStrength(const std::string& password, bool windowsCompatible);

// The strength line's text, from the text table.
std::string KeyStrengthText(const KeyStrengthEstimate& estimate);

}  // namespace kelto
