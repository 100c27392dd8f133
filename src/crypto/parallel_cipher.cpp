/*
 * Splits a bulk CAST pass between the calling thread and helper threads. Run publishes a Job under
 * m_lock with the next generation and stores that generation to wake the helpers. Every thread
 * then claims pieces through m_claim, whose upper 32 bits hold the generation and whose lower 32
 * bits hold the next piece index. The thread that finishes the last piece notifies m_done. The
 * caller waits for m_piecesDone to reach the piece count, polling briefly before it sleeps.
 */
#include "crypto/parallel_cipher.h"

#include <algorithm>
#include <chrono>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// On x86 the poll pauses between checks; elsewhere it is a plain busy loop.
#define KELTO_CPU_RELAX() _mm_pause()
#else
#define KELTO_CPU_RELAX() ((void)0)
#endif

namespace kelto {

namespace {

// How long a thread polls before it sleeps: about one 64 KiB piece, so that
// back-to-back passes never sleep while a lone pass wastes little.
constexpr auto kSpin = std::chrono::microseconds(200);
constexpr size_t kPieceBlocks = CParallelCipher::kPieceBytes / 8;

// Reads the clock only every 64 polls. It returns true as soon as done() holds; once kSpin has
// passed it returns a final done(), so false tells the caller to sleep on its condition variable.
template <class Done>
bool SpinFor(Done done) {
    const auto end = std::chrono::steady_clock::now() + kSpin;
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (done()) return true;
            KELTO_CPU_RELAX();
        }
        if (std::chrono::steady_clock::now() >= end) return done();
    }
}

}  // namespace

CParallelCipher::CParallelCipher(unsigned threads) {
    // The caller is one of the parts, so threads = 4 starts 3 helpers, and threads = 0 counts as
    // 1.
    const unsigned wanted = std::max(threads, 1u) - 1;
    m_helpers.reserve(wanted);
    for (unsigned i = 0; i < wanted; ++i) {
        try {
            m_helpers.emplace_back(&CParallelCipher::HelperLoop, this);
        } catch (...) {
            break;  // fewer helpers; the passes still come out the same
        }
    }
    // Counts the helpers actually started, plus the caller.
    m_parts = static_cast<unsigned>(m_helpers.size()) + 1;
}

CParallelCipher::~CParallelCipher() {
    {
        // Setting quit under m_lock means a helper between its test and its wait cannot miss the
        // notify_all.
        std::lock_guard<std::mutex> lk(m_lock);
        m_quit.store(true);
    }
    m_wake.notify_all();
    for (auto& t : m_helpers) t.join();
}

void CParallelCipher::Encrypt(const CCastCipher& cipher, uint8_t* data, size_t bytes) {
    Run(cipher, false, data, bytes);
}

void CParallelCipher::Decrypt(const CCastCipher& cipher, uint8_t* data, size_t bytes) {
    Run(cipher, true, data, bytes);
}

void CParallelCipher::Run(const CCastCipher& cipher, bool decrypt, uint8_t* data, size_t bytes) {
    // With no helpers, or too little data, the pass runs inline and takes no locks.
    if (m_parts == 1 || bytes < kMinSplitBytes) {
        if (decrypt)
            cipher.DecryptBlocks(data, bytes);
        else
            cipher.EncryptBlocks(data, bytes);
        return;
    }
    // Serializes calls, so a second Run cannot overwrite m_job while helpers are still taking
    // pieces.
    std::lock_guard<std::mutex> call(m_callLock);
    Job job;
    {
        std::lock_guard<std::mutex> lk(m_lock);
        job.cipher = &cipher;
        job.decrypt = decrypt;
        job.data = data;
        job.blocks = bytes / 8;
        // Rounded up: with 8192-block pieces, 20000 blocks give 3 pieces, the last holding 3616
        // blocks.
        job.pieces = static_cast<uint32_t>((job.blocks + kPieceBlocks - 1) / kPieceBlocks);
        job.generation = m_generation.load() + 1;
        m_job = job;
        m_piecesDone.store(0);
        // The claim is reset to index 0 of the new generation before m_generation changes, so a
        // helper that sees the new generation finds the pieces ready to claim.
        m_claim.store(uint64_t{job.generation} << 32);
        m_generation.store(job.generation);
    }
    m_wake.notify_all();
    // The caller takes pieces too, so the job finishes even if no helper wakes in time.
    TakePieces(job);
    auto allDone = [&] { return m_piecesDone.load() == job.pieces; };
    if (!SpinFor(allDone)) {
        std::unique_lock<std::mutex> lk(m_lock);
        m_done.wait(lk, allDone);
    }
}

void CParallelCipher::TakePieces(const Job& job) {
    const uint64_t mine = uint64_t{job.generation} << 32;
    uint64_t claim = m_claim.load();
    for (;;) {
        // Stops once every piece is taken, or when the claim belongs to another generation, so a
        // helper holding a stale Job never touches a newer job's data.
        if ((claim & ~uint64_t{0xffffffff}) != mine || (claim & 0xffffffff) >= job.pieces) return;
        // On failure the exchange reloads claim, and the loop tests it again.
        if (!m_claim.compare_exchange_weak(claim, claim + 1)) continue;
        const size_t piece = static_cast<size_t>(claim & 0xffffffff);
        const size_t begin = piece * kPieceBlocks;
        // The last piece may be shorter than kPieceBlocks.
        const size_t count = std::min(kPieceBlocks, job.blocks - begin);
        uint8_t* p = job.data + 8 * begin;
        if (job.decrypt)
            job.cipher->DecryptBlocks(p, 8 * count);
        else
            job.cipher->EncryptBlocks(p, 8 * count);
        if (m_piecesDone.fetch_add(1) + 1 == job.pieces) {
            std::lock_guard<std::mutex> lk(m_lock);  // the caller may be between test and sleep
            m_done.notify_all();
        }
        claim = m_claim.load();
    }
}

void CParallelCipher::HelperLoop() {
    uint32_t seen = 0;
    auto woken = [&] { return m_quit.load() || m_generation.load() != seen; };
    for (;;) {
        if (!SpinFor(woken)) {
            std::unique_lock<std::mutex> lk(m_lock);
            m_wake.wait(lk, woken);
        }
        if (m_quit.load()) return;
        Job job;
        {
            std::lock_guard<std::mutex> lk(m_lock);
            // The Job is copied under the lock so its fields match one published generation;
            // recording that generation in seen keeps the helper from waking for the same job
            // twice.
            job = m_job;
        }
        seen = job.generation;
        TakePieces(job);
    }
}

}  // namespace kelto
