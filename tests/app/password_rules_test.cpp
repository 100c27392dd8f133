/*
 * Pins the password rules: CheckPassword's verdict for each mix of run mode, Confirm, UsePassword
 * and the two boxes; PasswordDigest's output; and how CheckPasswordDigest compares the stored
 * HashValue, when it asks whether to go on and what it writes back. A last test places a verdict
 * in raw storage, moves the password out, destroys the verdict and searches the storage for bytes
 * left behind.
 */
#include "app/password_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <string>

namespace kelto {
namespace {

// Two lowercase hex digits per byte, high nibble first: "\x0f\xa0" gives "0fa0".
std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

struct RuleCase {
    int runMode;
    bool confirm, usePassword;
    const char* upper;
    const char* lower;
    bool accepted;
    const char* password;
    const char* notice;
    int focus;
};

// Every row of both tables, in the order they are tried, and the single box.
TEST(PasswordRules, BothTablesRowByRow) {
    // Short names keep the expected focus column narrow.
    constexpr int U = PASSWORD_FOCUS_UPPER, L = PASSWORD_FOCUS_LOWER, N = PASSWORD_FOCUS_NONE;
    const RuleCase cases[] = {
        // Confirm off: one box; only UsePassword refuses, in every mode.
        {1, false, true, "", "ignored", false, "", "パスワードを入力してください。", U},
        {2, false, true, "", "", false, "", "パスワードを入力してください。", U},
        {0, false, true, "pw", "other", true, "pw", "", N},
        {1, false, false, "", "other", true, "", "", N},
        // Encrypt or automatic, UsePassword on.
        {1, true, true, "", "pw", false, "", "上部にパスワードを入力してください。", U},
        {0, true, true, "", "", false, "", "上部にパスワードを入力してください。", U},
        {1, true, true, "pw", "", false, "", "下部にもパスワードを入力してください。", L},
        {1, true, true, "pw", "pW", false, "", "パスワードが一致しません。", U},
        {0, true, true, "pw", "pw", true, "pw", "", N},
        // Encrypt or automatic, UsePassword off.
        {1, true, false, "", "pw", false, "", "上部にもパスワードを入力してください。", U},
        {0, true, false, "pw", "", false, "", "下部にもパスワードを入力してください。", L},
        {1, true, false, "pw", "pw ", false, "", "上下パスワードが一致しません。", U},
        {1, true, false, "pw", "pw", true, "pw", "", N},
        {0, true, false, "", "", true, "", "", N},
        // Decrypt with two boxes never refuses, UsePassword or not.
        {2, true, true, "up", "", true, "up", "上部のパスワードが有効になります。", N},
        {2, true, false, "", "low", true, "low", "下部のパスワードが有効になります。", N},
        {2, true, true, "up", "low", true, "up", "上下パスワードが一致しません。上部のパスワードが有効になります。", N},
        {2, true, false, "same", "same", true, "same", "", N},
        {2, true, true, "", "", true, "", "", N},
    };
    // The trace names the mode, the set flags and both boxes in brackets, so a failing row can be
    // found; notice texts are compared byte for byte.
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.runMode) + (c.confirm ? " confirm" : "") + (c.usePassword ? " use" : "") + " [" +
                     c.upper + "] [" + c.lower + "]");
        const PasswordVerdict v = CheckPassword(c.runMode, c.confirm, c.usePassword, c.upper, c.lower);
        EXPECT_EQ(v.accepted, c.accepted);
        EXPECT_EQ(v.password, c.password);
        EXPECT_EQ(v.notice, c.notice);
        EXPECT_EQ(v.focus, c.focus);
    }
}

TEST(PasswordRules, DigestIsOfThePasswordTenTimesOver) {
    // Fixed digests; the empty password has one too, so it is compared like any other.
    EXPECT_EQ(Hex(PasswordDigest("abc")), "8aacb6895468d60f676623592592a1337b68652d");
    EXPECT_EQ(Hex(PasswordDigest("")), "da65b2d789c8e4755ffccaefdd482ef14ac16e40");
}

struct DigestCase {
    const char* name;
    std::string stored;
    // 1 answers yes and 0 no or cancel.
    int answer;  // -1: the question must not be asked
    bool goOn;
    std::string after;
};

TEST(PasswordRules, DigestCheck) {
    const std::string pw = PasswordDigest("pw"), old = PasswordDigest("old"), zero(20, '\0');
    // A stored value under 20 bytes, or with 20 zero bytes first, counts as none and gets the new
    // digest; a different digest asks, and yes replaces only the first 20 bytes, keeping any tail,
    // while no stops and leaves it unchanged.
    const DigestCase cases[] = {
        {"first encryption", zero, -1, true, pw},
        {"nothing stored yet", "", -1, true, pw},
        {"short value counts as none", std::string(7, 'x'), -1, true, pw},
        {"same password", pw, -1, true, pw},
        {"different, yes", old, 1, true, pw},
        {"different, no or cancel", old, 0, false, old},
        {"longer value, same", pw + "tail", -1, true, pw + "tail"},
        {"longer value, yes: tail kept", old + "tail", 1, true, pw + "tail"},
        {"longer value, no", old + "tail", 0, false, old + "tail"},
        {"zero digest with a tail", zero + "tail", -1, true, pw + "tail"},
    };
    for (const DigestCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string hashValue = c.stored;
        int asked = 0;
        // The callback counts how often the question is asked and answers from the row.
        const bool goOn = CheckPasswordDigest(hashValue, "pw", [&] {
            ++asked;
            return c.answer == 1;
        });
        EXPECT_EQ(asked, c.answer < 0 ? 0 : 1);
        EXPECT_EQ(goOn, c.goOn);
        // Compared as hex so differing binary bytes print readably.
        EXPECT_EQ(Hex(hashValue), Hex(c.after));
    }
}

TEST(PasswordRules, EmptyPasswordIsComparedLikeAnyOther) {
    std::string hashValue = PasswordDigest("");
    EXPECT_TRUE(CheckPasswordDigest(hashValue, "", [] { return false; }));
    // A different password asks, gets no, and stops; the stored digest stays.
    EXPECT_FALSE(CheckPasswordDigest(hashValue, "x", [] { return false; }));
    EXPECT_EQ(hashValue, PasswordDigest(""));
}

// Both front ends move the password out of the verdict: the bytes a short
// password leaves in the moved-from string's own buffer go with it.
TEST(PasswordRules, VerdictLeavesNoCopyOfThePassword) {
    const std::string secret = "short-secret";  // held inside the string object
    // Raw storage with placement new lets the bytes be searched after the destructor has run.
    alignas(PasswordVerdict) unsigned char storage[sizeof(PasswordVerdict)];
    auto* verdict = new (storage) PasswordVerdict(CheckPassword(1, false, false, secret, ""));
    ASSERT_TRUE(verdict->accepted);
    std::string taken = std::move(verdict->password);
    verdict->~PasswordVerdict();
    EXPECT_EQ(taken, secret);
    // A move may clear the first byte only.
    const std::string rest = secret.substr(1);
    // Searches the whole storage for the secret less its first byte; it must not be found.
    EXPECT_EQ(std::search(storage, storage + sizeof storage, rest.begin(), rest.end()), storage + sizeof storage);
}

}  // namespace
}  // namespace kelto
