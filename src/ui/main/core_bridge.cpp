/*
 * Holds the main window's logic that needs no widgets: checking the one or two password boxes,
 * checking the stored password digest, deciding single-file mode, formatting progress texts, and
 * parsing and joining command lines. Each function takes what it needs as arguments and returns
 * its result.
 */
#include "ui/main/core_bridge.h"

#include <algorithm>
#include <cstdio>

#include "crypto/sha1.h"
#include "engine/collect.h"
#include "engine/file_helpers.h"

namespace kelto {

PasswordVerdict CheckPassword(int runMode, bool confirm, bool usePassword, const std::string& upper,
                              const std::string& lower) {
    auto accept = [](const std::string& pw, const char* notice = "") {
        return PasswordVerdict{true, pw, notice, PASSWORD_FOCUS_NONE};
    };
    auto refuse = [](const char* notice, int focus) { return PasswordVerdict{false, "", notice, focus}; };

    // With one box only the upper one counts, and it may be empty only when usePassword is off.
    if (!confirm) {
        if (usePassword && upper.empty()) return refuse("パスワードを入力してください。", PASSWORD_FOCUS_UPPER);
        return accept(upper);
    }
    // Run mode 2, which the D switch sets, never refuses. A lone filled box wins, and on a
    // mismatch the upper box wins with a notice; two empty boxes give an empty password.
    if (runMode == 2) {
        if (!upper.empty() && lower.empty()) return accept(upper, "上部のパスワードが有効になります。");
        if (upper.empty() && !lower.empty()) return accept(lower, "下部のパスワードが有効になります。");
        if (upper != lower) return accept(upper, "上下パスワードが一致しません。上部のパスワードが有効になります。");
        return accept(upper);
    }
    // Here both boxes are required and must match; focus goes to the first box to fix.
    if (usePassword) {
        if (upper.empty()) return refuse("上部にパスワードを入力してください。", PASSWORD_FOCUS_UPPER);
        if (lower.empty()) return refuse("下部にもパスワードを入力してください。", PASSWORD_FOCUS_LOWER);
        if (upper != lower) return refuse("パスワードが一致しません。", PASSWORD_FOCUS_UPPER);
        return accept(upper);
    }
    // Without usePassword both boxes may be empty, but one filled box alone is refused.
    if (upper.empty() && !lower.empty()) return refuse("上部にもパスワードを入力してください。", PASSWORD_FOCUS_UPPER);
    if (!upper.empty() && lower.empty()) return refuse("下部にもパスワードを入力してください。", PASSWORD_FOCUS_LOWER);
    if (upper != lower) return refuse("上下パスワードが一致しません。", PASSWORD_FOCUS_UPPER);
    return accept(upper);
}

bool CheckPasswordDigest(std::string& hashValue, const std::string& password, const std::function<bool()>& askGoOn) {
    CSha1 sha;
    // A stored value shorter than 20 bytes is wholly replaced by 20 zero bytes, so the 20-byte
    // compares below stay in range.
    if (hashValue.size() < 20) hashValue.assign(20, '\0');
    uint8_t out[20] = {};
    uint32_t capacity = sizeof out;
    sha.Digest(out, &capacity, reinterpret_cast<const uint8_t*>(password.data()),
               static_cast<uint32_t>(password.size()));
    const std::string digest(reinterpret_cast<const char*>(out), sizeof out);
    const bool same = hashValue.compare(0, 20, digest) == 0;
    const bool none = std::all_of(hashValue.begin(), hashValue.begin() + 20, [](char c) { return c == '\0'; });
    // Asks only when a stored digest that is not all zero differs from the new one. If the user
    // declines, the stored value is left as it was; otherwise the new digest is written.
    if (!same && !none && !askGoOn()) return false;
    hashValue.replace(0, 20, digest);
    return true;
}

SingleFileChoice ChooseSingleFileMode(const CCryptWorker& worker, int runMode) {
    SingleFileChoice choice{0, runMode};
    CryptItem single;
    // Exactly one target that is not a folder makes a single-file job.
    if (worker.GetTargetCount() == 1 && worker.PeekSingleTarget(single) && !IsFolder(single.path)) {
        choice.singleFileJob = 1;
        // Run mode 0 takes the item's own action when it has one, else the action its name
        // suggests.
        if (runMode == 0) choice.runMode = single.action ? single.action : DecideActionByName(single.path);
    }
    return choice;
}

std::string PercentText(uint64_t done, uint64_t total) {
    char text[32];
    // A zero total gives '0.0 %' instead of dividing by zero; 1 of 8 gives '12.5 %'.
    std::snprintf(text, sizeof text, "%3.1f %%",
                  total ? static_cast<double>(done) / static_cast<double>(total) * 100.0 : 0.0);
    return text;
}

std::string KilobyteText(uint64_t doneBytes, uint64_t totalBytes) {
    char text[80];
    // Whole kilobytes, truncated: 1536 bytes shows as 1 and 4095 bytes as 3.
    std::snprintf(text, sizeof text, "%llu [KB] → %llu [KB]", static_cast<unsigned long long>(doneBytes / 1024),
                  static_cast<unsigned long long>(totalBytes / 1024));
    return text;
}

std::string ShortFileText(const std::string& path) {
    if (path.size() <= 30) return path;
    size_t start = path.size() - 30;
    while (start < path.size() && (static_cast<unsigned char>(path[start]) & 0xC0) == 0x80) ++start;
    return "..." + path.substr(start);
}

std::string PhaseText(int phase) {
    switch (phase) {
        case 1: return "暗号化中";
        case 2: return "復号化中";
        case 3: return "移動中";
        case 4: return "削除中";
        default: return "";
    }
}

namespace {

// One token from `pos`: blanks skipped, a quoted token runs to the next
// quote. false when nothing is left or the quote is never closed.
bool NextToken(const std::string& text, size_t& pos, std::string& token) {
    while (pos < text.size() && text[pos] == ' ') ++pos;
    if (pos >= text.size()) return false;
    if (text[pos] == '"') {
        const size_t close = text.find('"', pos + 1);
        if (close == std::string::npos) {
            pos = text.size();
            return false;
        }
        token = text.substr(pos + 1, close - pos - 1);
        pos = close + 1;
        return true;
    }
    const size_t end = std::min(text.find(' ', pos), text.size());
    token = text.substr(pos, end - pos);
    pos = end;
    return true;
}

bool IsPrefixOfKeyword(const std::string& name, const char* keyword) {
    const std::string kw = keyword;
    // The name must be a non-empty, upper-cased prefix of the keyword. 'au' matches both AUTOSTART
    // and AUTOEXIT, and the caller's order of tests picks AUTOSTART.
    if (name.empty() || name.size() > kw.size()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
        if (c != kw[i]) return false;
    }
    return true;
}

}  // namespace

CommandLine ScanCommandLine(const std::string& text) {
    CommandLine cl;
    size_t pos = 0;
    for (;;) {
        while (pos < text.size() && text[pos] == ' ') ++pos;
        // Switches are read only while each next token starts with '-'; the first other token ends
        // them, and the rest are files.
        if (pos >= text.size() || text[pos] != '-') break;
        const size_t nameStart = pos + 1;
        const size_t nameEnd = std::min(text.find(' ', nameStart), text.size());
        const std::string name = text.substr(nameStart, nameEnd - nameStart);
        pos = nameEnd;
        if (IsPrefixOfKeyword(name, "D")) cl.runMode = 2;
        else if (IsPrefixOfKeyword(name, "E")) cl.runMode = 1;
        else if (IsPrefixOfKeyword(name, "P")) {
            // -P takes the next token, quoted or not, as the password. With nothing after it, no
            // password is set.
            if (nameEnd < text.size()) {
                size_t p = nameEnd + 1;
                std::string token;
                if (NextToken(text, p, token)) {
                    cl.hasPassword = true;
                    cl.password = token;
                }
                pos = p;
            }
        } else if (IsPrefixOfKeyword(name, "AUTOSTART")) cl.autoStart = true;
        else if (IsPrefixOfKeyword(name, "AUTOEXIT")) cl.autoExit = true;
        else if (IsPrefixOfKeyword(name, "ALWAYEXIT")) cl.alwayExit = true;
        else cl.ignoredSwitches.push_back("-" + name);
    }
    std::string token;
    // Empty quoted tokens such as "" are dropped, and an unclosed quote ends the scan, losing its
    // text.
    while (NextToken(text, pos, token))
        if (!token.empty()) cl.files.push_back(token);
    return cl;
}

std::string JoinArguments(const std::vector<std::string>& arguments) {
    std::string text;
    for (const std::string& a : arguments) {
        if (!text.empty()) text += ' ';
        // Empty arguments and arguments holding a blank are quoted, so ScanCommandLine reads each
        // back as one token: {"a b", "c"} joins to '"a b" c'.
        if (a.empty() || a.find(' ') != std::string::npos) text += '"' + a + '"';
        else text += a;
    }
    return text;
}

}  // namespace kelto
