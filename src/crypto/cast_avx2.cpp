// The AVX2 pass: eight blocks to a vector, the S-boxes read by gathers.
// This file alone is compiled with -mavx2 (see CMakeLists.txt); it defines
// nothing inline outside its anonymous namespace.
#include "crypto/cast_simd.h"

#include "crypto/cast_sboxes.h"

#if defined(__AVX2__)
#include <immintrin.h>

namespace kelto::cast {
namespace {

// Adapts AVX2 intrinsics into the vector operations that VectorPass from cast_simd_rounds.h is
// built from, with one 64-bit block per 32-bit lane pair, so eight blocks go through together.
// Load splits 64 bytes into a vector of left words and one of right words, and Store writes them
// back. Swap gives each word big-endian order. Gather looks up S-box entries lane by lane.
struct X256 {
    using V = __m256i;
    static constexpr int kBlocks = 8;

    static KELTO_SIMD_INLINE V Set1(uint32_t v) { return _mm256_set1_epi32(static_cast<int>(v)); }
    static KELTO_SIMD_INLINE V Add(V a, V b) { return _mm256_add_epi32(a, b); }
    static KELTO_SIMD_INLINE V Sub(V a, V b) { return _mm256_sub_epi32(a, b); }
    static KELTO_SIMD_INLINE V Xor(V a, V b) { return _mm256_xor_si256(a, b); }
    // A shift by 32 gives 0, so s = 0 needs no case of its own.
    static KELTO_SIMD_INLINE V Rotl(V v, uint32_t s) {
        return _mm256_or_si256(_mm256_sll_epi32(v, _mm_cvtsi32_si128(static_cast<int>(s))),
                               _mm256_srl_epi32(v, _mm_cvtsi32_si128(static_cast<int>(32 - s))));
    }
    // A logical shift by 24 leaves only the top byte, so Byte3 needs no mask, unlike Byte2 and
    // Byte1.
    static KELTO_SIMD_INLINE V Byte3(V v) { return _mm256_srli_epi32(v, 24); }
    static KELTO_SIMD_INLINE V Byte2(V v) { return _mm256_and_si256(_mm256_srli_epi32(v, 16), _mm256_set1_epi32(255)); }
    static KELTO_SIMD_INLINE V Byte1(V v) { return _mm256_and_si256(_mm256_srli_epi32(v, 8), _mm256_set1_epi32(255)); }
    static KELTO_SIMD_INLINE V Byte0(V v) { return _mm256_and_si256(v, _mm256_set1_epi32(255)); }
    static KELTO_SIMD_INLINE V Gather(const uint32_t* table, V index) {
        // Scale 4 makes each index count 32-bit entries; the Byte helpers keep indexes within
        // 0..255.
        return _mm256_i32gather_epi32(reinterpret_cast<const int*>(table), index, 4);
    }

    static KELTO_SIMD_INLINE V Swap(V v) {
        // _mm256_shuffle_epi8 shuffles inside each 128-bit half, so both halves repeat the
        // pattern; it reverses every 4-byte word.
        const V order = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12,
                                         3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
        return _mm256_shuffle_epi8(v, order);
    }
    // The lanes come out as blocks 0 1 4 5 2 3 6 7; Store puts them back.
    static KELTO_SIMD_INLINE void Load(const uint8_t* p, V& l, V& r) {
        const __m256 lo = _mm256_castsi256_ps(Swap(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))));
        const __m256 hi = _mm256_castsi256_ps(Swap(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32))));
        // In each 128-bit half, lo holds L R L R of two blocks and hi the next two's; picking
        // elements 0 and 2 gives left words of blocks 0 1 4 5 and, in the upper half, 2 3 6 7.
        l = _mm256_castps_si256(_mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0)));
        r = _mm256_castps_si256(_mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1)));
    }
    static KELTO_SIMD_INLINE void Store(uint8_t* p, V first, V second) {
        // Unpacking interleaves within halves, so lanes 0 1 and 4 5 become blocks 0 to 3 here, and
        // the high unpack gives blocks 4 to 7.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), Swap(_mm256_unpacklo_epi32(first, second)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 32), Swap(_mm256_unpackhi_epi32(first, second)));
    }
};

#include "crypto/cast_simd_rounds.h"

}  // namespace

// Returns how many blocks it did; Pass in cast_blocks.cpp runs the rest through the scalar code.
size_t CryptBlocksAvx2(bool decrypt, const uint32_t* km, const uint32_t* kr, uint8_t* data, size_t blocks) {
    return decrypt ? VectorPass<X256, true, 4>(km, kr, data, blocks)
                   : VectorPass<X256, false, 4>(km, kr, data, blocks);
}

bool HaveAvx2Kernel() { return true; }

}  // namespace kelto::cast

#else

namespace kelto::cast {
// Without AVX2 this does no blocks, and HaveAvx2Kernel returning false keeps CpuRuns from ever
// choosing this kernel.
size_t CryptBlocksAvx2(bool, const uint32_t*, const uint32_t*, uint8_t*, size_t) { return 0; }
bool HaveAvx2Kernel() { return false; }
}  // namespace kelto::cast

#endif
