// Bulk ECB passes over a buffer of whole blocks, and the choice of kernel.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <vector>

#if defined(__GNUC__) && defined(__x86_64__)
#include <cpuid.h>
#endif

#include "crypto/cast_cipher.h"
#include "crypto/cast_kernel.h"
#include "crypto/cast_simd.h"

namespace kelto {

namespace {

constexpr int kLanes = 6;

// -1 until the first pass (or a SelectCastKernel) decides.
std::atomic<int> g_kernel{-1};

#if defined(__GNUC__) && defined(__x86_64__)
// What the CPU has and the system saves on a thread switch: the vector
// kernels need both, or their registers would be lost under them.
struct CpuFeatures {
    bool avx2 = false;
    bool avx512bw = false;  // with avx512f
    bool vbmi = false;      // avx512vbmi and gfni
};

CpuFeatures ReadCpu() {
    CpuFeatures f;
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE) || !(c & bit_AVX)) return f;
    uint32_t lo = 0, hi = 0;
    __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    const bool ymm = (lo & 0x6) == 0x6;          // SSE and AVX state
    const bool zmm = ymm && (lo & 0xe0) == 0xe0;  // mask registers and all 32 zmm
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return f;
    f.avx2 = ymm && (b & bit_AVX2);
    f.avx512bw = zmm && (b & bit_AVX512F) && (b & bit_AVX512BW);
    f.vbmi = f.avx512bw && (c & bit_AVX512VBMI) && (c & bit_GFNI);
    return f;
}

const CpuFeatures& Cpu() {
    static const CpuFeatures f = ReadCpu();
    return f;
}
#endif

bool CpuRuns(CastKernel k) {
#if defined(__GNUC__) && defined(__x86_64__)
    switch (k) {
        case CastKernel::Avx512Vbmi: return cast::HaveVbmiKernel() && Cpu().vbmi;
        case CastKernel::Avx512: return cast::HaveAvx512Kernel() && Cpu().avx512bw;
        case CastKernel::Avx2: return cast::HaveAvx2Kernel() && Cpu().avx2;
        case CastKernel::Scalar: return true;
    }
    return false;
#else
    return k == CastKernel::Scalar;
#endif
}

template <bool Decrypt>
void PassScalar(const uint32_t* km, const uint32_t* kr, uint8_t* data, size_t blocks) {
    size_t i = 0;
    for (; i + kLanes <= blocks; i += kLanes) cast::CryptScalar<Decrypt, kLanes>(km, kr, data + 8 * i);
    for (; i < blocks; ++i) cast::CryptScalar<Decrypt, 1>(km, kr, data + 8 * i);
}

void Pass(CastKernel kernel, bool decrypt, const uint32_t* km, const uint32_t* kr, uint8_t* data, size_t blocks) {
    size_t done = 0;
    switch (kernel) {
        case CastKernel::Avx512Vbmi: done = cast::CryptBlocksVbmi(decrypt, km, kr, data, blocks); break;
        case CastKernel::Avx512: done = cast::CryptBlocksAvx512(decrypt, km, kr, data, blocks); break;
        case CastKernel::Avx2: done = cast::CryptBlocksAvx2(decrypt, km, kr, data, blocks); break;
        case CastKernel::Scalar: break;
    }
    data += 8 * done;
    blocks -= done;
    if (decrypt)
        PassScalar<true>(km, kr, data, blocks);
    else
        PassScalar<false>(km, kr, data, blocks);
}

// One pass over the probe buffer, timed. Any key serves: no kernel's speed
// depends on it, and the password is not at hand here.
double TimePass(CastKernel kernel, uint8_t* probe, size_t bytes) {
    uint32_t km[16], kr[16];
    for (uint32_t i = 0; i < 16; ++i) {
        km[i] = 0x9e3779b9u * (i + 1);
        kr[i] = (7 * i + 3) & 31;
    }
    const auto start = std::chrono::steady_clock::now();
    Pass(kernel, false, km, kr, probe, bytes / 8);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

CastKernel Current() {
    int k = g_kernel.load(std::memory_order_acquire);
    if (k < 0) {
        k = static_cast<int>(ChooseCastKernel(std::getenv("KELTO_CAST_KERNEL")));
        int expected = -1;
        if (!g_kernel.compare_exchange_strong(expected, k)) k = expected;
    }
    return static_cast<CastKernel>(k);
}

}  // namespace

const char* CastKernelName(CastKernel k) {
    switch (k) {
        case CastKernel::Avx512Vbmi: return "avx512vbmi";
        case CastKernel::Avx512: return "avx512";
        case CastKernel::Avx2: return "avx2";
        case CastKernel::Scalar: break;
    }
    return "scalar";
}

bool CastKernelSupported(CastKernel k) { return CpuRuns(k); }

CastKernel ChooseCastKernel(const char* wanted) {
    if (wanted != nullptr && *wanted != '\0') {
        for (CastKernel k : kCastKernels)
            if (std::strcmp(wanted, CastKernelName(k)) == 0 && CpuRuns(k)) return k;
    }
    return FastestCastKernel();
}

CastKernel FastestCastKernel(const CastKernelTimer& timeOnce) {
    // 16 KiB: long enough for every kernel's widest group, short enough
    // that five rounds of all four stay near a millisecond.
    constexpr size_t kProbeBytes = 16 * 1024;
    constexpr int kRounds = 5;
    std::vector<uint8_t> probe;
    if (!timeOnce) probe.assign(kProbeBytes, 0x5a);
    double best[std::size(kCastKernels)];
    std::fill(std::begin(best), std::end(best), std::numeric_limits<double>::infinity());
    // The kernels take turns, so a moment of load elsewhere costs each a
    // round, not one kernel all of them; the best round counts.
    for (int round = 0; round < kRounds; ++round) {
        for (size_t i = 0; i < std::size(kCastKernels); ++i) {
            const CastKernel k = kCastKernels[i];
            if (!CpuRuns(k)) continue;
            const double t = timeOnce ? timeOnce(k) : TimePass(k, probe.data(), probe.size());
            best[i] = std::min(best[i], t);
        }
    }
    // Ties go to the kernel listed first, the scalar one above all.
    size_t fastest = 0;
    for (size_t i = 1; i < std::size(kCastKernels); ++i)
        if (best[i] < best[fastest]) fastest = i;
    return kCastKernels[fastest];
}

CastKernel ActiveCastKernel() { return Current(); }

bool SelectCastKernel(CastKernel k) {
    if (!CpuRuns(k)) return false;
    g_kernel.store(static_cast<int>(k));
    return true;
}

namespace cast {

void CryptBlocks(bool decrypt, const uint32_t* km, const uint32_t* kr, uint8_t* data,
                 size_t blocks) {
    Pass(Current(), decrypt, km, kr, data, blocks);
}

}  // namespace cast
}  // namespace kelto
