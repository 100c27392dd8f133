/*
 * Implements CCastCipher: SetKey turns a password into sixteen zero-padded key bytes, SetKeyBytes
 * runs the key schedule and splits its 32 words into 16 masking and 16 rotation subkeys, and the
 * block methods hand those subkeys to the scalar round kernel for one block or to the bulk pass
 * for many blocks in place. The encrypt and decrypt calls read only m_km and m_kr, so any key
 * change has to go through SetKeyBytes. Key bytes, schedule temporaries and subkeys are wiped with
 * SecureWipe after use, on Clear and on destruction.
 */
#include "crypto/cast_cipher.h"

#include <cstring>

#include "crypto/cast_kernel.h"
#include "crypto/cast_sboxes.h"
#include "platform/secure_memory.h"

namespace kelto {

namespace {

using cast::kSBox;

// S5..S8 read the last four of the eight S-box tables, kSBox[4..7]; in this file only the key
// schedule uses them.
inline uint32_t S5(uint8_t i) { return kSBox[4][i]; }
inline uint32_t S6(uint8_t i) { return kSBox[5][i]; }
inline uint32_t S7(uint8_t i) { return kSBox[6][i]; }
inline uint32_t S8(uint8_t i) { return kSBox[7][i]; }

// Reads four bytes as a big-endian word, so bytes 01 02 03 04 give 0x01020304; Put below is its
// inverse.
inline uint32_t Get(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

inline void Put(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// The 128-bit key schedule: x holds the key material, z the scratch words;
// each half of the loop yields sixteen of K1..K32.
void Schedule(const uint8_t key[16], uint32_t k32[32]) {
    uint8_t x[16];
    uint8_t z[16];
    std::memcpy(x, key, 16);

    // The four Puts must run in this order: lines after the first read z bytes that an earlier Put
    // in the same call has just written.
    auto xToZ = [&] {
        Put(z + 0, Get(x + 0) ^ S5(x[0xD]) ^ S6(x[0xF]) ^ S7(x[0xC]) ^ S8(x[0xE]) ^ S7(x[0x8]));
        Put(z + 4, Get(x + 8) ^ S5(z[0x0]) ^ S6(z[0x2]) ^ S7(z[0x1]) ^ S8(z[0x3]) ^ S8(x[0xA]));
        Put(z + 8, Get(x + 12) ^ S5(z[0x7]) ^ S6(z[0x6]) ^ S7(z[0x5]) ^ S8(z[0x4]) ^ S5(x[0x9]));
        Put(z + 12, Get(x + 4) ^ S5(z[0xA]) ^ S6(z[0x9]) ^ S7(z[0xB]) ^ S8(z[0x8]) ^ S6(x[0xB]));
    };
    auto zToX = [&] {
        Put(x + 0, Get(z + 8) ^ S5(z[0x5]) ^ S6(z[0x7]) ^ S7(z[0x4]) ^ S8(z[0x6]) ^ S7(z[0x0]));
        Put(x + 4, Get(z + 0) ^ S5(x[0x0]) ^ S6(x[0x2]) ^ S7(x[0x1]) ^ S8(x[0x3]) ^ S8(z[0x2]));
        Put(x + 8, Get(z + 4) ^ S5(x[0x7]) ^ S6(x[0x6]) ^ S7(x[0x5]) ^ S8(x[0x4]) ^ S5(z[0x1]));
        Put(x + 12, Get(z + 12) ^ S5(x[0xA]) ^ S6(x[0x9]) ^ S7(x[0xB]) ^ S8(x[0x8]) ^ S6(z[0x3]));
    };

    // The second pass continues from the x left by the first (x is never reset), so it fills
    // k32[16..31] with different words than k32[0..15].
    for (int half = 0; half < 2; ++half) {
        uint32_t* k = k32 + 16 * half;
        xToZ();
        k[0] = S5(z[0x8]) ^ S6(z[0x9]) ^ S7(z[0x7]) ^ S8(z[0x6]) ^ S5(z[0x2]);
        k[1] = S5(z[0xA]) ^ S6(z[0xB]) ^ S7(z[0x5]) ^ S8(z[0x4]) ^ S6(z[0x6]);
        k[2] = S5(z[0xC]) ^ S6(z[0xD]) ^ S7(z[0x3]) ^ S8(z[0x2]) ^ S7(z[0x9]);
        k[3] = S5(z[0xE]) ^ S6(z[0xF]) ^ S7(z[0x1]) ^ S8(z[0x0]) ^ S8(z[0xC]);
        zToX();
        k[4] = S5(x[0x3]) ^ S6(x[0x2]) ^ S7(x[0xC]) ^ S8(x[0xD]) ^ S5(x[0x8]);
        k[5] = S5(x[0x1]) ^ S6(x[0x0]) ^ S7(x[0xE]) ^ S8(x[0xF]) ^ S6(x[0xD]);
        k[6] = S5(x[0x7]) ^ S6(x[0x6]) ^ S7(x[0x8]) ^ S8(x[0x9]) ^ S7(x[0x3]);
        k[7] = S5(x[0x5]) ^ S6(x[0x4]) ^ S7(x[0xA]) ^ S8(x[0xB]) ^ S8(x[0x7]);
        xToZ();
        k[8] = S5(z[0x3]) ^ S6(z[0x2]) ^ S7(z[0xC]) ^ S8(z[0xD]) ^ S5(z[0x9]);
        k[9] = S5(z[0x1]) ^ S6(z[0x0]) ^ S7(z[0xE]) ^ S8(z[0xF]) ^ S6(z[0xC]);
        k[10] = S5(z[0x7]) ^ S6(z[0x6]) ^ S7(z[0x8]) ^ S8(z[0x9]) ^ S7(z[0x2]);
        k[11] = S5(z[0x5]) ^ S6(z[0x4]) ^ S7(z[0xA]) ^ S8(z[0xB]) ^ S8(z[0x6]);
        zToX();
        k[12] = S5(x[0x8]) ^ S6(x[0x9]) ^ S7(x[0x7]) ^ S8(x[0x6]) ^ S5(x[0x3]);
        k[13] = S5(x[0xA]) ^ S6(x[0xB]) ^ S7(x[0x5]) ^ S8(x[0x4]) ^ S6(x[0x7]);
        k[14] = S5(x[0xC]) ^ S6(x[0xD]) ^ S7(x[0x3]) ^ S8(x[0x2]) ^ S7(x[0x8]);
        k[15] = S5(x[0xE]) ^ S6(x[0xF]) ^ S7(x[0x1]) ^ S8(x[0x0]) ^ S8(x[0xD]);
    }
    // The key material stays nowhere but in the schedule.
    SecureWipe(x, sizeof x);
    SecureWipe(z, sizeof z);
}

}  // namespace

// Keying at construction means the subkeys always hold a full schedule, even before SetKey is
// called.
CCastCipher::CCastCipher() { SetKey(nullptr); }

CCastCipher::~CCastCipher() { Clear(); }

// The defaulted copy duplicates key bytes and subkeys, and each object wipes its own copy when it
// is destroyed.
CCastCipher::CCastCipher(const CCastCipher& other) = default;

CCastCipher& CCastCipher::operator=(const CCastCipher& other) = default;

void CCastCipher::Clear() {
    SecureWipe(m_keyBytes, sizeof m_keyBytes);
    SecureWipe(m_kr, sizeof m_kr);
    SecureWipe(m_km, sizeof m_km);
}

// Stops at 16 even without a terminator, so only the first 16 bytes are ever read: "abc" gives 3,
// and a 20-character password gives 16.
size_t CCastCipher::KeyLength(const char* password) {
    size_t n = 0;
    if (password != nullptr)
        while (n < sizeof m_keyBytes && password[n] != '\0') ++n;
    return n;
}

int CCastCipher::SetKey(const char* password) {
    // Wiping first zero-pads the key: "abc" leaves 'a','b','c' followed by 13 zero bytes.
    SecureWipe(m_keyBytes, sizeof m_keyBytes);
    if (password != nullptr) std::memcpy(m_keyBytes, password, KeyLength(password));
    return SetKeyBytes(m_keyBytes);
}

int CCastCipher::SetKeyBytes(const uint8_t* key16) {
    // memmove rather than memcpy, because SetKey passes m_keyBytes itself as key16.
    std::memmove(m_keyBytes, key16, sizeof m_keyBytes);
    uint32_t k[32];
    Schedule(m_keyBytes, k);
    for (int i = 0; i < 16; ++i) {
        m_km[i] = k[i];
        // The first sixteen words become masking keys, and the last sixteen are cut to rotation
        // counts 0..31: 0x12345678 & 31 gives 24.
        m_kr[i] = k[16 + i] & 31;
    }
    SecureWipe(k, sizeof k);
    return 1;
}

int CCastCipher::EncryptBlock(uint8_t* out, const uint8_t* in) const {
    // Working on a local copy lets out equal in.
    uint8_t block[8];
    std::memcpy(block, in, 8);
    cast::CryptScalar<false, 1>(m_km, m_kr, block);
    std::memcpy(out, block, 8);
    return 1;
}

int CCastCipher::DecryptBlock(uint8_t* out, const uint8_t* in) const {
    uint8_t block[8];
    std::memcpy(block, in, 8);
    cast::CryptScalar<true, 1>(m_km, m_kr, block);
    std::memcpy(out, block, 8);
    return 1;
}

void CCastCipher::EncryptBlocks(uint8_t* data, size_t bytes) const {
    // Only whole blocks are processed: 20 bytes give 2 blocks, and the last 4 bytes are left
    // unchanged.
    cast::CryptBlocks(false, m_km, m_kr, data, bytes / 8);
}

void CCastCipher::DecryptBlocks(uint8_t* data, size_t bytes) const {
    cast::CryptBlocks(true, m_km, m_kr, data, bytes / 8);
}

}  // namespace kelto
