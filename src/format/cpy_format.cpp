#include "format/cpy_format.h"

#include <cstring>

#include "platform/codepage.h"
#include "platform/secure_memory.h"

namespace kelto {

bool BuildCheckBlock(const uint8_t* keyBytes, uint8_t* block16) {
    std::memset(block16, 0, kCheckBlockSize);
    size_t i = 0;
    for (; i < kCheckBlockSize && keyBytes[i] != 0; ++i) {
        if (keyBytes[i] == kLF) return false;
        block16[i] = keyBytes[i];
    }
    if (i < kCheckBlockSize) block16[i] = kLF;
    return true;
}

bool CheckBlockMatches(const uint8_t* deciphered16, const uint8_t* keyBytes) {
    uint8_t copy[kCheckBlockSize];
    std::memcpy(copy, deciphered16, kCheckBlockSize);
    if (void* lf = std::memchr(copy, kLF, kCheckBlockSize)) *static_cast<uint8_t*>(lf) = 0;
    const bool matches = std::memcmp(copy, keyBytes, kCheckBlockSize) == 0;
    SecureWipe(copy, sizeof copy);  // the password, when it matches
    return matches;
}

bool BuildNameBlock(const std::string& name, uint8_t* block256) {
    if (name.size() > kMaxStoredName) return false;
    std::memset(block256, 0, kNameBlockSize);
    std::memcpy(block256, name.data(), name.size());
    block256[name.size()] = kLF;
    return true;
}

std::string ParseNameBlock(const uint8_t* deciphered256, bool* heldNul) {
    const void* lf = std::memchr(deciphered256, kLF, kNameBlockSize);
    const size_t lfAt = lf ? static_cast<const uint8_t*>(lf) - deciphered256 : kNameBlockSize;
    const void* nul = std::memchr(deciphered256, 0, lfAt);
    const size_t end = nul ? static_cast<const uint8_t*>(nul) - deciphered256 : lfAt;
    if (heldNul) *heldNul = nul != nullptr && lf != nullptr;
    return std::string(reinterpret_cast<const char*>(deciphered256), end);
}

bool IsSafeStoredName(const std::string& name, bool heldNul) {
    if (heldNul || name.empty() || name == "." || name == ".." || name.size() > kMaxStoredName) return false;
    return name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

const char* MakeStoredName(const std::string& name, bool windowsCompatible, std::string& stored) {
    stored.clear();
    if (name.find(static_cast<char>(kLF)) != std::string::npos) return "error_name_line_feed";
    if (!windowsCompatible) {
        // A name that is not UTF-8 is read back as CP932 (the Windows
        // program's): only one that comes back byte for byte is stored.
        if (RestoredName(name) != name) return "error_name_not_restorable";
        stored = name;
        return nullptr;
    }
    // Characters Windows keeps out of names: "\\" and ":" would even lead
    // the Windows program out of the folder or into a stream of another file.
    for (char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || std::strchr("\\/:*?\"<>|", c)) return "error_name_not_windows";
    std::string cp932;
    if (!IsValidUtf8(name) || !Utf8ToCp932(name, cp932) || RestoredName(cp932) != name)
        return "error_name_not_windows";
    stored = std::move(cp932);
    return nullptr;
}

std::string ShortenedName(const std::string& name, size_t limit) {
    if (name.size() <= limit) return name;
    // An extension is kept unless it would leave little room for the rest.
    std::string extension;
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0 && name.size() - dot <= limit / 2) extension = name.substr(dot);
    const std::string_view stem(name.data(), name.size() - extension.size());
    size_t end = 0;
    for (size_t at = 0; at < stem.size();) {
        char32_t codePoint;
        size_t length;
        if (!DecodeUtf8At(stem, at, codePoint, length)) length = 1;
        if (at + length + extension.size() > limit) break;
        at += length;
        end = at;
    }
    return std::string(stem.substr(0, end)) + extension;
}

std::string RestoredName(const std::string& stored, bool* shortened) {
    if (shortened) *shortened = false;
    std::string utf8;
    if (IsValidUtf8(stored) || !Cp932ToUtf8(stored, utf8)) return stored;
    // A Windows name that fits in CP932 may not in UTF-8 (up to three
    // bytes for two): it is cut to fit rather than lost.
    if (utf8.size() > kMaxStoredName) {
        utf8 = ShortenedName(utf8, kMaxStoredName);
        if (shortened) *shortened = true;
    }
    return utf8;
}

void BuildRemainderBlock(const uint8_t* firstBytes, size_t count, uint8_t* block8) {
    std::memset(block8, 0, kRemainderBlockSize);
    block8[7 - count] = kLF;
    if (count) std::memcpy(block8 + 8 - count, firstBytes, count);
}

int ParseRemainderBlock(const uint8_t* deciphered8, const uint8_t** firstBytes) {
    const void* lf = std::memchr(deciphered8, kLF, kRemainderBlockSize);
    if (!lf) return -1;
    const size_t at = static_cast<const uint8_t*>(lf) - deciphered8;
    *firstBytes = deciphered8 + at + 1;
    return static_cast<int>(7 - at);
}

}  // namespace kelto
