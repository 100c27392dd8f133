// CAST-128 keyed directly from the password bytes, one 8-byte block at a
// time, every block on its own (no chaining).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace kelto {

class CCastCipher {
public:
    CCastCipher();  // keyed with the empty password
    ~CCastCipher();  // wipes the key
    CCastCipher(const CCastCipher& other);
    CCastCipher& operator=(const CCastCipher& other);

    // Wipes the key bytes and the subkeys (all zero afterwards: no longer
    // the schedule of any key; key it again before use).
    void Clear();

    // Key bytes: the password up to its first zero byte, at most 16 bytes,
    // zero-padded to 16. Always all 16 rounds, whatever the length.
    // nullptr counts as the empty password. Returns 1.
    int SetKey(const char* password);

    // Keys with 16 raw key bytes, zero bytes included (the password rule
    // cannot express those). Returns 1.
    int SetKeyBytes(const uint8_t* key16);

    // out may equal in. Return 1.
    int EncryptBlock(uint8_t* out, const uint8_t* in) const;
    int DecryptBlock(uint8_t* out, const uint8_t* in) const;

    const uint8_t* KeyBytes() const { return m_keyBytes; }  // 16 bytes

    // How many bytes of `password` SetKey takes: up to its first zero byte,
    // at most 16, wherever that cuts a multi-byte character.
    static size_t KeyLength(const char* password);

    // In place over bytes / 8 whole blocks (a trailing partial block is left
    // alone); the same bytes as EncryptBlock/DecryptBlock block by block.
    void EncryptBlocks(uint8_t* data, size_t bytes) const;
    void DecryptBlocks(uint8_t* data, size_t bytes) const;

private:
    uint8_t m_keyBytes[16];
    uint32_t m_kr[16];  // rotation subkeys, 0..31
    uint32_t m_km[16];  // masking subkeys
};

// The code the bulk passes run on. The scalar kernel runs everywhere and is
// the reference; the vector ones give the same bytes where the CPU has them.
// Avx512 reads the S-boxes by gathers, Avx512Vbmi keeps 64 blocks byte by
// byte and reads them as byte tables (fast where gathers are slow).
enum class CastKernel { Scalar, Avx2, Avx512, Avx512Vbmi };
inline constexpr CastKernel kCastKernels[] = {CastKernel::Scalar, CastKernel::Avx2, CastKernel::Avx512,
                                              CastKernel::Avx512Vbmi};

const char* CastKernelName(CastKernel k);  // "scalar", "avx2", "avx512", "avx512vbmi"
bool CastKernelSupported(CastKernel k);    // built in and run by this CPU and system
// The kernel named by `wanted` (a name above) when this CPU runs it, else
// FastestCastKernel(). The first bulk pass takes ChooseCastKernel of
// $KELTO_CAST_KERNEL, so KELTO_CAST_KERNEL=scalar forces the scalar path.
CastKernel ChooseCastKernel(const char* wanted);
// Times every kernel this CPU runs over a small buffer, taking turns for a
// few rounds (about a millisecond in all), and returns the one with the
// best time. `timeOnce` stands in for the timing of one pass (seconds);
// it is only ever asked about supported kernels.
using CastKernelTimer = std::function<double(CastKernel)>;
CastKernel FastestCastKernel(const CastKernelTimer& timeOnce = {});
CastKernel ActiveCastKernel();
// Switches every later pass to `k`; false, and nothing changed, when this
// CPU cannot run it. Not meant to be called while passes run.
bool SelectCastKernel(CastKernel k);

}  // namespace kelto
