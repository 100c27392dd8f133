#include "app/password_rules.h"

#include <algorithm>
#include <cstdint>

#include "crypto/sha1.h"

namespace kelto {

PasswordVerdict CheckPassword(int runMode, bool confirm, bool usePassword, const std::string& upper,
                              const std::string& lower) {
    auto accept = [](const std::string& pw, const char* notice = "") {
        return PasswordVerdict{true, pw, notice, PASSWORD_FOCUS_NONE};
    };
    auto refuse = [](const char* notice, int focus) { return PasswordVerdict{false, "", notice, focus}; };

    if (!confirm) {
        if (usePassword && upper.empty()) return refuse("パスワードを入力してください。", PASSWORD_FOCUS_UPPER);
        return accept(upper);
    }
    // Decryption with two boxes never refuses: a wrong password only fails
    // the files it does not open.
    if (runMode == 2) {
        if (!upper.empty() && lower.empty()) return accept(upper, "上部のパスワードが有効になります。");
        if (upper.empty() && !lower.empty()) return accept(lower, "下部のパスワードが有効になります。");
        if (upper != lower) return accept(upper, "上下パスワードが一致しません。上部のパスワードが有効になります。");
        return accept(upper);
    }
    if (usePassword) {
        if (upper.empty()) return refuse("上部にパスワードを入力してください。", PASSWORD_FOCUS_UPPER);
        if (lower.empty()) return refuse("下部にもパスワードを入力してください。", PASSWORD_FOCUS_LOWER);
        if (upper != lower) return refuse("パスワードが一致しません。", PASSWORD_FOCUS_UPPER);
        return accept(upper);
    }
    if (upper.empty() && !lower.empty()) return refuse("上部にもパスワードを入力してください。", PASSWORD_FOCUS_UPPER);
    if (!upper.empty() && lower.empty()) return refuse("下部にもパスワードを入力してください。", PASSWORD_FOCUS_LOWER);
    if (upper != lower) return refuse("上下パスワードが一致しません。", PASSWORD_FOCUS_UPPER);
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
    if (hashValue.size() < kDigestSize) hashValue.assign(kDigestSize, '\0');
    const std::string digest = PasswordDigest(password);
    const bool same = hashValue.compare(0, kDigestSize, digest) == 0;
    const bool none = std::all_of(hashValue.begin(), hashValue.begin() + kDigestSize, [](char c) { return c == '\0'; });
    if (!same && !none && !(askGoOn && askGoOn())) return false;
    hashValue.replace(0, kDigestSize, digest);
    return true;
}

}  // namespace kelto
