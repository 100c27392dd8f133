// Cipher throughput over the engine's 1 MiB chunk, against OpenSSL's
// CAST5-ECB on the same buffer as the yardstick, alone and side by side.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "crypto/cast_cipher.h"
#include "crypto/parallel_cipher.h"

namespace {

constexpr size_t kChunk = 1024 * 1024;
const char kPassword[] = "benchmark pw 16b";

std::vector<uint8_t> MakeBuffer() {
    std::vector<uint8_t> v(kChunk);
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(i * 131 + 7);
    return v;
}

// One core, with the kernel given by the argument (a CastKernel value);
// skipped where this CPU cannot run it.
template <bool Decrypt>
void BM_CastBlocks(benchmark::State& state) {
    const auto kernel = static_cast<kelto::CastKernel>(state.range(0));
    const kelto::CastKernel before = kelto::ActiveCastKernel();
    if (!kelto::SelectCastKernel(kernel)) {
        state.SkipWithError("kernel not run by this CPU");
        return;
    }
    state.SetLabel(kelto::CastKernelName(kernel));
    kelto::CCastCipher c;
    c.SetKey(kPassword);
    auto buf = MakeBuffer();
    for (auto _ : state) {
        if (Decrypt)
            c.DecryptBlocks(buf.data(), buf.size());
        else
            c.EncryptBlocks(buf.data(), buf.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kChunk);
    kelto::SelectCastKernel(before);
}
#define KELTO_KERNEL_ARGS ->Arg(0)->Arg(1)->Arg(2)->Arg(3)
BENCHMARK_TEMPLATE(BM_CastBlocks, false)->Name("BM_CastEncryptBlocks") KELTO_KERNEL_ARGS;
BENCHMARK_TEMPLATE(BM_CastBlocks, true)->Name("BM_CastDecryptBlocks") KELTO_KERNEL_ARGS;

// Both cores, with the kernel chosen for this CPU.
void BM_CastParallelEncrypt(benchmark::State& state) {
    kelto::CCastCipher c;
    c.SetKey(kPassword);
    kelto::CParallelCipher pc(static_cast<unsigned>(state.range(0)));
    state.SetLabel(kelto::CastKernelName(kelto::ActiveCastKernel()));
    auto buf = MakeBuffer();
    for (auto _ : state) {
        pc.Encrypt(c, buf.data(), buf.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kChunk);
}
BENCHMARK(BM_CastParallelEncrypt)->Arg(2)->UseRealTime();

// OpenSSL's CAST5-ECB keyed with the same 16 bytes, padding off.
class OpenSslCast5 {
public:
    explicit OpenSslCast5(bool decrypt) {
        m_legacy = OSSL_PROVIDER_load(nullptr, "legacy");
        m_default = OSSL_PROVIDER_load(nullptr, "default");
        m_cipher = EVP_CIPHER_fetch(nullptr, "CAST5-ECB", nullptr);
        m_ctx = EVP_CIPHER_CTX_new();
        const auto* key = reinterpret_cast<const unsigned char*>(kPassword);
        m_ok = m_legacy && m_cipher && m_ctx && EVP_CIPHER_get_key_length(m_cipher) == 16 &&
               EVP_CipherInit_ex(m_ctx, m_cipher, nullptr, key, nullptr, decrypt ? 0 : 1) == 1;
        if (m_ok) EVP_CIPHER_CTX_set_padding(m_ctx, 0);
    }
    ~OpenSslCast5() {
        EVP_CIPHER_CTX_free(m_ctx);
        EVP_CIPHER_free(m_cipher);
        if (m_default) OSSL_PROVIDER_unload(m_default);
        if (m_legacy) OSSL_PROVIDER_unload(m_legacy);
    }
    OpenSslCast5(const OpenSslCast5&) = delete;
    OpenSslCast5& operator=(const OpenSslCast5&) = delete;

    bool Ok() const { return m_ok; }
    void Run(const uint8_t* in, uint8_t* out, size_t bytes) {
        int len = 0;
        EVP_CipherUpdate(m_ctx, out, &len, in, static_cast<int>(bytes));
        benchmark::DoNotOptimize(len);
    }

private:
    OSSL_PROVIDER* m_legacy = nullptr;
    OSSL_PROVIDER* m_default = nullptr;
    EVP_CIPHER* m_cipher = nullptr;
    EVP_CIPHER_CTX* m_ctx = nullptr;
    bool m_ok = false;
};

void BM_OpenSslCast5Ecb(benchmark::State& state) {
    OpenSslCast5 ossl(false);
    if (!ossl.Ok()) {
        state.SkipWithError("OpenSSL CAST5-ECB unavailable");
        return;
    }
    auto buf = MakeBuffer();
    std::vector<uint8_t> out(kChunk);
    for (auto _ : state) {
        ossl.Run(buf.data(), out.data(), buf.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kChunk);
}
BENCHMARK(BM_OpenSslCast5Ecb);

double ThreadSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Side by side on one core: each iteration runs our pass and OpenSSL's over
// the same 1 MiB in turn, each timed by this thread's CPU clock, so a change
// of load or clock speed falls on both. "ratio" is the median over the
// iterations of OpenSSL's time over ours. The argument is a CastKernel, or
// -1 for the kernel the program picks for itself (measured, unforced).
template <bool Decrypt>
void BM_CastVsOpenSsl(benchmark::State& state) {
    const kelto::CastKernel before = kelto::ActiveCastKernel();
    const kelto::CastKernel kernel = state.range(0) < 0 ? kelto::ChooseCastKernel(nullptr)
                                                        : static_cast<kelto::CastKernel>(state.range(0));
    if (!kelto::SelectCastKernel(kernel)) {
        state.SkipWithError("kernel not run by this CPU");
        return;
    }
    OpenSslCast5 ossl(Decrypt);
    if (!ossl.Ok()) {
        state.SkipWithError("OpenSSL CAST5-ECB unavailable");
        return;
    }
    state.SetLabel(std::string(state.range(0) < 0 ? "chosen: " : "") + kelto::CastKernelName(kernel));
    kelto::CCastCipher c;
    c.SetKey(kPassword);
    auto buf = MakeBuffer();
    std::vector<uint8_t> out(kChunk);
    std::vector<double> ratios;
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        const double t0 = ThreadSeconds();
        if (Decrypt)
            c.DecryptBlocks(buf.data(), buf.size());
        else
            c.EncryptBlocks(buf.data(), buf.size());
        benchmark::ClobberMemory();
        const double t1 = ThreadSeconds();
        ossl.Run(buf.data(), out.data(), buf.size());
        benchmark::ClobberMemory();
        const double t2 = ThreadSeconds();
        ours += t1 - t0;
        theirs += t2 - t1;
        if (t1 > t0) ratios.push_back((t2 - t1) / (t1 - t0));
    }
    std::sort(ratios.begin(), ratios.end());
    const double mb = static_cast<double>(state.iterations()) * kChunk / 1e6;
    state.counters["kelto_MBps"] = ours > 0 ? mb / ours : 0;
    state.counters["openssl_MBps"] = theirs > 0 ? mb / theirs : 0;
    state.counters["ratio"] = ratios.empty() ? 0 : ratios[ratios.size() / 2];
    kelto::SelectCastKernel(before);
}
#define KELTO_CHOICE_ARGS ->Arg(-1)->Arg(0)->Arg(1)->Arg(2)->Arg(3)
BENCHMARK_TEMPLATE(BM_CastVsOpenSsl, false)->Name("BM_CastEncryptVsOpenSsl") KELTO_CHOICE_ARGS;
BENCHMARK_TEMPLATE(BM_CastVsOpenSsl, true)->Name("BM_CastDecryptVsOpenSsl") KELTO_CHOICE_ARGS;

}  // namespace
