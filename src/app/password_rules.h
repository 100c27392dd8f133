// Which password a run gets from the password boxes, and the comparison of
// an encryption's password with the previous one through its digest. Both
// front ends use these; the question is theirs to ask.
#pragma once

#include <functional>
#include <string>

#include "platform/secure_memory.h"

namespace kelto {

// The box that gets the keyboard focus after a refusal.
inline constexpr int PASSWORD_FOCUS_NONE = 0;
inline constexpr int PASSWORD_FOCUS_UPPER = 1;
inline constexpr int PASSWORD_FOCUS_LOWER = 2;

struct PasswordVerdict {
    bool accepted = false;
    std::string password;
    std::string notice;  // the line to log (empty caption), empty when there is none
    int focus = PASSWORD_FOCUS_NONE;
    // Moving the password out leaves a short one's bytes behind in the
    // string object itself.
    ~PasswordVerdict() { SecureWipe(password); }
};

// runMode 0, 1 or 2. With confirm off the single box is `upper` and `lower`
// is not looked at.
PasswordVerdict CheckPassword(int runMode, bool confirm, bool usePassword, const std::string& upper,
                              const std::string& lower);

// The 20-byte digest kept in HashValue.
std::string PasswordDigest(const std::string& password);

// Before an encryption: true to go on. A stored value shorter than 20 bytes
// becomes 20 zero bytes first; only its first 20 bytes are compared and, on
// going on, replaced by the password's digest. askGoOn is asked only when
// they differ and are not all zero; false leaves hashValue as it was.
bool CheckPasswordDigest(std::string& hashValue, const std::string& password, const std::function<bool()>& askGoOn);

}  // namespace kelto
