// The body of one long file as three stages over a small ring of buffers:
// a thread reads the next chunks, the caller enciphers one, another thread
// writes the ones before, so on two processors the cipher overlaps both.
// Each chunk's writeback starts as soon as it is written and the disk is
// kept within a window of the writer, so the closing flush finds little
// left. On one processor the same steps run in turn on the caller's thread:
// handing chunks between threads would only cost there. Memory stays flat.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace kelto {

class CFile;

class CChunkPipe {
public:
    static constexpr int kSlots = 4;
    // Written bytes still dirty beyond this are waited for: the disk keeps
    // pace and the page cache does not fill with one file.
    static constexpr uint64_t kDirtyWindow = 16u << 20;
    // The input's pages are let go in steps of this, the largest page the
    // cache may hold a file in.
    static constexpr uint64_t kReleaseAlign = 2u << 20;

    // `threaded` false: no thread; every step on the caller's.
    CChunkPipe(size_t slotBytes, bool threaded);
    ~CChunkPipe();
    CChunkPipe(const CChunkPipe&) = delete;
    CChunkPipe& operator=(const CChunkPipe&) = delete;

    struct Body {
        CFile* input = nullptr;
        uint64_t done = 0;    // bytes of the input read before the body
        uint64_t length = 0;  // the input is read up to here
        CFile* output = nullptr;
        uint64_t offset = 0;  // where the body starts in the output
        std::atomic<uint64_t>* written = nullptr;  // counts each chunk once its write returned
        const std::atomic<int>* stop = nullptr;    // looked at before each chunk is read
        bool release = false;  // the input's pages go as they are read
    };
    void Begin(const Body& body);

    enum class Next { Chunk, Done, Stopped, Short };
    // The next chunk in order, read in full (Chunk), or why there is none:
    // the body is whole, a stop came before its read, or the input ended
    // early. Throws the read's own failure, or a write's that came first.
    Next Take(uint8_t*& chunk, size_t& bytes);
    // Queues the chunk last taken for writing, changed in place.
    void Submit();
    // Waits until every queued chunk is written and nothing reads any more,
    // and lets go of both files; then throws a write's failure, if one
    // failed. Chunks queued after a failed one are never written.
    void Finish();
    // Zeroes what the slots held since the last call: after a decryption
    // they hold plaintext. Only between Finish and the next Begin.
    void WipeSlots();
    // Whether a slot holds these bytes (for checks that they are gone).
    bool SlotsHold(const std::string& bytes) const;

private:
    enum class Halt { None, Done, Stopped, Short, Failed };

    // Chunk number `chunk` of the input into its slot: the halt, and its size.
    Halt ReadChunk(uint64_t chunk, size_t& bytes, uint64_t& done);
    void WriteChunk(const uint8_t* slot, size_t bytes);
    void ReadLoop();
    void WriteLoop();
    uint8_t* Slot(uint64_t chunk) { return m_slots[chunk % kSlots].get(); }

    const size_t m_slotBytes;
    const bool m_threaded;
    std::unique_ptr<uint8_t[]> m_slots[kSlots];
    size_t m_sizes[kSlots] = {};
    size_t m_held[kSlots] = {};  // the most each slot held since the last wipe (reader only)

    Body m_body;
    uint64_t m_at = 0;        // the next write's offset (writer only)
    uint64_t m_waitedTo = 0;  // the disk has taken everything before this (writer only)
    uint64_t m_releasedTo = 0;  // the input's pages before this are let go (reader only)

    std::mutex m_lock;
    std::condition_variable m_readWork;   // the reader: a slot is free, or quit
    std::condition_variable m_writeWork;  // the writer: a chunk is queued, or quit
    std::condition_variable m_changed;    // the caller: a chunk was read or written
    bool m_active = false;   // between Begin and Finish
    bool m_reading = false;  // the reader is inside a read
    uint64_t m_read = 0;     // chunks read in full
    uint64_t m_taken = 0;    // chunks handed to the caller
    uint64_t m_submitted = 0;  // chunks queued for writing
    uint64_t m_written = 0;  // chunks written (or dropped after a failure)
    Halt m_halt = Halt::None;  // why the reader stopped at chunk m_read
    std::exception_ptr m_readFailure;
    std::exception_ptr m_writeFailure;
    bool m_quit = false;

    // Last: they start once everything above is built.
    std::thread m_reader;
    std::thread m_writer;
};

}  // namespace kelto
