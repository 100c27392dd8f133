/*
 * Writes one file's chunks in order on a thread of its own, over a ring of kSlots buffers. The
 * caller takes a free buffer with Acquire, fills it and queues it with Submit, and Loop writes
 * each queued buffer outside the lock. m_submitted and m_completed, both guarded by m_lock, number
 * the chunks, so chunk n lives in slot n % kSlots. The first failed write is kept, later chunks
 * are dropped, and Acquire or Finish rethrows it.
 */
#include "format/chunk_writer.h"

#include "platform/file.h"

namespace kelto {

CChunkWriter::CChunkWriter(size_t slotBytes) : m_slotBytes(slotBytes) {
    for (auto& slot : m_slots) slot.reset(new uint8_t[slotBytes]);
    // The thread starts only after every slot exists, since Loop reads them.
    m_thread = std::thread(&CChunkWriter::Loop, this);
}

CChunkWriter::~CChunkWriter() {
    {
        std::unique_lock<std::mutex> lk(m_lock);
        // Queued chunks are written out before the thread is told to quit.
        WaitIdle(lk);
        m_quit = true;
    }
    m_work.notify_all();
    m_thread.join();
}

void CChunkWriter::Begin(CFile& output, uint64_t offset, std::atomic<uint64_t>* written) {
    std::lock_guard<std::mutex> lk(m_lock);
    m_output = &output;
    m_written = written;
    m_offset = offset;
    m_waitedTo = offset;
    // Resetting the counters is only sound when no chunk is queued, as after Finish.
    m_submitted = m_completed = 0;
    m_failure = nullptr;
}

void CChunkWriter::WaitIdle(std::unique_lock<std::mutex>& lk) {
    m_freed.wait(lk, [this] { return m_completed == m_submitted; });
}

uint8_t* CChunkWriter::Acquire() {
    std::unique_lock<std::mutex> lk(m_lock);
    m_freed.wait(lk, [this] { return m_failure || m_submitted - m_completed < kSlots; });
    if (m_failure) {
        WaitIdle(lk);
        std::rethrow_exception(m_failure);
    }
    // This is the slot whose size Submit records next, since both index by m_submitted.
    return m_slots[m_submitted % kSlots].get();
}

void CChunkWriter::Submit(size_t bytes) {
    {
        std::lock_guard<std::mutex> lk(m_lock);
        m_sizes[m_submitted % kSlots] = bytes;
        ++m_submitted;
    }
    m_work.notify_one();
}

void CChunkWriter::Finish() {
    std::unique_lock<std::mutex> lk(m_lock);
    WaitIdle(lk);
    m_output = nullptr;
    m_written = nullptr;
    if (m_failure) {
        std::exception_ptr failure = m_failure;
        m_failure = nullptr;
        std::rethrow_exception(failure);
    }
}

void CChunkWriter::Loop() {
    std::unique_lock<std::mutex> lk(m_lock);
    for (;;) {
        m_work.wait(lk, [this] { return m_quit || m_completed != m_submitted; });
        if (m_completed == m_submitted) return;  // quit, nothing left
        const int slot = static_cast<int>(m_completed % kSlots);
        const size_t bytes = m_sizes[slot];
        if (!m_failure) {
            CFile& out = *m_output;
            const uint64_t at = m_offset;
            lk.unlock();
            std::exception_ptr failure;
            try {
                out.Write(m_slots[slot].get(), bytes);
                *m_written += bytes;
                out.StartWriteback(at, bytes);
                // With m_waitedTo at 0 and 4 MiB chunks, the fifth chunk ends at 20 MiB, past the
                // 16 MiB window, so the first 4 MiB are waited for and m_waitedTo becomes 4 MiB.
                if (at + bytes > m_waitedTo + kDirtyWindow) {
                    const uint64_t upTo = at + bytes - kDirtyWindow;
                    out.WaitWriteback(m_waitedTo, upTo - m_waitedTo);
                    m_waitedTo = upTo;
                }
            } catch (...) {
                failure = std::current_exception();
            }
            lk.lock();
            m_offset = at + bytes;
            if (failure) m_failure = failure;
        }
        ++m_completed;
        m_freed.notify_all();
    }
}

}  // namespace kelto
