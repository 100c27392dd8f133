// Files as the rest of the program sees them: a small class in the manner of
// the class library the design comes from, over POSIX descriptors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "platform/fs.h"

namespace kelto {

// Cause codes 0..14; the numbers are part of the contract with FileErrorText.
class CFileException : public std::exception {
public:
    enum Cause {
        none = 0,
        genericException = 1,
        fileNotFound = 2,
        badPath = 3,
        tooManyOpenFiles = 4,
        accessDenied = 5,
        invalidFile = 6,
        removeCurrentDir = 7,
        directoryFull = 8,
        badSeek = 9,
        hardIO = 10,
        sharingViolation = 11,
        lockViolation = 12,
        diskFull = 13,
        endOfFile = 14,
    };

    CFileException() = default;
    CFileException(int cause, std::string fileName, int osError = 0)
        : m_cause(cause), m_osError(osError), m_fileName(std::move(fileName)) {}

    const char* what() const noexcept override { return "file exception"; }

    // errno -> cause, as the platform notes give it.
    static int CauseFromErrno(int err);

    int m_cause = none;
    int m_osError = 0;
    std::string m_fileName;
};

// Times, owner and attributes of a file. A creation time cannot be set here.
struct CFileStatus {
    static constexpr uint32_t kKeepOwner = 0xFFFFFFFFu;

    int64_t m_mtimeSec = 0;
    int64_t m_mtimeNsec = 0;
    int64_t m_atimeSec = 0;
    int64_t m_atimeNsec = 0;
    uint32_t m_mode = 0;       // permission bits (07777)
    uint32_t m_uid = kKeepOwner;  // owner and group; kKeepOwner leaves them
    uint32_t m_gid = kKeepOwner;
    uint32_t m_attribute = 0;  // synthesised attributes word (see fs.h)
    uint64_t m_size = 0;
    uint64_t m_links = 0;      // names the file has; read, never set
};

class CFile {
public:
    enum OpenFlags : unsigned {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
        shareExclusive = 0x0010,  // flock(LOCK_EX|LOCK_NB) with the open
        modeCreate = 0x1000,      // create, truncate an existing file
        modeNoTruncate = 0x2000,  // with modeCreate: keep existing contents
        typeBinary = 0x8000,      // no effect here; kept for readability
        // Our own: create a new file only (O_EXCL, never through a link),
        // readable by the owner only. Used for every plaintext we create.
        modeCreateNew = 0x10000,
        modePrivate = 0x20000,    // with modeCreate: permissions 0600
    };
    enum SeekPosition { begin = 0, current = 1, end = 2 };

    CFile() = default;
    ~CFile();  // closes without throwing
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    // false on failure; the cause goes into *error when given. Opening for
    // writing a file whose read-only attribute is set fails with
    // accessDenied even for root; a folder is never opened (accessDenied);
    // a file another open holds with shareExclusive gives sharingViolation,
    // and is then left untouched (truncation comes after the lock).
    bool Open(const std::string& path, unsigned flags, CFileException* error = nullptr);

    bool IsOpen() const { return m_fd >= 0; }
    // The state of the file as opened, whatever name it has now.
    bool GetState(FileState& state) const;
    const std::string& GetFilePath() const { return m_path; }

    // All of these throw CFileException.
    uint64_t GetLength() const;
    // Bytes that one read gives (may be fewer than asked); 0 at end of file.
    size_t Read(void* buffer, size_t count);
    void Write(const void* buffer, size_t count);    // all bytes or an exception
    uint64_t Seek(int64_t offset, SeekPosition from);
    void SeekToBegin() { Seek(0, begin); }
    void Flush();   // to stable storage (fsync)
    void Close();
    void SetLength(uint64_t length);

    // Hints for long sequential files; they never fail and never throw.
    // StartWriteback has the disk start writing those bytes now, so that the
    // closing Flush finds little left; WaitWriteback waits until the disk has
    // taken them, which bounds the dirty pages a long write leaves behind.
    // Neither is a durability barrier: Flush still is.
    void StartWriteback(uint64_t offset, uint64_t length) noexcept;
    void WaitWriteback(uint64_t offset, uint64_t length) noexcept;
    // The file will be read from start to end: read ahead further.
    void AdviseSequential() noexcept;
    // Drops the file's clean cached pages, so that the next reads come from
    // the disk: how a result is checked after its flush. A hint: never fails.
    void DropCachedPages() noexcept;
    // Lets go of those bytes' clean cached pages: for a file read once and
    // then deleted, whose delete would otherwise free them all at once.
    void ReleaseCachedRange(uint64_t offset, uint64_t length) noexcept;

    void Abort() noexcept;  // close, ignoring every error

    // One durability barrier for many files and folders, as good as an
    // fsync of each: the written data of every open file in `files` and the
    // entries of every folder in `folders`. The answer holds one flag per
    // file, then one per folder: true when that one is durable. Where the
    // file system's syncfs is a full barrier (ext4, XFS, Btrfs, F2FS) and
    // four or more of its files are asked for, one syncfs covers them; elsewhere,
    // and to tell which file failed after a failed syncfs, each is fsynced,
    // several at a time. `reasons`, when given, gets the errno of each
    // that is not durable, in the same order (0 for those that are). Never
    // throws.
    static std::vector<bool> FlushTogether(const std::vector<CFile*>& files, const std::vector<std::string>& folders,
                                           std::vector<int>* reasons = nullptr);

    // Status of a path (lstat). false when it cannot be read.
    static bool GetStatus(const std::string& path, CFileStatus& status);
    // Sets both times, the owner and group as far as this process may (a
    // refusal is no failure), the permission bits (m_mode; 0 keeps the
    // file's own) and then the read-only attribute: set clears every write
    // bit, clear gives the owner write permission. Throws.
    static void SetStatus(const std::string& path, const CFileStatus& status);

private:
    [[noreturn]] void ThrowErrno(int err) const;

    int m_fd = -1;
    std::string m_path;
    // Bytes read and written since the open, for delayed injected faults.
    long long m_bytesRead = 0;
    long long m_bytesWritten = 0;
};

}  // namespace kelto
