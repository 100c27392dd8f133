// Bulk ECB passes over a buffer of whole blocks, and the choice of kernel.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "crypto/cast_cipher.h"
#include "crypto/cast_kernel.h"
#include "crypto/cast_simd.h"

namespace kelto {

namespace {

constexpr int kLanes = 6;

// -1 until the first pass (or a SelectCastKernel) decides.
std::atomic<int> g_kernel{-1};

bool CpuRuns(CastKernel k) {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    switch (k) {
        case CastKernel::Avx512:
            return cast::HaveAvx512Kernel() && __builtin_cpu_supports("avx512f") &&
                   __builtin_cpu_supports("avx512bw");
        case CastKernel::Avx2:
            return cast::HaveAvx2Kernel() && __builtin_cpu_supports("avx2");
        case CastKernel::Scalar:
            return true;
    }
    return false;
#else
    return k == CastKernel::Scalar;
#endif
}

CastKernel Current() {
    int k = g_kernel.load(std::memory_order_relaxed);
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
        case CastKernel::Avx512: return "avx512";
        case CastKernel::Avx2: return "avx2";
        case CastKernel::Scalar: break;
    }
    return "scalar";
}

bool CastKernelSupported(CastKernel k) { return CpuRuns(k); }

CastKernel ChooseCastKernel(const char* wanted) {
    if (wanted != nullptr && *wanted != '\0') {
        for (CastKernel k : {CastKernel::Scalar, CastKernel::Avx2, CastKernel::Avx512})
            if (std::strcmp(wanted, CastKernelName(k)) == 0 && CpuRuns(k)) return k;
    }
    if (CpuRuns(CastKernel::Avx512)) return CastKernel::Avx512;
    if (CpuRuns(CastKernel::Avx2)) return CastKernel::Avx2;
    return CastKernel::Scalar;
}

CastKernel ActiveCastKernel() { return Current(); }

bool SelectCastKernel(CastKernel k) {
    if (!CpuRuns(k)) return false;
    g_kernel.store(static_cast<int>(k));
    return true;
}

namespace cast {

namespace {

template <bool Decrypt>
void PassScalar(const uint32_t* km, const uint32_t* kr, uint8_t* data, size_t blocks) {
    size_t i = 0;
    for (; i + kLanes <= blocks; i += kLanes) CryptScalar<Decrypt, kLanes>(km, kr, data + 8 * i);
    for (; i < blocks; ++i) CryptScalar<Decrypt, 1>(km, kr, data + 8 * i);
}

}  // namespace

void CryptBlocks(bool decrypt, const uint32_t* km, const uint32_t* kr, uint8_t* data,
                 size_t blocks) {
    size_t done = 0;
    switch (Current()) {
        case CastKernel::Avx512: done = CryptBlocksAvx512(decrypt, km, kr, data, blocks); break;
        case CastKernel::Avx2: done = CryptBlocksAvx2(decrypt, km, kr, data, blocks); break;
        case CastKernel::Scalar: break;
    }
    data += 8 * done;
    blocks -= done;
    if (decrypt)
        PassScalar<true>(km, kr, data, blocks);
    else
        PassScalar<false>(km, kr, data, blocks);
}

}  // namespace cast
}  // namespace kelto
