// The AVX-512 pass: sixteen blocks to a vector, the S-boxes read by gathers.
// This file alone is compiled with -mavx512f -mavx512bw (see CMakeLists.txt);
// it defines nothing inline outside its anonymous namespace, so no code built
// for those instructions can be shared with the rest of the program.
#include "crypto/cast_simd.h"

#include "crypto/cast_sboxes.h"

#if defined(__AVX512F__) && defined(__AVX512BW__)
// GCC 12 warns about the undefined vectors inside its own intrinsic headers.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

namespace kelto::cast {
namespace {

struct X512 {
    using V = __m512i;
    static constexpr int kBlocks = 16;

    static KELTO_SIMD_INLINE V Set1(uint32_t v) { return _mm512_set1_epi32(static_cast<int>(v)); }
    static KELTO_SIMD_INLINE V Add(V a, V b) { return _mm512_add_epi32(a, b); }
    static KELTO_SIMD_INLINE V Sub(V a, V b) { return _mm512_sub_epi32(a, b); }
    static KELTO_SIMD_INLINE V Xor(V a, V b) { return _mm512_xor_si512(a, b); }
    static KELTO_SIMD_INLINE V Rotl(V v, uint32_t s) { return _mm512_rolv_epi32(v, _mm512_set1_epi32(static_cast<int>(s))); }
    static KELTO_SIMD_INLINE V Byte3(V v) { return _mm512_srli_epi32(v, 24); }
    static KELTO_SIMD_INLINE V Byte2(V v) { return _mm512_and_si512(_mm512_srli_epi32(v, 16), _mm512_set1_epi32(255)); }
    static KELTO_SIMD_INLINE V Byte1(V v) { return _mm512_and_si512(_mm512_srli_epi32(v, 8), _mm512_set1_epi32(255)); }
    static KELTO_SIMD_INLINE V Byte0(V v) { return _mm512_and_si512(v, _mm512_set1_epi32(255)); }
    static KELTO_SIMD_INLINE V Gather(const uint32_t* table, V index) { return _mm512_i32gather_epi32(index, table, 4); }

    static KELTO_SIMD_INLINE V Swap(V v) {
        const V order = _mm512_set4_epi32(0x0c0d0e0f, 0x08090a0b, 0x04050607, 0x00010203);
        return _mm512_shuffle_epi8(v, order);
    }
    // 16 blocks: left words into l, right words into r, as big-endian values.
    static KELTO_SIMD_INLINE void Load(const uint8_t* p, V& l, V& r) {
        const V lo = Swap(_mm512_loadu_si512(p));
        const V hi = Swap(_mm512_loadu_si512(p + 64));
        const V even = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
        const V odd = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
        l = _mm512_permutex2var_epi32(lo, even, hi);
        r = _mm512_permutex2var_epi32(lo, odd, hi);
    }
    static KELTO_SIMD_INLINE void Store(uint8_t* p, V first, V second) {
        const V lowHalf = _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
        const V highHalf = _mm512_setr_epi32(8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
        _mm512_storeu_si512(p, Swap(_mm512_permutex2var_epi32(first, lowHalf, second)));
        _mm512_storeu_si512(p + 64, Swap(_mm512_permutex2var_epi32(first, highHalf, second)));
    }
};

#include "crypto/cast_simd_rounds.h"

}  // namespace

size_t CryptBlocksAvx512(bool decrypt, const uint32_t* km, const uint32_t* kr, uint8_t* data, size_t blocks) {
    return decrypt ? VectorPass<X512, true, 4>(km, kr, data, blocks)
                   : VectorPass<X512, false, 4>(km, kr, data, blocks);
}

bool HaveAvx512Kernel() { return true; }

}  // namespace kelto::cast

#else

namespace kelto::cast {
size_t CryptBlocksAvx512(bool, const uint32_t*, const uint32_t*, uint8_t*, size_t) { return 0; }
bool HaveAvx512Kernel() { return false; }
}  // namespace kelto::cast

#endif
