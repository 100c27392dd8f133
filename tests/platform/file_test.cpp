/*
 * Tests the CFile wrapper over POSIX files: how errno values map to CFileException causes, how
 * open flags behave (create, no-truncate, private, create-new, exclusive sharing), reading,
 * writing, seeking, status round trips and FlushTogether. Before a call, many tests arm
 * fault::Inject on a path or glob so that the call fails with a chosen cause, either at once,
 * after a byte offset or for a limited count. fault::ClearAll disarms every fault. Each test works
 * inside its own ScratchDir. OpenCause and ThrownCause turn a failed open or a thrown exception
 * into its cause number, where 0 means success.
 */
#include "platform/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/fault.h"
#include "platform/fs.h"
#include "test_util.h"

namespace kelto {
namespace {

using test::ReadFile;
using test::ScratchDir;
using test::WriteFile;

// lstat reports on a link itself rather than its target, and the 07777 mask keeps only the
// permission, setuid, setgid and sticky bits, dropping the file-type bits.
unsigned PermissionsOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Open fills `e` instead of throwing when it is given an exception pointer, so a false return is
// read back as e.m_cause; 0 stands for an open that worked.
int OpenCause(const std::string& path, unsigned flags) {
    CFile f;
    CFileException e;
    if (f.Open(path, flags, &e)) return 0;
    return e.m_cause;
}

TEST(CFileException, CauseFromErrno) {
    // Several errno values share one cause: ENOTDIR, ENAMETOOLONG, ELOOP and EINVAL all give 3,
    // and both EEXIST and ENXIO give 1.
    const struct { int err, cause; } cases[] = {
        {ENOENT, 2},  {ENOTDIR, 3}, {ENAMETOOLONG, 3}, {ELOOP, 3},   {EINVAL, 3},
        {EMFILE, 4},  {ENFILE, 4},  {EACCES, 5},       {EPERM, 5},   {EROFS, 5},
        {EISDIR, 5},  {EBADF, 6},   {EBUSY, 7},        {ESPIPE, 9},  {EIO, 10},
        {EWOULDBLOCK, 11},          {ENOSPC, 13},      {EDQUOT, 13}, {EEXIST, 1},
        {ENXIO, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(CFileException::CauseFromErrno(c.err), c.cause) << "errno " << c.err;
}

TEST(CFileOpen, FailureCauses) {
    ScratchDir dir;
    WriteFile(dir / "file", "x");
    WriteFile(dir / "readonly", "keep");
    ASSERT_TRUE(SetFileAttributesOf(dir / "readonly", FILE_ATTRIBUTE_READONLY));
    const unsigned rw = CFile::modeReadWrite | CFile::shareExclusive;
    // A missing parent gives 2 even with modeCreate, while a path through a regular file
    // ("file/x") gives 3. A folder opened as a file gives 5. The read-only attribute refuses every
    // write open with 5 but still allows an exclusive read.
    const struct { std::string path; unsigned flags; int cause; } cases[] = {
        {dir / "missing", CFile::modeRead, 2},
        {dir / "nofolder/x", CFile::modeRead, 2},
        {dir / "nofolder/x", CFile::modeCreate | CFile::modeWrite, 2},
        {dir / "file/x", CFile::modeRead, 3},
        {dir.path(), CFile::modeRead, 5},
        {dir.path(), CFile::modeReadWrite, 5},
        {dir / "readonly", rw, 5},
        {dir / "readonly", CFile::modeCreate | CFile::modeWrite, 5},
        {dir / "readonly", CFile::modeRead | CFile::shareExclusive, 0},
        {dir / "file", rw, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(OpenCause(c.path, c.flags), c.cause) << c.path << " flags " << c.flags;
    // A refused create on the read-only file must not have truncated it.
    EXPECT_EQ(ReadFile(dir / "readonly"), "keep");
}

TEST(CFileOpen, ExclusiveLockRefusesSecondOpenAndLeavesContents) {
    ScratchDir dir;
    const std::string path = dir / "held";
    WriteFile(path, "contents");
    CFile holder;
    // The holder's exclusive lock makes every later exclusive open fail with cause 11, the cause
    // the table gives EWOULDBLOCK.
    ASSERT_TRUE(holder.Open(path, CFile::modeReadWrite | CFile::shareExclusive));
    EXPECT_EQ(OpenCause(path, CFile::modeRead | CFile::shareExclusive), 11);
    EXPECT_EQ(OpenCause(path, CFile::modeCreate | CFile::modeWrite | CFile::shareExclusive), 11);
    EXPECT_EQ(ReadFile(path), "contents");  // a refused create does not truncate
    EXPECT_EQ(OpenCause(path, CFile::modeRead), 0);  // without sharing rules: allowed
    holder.Close();
    EXPECT_EQ(OpenCause(path, CFile::modeRead | CFile::shareExclusive), 0);
}

TEST(CFileOpen, CreateTruncatesUnlessNoTruncateAndPrivateGives0600) {
    ScratchDir dir;
    const std::string path = dir / "f";
    WriteFile(path, "old contents");
    ::chmod(path.c_str(), 0644);
    {
        CFile f;
        ASSERT_TRUE(f.Open(path, CFile::modeCreate | CFile::modeNoTruncate | CFile::modeWrite));
    }
    EXPECT_EQ(ReadFile(path), "old contents");
    {
        CFile f;
        ASSERT_TRUE(f.Open(path, CFile::modeCreate | CFile::modePrivate | CFile::modeWrite));
        f.Write("new", 3);
        f.Close();
    }
    EXPECT_EQ(ReadFile(path), "new");
    EXPECT_EQ(PermissionsOf(path), 0600u);

    CFile created;
    ASSERT_TRUE(created.Open(dir / "fresh", CFile::modeCreate | CFile::modePrivate | CFile::modeWrite));
    EXPECT_EQ(PermissionsOf(dir / "fresh"), 0600u);
}

// Create-new must refuse an existing file, a dangling link and a link to an existing file.
// Following the dangling link would have created "target", which the check below rules out.
TEST(CFileOpen, CreateNewNeverGoesThroughAnExistingName) {
    ScratchDir dir;
    const unsigned flags = CFile::modeCreateNew | CFile::modeWrite | CFile::shareExclusive;
    WriteFile(dir / "exists", "mine");
    ASSERT_EQ(::symlink((dir / "target").c_str(), (dir / "dangling").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "exists").c_str(), (dir / "link").c_str()), 0);
    for (const char* name : {"exists", "dangling", "link"}) EXPECT_NE(OpenCause(dir / name, flags), 0) << name;
    EXPECT_FALSE(test::Exists(dir / "target"));
    EXPECT_EQ(ReadFile(dir / "exists"), "mine");

    // With umask 0, the 0600 can only come from the code itself. The result is stored and the
    // umask restored before the ASSERT, because a failing ASSERT returns early and would leave the
    // umask at 0.
    const mode_t old = ::umask(0);
    CFile f;
    const bool opened = f.Open(dir / "new", flags);
    ::umask(old);
    ASSERT_TRUE(opened);
    EXPECT_EQ(PermissionsOf(dir / "new"), 0600u);
}

TEST(CFileIo, ReadWriteSeekLength) {
    ScratchDir dir;
    CFile f;
    ASSERT_TRUE(f.Open(dir / "f", CFile::modeCreate | CFile::modeReadWrite));
    const std::string data = "0123456789";
    f.Write(data.data(), data.size());
    EXPECT_EQ(f.GetLength(), 10u);
    // For a 10-byte file, Seek(-4, end) lands at 10 - 4 = 6, so the next read returns the 4 bytes
    // "6789".
    EXPECT_EQ(f.Seek(-4, CFile::end), 6u);
    char buf[16] = {};
    EXPECT_EQ(f.Read(buf, sizeof buf), 4u);
    EXPECT_EQ(std::string(buf, 4), "6789");
    EXPECT_EQ(f.Read(buf, sizeof buf), 0u);  // end of file is not an error
    f.SeekToBegin();
    EXPECT_EQ(f.Read(buf, 3), 3u);
    EXPECT_EQ(std::string(buf, 3), "012");
    try {
        // The position is 3 after reading "012", so a move of -100 would land at -97, before the
        // start, and throws badSeek.
        f.Seek(-100, CFile::current);
        ADD_FAILURE() << "seek before the start";
    } catch (const CFileException& e) {
        EXPECT_EQ(e.m_cause, CFileException::badSeek);
    }
    f.SetLength(2);
    EXPECT_EQ(f.GetLength(), 2u);
    f.Flush();
    f.Close();
    EXPECT_FALSE(f.IsOpen());
    EXPECT_THROW(f.GetLength(), CFileException);
}

// The cause of the exception `fn` throws, or 0.
template <typename Fn>
int ThrownCause(Fn fn) {
    try {
        fn();
    } catch (const CFileException& e) {
        return e.m_cause;
    }
    return 0;
}

TEST(CFileFaults, DelayedWriteFaultLetsExactlyThatManyBytesThrough) {
    ScratchDir dir;
    const std::string path = dir / "out";
    // The fault lets 10 bytes through. "abcd" uses 4 of them, the 12-byte write passes the next 6
    // and then throws diskFull, so the file holds exactly "abcdefghij".
    fault::Inject(fault::Op::Write, path, CFileException::diskFull, 10);
    CFile f;
    ASSERT_TRUE(f.Open(path, CFile::modeCreate | CFile::modeWrite));
    f.Write("abcd", 4);
    EXPECT_EQ(ThrownCause([&] { f.Write("efghijklmnop", 12); }), CFileException::diskFull);
    f.Close();
    EXPECT_EQ(ReadFile(path), "abcdefghij");
}

TEST(CFileFaults, DelayedReadFaultAndEarlyEnd) {
    ScratchDir dir;
    const std::string path = dir / "in";
    WriteFile(path, std::string(100, 'x'));
    char buf[100];
    {
        // With the read fault at 30, the first read takes 20 bytes, the next returns only the 10
        // left before the offset, and the read after that throws hardIO.
        fault::Inject(fault::Op::Read, path, CFileException::hardIO, 30);
        CFile f;
        ASSERT_TRUE(f.Open(path, CFile::modeRead));
        EXPECT_EQ(f.Read(buf, 20), 20u);
        EXPECT_EQ(f.Read(buf, 100), 10u);
        EXPECT_EQ(ThrownCause([&] { f.Read(buf, 100); }), CFileException::hardIO);
    }
    fault::ClearAll();
    {
        // ReadEof at 25 makes the file look 25 bytes long to reads; GetLength still reports the
        // real 100.
        fault::Inject(fault::Op::ReadEof, path, 0, 25);
        CFile f;
        ASSERT_TRUE(f.Open(path, CFile::modeRead));
        EXPECT_EQ(f.Read(buf, 100), 25u);
        EXPECT_EQ(f.Read(buf, 100), 0u);
        EXPECT_EQ(f.GetLength(), 100u);  // the file itself is whole
    }
}

TEST(CFileFaults, ImmediateFaultsOnEveryOperation) {
    ScratchDir dir;
    const std::string path = dir / "f";
    WriteFile(path, "data");
    char buf[4] = {};
    const struct { fault::Op op; int (*run)(const std::string&, char*); } cases[] = {
        {fault::Op::Open, [](const std::string& p, char*) { return OpenCause(p, CFile::modeReadWrite); }},
        {fault::Op::Read, [](const std::string& p, char* b) {
             CFile f;
             f.Open(p, CFile::modeReadWrite);
             return ThrownCause([&] { f.Read(b, 4); });
         }},
        {fault::Op::Write, [](const std::string& p, char* b) {
             CFile f;
             f.Open(p, CFile::modeReadWrite);
             return ThrownCause([&] { f.Write(b, 4); });
         }},
        {fault::Op::Seek, [](const std::string& p, char*) {
             CFile f;
             f.Open(p, CFile::modeReadWrite);
             return ThrownCause([&] { f.SeekToBegin(); });
         }},
        {fault::Op::Flush, [](const std::string& p, char*) {
             CFile f;
             f.Open(p, CFile::modeReadWrite);
             return ThrownCause([&] { f.Flush(); });
         }},
        {fault::Op::Close, [](const std::string& p, char*) {
             CFile f;
             f.Open(p, CFile::modeReadWrite);
             const int cause = ThrownCause([&] { f.Close(); });
             EXPECT_FALSE(f.IsOpen());  // the descriptor is released all the same
             return cause;
         }},
        {fault::Op::SetStatus, [](const std::string& p, char*) {
             CFileStatus s;
             CFile::GetStatus(p, s);
             return ThrownCause([&] { CFile::SetStatus(p, s); });
         }},
    };
    for (const auto& c : cases) {
        fault::ClearAll();
        // Each operation is armed with cause 7 and no delay. The same run after ClearAll must give
        // 0, which shows that the fault, not the file, caused the failure.
        fault::Inject(c.op, path, 7);
        EXPECT_EQ(c.run(path, buf), 7) << static_cast<int>(c.op);
        fault::ClearAll();
        EXPECT_EQ(c.run(path, buf), 0) << static_cast<int>(c.op);
    }
    // A GetStatus fault makes GetStatus return false instead of throwing.
    fault::Inject(fault::Op::GetStatus, path);
    CFileStatus s;
    EXPECT_FALSE(CFile::GetStatus(path, s));
}

TEST(CFileFaults, CountLimitsHowOftenAFaultFires) {
    ScratchDir dir;
    const std::string path = dir / "f";
    WriteFile(path, "x");
    // Delay 0 and count 2 on the folder glob: the first two opens fail with tooManyOpenFiles
    // (cause 4), and the third succeeds because the count is spent.
    fault::Inject(fault::Op::Open, dir.path() + "/*", CFileException::tooManyOpenFiles, 0, 2);
    EXPECT_EQ(OpenCause(path, CFile::modeRead), 4);
    EXPECT_EQ(OpenCause(path, CFile::modeRead), 4);
    EXPECT_EQ(OpenCause(path, CFile::modeRead), 0);
}

TEST(CFileStatus, RoundTripWithNanosecondsAndReadOnly) {
    ScratchDir dir;
    const std::string path = dir / "f";
    WriteFile(path, "12345");
    CFileStatus in;
    in.m_mtimeSec = 1234567890;
    in.m_mtimeNsec = 123456789;
    in.m_atimeSec = 1000000000;
    in.m_atimeNsec = 987654321;
    in.m_mode = 0640;
    in.m_attribute = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY;
    // Nanosecond access and modification times must survive the round trip. The read-only
    // attribute clears every write bit, so 0640 is read back as 0440, and a write open is then
    // refused.
    CFile::SetStatus(path, in);

    CFileStatus out;
    ASSERT_TRUE(CFile::GetStatus(path, out));
    EXPECT_EQ(out.m_mtimeSec, in.m_mtimeSec);
    EXPECT_EQ(out.m_mtimeNsec, in.m_mtimeNsec);
    EXPECT_EQ(out.m_atimeSec, in.m_atimeSec);
    EXPECT_EQ(out.m_atimeNsec, in.m_atimeNsec);
    EXPECT_EQ(out.m_mode, 0440u);  // read-only clears every write bit
    EXPECT_EQ(out.m_attribute, FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(out.m_size, 5u);
    EXPECT_EQ(OpenCause(path, CFile::modeWrite), CFileException::accessDenied);

    // Without the read-only attribute, a 0440 mode comes back as 0640: the owner write bit is
    // added.
    in.m_mode = 0440;
    in.m_attribute = FILE_ATTRIBUTE_ARCHIVE;
    CFile::SetStatus(path, in);
    ASSERT_TRUE(CFile::GetStatus(path, out));
    EXPECT_EQ(out.m_mode, 0640u);  // not read-only: the owner may write
    EXPECT_EQ(out.m_attribute, FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_EQ(out.m_mtimeNsec, in.m_mtimeNsec);

    // For a missing file, SetStatus throws fileNotFound while GetStatus only returns false.
    EXPECT_EQ(ThrownCause([&] { CFile::SetStatus(dir / "missing", in); }), CFileException::fileNotFound);
    EXPECT_FALSE(CFile::GetStatus(dir / "missing", out));
}

}  // namespace
}  // namespace kelto

namespace kelto {
namespace {

// One answer per file, then per folder, in the order asked: a fault on one
// never spoils the others, and what is not open or not there is not durable,
// each with its reason.
TEST(CFileFlushTogether, AnswersForEachFileAndFolder) {
    ScratchDir dir;
    std::filesystem::create_directories(dir / "f1");
    std::filesystem::create_directories(dir / "f2");
    // files[3] is never opened and the list also holds a nullptr; both are answered with EBADF and
    // do not disturb the other answers.
    CFile files[4];
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(files[i].Open(dir / ("f1/" + std::to_string(i)), CFile::modeCreate | CFile::modeReadWrite));
        files[i].Write("data", 4);
    }
    // A fault with the default cause is reported as EACCES, while hardIO on f1/2 is reported as
    // EIO. The folder f2 is faulted the same way as a file.
    fault::Inject(fault::Op::Flush, dir / "f1/1");
    fault::Inject(fault::Op::Flush, dir / "f2");
    fault::Inject(fault::Op::Flush, dir / "f1/2", CFileException::hardIO);
    std::vector<int> reasons;
    const std::vector<bool> ok = CFile::FlushTogether(
        {&files[0], &files[1], &files[2], &files[3], nullptr}, {dir / "f1", dir / "f2", dir / "missing"}, &reasons);
    fault::ClearAll();
    // The answers list the five files first and then the three folders: f1 flushes, f2 fails with
    // EACCES, and the missing folder fails with ENOENT.
    EXPECT_EQ(ok, (std::vector<bool>{true, false, false, false, false, true, false, false}));
    EXPECT_EQ(reasons, (std::vector<int>{0, EACCES, EIO, EBADF, EBADF, 0, EACCES, ENOENT}));
    // Alone, as together.
    EXPECT_EQ(CFile::FlushTogether({&files[0]}, {}), std::vector<bool>{true});
    // Empty input gives an empty answer rather than failing.
    EXPECT_TRUE(CFile::FlushTogether({}, {}).empty());
}

}  // namespace
}  // namespace kelto
