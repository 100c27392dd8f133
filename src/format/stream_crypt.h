// The stream engine: one open plaintext file into one ".cpy" file and back,
// through one 1 MiB buffer that serves every file of a run.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "crypto/cast_cipher.h"
#include "crypto/parallel_cipher.h"
#include "format/chunk_pipe.h"
#include "platform/secure_memory.h"

namespace kelto {

class CFile;
class CFileException;

// The encryptor's refusals end the whole run. `key` is the refusal's text
// key; the file job logs it and lets the refusal pass.
struct CRunAbort {
    int value = 1;
    const char* key = "";
};

// What went wrong in the last stream call, for the job to word and log: a
// text key (or, when `fixed`, a text of its own), and the file error's
// cause when a file error ended it.
// Which check of a ".cpy" file's layout failed, when one did.
enum class CpyCheck {
    None,
    Length,    // the size, or the file ended before it
    Password,  // the check block: wrong password, or not such a file
    Name,      // the stored name: missing or not a plain name
    Padding,   // the remainder block
};

struct StreamFailure {
    std::string key;
    bool fixed = false;
    bool fromFile = false;
    int fileCause = 0;
    CpyCheck check = CpyCheck::None;
    int osError = 0;  // the errno behind fileCause, 0 when none
};

// What a ".cpy" file says of itself before its body.
struct CpyHeader {
    std::string storedName;  // restored, as a decryption names its file
    bool nameShortened = false;
    uint64_t plainSize = 0;
};

// The bytes the key of the files written is made from, by SetKey's rule:
// the password as given, or its CP932 form with `windowsCompatible` when it
// has one; cut as the cipher cuts it. `formSize` gets the size of that form
// before the cut. True when it is the CP932 form. The caller wipes `keyPart`.
bool WritingKeyPart(const char* password, bool windowsCompatible, std::string& keyPart, size_t& formSize);

class CStreamCrypt {
public:
    static constexpr int kBufferSize = 1048576;

    // `processors`: how many the passes may use; 0 as many as this process
    // may run on.
    explicit CStreamCrypt(unsigned processors = 0);
    CStreamCrypt(const CStreamCrypt&) = delete;
    CStreamCrypt& operator=(const CStreamCrypt&) = delete;

    // Keys every file of a run. A password with characters beyond ASCII is
    // also keyed in its CP932 form, the Windows program's bytes: decryption
    // tries it when the password as given does not fit. With
    // `windowsCompatible` files are written with the CP932 form; 0 when the
    // password has none (the password as given is keyed then).
    int SetKey(const char* password, bool windowsCompatible = false);
    // Throws CRunAbort on a refusal; false with m_failure otherwise.
    bool EncryptStream(CFile& input, CFile& output);
    // Never throws.
    bool DecryptStream(CFile& input, CFile& output);
    // The blocks before the body, read from the start of `input` and checked
    // as DecryptStream checks them; the body is neither read nor deciphered.
    // The remainder block is deciphered for the plaintext's size only (its
    // LF says how many of its bytes are plaintext) and wiped at once.
    // Never throws; false with m_failure.
    bool ReadHeader(CFile& input, CpyHeader& header);
    // DecryptStream with every deciphered byte dropped in the buffer: the
    // file decrypts (password, name, every body block to its length) and
    // nothing is written anywhere. Never throws; false with m_failure.
    bool TestStream(CFile& input, CpyHeader& header);
    // Reads `cpy` and `plain` from their starts and checks that the one
    // decrypts to exactly the bytes of the other, under the stored name
    // `name`. For an encryption (`decryption` false) only the key the file
    // was written with opens it and `name` is the stored bytes; for a
    // decryption either form of the password may and `name` is the restored
    // name. Two halves of the run's buffer serve, so memory stays flat.
    // Never throws; false with m_failure on a mismatch or a read failure.
    bool VerifyStream(CFile& cpy, CFile& plain, const std::string& name, bool decryption);

    // Whether a buffer of the stream holds these bytes (for checks that a
    // pass's plaintext is gone).
    bool BuffersHold(const std::string& bytes) const;

    // The current-file text is read by the UI thread while a run goes on.
    void SetCurrentFile(const std::string& path);
    std::string GetCurrentFile() const;

    std::atomic<int> m_stopFlag{0};
    std::atomic<uint64_t> m_itemBytes{0};
    // The input is deleted after the next pass and not read again: a long
    // body's cached pages are let go as it is read, beside the cipher, and
    // its delete does not have to free them all at once. For one pass only.
    bool m_releaseInput = false;
    std::string m_sourcePath;
    std::string m_storedName;
    // The last decryption cut the stored name to fit (m_storedName is the cut one).
    bool m_nameShortened = false;
    StreamFailure m_failure;

private:
    // Both key schedules live in pages of their own, out of core dumps.
    struct Keys {
        CCastCipher current;
        CCastCipher other;
    };
    CSecret<Keys> m_keys;

public:
    CCastCipher& m_cipher = m_keys->current;

private:
    // The other form of a password with characters beyond ASCII (CP932 or
    // as given, whichever m_cipher does not hold).
    CCastCipher& m_otherCipher = m_keys->other;
    bool m_hasOther = false;
    struct RestoreCipher;
    // Every pass zeroes what it held in the buffers when it ends, however it
    // ends: a decryption's are plaintext, and so is a chunk read but not yet
    // enciphered.
    struct WipeAfterPass;
    void WipeHeld();

    // Fills m_buffer until it is full or `total` is reached; false when
    // the input ends early.
    bool FillBuffer(CFile& input, uint64_t& done, uint64_t total, size_t& held);
    [[noreturn]] void Refuse(const char* key);
    // The checks of the size and of the blocks before the body, in their
    // order; throws on the first that fails. The cipher that opened the
    // file is m_cipher afterwards, `swapped` telling whether it was the
    // other form's. With `decrypting`, the progress, the current file and
    // m_storedName follow each block as a decryption's do.
    void ReadHeaderBlocks(CFile& input, CpyHeader& header, uint8_t* remainder8, int& count, bool& swapped,
                          bool decrypting);
    // `at` is where the body starts in the output.
    void CipherBody(CFile& input, CFile& output, uint64_t& done, uint64_t length, bool decrypt, uint64_t at);
    bool HavePipe();
    void CipherBodyPiped(CFile& input, CFile& output, uint64_t& done, uint64_t length, bool decrypt,
                              uint64_t at);
    void SetFileError(const CFileException& e);
    // Runs a reading pass: true when it ended, else what went wrong is in
    // m_failure.
    bool Guarded(const std::function<void()>& pass);

    mutable std::mutex m_currentFileLock;
    std::string m_currentFile;
    std::unique_ptr<uint8_t[]> m_buffer;
    int m_bufferSize = kBufferSize;
    size_t m_bufferHeld = 0;  // the most m_buffer held since the last wipe
    const unsigned m_processors;
    CParallelCipher m_parallel;
    std::unique_ptr<CChunkPipe> m_pipe;
};

}  // namespace kelto
