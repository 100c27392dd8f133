/*
 * Implements `CFile` over a POSIX descriptor, mapping errno values to `CFileException` causes and
 * asking the fault seam before each operation, so tests can force failures at exact points. `Open`
 * works in a fixed order: open, reject folders and read-only files, restore blocking mode, lock,
 * fix permissions, truncate. Only then does it keep the descriptor. `Read` and `Write` count bytes
 * since the open so that delayed faults fire at a precise offset. `FlushTogether` groups files and
 * folders by device and uses either one syncfs or fsyncs run in parallel. `GetStatus` and
 * `SetStatus` work on paths rather than on open files.
 */
#include "platform/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <thread>

#include "platform/fault.h"
#include "platform/fs.h"

namespace kelto {

// Any errno not listed becomes genericException; EEXIST from an O_EXCL open takes that path.
int CFileException::CauseFromErrno(int err) {
    switch (err) {
    case 0: return none;
    case ENOENT: return fileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
    case EINVAL: return badPath;
    case EMFILE:
    case ENFILE: return tooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return accessDenied;
    case EBADF: return invalidFile;
    case EBUSY: return removeCurrentDir;
    case ESPIPE: return badSeek;
    case EIO: return hardIO;
    case EWOULDBLOCK: return sharingViolation;
    case ENOSPC:
    case EDQUOT: return diskFull;
    default: return genericException;
    }
}

namespace {

// 0, or the errno of an fsync that failed.
int FsyncRetrying(int fd) {
    // errno is read right after the loop, before anything else can change it. EINTR alone is
    // retried.
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    // Pipes and character devices cannot be synced; there is nothing to lose.
    return rc == 0 || errno == EINVAL || errno == EROFS ? 0 : errno;
}

// The result of close is ignored; used only on paths that already report another error.
void CloseQuietly(int fd) {
    if (fd >= 0) ::close(fd);
}

}  // namespace

// Goes through `Abort`, so errors from this last close are lost; call `Close` first to see them.
CFile::~CFile() { Abort(); }

void CFile::ThrowErrno(int err) const {
    throw CFileException(CFileException::CauseFromErrno(err), m_path, err);
}

bool CFile::Open(const std::string& path, unsigned flags, CFileException* error) {
    // Reopening a `CFile` drops its earlier descriptor without flushing. The counters are reset so
    // that delayed faults count from this open.
    Abort();
    m_path = path;
    m_bytesRead = m_bytesWritten = 0;

    // errno as well: a caller's problem line gives the reason.
    auto fail = [&](int cause, int err) {
        if (error) *error = CFileException(cause, path, err);
        errno = err;
        return false;
    };

    // The injected failure comes before any system call, so nothing is created or changed on disk.
    if (int cause = fault::Check(fault::Op::Open, path)) return fail(cause, fault::ErrnoForCause(cause));

    const bool writing = (flags & (modeWrite | modeReadWrite)) != 0;
    int oflags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;  // no hang on a FIFO; cleared below
    if (flags & modeReadWrite)
        oflags |= O_RDWR;
    else if (flags & modeWrite)
        oflags |= O_WRONLY;
    else
        oflags |= O_RDONLY;

    // With O_EXCL and O_NOFOLLOW, any existing name fails the open, even a dangling symbolic link.
    const bool createNew = (flags & modeCreateNew) != 0;
    mode_t perm = 0666;
    if (createNew) {
        oflags |= O_CREAT | O_EXCL | O_NOFOLLOW;
        perm = 0600;
    } else if (flags & modeCreate) {
        // No O_TRUNC: an existing file is truncated only once it is known to
        // be writable and, with shareExclusive, locked by us.
        oflags |= O_CREAT;
        if (flags & modePrivate) perm = 0600;
    }

    int fd;
    do {
        fd = ::open(path.c_str(), oflags, perm);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int err = errno;
        return fail(CFileException::CauseFromErrno(err), err);
    }

    // O_CREAT | O_EXCL made a new regular file, empty and writable: there
    // is nothing to look at.
    struct stat st {};
    // For a new file `st` stays zeroed; every later test that reads it is guarded by `!createNew`.
    if (!createNew) {
        if (::fstat(fd, &st) != 0) {
            const int err = errno;
            CloseQuietly(fd);
            return fail(CFileException::CauseFromErrno(err), err);
        }
        if (S_ISDIR(st.st_mode)) {
            CloseQuietly(fd);
            return fail(CFileException::accessDenied, EISDIR);
        }
        // Root ignores permission bits; the read-only attribute must hold anyway.
        if (writing && (st.st_mode & S_IWUSR) == 0) {
            CloseQuietly(fd);
            return fail(CFileException::accessDenied, EACCES);
        }
    }

    // O_NONBLOCK has no effect on a regular file (open(2)); a FIFO or a
    // device is given blocking reads and writes back.
    if (!createNew && !S_ISREG(st.st_mode)) {
        const int fl = ::fcntl(fd, F_GETFL);
        if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    }

    // The lock comes before fchmod and ftruncate, so a file that another open holds exclusively is
    // left unchanged.
    if (flags & shareExclusive) {
        int rc;
        do {
            rc = ::flock(fd, LOCK_EX | LOCK_NB);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            const int err = errno;
            CloseQuietly(fd);
            return fail(err == EWOULDBLOCK ? CFileException::sharingViolation
                                           : CFileException::CauseFromErrno(err),
                        err);
        }
    }

    // Only an existing file needs this step: a new one gets 0600 through `perm`. Example: an
    // existing 0644 file opened with modeCreate|modePrivate becomes 0600.
    if (!createNew && (flags & modeCreate) && (flags & modePrivate) && (st.st_mode & 07777) != 0600) {
        if (::fchmod(fd, 0600) != 0) {
            const int err = errno;
            CloseQuietly(fd);
            return fail(CFileException::CauseFromErrno(err), err);
        }
    }

    // Only a non-empty regular file is truncated, so FIFOs, devices and empty files are not
    // touched. modeNoTruncate keeps the contents.
    if (!createNew && (flags & modeCreate) && !(flags & modeNoTruncate) && S_ISREG(st.st_mode) &&
        st.st_size != 0) {
        if (::ftruncate(fd, 0) != 0) {
            const int err = errno;
            CloseQuietly(fd);
            return fail(CFileException::CauseFromErrno(err), err);
        }
    }

    // The descriptor is stored only after every step has succeeded; any failure leaves the object
    // closed, though `m_path` already names the new path.
    m_fd = fd;
    return true;
}

uint64_t CFile::GetLength() const {
    if (m_fd < 0) ThrowErrno(EBADF);
    struct stat st {};
    if (::fstat(m_fd, &st) != 0) ThrowErrno(errno);
    return static_cast<uint64_t>(st.st_size);
}

size_t CFile::Read(void* buffer, size_t count) {
    if (m_fd < 0) ThrowErrno(EBADF);
    if (fault::Armed()) {
        // Capping at 2^62 lets a size_t fit in long long. Each fault kind lowers its own copy, and
        // the smaller limit wins. ReadEof is checked first and ends the read with 0, reading
        // nothing.
        long long eofAllowed = static_cast<long long>(std::min<size_t>(count, 1ull << 62));
        long long readAllowed = eofAllowed;
        if (fault::Check(fault::Op::ReadEof, m_path, m_bytesRead, &eofAllowed)) return 0;
        if (int cause = fault::Check(fault::Op::Read, m_path, m_bytesRead, &readAllowed))
            throw CFileException(cause, m_path, fault::ErrnoForCause(cause));
        // Example: count 4096, a Read fault with afterBytes 100, 60 bytes read so far gives a
        // count of 40; the next call, at 100 bytes, throws.
        count = static_cast<size_t>(std::min(eofAllowed, readAllowed));
    }
    ssize_t n;
    do {
        n = ::read(m_fd, buffer, count);
    } while (n < 0 && errno == EINTR);
    if (n < 0) ThrowErrno(errno);
    // Counts the bytes actually read, short reads included, since delayed faults compare against
    // real progress.
    m_bytesRead += n;
    return static_cast<size_t>(n);
}

void CFile::Write(const void* buffer, size_t count) {
    if (m_fd < 0) ThrowErrno(EBADF);
    const char* p = static_cast<const char*>(buffer);
    size_t left = count;
    // A do-while, so that even a zero-byte write asks the seam once.
    do {
        size_t chunk = left;
        if (fault::Armed()) {
            long long allowed = static_cast<long long>(std::min<size_t>(left, 1ull << 62));
            if (int cause = fault::Check(fault::Op::Write, m_path, m_bytesWritten, &allowed))
                throw CFileException(cause, m_path, fault::ErrnoForCause(cause));
            // Example: 300 bytes with a Write fault at afterBytes 100 and 0 written so far: 100
            // bytes go out, then the next pass finds the fault due and throws.
            chunk = static_cast<size_t>(allowed);
        }
        while (chunk > 0) {
            const ssize_t n = ::write(m_fd, p, chunk);
            if (n < 0) {
                if (errno == EINTR) continue;
                ThrowErrno(errno);
            }
            // A write that takes nothing would otherwise loop forever; it is reported as a full
            // disk.
            if (n == 0) ThrowErrno(ENOSPC);
            p += n;
            chunk -= static_cast<size_t>(n);
            left -= static_cast<size_t>(n);
            m_bytesWritten += n;
        }
    } while (left > 0);
}

uint64_t CFile::Seek(int64_t offset, SeekPosition from) {
    if (m_fd < 0) ThrowErrno(EBADF);
    // The fault check comes before lseek, so a failing Seek never moves the position.
    if (int cause = fault::Check(fault::Op::Seek, m_path)) throw CFileException(cause, m_path, fault::ErrnoForCause(cause));
    const int whence = from == begin ? SEEK_SET : from == current ? SEEK_CUR : SEEK_END;
    const off_t pos = ::lseek(m_fd, static_cast<off_t>(offset), whence);
    if (pos < 0) {
        const int err = errno;
        // A position before the start is a seek error, not a bad path.
        throw CFileException(err == EINVAL ? CFileException::badSeek : CFileException::CauseFromErrno(err),
                             m_path, err);
    }
    return static_cast<uint64_t>(pos);
}

void CFile::Flush() {
    if (m_fd < 0) ThrowErrno(EBADF);
    if (int cause = fault::Check(fault::Op::Flush, m_path)) throw CFileException(cause, m_path, fault::ErrnoForCause(cause));
    if (int err = FsyncRetrying(m_fd)) ThrowErrno(err);
}

void CFile::SetLength(uint64_t length) {
    if (m_fd < 0) ThrowErrno(EBADF);
    // ftruncate either shrinks or extends with zeros. No fault is injected here.
    if (::ftruncate(m_fd, static_cast<off_t>(length)) != 0) ThrowErrno(errno);
}

void CFile::StartWriteback(uint64_t offset, uint64_t length) noexcept {
    // sync_file_range reads a length of 0 as "to the end of the file", so an empty range must
    // return before it.
    if (m_fd < 0 || length == 0) return;
    ::sync_file_range(m_fd, static_cast<off64_t>(offset), static_cast<off64_t>(length), SYNC_FILE_RANGE_WRITE);
}

void CFile::WaitWriteback(uint64_t offset, uint64_t length) noexcept {
    if (m_fd < 0 || length == 0) return;
    ::sync_file_range(m_fd, static_cast<off64_t>(offset), static_cast<off64_t>(length),
                      SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
}

void CFile::AdviseSequential() noexcept {
    if (m_fd >= 0) ::posix_fadvise(m_fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

void CFile::ReleaseCachedRange(uint64_t offset, uint64_t length) noexcept {
    // With posix_fadvise a length of 0 likewise means "to the end of the file".
    if (m_fd >= 0) ::posix_fadvise(m_fd, static_cast<off_t>(offset), static_cast<off_t>(length), POSIX_FADV_DONTNEED);
}

// The `Check` result is not used: only callbacks registered for DropCache matter here.
void CFile::DropCachedPages() noexcept {
    if (m_fd < 0) return;
    // The moment between a flushed write and its read-back, for tests.
    fault::Check(fault::Op::DropCache, m_path);
    ::posix_fadvise(m_fd, 0, 0, POSIX_FADV_DONTNEED);
}

void CFile::Close() {
    if (m_fd < 0) return;
    const int fd = m_fd;
    // Cleared first, so that after any throw below the object counts as closed and its destructor
    // does not close the number again.
    m_fd = -1;
    if (int cause = fault::Check(fault::Op::Close, m_path)) {
        ::close(fd);
        throw CFileException(cause, m_path, fault::ErrnoForCause(cause));
    }
    // On Linux the descriptor is gone even after EINTR.
    if (::close(fd) != 0 && errno != EINTR) ThrowErrno(errno);
}

namespace {

// File systems whose syncfs writes every dirty page and inode, commits the
// journal and flushes the device cache: as strong as an fsync of each file.
// Elsewhere (FAT has no journal and no cache flush in syncfs, FUSE and
// network file systems may not pass it on) files are fsynced one by one.
bool SyncfsIsFullBarrier(int fd) {
    // A failed fstatfs gives false, so those files are fsynced one by one.
    struct statfs st {};
    if (::fstatfs(fd, &st) != 0) return false;
    switch (static_cast<unsigned long>(st.f_type)) {
    case 0xEF53UL:      // ext2/3/4
    case 0x58465342UL:  // XFS
    case 0x9123683EUL:  // Btrfs
    case 0xF2F52010UL:  // F2FS
    case 0x01021994UL:  // tmpfs: nothing to write either way
        return true;
    default: return false;
    }
}

// Four or more files on one full-barrier file system make one syncfs cheaper than fsyncs side by
// side.
constexpr size_t kSyncfsFrom = 4;

// fsyncs of several files at once let the disk take them together.
void FsyncEach(const std::vector<int>& fds, std::vector<int>& errors) {
    // Threads take the next index from the atomic counter, so each descriptor is fsynced exactly
    // once; `errors` must be as long as `fds`.
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i; (i = next++) < fds.size();) errors[i] = FsyncRetrying(fds[i]);
    };
    // At most four threads, the calling one included. With 2 descriptors one helper starts; with 1
    // descriptor none does.
    const size_t threads = std::min<size_t>(4, fds.size());
    std::vector<std::thread> helpers;
    for (size_t t = 1; t < threads; ++t) helpers.emplace_back(work);
    work();
    for (std::thread& t : helpers) t.join();
}

}  // namespace

std::vector<bool> CFile::FlushTogether(const std::vector<CFile*>& files, const std::vector<std::string>& folders,
                                       std::vector<int>* reasons) {
    // Files take indexes 0..files.size()-1 and folders come after them; `fds`, `own`, `error` and
    // the answer share this layout.
    const size_t n = files.size() + folders.size();
    std::vector<int> fds(n, -1);
    std::vector<char> own(n, 0);
    // Each one's errno until it is known durable.
    std::vector<int> error(n, EIO);
    for (size_t i = 0; i < files.size(); ++i) {
        // A null or closed file is EBADF and never reaches fsync.
        if (!files[i] || files[i]->m_fd < 0) {
            error[i] = EBADF;
            continue;
        }
        if (int cause = fault::Check(fault::Op::Flush, files[i]->m_path)) {
            error[i] = fault::ErrnoForCause(cause);
            continue;
        }
        fds[i] = files[i]->m_fd;
    }
    for (size_t j = 0; j < folders.size(); ++j) {
        const size_t i = files.size() + j;
        if (int cause = fault::Check(fault::Op::Flush, folders[j])) {
            error[i] = fault::ErrnoForCause(cause);
            continue;
        }
        // The folder is opened only to sync its entries; `own` marks the descriptors this method
        // must close.
        fds[i] = ::open(folders[j].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        own[i] = fds[i] >= 0;
        if (fds[i] < 0) error[i] = errno;
    }
    // Example: 5 files on one ext4 device and 2 on another. The first device gets one syncfs; the
    // second device's 2 descriptors go to `FsyncEach`.
    std::map<dev_t, std::vector<size_t>> byDevice;
    for (size_t i = 0; i < n; ++i) {
        struct stat st {};
        if (fds[i] < 0) continue;
        if (::fstat(fds[i], &st) == 0) byDevice[st.st_dev].push_back(i);
        else error[i] = errno;
    }
    std::vector<size_t> each;
    for (const auto& [device, members] : byDevice) {
        // A syncfs also waits for whatever else is dirty on the file system:
        // it pays only for more files than a few fsyncs side by side.
        if (members.size() >= kSyncfsFrom && SyncfsIsFullBarrier(fds[members[0]])) {
            int rc;
            do {
                rc = ::syncfs(fds[members[0]]);
            } while (rc != 0 && errno == EINTR);
            if (rc == 0) {
                for (size_t i : members) error[i] = 0;
                continue;
            }
        }
        each.insert(each.end(), members.begin(), members.end());
    }
    if (!each.empty()) {
        std::vector<int> eachFds;
        std::vector<int> eachError(each.size(), EIO);
        for (size_t i : each) eachFds.push_back(fds[i]);
        FsyncEach(eachFds, eachError);
        for (size_t k = 0; k < each.size(); ++k) error[each[k]] = eachError[k];
    }
    // Only folder descriptors opened here are closed; file descriptors stay with their `CFile`.
    for (size_t i = 0; i < n; ++i)
        if (own[i]) ::close(fds[i]);
    std::vector<bool> durable(n);
    for (size_t i = 0; i < n; ++i) durable[i] = error[i] == 0;
    if (reasons) *reasons = std::move(error);
    return durable;
}

// On a closed object this passes -1 to the state lookup.
bool CFile::GetState(FileState& state) const { return GetFileStateOfDescriptor(m_fd, state); }

// Ignores close errors and leaves the object reusable by `Open`.
void CFile::Abort() noexcept {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

bool CFile::GetStatus(const std::string& path, CFileStatus& status) {
    if (fault::Check(fault::Op::GetStatus, path)) return false;
    struct stat st {};
    // lstat describes a symbolic link itself, not its target.
    if (::lstat(path.c_str(), &st) != 0) return false;
    status.m_mtimeSec = st.st_mtim.tv_sec;
    status.m_mtimeNsec = st.st_mtim.tv_nsec;
    status.m_atimeSec = st.st_atim.tv_sec;
    status.m_atimeNsec = st.st_atim.tv_nsec;
    status.m_mode = st.st_mode & 07777;
    status.m_uid = st.st_uid;
    status.m_gid = st.st_gid;
    status.m_attribute = AttributesFromMode(path, st.st_mode);
    // Folders report size 0 whatever their entry block size.
    status.m_size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
    status.m_links = static_cast<uint64_t>(st.st_nlink);
    return true;
}

void CFile::SetStatus(const std::string& path, const CFileStatus& status) {
    if (int cause = fault::Check(fault::Op::SetStatus, path)) throw CFileException(cause, path, fault::ErrnoForCause(cause));
    auto fail = [&](int err) { throw CFileException(CFileException::CauseFromErrno(err), path, err); };

    // utimensat takes the access time first and the modification time second.
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(status.m_atimeSec);
    times[0].tv_nsec = static_cast<long>(status.m_atimeNsec);
    times[1].tv_sec = static_cast<time_t>(status.m_mtimeSec);
    times[1].tv_nsec = static_cast<long>(status.m_mtimeNsec);
    // Flag 0 follows symbolic links.
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) fail(errno);

    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) fail(errno);
    // Before the mode: a change of owner clears the set-user-ID bits.
    const uid_t uid = status.m_uid != CFileStatus::kKeepOwner && status.m_uid != st.st_uid ? status.m_uid : -1;
    const gid_t gid = status.m_gid != CFileStatus::kKeepOwner && status.m_gid != st.st_gid ? status.m_gid : -1;
    if (uid != static_cast<uid_t>(-1) || gid != static_cast<gid_t>(-1)) {
        // An injected SetOwner fault behaves like the EPERM an unprivileged user would get.
        int err = fault::Check(fault::Op::SetOwner, path) ? EPERM : 0;
        if (!err && ::lchown(path.c_str(), uid, gid) != 0) err = errno;
        // Only root may give a file away; a user may still pass it to a
        // group of their own.
        if (err == EPERM && uid != static_cast<uid_t>(-1) && gid != static_cast<gid_t>(-1))
            err = ::lchown(path.c_str(), -1, gid) != 0 ? errno : 0;
        // EPERM is swallowed as a refusal, not a failure; other errors throw.
        if (err && err != EPERM) fail(err);
        // Re-read, because the ownership change may have cleared set-user-ID and set-group-ID bits
        // that the mode below starts from.
        if (::stat(path.c_str(), &st) != 0) fail(errno);
    }
    // Example: m_mode 0644 with the read-only attribute gives 0444; m_mode 0 on a 0440 file
    // without it gives 0640.
    mode_t mode = status.m_mode != 0 ? (status.m_mode & 07777) : (st.st_mode & 07777);
    if (status.m_attribute & FILE_ATTRIBUTE_READONLY)
        mode &= ~static_cast<mode_t>(0222);
    else
        mode |= S_IWUSR;
    // chmod runs only when the bits differ.
    if ((st.st_mode & 07777) != mode && ::chmod(path.c_str(), mode) != 0) fail(errno);
}

}  // namespace kelto
