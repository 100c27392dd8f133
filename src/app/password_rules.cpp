/*
 * Checks the two password boxes before a run and keeps the SHA-1 digest of the password last used.
 * CheckPassword returns a verdict with the password to use, a notice fetched by text key and the
 * box to focus. CheckPasswordDigest compares the password's digest with the stored 20-byte value
 * and overwrites it once accepted.
 */
#include "app/password_rules.h"

#include <algorithm>
#include <cstdint>

#include "base/text_table.h"
#include "crypto/sha1.h"

namespace kelto {

PasswordVerdict CheckPassword(int runMode, bool confirm, bool usePassword, const std::string& upper,
                              const std::string& lower) {
    // Notices are text keys.
    auto accept = [](const std::string& pw, const char* notice = nullptr) {
        return PasswordVerdict{true, pw, notice ? GetText(notice) : std::string(), PASSWORD_FOCUS_NONE};
    };
    auto refuse = [](const char* notice, int focus) { return PasswordVerdict{false, "", GetText(notice), focus}; };

    // With one box only the upper one counts, and it may stay empty unless usePassword is set.
    if (!confirm) {
        if (usePassword && upper.empty()) return refuse("please_input_password", PASSWORD_FOCUS_UPPER);
        return accept(upper);
    }
    // Decryption with two boxes never refuses: a wrong password only fails
    // the files it does not open.
    if (runMode == 2) {
        if (!upper.empty() && lower.empty()) return accept(upper, "password_upper_used");
        if (upper.empty() && !lower.empty()) return accept(lower, "password_lower_used");
        if (upper != lower) return accept(upper, "password_differ_upper_used");
        return accept(upper);
    }
    if (usePassword) {
        if (upper.empty()) return refuse("password_input_upper", PASSWORD_FOCUS_UPPER);
        if (lower.empty()) return refuse("password_input_lower_too", PASSWORD_FOCUS_LOWER);
        if (upper != lower) return refuse("password_mismatch", PASSWORD_FOCUS_UPPER);
        return accept(upper);
    }
    // Without usePassword both boxes may be empty, but a single filled box or two different ones
    // are refused.
    if (upper.empty() && !lower.empty()) return refuse("password_input_upper_too", PASSWORD_FOCUS_UPPER);
    if (!upper.empty() && lower.empty()) return refuse("password_input_lower_too", PASSWORD_FOCUS_LOWER);
    if (upper != lower) return refuse("password_differ", PASSWORD_FOCUS_UPPER);
    return accept(upper);
}

std::string PasswordDigest(const std::string& password) {
    CSha1 sha;
    uint8_t out[20] = {};
    uint32_t capacity = sizeof out;
    sha.Digest(out, &capacity, reinterpret_cast<const uint8_t*>(password.data()),
               static_cast<uint32_t>(password.size()));
    return std::string(reinterpret_cast<const char*>(out), sizeof out);
}

bool CheckPasswordDigest(std::string& hashValue, const std::string& password, const std::function<bool()>& askGoOn) {
    constexpr size_t kDigestSize = 20;
    // A short stored value becomes 20 zero bytes, which counts as no digest stored yet.
    if (hashValue.size() < kDigestSize) hashValue.assign(kDigestSize, '\0');
    const std::string digest = PasswordDigest(password);
    const bool same = hashValue.compare(0, kDigestSize, digest) == 0;
    const bool none = std::all_of(hashValue.begin(), hashValue.begin() + kDigestSize, [](char c) { return c == '\0'; });
    // A mismatch with a stored digest goes on only when askGoOn exists and returns true; all zero
    // bytes accept any password and record its digest.
    if (!same && !none && !(askGoOn && askGoOn())) return false;
    hashValue.replace(0, kDigestSize, digest);
    return true;
}

}  // namespace kelto
