/*
 * Turns a file into the .cpy layout and back, and tests or verifies such files, one pass at a
 * time. Each pass reads the header blocks itself and hands the body to CipherBody. CipherBody
 * enciphers buffer-sized chunks in place, either in a plain loop on m_buffer or, for bodies longer
 * than one buffer, through a CChunkPipe made once and kept. Keyed failures travel as TextFailure
 * and file errors as CFileException; each pass turns them into m_failure and returns false. Guards
 * on the stack wipe the buffers, undo a swap of the password's two forms and clear m_releaseInput
 * however a pass ends.
 */
#include "format/stream_crypt.h"

#include "format/cpy_format.h"
#include "platform/codepage.h"
#include "platform/file.h"
#include "platform/processors.h"

#include <algorithm>
#include <cstring>

namespace kelto {
namespace {

// Kept apart from other exceptions so each pass can copy its StreamFailure straight into
// m_failure.
struct TextFailure {
    StreamFailure failure;
};

// A failure worded by the text table's `key`.
[[noreturn]] void Fail(const char* key, CpyCheck check = CpyCheck::None) {
    // Only the key and the check are set; the other fields stay false or zero.
    throw TextFailure{{key, false, false, 0, check}};
}

// Where a restored file goes: beside its source.
std::string BesideSource(const std::string& source, const std::string& name) {
    // With a separator of '/', "dir/x.cpy" and "x.txt" give "dir/x.txt".
    const size_t sep = source.rfind(kPathSeparator);
    std::string folder = sep == std::string::npos ? source : source.substr(0, sep);
    return folder + kPathSeparator + name;
}

// Reads exactly `count` bytes unless the file ends first; returns the count read.
size_t ReadFully(CFile& file, uint8_t* data, size_t count) {
    // A single Read may return fewer bytes than asked; only a return of zero ends the loop early.
    size_t held = 0;
    while (held < count) {
        const size_t n = file.Read(data + held, count - held);
        if (n == 0) break;
        held += n;
    }
    return held;
}

}  // namespace

// Chooses the form of the password a new file is written under. That is its CP932 bytes only when
// Windows compatibility is asked, a byte is 0x80 or more and the conversion succeeds; otherwise it
// is the bytes as given, with null counted as empty. keyPart gets the leading
// CCastCipher::KeyLength bytes of that form and formSize its whole length.
bool WritingKeyPart(const char* password, bool windowsCompatible, std::string& keyPart, size_t& formSize) {
    const std::string_view given = password ? password : "";
    std::string cp932;
    const bool beyondAscii =
        std::any_of(given.begin(), given.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    const bool useCp932 = windowsCompatible && beyondAscii && Utf8ToCp932(given, cp932);
    const std::string_view form = useCp932 ? std::string_view(cp932) : given;
    formSize = form.size();
    keyPart.assign(form.data(), CCastCipher::KeyLength(form.data()));
    SecureWipe(cp932);
    return useCp932;
}

// Zero processors means asking UsableProcessors; m_parallel is built with 2 when more than one is
// usable, else with 1.
CStreamCrypt::CStreamCrypt(unsigned processors)
    : m_buffer(new uint8_t[kBufferSize]),
      m_processors(processors ? processors : UsableProcessors()),
      m_parallel(m_processors > 1 ? 2 : 1) {}

// Returns 0 only for a Windows-compatible key whose non-ASCII password cannot go into CP932;
// otherwise it returns 1.
int CStreamCrypt::SetKey(const char* password, bool windowsCompatible) {
    const std::string_view given = password ? password : "";
    m_cipher.SetKey(password);
    // No schedule of an earlier password stays behind.
    m_otherCipher.SetKey("");
    m_hasOther = false;
    if (std::all_of(given.begin(), given.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return 1;  // the same bytes in both
    std::string cp932;
    // Without a CP932 form, a key that need not be Windows-compatible still works from the UTF-8
    // bytes alone.
    if (!Utf8ToCp932(given, cp932)) return windowsCompatible ? 0 : 1;
    m_otherCipher.SetKey(cp932.c_str());
    SecureWipe(cp932);
    // A second form is kept only when its first 16 key bytes differ, since those are the bytes the
    // check block is built from.
    m_hasOther = std::memcmp(m_otherCipher.KeyBytes(), m_cipher.KeyBytes(), kCheckBlockSize) != 0;
    // Windows-compatible work uses the CP932 form first, and the UTF-8 one becomes the fallback
    // that the header reader tries.
    if (windowsCompatible && m_hasOther) std::swap(m_cipher, m_otherCipher);
    return 1;
}

void CStreamCrypt::SetCurrentFile(const std::string& path) {
    std::lock_guard<std::mutex> g(m_currentFileLock);
    m_currentFile = path;
}

std::string CStreamCrypt::GetCurrentFile() const {
    std::lock_guard<std::mutex> g(m_currentFileLock);
    return m_currentFile;
}

// Unlike Fail, this throws a CRunAbort carrying the key, not a TextFailure.
void CStreamCrypt::Refuse(const char* key) { throw CRunAbort{1, key}; }

// Reads min(m_bufferSize, total - done) bytes, for example 300 when 300 remain, and returns false
// when fewer came. m_bufferHeld keeps the most any fill held, which is the span WipeHeld must
// clear.
bool CStreamCrypt::FillBuffer(CFile& input, uint64_t& done, uint64_t total, size_t& held) {
    uint8_t* const buffer = m_buffer.get();
    held = 0;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(m_bufferSize, total - done));
    while (held < want) {
        const size_t n = input.Read(buffer + held, want - held);
        if (n == 0) break;  // ended before its length: never wait for bytes that will not come
        held += n;
    }
    done += held;
    m_bufferHeld = std::max(m_bufferHeld, held);
    return held == want;
}

// A destructor, so the wipe runs on return and on every throw alike.
struct CStreamCrypt::WipeAfterPass {
    CStreamCrypt& self;
    ~WipeAfterPass() { self.WipeHeld(); }
};

// Only the high-water part of m_buffer is wiped, then the pipe's slots if a pipe was ever made.
void CStreamCrypt::WipeHeld() {
    SecureWipe(m_buffer.get(), m_bufferHeld);
    m_bufferHeld = 0;
    if (m_pipe) m_pipe->WipeSlots();
}

bool CStreamCrypt::BuffersHold(const std::string& bytes) const {
    const char* begin = reinterpret_cast<const char*>(m_buffer.get());
    const char* end = begin + kBufferSize;
    if (std::search(begin, end, bytes.begin(), bytes.end()) != end) return true;
    return m_pipe && m_pipe->SlotsHold(bytes);
}

void CStreamCrypt::SetFileError(const CFileException& e) {
    m_failure = StreamFailure{};
    m_failure.fromFile = true;
    m_failure.fileCause = e.m_cause;
    m_failure.osError = e.m_osError;
}

// The chunk loop of both directions: whole buffers enciphered in place.
void CStreamCrypt::CipherBody(CFile& input, CFile& output, uint64_t& done, uint64_t length, bool decrypt,
                              uint64_t at) {
    // The pipe takes over only when more than one buffer is left: if m_bufferSize were 1 MiB,
    // exactly 1 MiB left would stay in the plain loop.
    if (length - done > static_cast<uint64_t>(m_bufferSize) && HavePipe())
        return CipherBodyPiped(input, output, done, length, decrypt, at);
    for (;;) {
        if (m_stopFlag) Fail(decrypt ? "message_decryption_canceled" : "message_encryption_canceled");
        size_t held;
        // The length is a whole number of blocks when decrypting, so a short
        // fill is the only way to end with a partial block.
        if (!FillBuffer(input, done, length, held))
            Fail(decrypt ? "error_broken_kelto_format" : "error_read_file", decrypt ? CpyCheck::Length : CpyCheck::None);
        if (decrypt)
            m_parallel.Decrypt(m_cipher, m_buffer.get(), held);
        else
            m_parallel.Encrypt(m_cipher, m_buffer.get(), held);
        output.Write(m_buffer.get(), held);
        m_itemBytes += held;
        // An empty body still goes round once: the fill wants 0 bytes, succeeds and writes
        // nothing.
        if (done == length) return;
    }
}

// Made for the first body longer than one chunk. Without its memory or its
// threads the plain loop does the work.
bool CStreamCrypt::HavePipe() {
    // A failed construction leaves m_pipe null, so the next long body tries again; the pipe runs
    // threads only with more than one processor.
    if (!m_pipe) {
        try {
            m_pipe = std::make_unique<CChunkPipe>(static_cast<size_t>(m_bufferSize), m_processors > 1);
        } catch (...) {
            return false;
        }
    }
    return true;
}

// The same loop for a body of several chunks, through the pipe: the next
// chunks are read and the last ones written while this one is enciphered.
// The stop request is looked at before each read, so the file holds what
// the plain loop would have written had it seen the request there. Every
// way out waits for the chunks already queued; a write that failed before
// is reported in place of a later stop, short read or read failure.
void CStreamCrypt::CipherBodyPiped(CFile& input, CFile& output, uint64_t& done, uint64_t length, bool decrypt,
                                   uint64_t at) {
    input.AdviseSequential();
    CChunkPipe::Body body;
    body.input = &input;
    body.done = done;
    body.length = length;
    body.output = &output;
    body.offset = at;
    // The pipe adds to m_itemBytes as each chunk's write returns, as the plain loop does after
    // each write.
    body.written = &m_itemBytes;
    body.stop = &m_stopFlag;
    // m_releaseInput holds for this pass only; ForOnePass clears it afterwards.
    body.release = m_releaseInput;
    m_pipe->Begin(body);
    try {
        for (;;) {
            uint8_t* chunk = nullptr;
            size_t held = 0;
            const CChunkPipe::Next next = m_pipe->Take(chunk, held);
            if (next == CChunkPipe::Next::Done) break;
            if (next == CChunkPipe::Next::Stopped)
                Fail(decrypt ? "message_decryption_canceled" : "message_encryption_canceled");
            if (next == CChunkPipe::Next::Short) Fail(decrypt ? "error_broken_kelto_format" : "error_read_file", decrypt ? CpyCheck::Length : CpyCheck::None);
            if (decrypt)
                m_parallel.Decrypt(m_cipher, chunk, held);
            else
                m_parallel.Encrypt(m_cipher, chunk, held);
            m_pipe->Submit();
        }
    } catch (...) {
        // Waits out the queued writes before rethrowing, so no thread still uses output once this
        // pass has ended.
        m_pipe->Finish();
        throw;
    }
    m_pipe->Finish();
    // done reaches length only when every write has returned without a failure.
    done = length;
}

namespace {
// Clears a flag on scope exit, so an option set for one pass does not carry over to the next.
struct ForOnePass {
    bool& flag;
    ~ForOnePass() { flag = false; }
};
}  // namespace

bool CStreamCrypt::EncryptStream(CFile& input, CFile& output) {
    ForOnePass once{m_releaseInput};
    WipeAfterPass wipe{*this};
    // A stop left over from an earlier pass must not end this one.
    m_stopFlag = 0;
    try {
        uint64_t done = 0;

        uint8_t check[kCheckBlockSize];
        if (!BuildCheckBlock(m_cipher.KeyBytes(), check)) Refuse("error_word");
        uint8_t enciphered[kCheckBlockSize], back[kCheckBlockSize];
        // Both 8-byte halves are enciphered and deciphered back; a round trip that differs refuses
        // the key before anything is written.
        m_cipher.EncryptBlock(enciphered, check);
        m_cipher.EncryptBlock(enciphered + 8, check + 8);
        m_cipher.DecryptBlock(back, enciphered);
        m_cipher.DecryptBlock(back + 8, enciphered + 8);
        const bool same = std::memcmp(back, check, kCheckBlockSize) == 0;
        // Both held the password's first bytes.
        SecureWipe(check, sizeof check);
        SecureWipe(back, sizeof back);
        if (!same) Refuse("error_safety_check");
        // The header goes out in one write: a small file is mostly header.
        uint8_t head[kCheckBlockSize + kNameBlockSize + kRemainderBlockSize];
        std::memcpy(head, enciphered, kCheckBlockSize);

        uint8_t* const name = head + kCheckBlockSize;
        if (!BuildNameBlock(m_storedName, name)) {
            SecureWipe(head, sizeof head);
            Refuse("error_max_path");
        }
        m_cipher.EncryptBlocks(name, kNameBlockSize);

        // One length for the remainder and the body: a file whose length
        // changed in between would otherwise leave a body that is not whole blocks.
        const uint64_t length = input.GetLength();
        // For a 1003-byte input r is 3. Those 3 bytes ride in the remainder block and the body is
        // 1000 bytes, 125 whole blocks, for 1280 bytes in all.
        const size_t r = static_cast<size_t>(length % 8);
        uint8_t first[8] = {};
        if (r > 0) {
            const size_t n = ReadFully(input, first, r);
            done += n;
            if (n != r) Refuse("error_read_file");
        }
        uint8_t* const remainder = name + kNameBlockSize;
        BuildRemainderBlock(first, r, remainder);
        SecureWipe(first, sizeof first);
        m_cipher.EncryptBlock(remainder, remainder);
        // head is written whole, and m_itemBytes counts output bytes here as the body loop does.
        output.Write(head, sizeof head);
        m_itemBytes += sizeof head;

        // done is r, so the body covers input bytes r to length, and the output offset is just
        // past the 280-byte header.
        CipherBody(input, output, done, length, false, kCheckBlockSize + kNameBlockSize + kRemainderBlockSize);
        return true;
    } catch (const TextFailure& f) {
        m_failure = f.failure;
    } catch (const CFileException& e) {
        SetFileError(e);
    }
    return false;
}

// Puts back the form of the password a file's header swapped in: the key
// that opened one file serves that file only.
struct CStreamCrypt::RestoreCipher {
    // Swaps back on scope exit if the header swapped, so the next file starts from the same form.
    CStreamCrypt& self;
    bool swapped = false;
    ~RestoreCipher() {
        if (swapped) std::swap(self.m_cipher, self.m_otherCipher);
    }
};

// Reads and checks the three header blocks from the input's start, leaving the input at the body.
// With decrypting true it also counts header bytes in m_itemBytes and names the output file. count
// gets the number of plaintext bytes the remainder block carries.
void CStreamCrypt::ReadHeaderBlocks(CFile& input, CpyHeader& header, uint8_t* remainder, int& count, bool& swapped,
                                    bool decrypting) {
    input.SeekToBegin();
    const uint64_t length = input.GetLength();
    // The length is checked before any block is read: one under 280 bytes or not made of whole
    // blocks ends the pass.
    if (!IsValidEncryptedSize(length)) Fail("error_encrypted_size", CpyCheck::Length);

    uint8_t check[kCheckBlockSize];
    if (ReadFully(input, check, kCheckBlockSize) != kCheckBlockSize)
        Fail("error_read_check_block", CpyCheck::Length);
    if (decrypting) m_itemBytes += kCheckBlockSize;
    uint8_t other[kCheckBlockSize];
    // A copy of the raw block is kept because the first try deciphers check in place.
    std::memcpy(other, check, kCheckBlockSize);
    m_cipher.DecryptBlocks(check, kCheckBlockSize);
    const bool opens = CheckBlockMatches(check, m_cipher.KeyBytes());
    SecureWipe(check, sizeof check);
    if (!opens) {
        // The password's other form may be the one the file was made with.
        if (!m_hasOther) Fail("error_password_missing", CpyCheck::Password);
        m_otherCipher.DecryptBlocks(other, kCheckBlockSize);
        const bool otherOpens = CheckBlockMatches(other, m_otherCipher.KeyBytes());
        SecureWipe(other, sizeof other);
        if (!otherOpens) Fail("error_password_missing", CpyCheck::Password);
        // From here the header and the body use the form that opened the file; swapped tells
        // RestoreCipher to undo it.
        std::swap(m_cipher, m_otherCipher);
        swapped = true;
    }

    uint8_t nameBlock[kNameBlockSize];
    if (ReadFully(input, nameBlock, kNameBlockSize) != kNameBlockSize)
        Fail("error_read_name_block", CpyCheck::Length);
    if (decrypting) m_itemBytes += kNameBlockSize;
    m_cipher.DecryptBlocks(nameBlock, kNameBlockSize);
    bool heldNul = false;
    // heldNul comes from the raw block, before RestoredName can change the bytes.
    header.storedName = RestoredName(ParseNameBlock(nameBlock, &heldNul), &header.nameShortened);
    if (header.storedName.empty()) Fail("error_stored_name_missing", CpyCheck::Name);
    // The name comes from the file: it must not lead out of its folder.
    if (!IsSafeStoredName(header.storedName, heldNul)) Fail("error_stored_name_unsafe", CpyCheck::Name);
    if (decrypting) {
        SetCurrentFile(BesideSource(m_sourcePath, header.storedName));
        m_storedName = header.storedName;
    }

    if (ReadFully(input, remainder, kRemainderBlockSize) != kRemainderBlockSize)
        Fail("error_read_padding", CpyCheck::Length);
    if (decrypting) m_itemBytes += kRemainderBlockSize;
    m_cipher.DecryptBlock(remainder, remainder);
    const uint8_t* first = nullptr;
    count = ParseRemainderBlock(remainder, &first);
    if (count < 0) Fail("error_broken_padding", CpyCheck::Padding);
    // With length 1280 and count 3, plainSize is 1280 - 280 + 3 = 1003.
    header.plainSize = length - kHeaderSize + static_cast<uint64_t>(count);
}

// Runs a pass and turns what it throws into m_failure; anything other than a TextFailure or
// CFileException becomes error_read_file.
bool CStreamCrypt::Guarded(const std::function<void()>& pass) {
    try {
        pass();
        return true;
    } catch (const TextFailure& f) {
        m_failure = f.failure;
    } catch (const CFileException& e) {
        SetFileError(e);
    } catch (...) {
        m_failure = StreamFailure{"error_read_file"};
    }
    return false;
}

bool CStreamCrypt::DecryptStream(CFile& input, CFile& output) {
    ForOnePass once{m_releaseInput};
    // The guards are destroyed in reverse order: buffers are wiped first, then the cipher is
    // swapped back, then the release flag is cleared.
    RestoreCipher restore{*this};
    WipeAfterPass wipe{*this};
    m_nameShortened = false;
    return Guarded([&] {
        output.SeekToBegin();
        const uint64_t length = input.GetLength();
        CpyHeader header;
        uint8_t remainder[kRemainderBlockSize];
        int count = 0;
        ReadHeaderBlocks(input, header, remainder, count, restore.swapped, true);
        m_nameShortened = header.nameShortened;
        // The remainder's count bytes are the plaintext's first bytes; they sit at the block's end
        // and go out before the body.
        if (count > 0) output.Write(remainder + kRemainderBlockSize - count, static_cast<size_t>(count));
        SecureWipe(remainder, sizeof remainder);

        // Reading resumes after the header, while the body's output offset is count, right after
        // those first bytes.
        uint64_t done = kHeaderSize;
        CipherBody(input, output, done, length, true, static_cast<uint64_t>(count));
    });
}

// Reads only the header: with decrypting false, m_itemBytes and the current file stay as they
// were, and m_buffer is not touched.
bool CStreamCrypt::ReadHeader(CFile& input, CpyHeader& header) {
    RestoreCipher restore{*this};
    header = CpyHeader{};
    return Guarded([&] {
        uint8_t remainder[kRemainderBlockSize];
        int count = 0;
        ReadHeaderBlocks(input, header, remainder, count, restore.swapped, false);
        SecureWipe(remainder, sizeof remainder);
    });
}

// Deciphers the whole body into m_buffer and discards it. The pass fails when the header does not
// open or parse, or when the file is shorter or longer than its length.
bool CStreamCrypt::TestStream(CFile& input, CpyHeader& header) {
    RestoreCipher restore{*this};
    WipeAfterPass wipe{*this};
    header = CpyHeader{};
    return Guarded([&] {
        const uint64_t length = input.GetLength();
        uint8_t remainder[kRemainderBlockSize];
        int count = 0;
        ReadHeaderBlocks(input, header, remainder, count, restore.swapped, false);
        SecureWipe(remainder, sizeof remainder);
        // A file made of just the 280-byte header has no body, so the loop is skipped.
        for (uint64_t done = kHeaderSize; done < length;) {
            if (m_stopFlag) Fail("message_decryption_canceled");
            size_t held;
            // A file that ends before its length is not whole.
            if (!FillBuffer(input, done, length, held)) Fail("error_broken_kelto_format", CpyCheck::Length);
            m_parallel.Decrypt(m_cipher, m_buffer.get(), held);
        }
        // Nor is one that holds more than its length said.
        uint8_t more;
        if (input.Read(&more, 1) != 0) Fail("error_broken_kelto_format", CpyCheck::Length);
    });
}

// Checks that cpy and plain hold the same file: the header opens, the stored name equals name,
// plain is as long as the header says, and the body deciphers to plain's bytes. The other password
// form is tried only for a decryption.
bool CStreamCrypt::VerifyStream(CFile& cpy, CFile& plain, const std::string& name, bool decryption) {
    const char* const differs = "error_verify_mismatch";
    const char* const unread = "error_verify_read";
    WipeAfterPass wipe{*this};
    try {
        cpy.SeekToBegin();
        plain.SeekToBegin();
        const uint64_t length = cpy.GetLength();
        if (!IsValidEncryptedSize(length)) Fail(differs);

        uint8_t check[kCheckBlockSize], other[kCheckBlockSize];
        if (ReadFully(cpy, check, kCheckBlockSize) != kCheckBlockSize) Fail(unread);
        std::memcpy(other, check, kCheckBlockSize);
        const CCastCipher* cipher = &m_cipher;
        m_cipher.DecryptBlocks(check, kCheckBlockSize);
        if (!CheckBlockMatches(check, m_cipher.KeyBytes())) {
            if (!decryption || !m_hasOther) Fail(differs);
            m_otherCipher.DecryptBlocks(other, kCheckBlockSize);
            if (!CheckBlockMatches(other, m_otherCipher.KeyBytes())) Fail(differs);
            cipher = &m_otherCipher;
        }

        uint8_t nameBlock[kNameBlockSize];
        if (ReadFully(cpy, nameBlock, kNameBlockSize) != kNameBlockSize) Fail(unread);
        cipher->DecryptBlocks(nameBlock, kNameBlockSize);
        const std::string stored = ParseNameBlock(nameBlock);
        // For a decryption, name is the restored one; for an encryption, it is the stored bytes
        // themselves.
        if ((decryption ? RestoredName(stored) : stored) != name) Fail(differs);

        uint8_t remainder[kRemainderBlockSize];
        if (ReadFully(cpy, remainder, kRemainderBlockSize) != kRemainderBlockSize) Fail(unread);
        cipher->DecryptBlock(remainder, remainder);
        const uint8_t* first = nullptr;
        const int count = ParseRemainderBlock(remainder, &first);
        if (count < 0) Fail(differs);
        const uint64_t body = length - kHeaderSize;
        if (plain.GetLength() != body + static_cast<uint64_t>(count)) Fail(differs);
        uint8_t head[8];
        if (count > 0) {
            // The first count bytes of plain must match the ones the remainder block carries.
            if (ReadFully(plain, head, static_cast<size_t>(count)) != static_cast<size_t>(count)) Fail(unread);
            if (std::memcmp(head, first, static_cast<size_t>(count)) != 0) Fail(differs);
        }

        const size_t half = static_cast<size_t>(m_bufferSize) / 2;
        uint8_t* decrypted = m_buffer.get();
        uint8_t* expected = m_buffer.get() + half;
        // m_buffer splits into two halves, one for deciphered cpy bytes and one for plain's bytes.
        // If m_bufferSize were 1 MiB, a 100-byte body would give a wipe span of 512 KiB + 100.
        m_bufferHeld = half + static_cast<size_t>(std::min<uint64_t>(half, body));
        for (uint64_t done = 0; done < body;) {
            if (m_stopFlag) Fail(decryption ? "message_decryption_canceled" : "message_encryption_canceled");
            const size_t want = static_cast<size_t>(std::min<uint64_t>(half, body - done));
            if (ReadFully(cpy, decrypted, want) != want || ReadFully(plain, expected, want) != want) Fail(unread);
            m_parallel.Decrypt(*cipher, decrypted, want);
            if (std::memcmp(decrypted, expected, want) != 0) Fail(differs);
            done += want;
        }
        // Neither file may hold more than its length said.
        if (cpy.Read(head, 1) != 0 || plain.Read(head, 1) != 0) Fail(differs);
        return true;
    } catch (const TextFailure& f) {
        m_failure = f.failure;
    } catch (const CFileException& e) {
        m_failure = StreamFailure{unread, false, true, e.m_cause};
    } catch (...) {
        m_failure = StreamFailure{unread};
    }
    return false;
}

}  // namespace kelto
