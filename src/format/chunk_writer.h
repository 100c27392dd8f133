// Writes the chunks of one long file in order on a thread of its own, so
// that reading and enciphering the next chunk overlap the write of the last,
// and has the disk start on each chunk as soon as it is written, so that the
// closing flush is short. A small ring of buffers: memory stays flat.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace kelto {

class CFile;

class CChunkWriter {
public:
    static constexpr int kSlots = 3;
    // Written bytes still dirty beyond this are waited for: the disk keeps
    // pace and the page cache does not fill with one file.
    static constexpr uint64_t kDirtyWindow = 16u << 20;

    explicit CChunkWriter(size_t slotBytes);
    ~CChunkWriter();
    CChunkWriter(const CChunkWriter&) = delete;
    CChunkWriter& operator=(const CChunkWriter&) = delete;

    // Starts a file: chunks go to `output` from `offset` on, and every byte
    // written is added to `*written` once the write has returned.
    void Begin(CFile& output, uint64_t offset, std::atomic<uint64_t>* written);
    // The next buffer to fill; waits while every one is queued. After a
    // failed write: waits for the thread to settle and throws that failure.
    uint8_t* Acquire();
    // Queues the buffer last acquired, holding `bytes`.
    void Submit(size_t bytes);
    // Waits until every queued chunk is written and lets go of the file;
    // then throws the failure of a write, if one failed. The chunks queued
    // after a failed one are never written.
    void Finish();

private:
    void Loop();
    void WaitIdle(std::unique_lock<std::mutex>& lk);

    const size_t m_slotBytes;
    std::unique_ptr<uint8_t[]> m_slots[kSlots];
    size_t m_sizes[kSlots] = {};

    std::mutex m_lock;
    std::condition_variable m_work;   // the thread: a chunk is queued, or quit
    std::condition_variable m_freed;  // the caller: a chunk is done
    uint64_t m_submitted = 0;         // chunks queued for this file
    uint64_t m_completed = 0;         // chunks written (or dropped after a failure)
    bool m_quit = false;
    std::exception_ptr m_failure;

    // Set by Begin, used by the thread between Begin and Finish only.
    CFile* m_output = nullptr;
    std::atomic<uint64_t>* m_written = nullptr;
    uint64_t m_offset = 0;
    uint64_t m_waitedTo = 0;

    std::thread m_thread;  // last: starts once everything above is built
};

}  // namespace kelto
