/*
 * Moves a body of bytes from input to output in slot-sized chunks, with the caller between the
 * read and the write of each chunk. In threaded mode a reader thread fills up to kSlots slots
 * ahead, and a writer thread writes the chunks the caller submits, in order. Otherwise both steps
 * run inline in slot 0. Per body the order is Begin, then Take and Submit in pairs until Take
 * returns something other than Chunk, then Finish. The counters m_read, m_taken, m_submitted and
 * m_written are shared under m_lock, and thread failures travel as exception_ptrs to be rethrown
 * on the caller's thread.
 */
#include "format/chunk_pipe.h"

#include <algorithm>

#include "platform/file.h"
#include "platform/secure_memory.h"

namespace kelto {

CChunkPipe::CChunkPipe(size_t slotBytes, bool threaded) : m_slotBytes(slotBytes), m_threaded(threaded) {
    for (auto& slot : m_slots) slot.reset(new uint8_t[slotBytes]);
    // Only the threaded mode starts the reader and writer threads.
    if (!m_threaded) return;
    m_reader = std::thread(&CChunkPipe::ReadLoop, this);
    try {
        m_writer = std::thread(&CChunkPipe::WriteLoop, this);
    } catch (...) {
        {
            std::lock_guard<std::mutex> lk(m_lock);
            // A joinable std::thread that is destroyed calls std::terminate, so the reader is
            // stopped and joined before the rethrow.
            m_quit = true;
        }
        m_readWork.notify_all();
        m_reader.join();
        throw;
    }
}

CChunkPipe::~CChunkPipe() {
    if (!m_threaded) return;
    {
        std::lock_guard<std::mutex> lk(m_lock);
        m_quit = true;
    }
    m_readWork.notify_all();
    m_writeWork.notify_all();
    m_reader.join();
    m_writer.join();
}

void CChunkPipe::Begin(const Body& body) {
    std::lock_guard<std::mutex> lk(m_lock);
    m_body = body;
    m_at = m_waitedTo = body.offset;
    m_releasedTo = 0;
    m_read = m_taken = m_submitted = m_written = 0;
    m_halt = Halt::None;
    m_readFailure = m_writeFailure = nullptr;
    m_active = true;
    if (m_threaded) m_readWork.notify_one();
}

CChunkPipe::Halt CChunkPipe::ReadChunk(uint64_t chunk, size_t& bytes, uint64_t& done) {
    if (done == m_body.length) {
        if (m_body.release) m_body.input->ReleaseCachedRange(m_releasedTo, 0);  // to its end
        return Halt::Done;
    }
    // A stop is seen only between chunks.
    if (m_body.stop && m_body.stop->load()) return Halt::Stopped;
    uint8_t* const slot = Slot(chunk);
    // For example, 1 MiB slots and a 2.5 MiB body give reads of 1, 1 and 0.5 MiB.
    const size_t want = static_cast<size_t>(std::min<uint64_t>(m_slotBytes, m_body.length - done));
    bytes = 0;
    while (bytes < want) {
        const size_t n = m_body.input->Read(slot + bytes, want - bytes);
        if (n == 0) break;  // ended before its length: never wait for bytes that will not come
        bytes += n;
    }
    done += bytes;
    // Keeping the largest fill of each slot lets WipeSlots clear every byte any chunk left there.
    m_held[chunk % kSlots] = std::max(m_held[chunk % kSlots], bytes);
    // Whole large pages only: one that is partly asked for stays.
    const uint64_t upTo = done & ~(kReleaseAlign - 1);
    if (m_body.release && upTo > m_releasedTo) {
        m_body.input->ReleaseCachedRange(m_releasedTo, upTo - m_releasedTo);
        m_releasedTo = upTo;
    }
    // Short means the input ended before the body's length.
    return bytes == want ? Halt::None : Halt::Short;
}

void CChunkPipe::WriteChunk(const uint8_t* slot, size_t bytes) {
    CFile& out = *m_body.output;
    out.Write(slot, bytes);
    *m_body.written += bytes;
    out.StartWriteback(m_at, bytes);
    // Writeback starts for each chunk but is waited on only for data more than kDirtyWindow behind
    // the end of this write; the wait covers [m_waitedTo, m_at + bytes - kDirtyWindow).
    if (m_at + bytes > m_waitedTo + kDirtyWindow) {
        const uint64_t upTo = m_at + bytes - kDirtyWindow;
        out.WaitWriteback(m_waitedTo, upTo - m_waitedTo);
        m_waitedTo = upTo;
    }
    m_at += bytes;
}

CChunkPipe::Next CChunkPipe::Take(uint8_t*& chunk, size_t& bytes) {
    Halt halt;
    if (!m_threaded) {
        halt = ReadChunk(0, m_sizes[0], m_body.done);
        if (halt == Halt::None) {
            chunk = Slot(0);
            bytes = m_sizes[0];
            return Next::Chunk;
        }
    } else {
        std::unique_lock<std::mutex> lk(m_lock);
        // A write failure wins even over chunks that are ready to take.
        m_changed.wait(lk, [this] { return m_writeFailure || m_taken < m_read || m_halt != Halt::None; });
        if (m_writeFailure) std::rethrow_exception(m_writeFailure);
        if (m_taken < m_read) {
            chunk = Slot(m_taken);
            bytes = m_sizes[m_taken % kSlots];
            ++m_taken;
            return Next::Chunk;
        }
        // A halt is reported only after every chunk read has been taken.
        halt = m_halt;
        if (halt == Halt::Failed) std::rethrow_exception(m_readFailure);
    }
    switch (halt) {
    case Halt::Stopped: return Next::Stopped;
    case Halt::Short: return Next::Short;
    default: return Next::Done;
    }
}

void CChunkPipe::Submit() {
    if (!m_threaded) {
        WriteChunk(Slot(0), m_sizes[0]);
        return;
    }
    {
        std::lock_guard<std::mutex> lk(m_lock);
        // The writer writes chunk m_written next, so each taken chunk must be submitted once, in
        // the order taken.
        ++m_submitted;
    }
    m_writeWork.notify_one();
}

void CChunkPipe::Finish() {
    std::unique_lock<std::mutex> lk(m_lock);
    m_active = false;
    // Clearing m_active keeps the reader from starting another chunk; the wait ends once it is out
    // of ReadChunk and every submitted chunk is written.
    if (m_threaded) m_changed.wait(lk, [this] { return !m_reading && m_written == m_submitted; });
    // Only a write failure is rethrown here; a read failure was already thrown by Take.
    std::exception_ptr failure = m_writeFailure;
    m_writeFailure = m_readFailure = nullptr;
    m_body = Body{};
    if (failure) std::rethrow_exception(failure);
}

void CChunkPipe::WipeSlots() {
    std::lock_guard<std::mutex> lk(m_lock);
    for (int i = 0; i < kSlots; ++i) {
        SecureWipe(m_slots[i].get(), m_held[i]);
        m_held[i] = 0;
    }
}

bool CChunkPipe::SlotsHold(const std::string& bytes) const {
    // Each slot is searched over its full size, not just the bytes it holds.
    for (const auto& slot : m_slots) {
        const char* begin = reinterpret_cast<const char*>(slot.get());
        const char* end = begin + m_slotBytes;
        if (std::search(begin, end, bytes.begin(), bytes.end()) != end) return true;
    }
    return false;
}

void CChunkPipe::ReadLoop() {
    std::unique_lock<std::mutex> lk(m_lock);
    for (;;) {
        m_readWork.wait(lk, [this] {
            // The reader stays at most kSlots chunks ahead of the writer, so a slot is refilled
            // only after its chunk is written.
            return m_quit || (m_active && m_halt == Halt::None && m_read - m_written < kSlots);
        });
        if (m_quit) return;
        const uint64_t chunk = m_read;
        m_reading = true;
        lk.unlock();
        size_t bytes = 0;
        Halt halt;
        std::exception_ptr failure;
        try {
            halt = ReadChunk(chunk, bytes, m_body.done);
        } catch (...) {
            failure = std::current_exception();
            halt = Halt::Failed;
        }
        lk.lock();
        m_reading = false;
        if (halt == Halt::None) {
            m_sizes[chunk % kSlots] = bytes;
            ++m_read;
        } else {
            m_halt = halt;
            m_readFailure = failure;
        }
        m_changed.notify_all();
    }
}

void CChunkPipe::WriteLoop() {
    std::unique_lock<std::mutex> lk(m_lock);
    for (;;) {
        m_writeWork.wait(lk, [this] { return m_quit || m_written != m_submitted; });
        // On quit the writer still drains the submitted chunks, returning only when none is
        // pending.
        if (m_written == m_submitted) return;  // quit, nothing left
        const uint64_t chunk = m_written;
        // After a write failure, later chunks are counted as written without being written, so the
        // wait in Finish still ends.
        if (!m_writeFailure) {
            const size_t bytes = m_sizes[chunk % kSlots];
            lk.unlock();
            std::exception_ptr failure;
            try {
                WriteChunk(Slot(chunk), bytes);
            } catch (...) {
                failure = std::current_exception();
            }
            lk.lock();
            if (failure) m_writeFailure = failure;
        }
        ++m_written;
        m_changed.notify_all();
        // A written chunk frees its slot for the reader.
        m_readWork.notify_one();
    }
}

}  // namespace kelto
