// Splits a large in-place cipher pass between the calling thread and
// persistent helper threads, on block boundaries. The pass is cut into
// pieces that every thread takes in turn, so a helper that another program
// keeps off its core costs at most the piece it holds: the caller takes
// the rest.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "crypto/cast_cipher.h"

namespace kelto {

class CParallelCipher {
public:
    // Below this a pass is not worth waking a helper for.
    static constexpr size_t kMinSplitBytes = 64 * 1024;
    static constexpr size_t kPieceBytes = 64 * 1024;

    // threads counts the caller: 1 (or 0) starts no helper thread.
    explicit CParallelCipher(unsigned threads = 2);
    ~CParallelCipher();
    CParallelCipher(const CParallelCipher&) = delete;
    CParallelCipher& operator=(const CParallelCipher&) = delete;

    // The same bytes as cipher.EncryptBlocks / DecryptBlocks on the buffer.
    // One pass at a time: concurrent callers take turns.
    void Encrypt(const CCastCipher& cipher, uint8_t* data, size_t bytes);
    void Decrypt(const CCastCipher& cipher, uint8_t* data, size_t bytes);

    unsigned Threads() const { return m_parts; }

private:
    struct Job {
        const CCastCipher* cipher = nullptr;
        bool decrypt = false;
        uint8_t* data = nullptr;
        size_t blocks = 0;
        uint32_t pieces = 0;
        uint32_t generation = 0;
    };

    void Run(const CCastCipher& cipher, bool decrypt, uint8_t* data, size_t bytes);
    // Takes pieces of `job` until none is left; false once it took none.
    void TakePieces(const Job& job);
    void HelperLoop();

    std::mutex m_callLock;  // held for a whole pass
    std::mutex m_lock;      // guards m_job; the atomics change under it too
    std::condition_variable m_wake;
    std::condition_variable m_done;
    Job m_job;
    // The generation in the high half, the next piece in the low half: a
    // helper that wakes late for a pass already done can never take a piece
    // of the next one.
    std::atomic<uint64_t> m_claim{0};
    std::atomic<uint32_t> m_piecesDone{0};
    std::atomic<uint32_t> m_generation{0};
    std::atomic<bool> m_quit{false};

    unsigned m_parts = 1;
    std::vector<std::thread> m_helpers;
};

}  // namespace kelto
