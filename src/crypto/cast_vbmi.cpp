// The byte-sliced AVX-512 pass, for CPUs whose gathers are slow: 64 blocks
// at a time, each vector holding one byte position of all 64 (four vectors
// a half), so the S-boxes become byte tables read by vpermi2b, the 32-bit
// add and sub ripple byte carries through mask registers, and the bit
// rotation is a pair of GF(2) affine maps. Two groups of 64 share each
// table load. This file alone is compiled with -mavx512f -mavx512bw
// -mavx512vbmi -mgfni (see CMakeLists.txt).
#include "crypto/cast_simd.h"

#include "crypto/cast_sboxes.h"
#include "platform/secure_memory.h"

#if defined(__AVX512F__) && defined(__AVX512BW__) && defined(__AVX512VBMI__) && defined(__GFNI__)
// GCC 12 warns about the undefined vectors inside its own intrinsic headers.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>

namespace kelto::cast {
namespace {

using V = __m512i;
using M = __mmask64;

constexpr int kSlices = 8;         // byte positions of a block
constexpr int kGroupBlocks = 64;   // blocks a vector holds
// Groups sharing each table load: a third gains nothing here, as their
// masks no longer fit the eight mask registers.
constexpr int kGroups = 2;

// Byte k (0 = most significant) of S1..S4 as 256-entry byte tables, each
// split into its lower and upper 128 entries for the two vpermi2b.
struct ByteTables {
    alignas(64) uint8_t t[4][4][256];
};

// At a fixed address, so that each table load is one instruction with no
// register for its address (a pointer to them made the compiler keep one
// per quarter table on the stack). Filled by the first pass, never at
// start-up: this file's code runs only where the CPU has what it needs.
alignas(64) ByteTables gTables;

void BuildTables() {
    static const bool built = [] {
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k)
                for (int i = 0; i < 256; ++i)
                    gTables.t[j][k][i] = static_cast<uint8_t>(kSBox[j][i] >> (24 - 8 * k));
        return true;
    }();
    (void)built;
}

// What one round needs besides the tables: the masking key as four
// broadcast bytes, the bit rotation as the two affine matrices that move
// bits within a byte and in from the next one, and the byte rotation,
// which only renames the index vectors.
struct RoundKey {
    uint64_t shiftIn;   // byte k << s
    uint64_t shiftOut;  // byte k+1 >> (8 - s)
    uint8_t km[4];
    uint8_t kmRotated[4];  // the bytes of km rotated by s, for the xor rounds
    int form;           // 4 * type (0, 1, 2) + rotation by whole bytes (0..3)
};

// The GF(2) matrix whose output bit i is input bit i + from (zero where
// that falls outside the byte); row i sits in byte 7 - i.
uint64_t ShiftMatrix(int from) {
    uint64_t m = 0;
    for (int i = 0; i < 8; ++i)
        if (i + from >= 0 && i + from < 8) m |= uint64_t{1} << (i + from) << (8 * (7 - i));
    return m;
}

// vpermi2b written out: compilers turn the intrinsic into vpermt2b, which
// overwrites a table register and so reloads the table for every lookup.
KELTO_SIMD_INLINE V Permute2(V index, M k, V lo, V hi) {
    __asm__("vpermi2b %[hi], %[lo], %[x]%{%[k]%}" : [x] "+v"(index) : [lo] "v"(lo), [hi] "v"(hi), [k] "Yk"(k));
    return index;
}

// A quarter of a byte table into a register, loaded once for all groups:
// left to itself the compiler loads it again at every use.
KELTO_SIMD_INLINE V LoadTable(const uint8_t* p) {
    V v;
    __asm__("vmovdqa64 %[m], %[v]" : [v] "=v"(v) : [m] "m"(*reinterpret_cast<const V*>(p)));
    return v;
}

struct Table {
    V part[4];
};

// One byte of a 256-entry table for every lane: the lower half where bit 7
// of the index is clear, the upper half where it is set.
KELTO_SIMD_INLINE V Lookup(V index, M high, M low, const Table& t) {
    return Permute2(Permute2(index, low, t.part[0], t.part[1]), high, t.part[2], t.part[3]);
}

const V kOnes = {-1, -1, -1, -1, -1, -1, -1, -1};

// One byte position of a + b, carry in and out, least significant first.
KELTO_SIMD_INLINE V AddByte(V a, V b, M& carry, bool first, bool last) {
    V s = _mm512_add_epi8(a, b);
    if (first) {
        if (!last) carry = _mm512_cmplt_epu8_mask(s, b);
        return s;
    }
    M out = 0;
    if (!last) out = _mm512_cmplt_epu8_mask(s, b) | _mm512_mask_cmpeq_epi8_mask(carry, s, kOnes);
    s = _mm512_mask_sub_epi8(s, carry, s, kOnes);
    carry = out;
    return s;
}

// One byte position of a - b, borrow in and out.
KELTO_SIMD_INLINE V SubByte(V a, V b, M& borrow, bool first, bool last) {
    V d = _mm512_sub_epi8(a, b);
    if (first) {
        if (!last) borrow = _mm512_cmplt_epu8_mask(a, b);
        return d;
    }
    M out = 0;
    if (!last) out = _mm512_cmplt_epu8_mask(a, b) | _mm512_mask_cmpeq_epi8_mask(borrow, a, b);
    d = _mm512_mask_add_epi8(d, borrow, d, kOnes);
    borrow = out;
    return d;
}

// Op 0 xor, 1 add, 2 sub, applied at byte position k (3 first).
template <int Op>
KELTO_SIMD_INLINE V Combine(V a, V b, M& carry, int k) {
    if constexpr (Op == 0)
        return _mm512_xor_si512(a, b);
    else if constexpr (Op == 1)
        return AddByte(a, b, carry, k == 3, k == 0);
    else
        return SubByte(a, b, carry, k == 3, k == 0);
}

// The operators joining S1..S4 (after S1, S2, S3) and the one joining the
// masking key to the data, for each round type.
constexpr int kJoin[3][3] = {{0, 2, 1}, {2, 1, 0}, {1, 0, 2}};
constexpr int kKeyOp[3] = {1, 0, 2};

struct Work {
    alignas(64) V half[kGroups][2][4];  // [group][left, right][byte, MSB first]
    alignas(64) V index[kGroups][4];    // the rotated input of F, MSB first
};

// Type, the half it changes (x) and the whole-byte rotation (Bytes) are
// constants: every vector of the round then has a fixed register or slot,
// where indexing at run time kept them all in memory.
template <int Type, int G, int x, int Bytes>
KELTO_SIMD_INLINE void Round(Work& w, const RoundKey& rk) {
    constexpr int y = 1 - x;
    const V in = _mm512_set1_epi64(static_cast<long long>(rk.shiftIn));
    const V out = _mm512_set1_epi64(static_cast<long long>(rk.shiftOut));
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) {
        if constexpr (kKeyOp[Type] == 0) {
            // The maps are linear: the key goes in after them, rotated.
#pragma GCC unroll 4
            for (int k = 0; k < 4; ++k)
                w.index[g][k] = _mm512_ternarylogic_epi64(
                    _mm512_gf2p8affine_epi64_epi8(w.half[g][y][k], in, 0),
                    _mm512_gf2p8affine_epi64_epi8(w.half[g][y][(k + 1) & 3], out, 0),
                    _mm512_set1_epi8(static_cast<char>(rk.kmRotated[k])), 0x96);
            continue;
        }
        V t[4];
        M carry = 0;
#pragma GCC unroll 4
        for (int k = 3; k >= 0; --k) {
            const V km = _mm512_set1_epi8(static_cast<char>(rk.km[k]));
            t[k] = Combine<kKeyOp[Type]>(km, w.half[g][y][k], carry, k);
        }
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k)
            w.index[g][k] = _mm512_xor_si512(_mm512_gf2p8affine_epi64_epi8(t[k], in, 0),
                                             _mm512_gf2p8affine_epi64_epi8(t[(k + 1) & 3], out, 0));
    }
    V f[G][4];
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) {
        V idx[G];
        M high[G], low[G], carry[G];
#pragma GCC unroll 4
        for (int g = 0; g < G; ++g) {
            idx[g] = w.index[g][(j + Bytes) & 3];
            high[g] = _mm512_movepi8_mask(idx[g]);
            low[g] = _knot_mask64(high[g]);
            carry[g] = 0;
        }
#pragma GCC unroll 4
        for (int k = 3; k >= 0; --k) {
            Table table;
            for (int i = 0; i < 4; ++i) table.part[i] = LoadTable(gTables.t[j][k] + 64 * i);
#pragma GCC unroll 4
            for (int g = 0; g < G; ++g) {
                const V v = Lookup(idx[g], high[g], low[g], table);
                if (j == 0)
                    f[g][k] = v;
                else if (j == 1)
                    f[g][k] = Combine<kJoin[Type][0]>(f[g][k], v, carry[g], k);
                else if (j == 2)
                    f[g][k] = Combine<kJoin[Type][1]>(f[g][k], v, carry[g], k);
                else if constexpr (kJoin[Type][2] == 0)  // with the half it changes
                    f[g][k] = _mm512_ternarylogic_epi64(f[g][k], v, w.half[g][x][k], 0x96);
                else
                    f[g][k] = Combine<kJoin[Type][2]>(f[g][k], v, carry[g], k);
            }
        }
    }
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g)
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k)
            w.half[g][x][k] = kJoin[Type][2] == 0 ? f[g][k] : _mm512_xor_si512(w.half[g][x][k], f[g][k]);
}

// 8 blocks of 8 bytes to 8 byte positions of 8 blocks; its own inverse.
KELTO_SIMD_INLINE V TransposeBytes(V v) {
    alignas(64) static const uint8_t order[64] = {
        0, 8, 16, 24, 32, 40, 48, 56, 1, 9, 17, 25, 33, 41, 49, 57, 2, 10, 18, 26, 34, 42, 50, 58,
        3, 11, 19, 27, 35, 43, 51, 59, 4, 12, 20, 28, 36, 44, 52, 60, 5, 13, 21, 29, 37, 45, 53, 61,
        6, 14, 22, 30, 38, 46, 54, 62, 7, 15, 23, 31, 39, 47, 55, 63};
    return _mm512_permutexvar_epi8(_mm512_load_si512(order), v);
}

// The 8x8 matrix of 64-bit words, transposed in place.
KELTO_SIMD_INLINE void TransposeWords(V r[8]) {
    V t[8], u[8];
    for (int i = 0; i < 4; ++i) {
        t[2 * i] = _mm512_unpacklo_epi64(r[2 * i], r[2 * i + 1]);
        t[2 * i + 1] = _mm512_unpackhi_epi64(r[2 * i], r[2 * i + 1]);
    }
    for (int h = 0; h < 2; ++h) {
        V* a = t + 4 * h;
        V* b = u + 4 * h;
        b[0] = _mm512_shuffle_i64x2(a[0], a[2], 0x88);
        b[1] = _mm512_shuffle_i64x2(a[0], a[2], 0xdd);
        b[2] = _mm512_shuffle_i64x2(a[1], a[3], 0x88);
        b[3] = _mm512_shuffle_i64x2(a[1], a[3], 0xdd);
    }
    r[0] = _mm512_shuffle_i64x2(u[0], u[4], 0x88);
    r[4] = _mm512_shuffle_i64x2(u[0], u[4], 0xdd);
    r[1] = _mm512_shuffle_i64x2(u[2], u[6], 0x88);
    r[5] = _mm512_shuffle_i64x2(u[2], u[6], 0xdd);
    r[2] = _mm512_shuffle_i64x2(u[1], u[5], 0x88);
    r[6] = _mm512_shuffle_i64x2(u[1], u[5], 0xdd);
    r[3] = _mm512_shuffle_i64x2(u[3], u[7], 0x88);
    r[7] = _mm512_shuffle_i64x2(u[3], u[7], 0xdd);
}

// The round's own form among the twelve (type, then whole bytes).
template <int G, int X, int Form = 0>
KELTO_SIMD_INLINE void Step(Work& w, const RoundKey& rk) {
    if constexpr (Form < 11)
        if (rk.form != Form) return Step<G, X, Form + 1>(w, rk);
    Round<Form / 4, G, X, Form % 4>(w, rk);
}

template <int G>
void CryptGroups(const RoundKey* keys, uint8_t* data) {
    Work w;
    for (int g = 0; g < G; ++g) {
        V r[kSlices];
        for (int i = 0; i < kSlices; ++i)
            r[i] = TransposeBytes(_mm512_loadu_si512(data + 512 * g + 64 * i));
        TransposeWords(r);
        for (int k = 0; k < 4; ++k) {
            w.half[g][0][k] = r[k];
            w.half[g][1][k] = r[4 + k];
        }
    }
    // Even steps change the left half, odd ones the right.
    for (int step = 0; step < 16; step += 2) {
        Step<G, 0>(w, keys[step]);
        Step<G, 1>(w, keys[step + 1]);
    }
    // The block comes out right half first.
    for (int g = 0; g < G; ++g) {
        V r[kSlices];
        for (int k = 0; k < 4; ++k) {
            r[k] = w.half[g][1][k];
            r[4 + k] = w.half[g][0][k];
        }
        TransposeWords(r);
        for (int i = 0; i < kSlices; ++i) _mm512_storeu_si512(data + 512 * g + 64 * i, TransposeBytes(r[i]));
    }
}

}  // namespace

size_t CryptBlocksVbmi(bool decrypt, const uint32_t* km, const uint32_t* kr, uint8_t* data, size_t blocks) {
    RoundKey keys[16];
    for (int step = 0; step < 16; ++step) {
        const int round = decrypt ? 15 - step : step;
        RoundKey& k = keys[step];
        const int s = static_cast<int>(kr[round] & 7);
        k.shiftIn = ShiftMatrix(-s);
        k.shiftOut = ShiftMatrix(8 - s);
        const uint32_t rotated = s == 0 ? km[round] : (km[round] << s) | (km[round] >> (32 - s));
        for (int b = 0; b < 4; ++b) {
            k.km[b] = static_cast<uint8_t>(km[round] >> (24 - 8 * b));
            k.kmRotated[b] = static_cast<uint8_t>(rotated >> (24 - 8 * b));
        }
        k.form = 4 * (round % 3) + static_cast<int>((kr[round] >> 3) & 3);
    }
    BuildTables();
    size_t i = 0;
    for (; i + kGroups * kGroupBlocks <= blocks; i += kGroups * kGroupBlocks)
        CryptGroups<kGroups>(keys, data + 8 * i);
    for (; i + kGroupBlocks <= blocks; i += kGroupBlocks) CryptGroups<1>(keys, data + 8 * i);
    // The subkeys stay nowhere but in the schedule.
    SecureWipe(keys, sizeof keys);
    return i;
}

bool HaveVbmiKernel() { return true; }

}  // namespace kelto::cast

#else

namespace kelto::cast {
size_t CryptBlocksVbmi(bool, const uint32_t*, const uint32_t*, uint8_t*, size_t) { return 0; }
bool HaveVbmiKernel() { return false; }
}  // namespace kelto::cast

#endif
