/*
 * Tests the .cpy format of CStreamCrypt from end to end. The fixture writes a plaintext or
 * ciphertext into a scratch folder, runs EncryptStream, DecryptStream, VerifyStream, ReadHeader or
 * TestStream over CFile handles, and reads the output back to compare bytes. A separate
 * CCastCipher deciphers outputs to check the layout: a 16-byte check block, a 256-byte name block,
 * an 8-byte remainder block holding size % 8 plaintext bytes, then the rest of the plaintext in
 * whole blocks. The fault layer injects early ends, I/O errors and per-operation hooks on named
 * files, which is how shrinks, full disks, stops and thread watching are staged; fault::ClearAll
 * resets it between arrangements.
 */
#include "format/stream_crypt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cstring>
#include <linux/magic.h>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <fcntl.h>
#include <unistd.h>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

#include "base/text_table.h"
#include "format/cpy_format.h"
#include "jobs/stream_text.h"
#include "platform/fault.h"
#include "platform/file.h"
#include "support/log_capture.h"
#include "test_util.h"

namespace kelto {
namespace {

using test::ReadFile;
using test::ScratchDir;
using test::WriteFile;

// Fills `size` bytes from a fixed-seed linear congruential sequence, keeping the top byte of each
// state. Equal sizes always give equal bytes, and a shorter pattern is a prefix of a longer one,
// so Pattern(3) is the first three bytes of Pattern(3 * 1048576 + 3).
std::string Pattern(size_t size) {
    std::string s(size, '\0');
    uint32_t x = 12345;
    for (auto& c : s) {
        // uint32_t arithmetic wraps modulo 2^32, which this step relies on.
        x = x * 1103515245 + 12345;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

// Each test gets a fresh stream keyed with "secret", a scratch folder for every file it touches,
// and a capture of what the stream logs.
class StreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Loads the texts so that StreamFailureText and GetText yield the Japanese strings
        // compared below.
        TextTable().SetBuiltInTexts();
        stream.SetKey("secret");
    }

    // Encrypts `plain` stored under `name`; returns the encrypted bytes.
    bool Encrypt(const std::string& plain, const std::string& name, std::string* cipherOut = nullptr) {
        return EncryptWith(stream, plain, name, cipherOut);
    }
    // The plaintext always goes to dir/plain and the output to dir/out.cpy, which modeCreate makes
    // anew on each call, so one call's bytes never mix with another's.
    bool EncryptWith(CStreamCrypt& s, const std::string& plain, const std::string& name, std::string* cipherOut) {
        WriteFile(dir / "plain", plain);
        CFile in, out;
        EXPECT_TRUE(in.Open(dir / "plain", CFile::modeRead));
        EXPECT_TRUE(out.Open(dir / "out.cpy", CFile::modeCreate | CFile::modeReadWrite));
        // The stored name is what goes into the name block, and m_itemBytes is zeroed so the
        // assertions see only this pass's count.
        s.m_storedName = name;
        s.m_itemBytes = 0;
        const bool ok = s.EncryptStream(in, out);
        // The output is closed before it is read back by path.
        out.Close();
        if (cipherOut) *cipherOut = ReadFile(dir / "out.cpy");
        return ok;
    }

    bool Decrypt(const std::string& cipher, std::string* plainOut = nullptr) {
        return DecryptWith(stream, cipher, plainOut);
    }
    // Decrypts dir/in.cpy into dir/dec, whatever name the file stores.
    bool DecryptWith(CStreamCrypt& s, const std::string& cipher, std::string* plainOut) {
        WriteFile(dir / "in.cpy", cipher);
        CFile in, out;
        EXPECT_TRUE(in.Open(dir / "in.cpy", CFile::modeRead));
        EXPECT_TRUE(out.Open(dir / "dec", CFile::modeCreate | CFile::modeReadWrite));
        // The stream forms the decrypted file's path from this source path's folder and the stored
        // name, as GetCurrentFile shows in the first test.
        s.m_sourcePath = dir / "in.cpy";
        s.m_itemBytes = 0;
        const bool ok = s.DecryptStream(in, out);
        out.Close();
        if (plainOut) *plainOut = ReadFile(dir / "dec");
        return ok;
    }

    // A file as a writer that trusts nothing would never make: any name block.
    std::string Forge(const std::string& password, const uint8_t* nameBlock, const std::string& remainderAndBody) {
        CCastCipher c;
        c.SetKey(password.c_str());
        uint8_t check[16];
        BuildCheckBlock(c.KeyBytes(), check);
        std::string out(reinterpret_cast<char*>(check), 16);
        out.append(reinterpret_cast<const char*>(nameBlock), 256);
        out += remainderAndBody;
        c.EncryptBlocks(reinterpret_cast<uint8_t*>(out.data()), out.size());
        return out;
    }

    // The text of the refusal `run` ends in, or "" when it ends in none.
    // The stream only reports it: nothing is logged.
    template <class Run>
    std::string RefusalOf(Run run) {
        // Stays "" when `run` returns normally, so a missing refusal shows up as a comparison
        // against "".
        std::string text;
        try {
            run();
        } catch (const CRunAbort& abort) {
            text = GetText(abort.key);
        }
        // A refusal reaches the caller only as the thrown key; the capture must hold no problem.
        EXPECT_TRUE(log.Problems().empty());
        return text;
    }

    // Runs the failure and stop cases of a multi-chunk body against one stream; used once for each
    // processor count.
    void CheckLongBodies(CStreamCrypt& stream);

    ScratchDir dir;
    test::LogCapture log;
    CStreamCrypt stream;
};

TEST_F(StreamTest, LayoutAndRoundTripForEverySizeClass) {
    // A second cipher with the same password reads the raw blocks independently of the stream.
    CCastCipher c;
    c.SetKey("secret");
    // The sizes cover empty, under one block, exactly one, one past, two blocks, one chunk plus a
    // block, and several chunks with a remainder.
    for (size_t size : {0u, 1u, 7u, 8u, 9u, 16u, 1048576u + 8u, 3u * 1048576u + 5u}) {
        SCOPED_TRACE(size);
        const std::string plain = Pattern(size);
        std::string cipher;
        ASSERT_TRUE(Encrypt(plain, "report.txt", &cipher));
        const size_t r = size % 8;
        // The r remainder bytes share the header's last block. For size 9, r is 1 and the file is
        // 280 + 8 = 288 bytes; for size 0 it is 280.
        ASSERT_EQ(cipher.size(), 280 + size - r);
        // After encryption, m_itemBytes counts the .cpy bytes written.
        EXPECT_EQ(stream.m_itemBytes, cipher.size());

        // Every block deciphers on its own into the documented layout.
        std::string clear = cipher;
        c.DecryptBlocks(reinterpret_cast<uint8_t*>(clear.data()), clear.size());
        // "secret" is 6 bytes, followed by an LF and 9 zero bytes, which makes 16.
        EXPECT_EQ(clear.substr(0, 16), std::string("secret\n") + std::string(9, '\0'));
        // "report.txt" is 10 bytes; with its LF that makes 11, and zeros fill the other 245.
        EXPECT_EQ(clear.substr(16, 256), "report.txt\n" + std::string(256 - 11, '\0'));
        const std::string remainder = clear.substr(272, 8);
        // The remainder block right-aligns its bytes after an LF. For r = 1 it is six zeros, an
        // LF, then plain[0]; for r = 0 it is seven zeros and an LF.
        EXPECT_EQ(remainder.substr(0, 7 - r), std::string(7 - r, '\0'));
        EXPECT_EQ(remainder[7 - r], '\n');
        EXPECT_EQ(remainder.substr(8 - r), plain.substr(0, r));
        EXPECT_TRUE(clear.substr(280) == plain.substr(r));

        std::string back;
        ASSERT_TRUE(Decrypt(cipher, &back)) << StreamFailureText(stream.m_failure);
        EXPECT_TRUE(back == plain);
        EXPECT_EQ(stream.m_storedName, "report.txt");
        // The output path is the source's folder joined to the stored name.
        EXPECT_EQ(stream.GetCurrentFile(), dir / "report.txt");
        EXPECT_EQ(stream.m_itemBytes, cipher.size());
    }
}

TEST_F(StreamTest, KeyRulesOfTheCheckBlock) {
    std::string cipher;
    stream.SetKey("0123456789abcdef");  // 16 bytes: no LF in the check block
    ASSERT_TRUE(Encrypt("data", "n", &cipher));
    CCastCipher c;
    c.SetKey("0123456789abcdef");
    std::string clear = cipher.substr(0, 16);
    c.DecryptBlocks(reinterpret_cast<uint8_t*>(clear.data()), 16);
    EXPECT_EQ(clear, "0123456789abcdef");

    stream.SetKey("0123456789abcdefXYZ");  // only the first 16 bytes count
    std::string back;
    ASSERT_TRUE(Decrypt(cipher, &back));
    EXPECT_EQ(back, "data");

    stream.SetKey("wrong");
    // A wrong password fails at the check block: nothing is written, and only those 16 bytes are
    // counted.
    EXPECT_FALSE(Decrypt(cipher, &back));
    EXPECT_EQ(StreamFailureText(stream.m_failure), "パスワードが間違っています。");
    EXPECT_EQ(back, "");
    EXPECT_EQ(stream.m_itemBytes, 16u);
}

// The part of a password said to be the key is the key the files get: the
// check block of a file written opens with it alone.
TEST_F(StreamTest, WritingKeyPartIsTheKeyFilesAreWrittenWith) {
    // In each case, keyBytes is the key part's length (at most 16) and formSize the whole form's.
    // For example, "abcdefghijklmnあ" is 14 + 3 = 17 UTF-8 bytes, cut at 16 in the middle of "あ".
    // Its Windows form is 14 + 2 = 16 CP932 bytes and is flagged. "あいうえおかきくけ" is 9 × 2 = 18 in
    // CP932.
    const struct Case {
        std::string password;
        bool windowsCompatible;
        size_t keyBytes, formSize;
        bool cp932;
    } cases[] = {
        {"secret", false, 6, 6, false},
        {"0123456789abcdefXYZ", false, 16, 19, false},
        {"0123456789abcdefXYZ", true, 16, 19, false},
        {"aaaaaaaaaaaaaaa\xC3\xA9", false, 16, 17, false},  // cut inside "é"
        {"abcdefghijklmnあ", false, 16, 17, false},          // cut inside "あ"
        {"abcdefghijklmnあ", true, 16, 16, true},
        {"あいうえおかきく", false, 16, 24, false},
        {"あいうえおかきくけ", true, 16, 18, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.password + (c.windowsCompatible ? " (Windows form)" : ""));
        std::string keyPart;
        size_t formSize = 0;
        // The return value says whether the form used is CP932. The ASCII password stays unflagged
        // even when the Windows form is asked for.
        EXPECT_EQ(WritingKeyPart(c.password.c_str(), c.windowsCompatible, keyPart, formSize), c.cp932);
        EXPECT_EQ(keyPart.size(), c.keyBytes);
        EXPECT_EQ(formSize, c.formSize);

        ASSERT_TRUE(stream.SetKey(c.password.c_str(), c.windowsCompatible));
        std::string cipher;
        ASSERT_TRUE(Encrypt("data", "n", &cipher));
        // SetKeyBytes takes a 16-byte key, so a shorter key part is zero-padded here.
        uint8_t key[16] = {};
        std::memcpy(key, keyPart.data(), keyPart.size());
        CCastCipher c2;
        c2.SetKeyBytes(key);
        uint8_t check[16];
        std::memcpy(check, cipher.data(), 16);
        c2.DecryptBlocks(check, 16);
        // This passes only if the file's check block was written with exactly this key part.
        EXPECT_TRUE(CheckBlockMatches(check, key));
    }
}

TEST_F(StreamTest, NameOf255BytesFitsAndLongerIsRefused) {
    // 255 name bytes plus the LF fill the 256-byte name block exactly; one byte more leaves no
    // room for the LF.
    const std::string name(255, 'n');
    std::string cipher, back;
    ASSERT_TRUE(Encrypt("x", name, &cipher));
    ASSERT_TRUE(Decrypt(cipher, &back));
    EXPECT_EQ(stream.m_storedName, name);

    // An overlong name is not a returned failure: the stream throws CRunAbort, which RefusalOf
    // turns into its text.
    EXPECT_EQ(RefusalOf([&] { Encrypt("x", name + "n"); }), "ファイルパスが256文字をオーバーしました。");
}

TEST_F(StreamTest, LineFeedInThePasswordAbortsTheRunBeforeAnyBody) {
    // The password is accepted by SetKey; the refusal comes when the stream writes.
    stream.SetKey("bad\npassword");
    EXPECT_EQ(RefusalOf([&] { Encrypt(Pattern(100), "n"); }), "不正文字を検出しました。");
    // The fixture created out.cpy, but the stream wrote no byte to it, not even the check block.
    EXPECT_EQ(ReadFile(dir / "out.cpy").size(), 0u);
}

TEST_F(StreamTest, DecryptFailureTexts) {
    std::string good;
    ASSERT_TRUE(Encrypt(Pattern(100), "n", &good));
    const std::string sizeText = "暗号化ファイルサイズが異常です。";
    // 279 bytes is one short of the 280-byte header, and good + "x" is not whole 8-byte blocks.
    // Both are refused from the size alone, before any block is read, so m_itemBytes stays 0.
    EXPECT_FALSE(Decrypt(good.substr(0, 279)));
    EXPECT_EQ(StreamFailureText(stream.m_failure), sizeText);
    EXPECT_FALSE(Decrypt(good + "x"));
    EXPECT_EQ(StreamFailureText(stream.m_failure), sizeText);
    EXPECT_EQ(stream.m_itemBytes, 0u);

    // A file that ends early at each block, as if it shrank while read.
    const struct {
        // `at` is the byte offset at which the injected end of file hits. With 100 plaintext
        // bytes, r is 4 and the file is 280 + 96 bytes. Offsets 0, 16 and 272 fall at the starts
        // of the check, name and remainder blocks; 280 is the body's start and 284 falls in the
        // middle of its first block.
        long long at;
        const char* text;
    } shrinks[] = {
        {0, "暗号化ファイルの読み込みエラー:Decrypt:Key"},
        {16, "暗号化ファイルの読み込みエラー:Decript.FileName"},
        {272, "暗号化ファイルのパディング読み込みに失敗しました"},
        {280, "Keltoフォーマットファイルが壊れています。"},
        {284, "Keltoフォーマットファイルが壊れています。"},
    };
    for (const auto& s : shrinks) {
        SCOPED_TRACE(s.at);
        // Each shrink starts from an empty fault table, so only one end of file is armed.
        fault::ClearAll();
        fault::Inject(fault::Op::ReadEof, dir / "in.cpy", 0, s.at);
        EXPECT_FALSE(Decrypt(good));
        EXPECT_EQ(StreamFailureText(stream.m_failure), s.text);
    }
}

TEST_F(StreamTest, ForgedBlocksAreRefused) {
    uint8_t name[256] = {};
    // "ok" is a valid name, so the missing LF in the remainder block is the only fault in the
    // first forgery.
    std::memcpy(name, "ok\n", 3);
    std::string noLf(8, '\0');  // remainder block without its LF
    EXPECT_FALSE(Decrypt(Forge("secret", name, noLf)));
    EXPECT_EQ(StreamFailureText(stream.m_failure), "暗号化ファイルのパディングが壊れています");

    std::string padding = std::string(7, '\0') + "\n";
    // A name block that opens with its LF stores an empty name.
    uint8_t empty[256] = {'\n'};
    EXPECT_FALSE(Decrypt(Forge("secret", empty, padding)));
    EXPECT_EQ(StreamFailureText(stream.m_failure), "復号化ファイル名の取得に失敗しました。Decript.FileName");
}

TEST_F(StreamTest, StoredNamesThatLeaveTheFolderAreRefused) {
    const std::string padding = std::string(7, '\0') + "\n";
    // The name with an embedded NUL is built with an explicit length, since a C string would end
    // at the NUL.
    const std::string names[] = {".", "..", "../escape", "a/b", "/etc/passwd", std::string("a\0b", 3)};
    for (const std::string& bad : names) {
        SCOPED_TRACE(bad);
        uint8_t block[256] = {};
        std::memcpy(block, bad.data(), bad.size());
        // The LF after the name is what ends it within the zero padding.
        block[bad.size()] = '\n';
        std::string back = "untouched";
        // The current file is reset in each case, so a value left by an earlier Decrypt cannot
        // hide one formed here.
        stream.SetCurrentFile("");
        EXPECT_FALSE(Decrypt(Forge("secret", block, padding), &back));
        EXPECT_EQ(StreamFailureText(stream.m_failure), "復号化ファイル名が不正です。Decript.FileName");
        // dec reads back empty, in place of "untouched": the refusal comes before any plaintext is
        // written.
        EXPECT_EQ(back, "");
        EXPECT_EQ(stream.GetCurrentFile(), "");  // no path outside the folder was ever formed
    }
}

TEST_F(StreamTest, StopRequests) {
    // Encrypting clears an earlier request and runs in full.
    stream.m_stopFlag = 1;
    std::string cipher;
    // 3 MiB + 3 bytes gives a remainder of 3 bytes and three whole chunks.
    ASSERT_TRUE(Encrypt(Pattern(3 * 1048576 + 3), "n", &cipher));

    // Decrypting keeps it, and stops after the remainder bytes.
    stream.m_stopFlag = 1;
    std::string back;
    EXPECT_FALSE(Decrypt(cipher, &back));
    EXPECT_EQ(StreamFailureText(stream.m_failure), "ファイルの復号化を中止します。");
    EXPECT_EQ(back, Pattern(3)); 
    // Cleared by hand, because decrypting keeps the flag.
    stream.m_stopFlag = 0;

    // A request during the cipher pass stops encryption at the next chunk.
    static CStreamCrypt* target;
    target = &stream;
    fault::OnOperation(fault::Op::Write, dir / "out.cpy", [](const std::string&, void*) { target->m_stopFlag = 1; }, nullptr);
    EXPECT_FALSE(Encrypt(Pattern(3 * 1048576), "n", &cipher));
    EXPECT_EQ(StreamFailureText(stream.m_failure), "ファイルの暗号化を中止します。");
    // At most the header and one 1 MiB chunk reach the file.
    EXPECT_LE(cipher.size(), 280u + 1048576u);
}

// Bodies of several chunks go through a pipeline: on two processors the
// next chunks are read on one thread and the last ones written on another
// while the caller enciphers; on one, every step runs on the caller's
// thread. Either way every failure and stop must leave the output exactly
// as a loop of read, encipher, write would, with that loop's text (a stop
// seen before a chunk's read); a write that failed comes before a later
// read failure.
TEST_F(StreamTest, LongBodiesStopWhereOneChunkAtATimeWould) {
    for (unsigned processors : {1u, 2u}) {
        SCOPED_TRACE(processors == 1 ? "one processor" : "two processors");
        // The constructor takes the processor count the stream plans its pipeline for.
        CStreamCrypt piped(processors);
        piped.SetKey("secret");
        CheckLongBodies(piped);
    }
}

// Which threads touched the files during a long body's pass.
struct ThreadWatch {
    std::mutex lock;
    std::set<std::thread::id> readers, writers;
    static void Read(const std::string&, void* user) {
        auto& w = *static_cast<ThreadWatch*>(user);
        std::lock_guard<std::mutex> g(w.lock);
        w.readers.insert(std::this_thread::get_id());
    }
    static void Write(const std::string&, void* user) {
        auto& w = *static_cast<ThreadWatch*>(user);
        std::lock_guard<std::mutex> g(w.lock);
        w.writers.insert(std::this_thread::get_id());
    }
};

TEST_F(StreamTest, TwoProcessorsReadAndWriteBesideTheCipherAndOneKeepsToItsThread) {
    // 4 MiB + 5 bytes takes several chunks and leaves a remainder.
    const std::string plain = Pattern(4 * 1048576 + 5);
    for (unsigned processors : {1u, 2u}) {
        SCOPED_TRACE(processors == 1 ? "one processor" : "two processors");
        CStreamCrypt s(processors);
        s.SetKey("secret");
        for (bool decrypt : {false, true}) {
            SCOPED_TRACE(decrypt ? "decrypt" : "encrypt");
            std::string cipher, back;
            // The first encryption, made before any hook is armed, gives the reference cipher.
            // Encryption repeats byte for byte, so the watched encryption is compared with it.
            ASSERT_TRUE(EncryptWith(s, plain, "n", &cipher));
            ThreadWatch watch;
            fault::ClearAll();
            // Hooks watch only the input and output of the direction under test.
            fault::OnOperation(fault::Op::Read, dir / (decrypt ? "in.cpy" : "plain"), ThreadWatch::Read, &watch);
            fault::OnOperation(fault::Op::Write, dir / (decrypt ? "dec" : "out.cpy"), ThreadWatch::Write, &watch);
            if (decrypt) {
                ASSERT_TRUE(DecryptWith(s, cipher, &back));
                EXPECT_TRUE(back == plain);
            } else {
                ASSERT_TRUE(EncryptWith(s, plain, "n", &back));
                EXPECT_TRUE(back == cipher);
            }
            fault::ClearAll();
            const std::thread::id caller = std::this_thread::get_id();
            // The header is the caller's; the body's reads and writes each
            // have a thread of their own on two processors.
            const std::set<std::thread::id> readers(watch.readers), writers(watch.writers);
            // The header is read and written on the caller's thread, so the caller shows up in
            // both sets.
            ASSERT_TRUE(readers.count(caller) && writers.count(caller));
            if (processors == 1) {
                EXPECT_EQ(readers.size(), 1u);
                EXPECT_EQ(writers.size(), 1u);
            } else {
                ASSERT_EQ(readers.size(), 2u);
                ASSERT_EQ(writers.size(), 2u);
                std::set<std::thread::id> helpers;
                for (const auto& id : readers) helpers.insert(id);
                for (const auto& id : writers) helpers.insert(id);
                // The union holds three distinct ids: the caller, one reading thread and one
                // writing thread.
                EXPECT_EQ(helpers.size(), 3u) << "reads and writes share a thread";
            }
        }
    }
}

// What a pass held in the stream's buffers goes with it: a decryption's
// and a read-back's chunks are plaintext. One chunk and several, on one
// processor and two.
TEST_F(StreamTest, NoPlaintextStaysInTheBuffersAfterAPass) {
    // 1000 bytes fit one chunk; 3 MiB + 5 bytes take several.
    for (const size_t size : {size_t{1000}, size_t{3 * 1048576 + 5}}) {
        for (const unsigned processors : {1u, 2u}) {
            SCOPED_TRACE(std::to_string(size) + " bytes, " + std::to_string(processors) + " processors");
            CStreamCrypt s(processors);
            s.SetKey("secret");
            const std::string plain = Pattern(size);
            // The final chunk of each pass holds the plaintext's last 64 bytes, so BuffersHold
            // finds them if any buffer kept that chunk.
            const std::string tail = plain.substr(plain.size() - 64);
            std::string cipher, back;
            ASSERT_TRUE(EncryptWith(s, plain, "n", &cipher));
            // Encrypting also reads plaintext into the buffers.
            EXPECT_FALSE(s.BuffersHold(tail)) << "after encrypting";
            ASSERT_TRUE(DecryptWith(s, cipher, &back));
            ASSERT_TRUE(back == plain);
            EXPECT_FALSE(s.BuffersHold(tail)) << "after decrypting";
            CFile cpy, kept;
            ASSERT_TRUE(cpy.Open(dir / "in.cpy", CFile::modeRead));
            ASSERT_TRUE(kept.Open(dir / "dec", CFile::modeRead));
            // Reads back the decryption's input against its output, with stored name "n", as a
            // decryption.
            ASSERT_TRUE(s.VerifyStream(cpy, kept, "n", true));
            EXPECT_FALSE(s.BuffersHold(tail)) << "after reading back";
        }
    }
}

// The pages of `path` in the page cache, and all of its pages.
std::pair<size_t, size_t> CachedPages(const std::string& path) {
    // Opens the file only to map it and probe its pages; the test's files are not empty, which the
    // mapping needs.
    const int fd = ::open(path.c_str(), O_RDONLY);
    struct stat st {};
    ::fstat(fd, &st);
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages: 6 MiB + 3 bytes with 4096-byte pages makes 1537 pages.
    const size_t pages = (static_cast<size_t>(st.st_size) + page - 1) / page;
    void* map = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
    std::vector<unsigned char> in(pages);
    ::mincore(map, static_cast<size_t>(st.st_size), in.data());
    ::munmap(map, static_cast<size_t>(st.st_size));
    ::close(fd);
    size_t cached = 0;
    // mincore sets bit 0 of each page's byte when that page is resident; the other bits are masked
    // off.
    for (unsigned char c : in) cached += c & 1;
    return {cached, pages};
}

// An input that goes after its pass (and is not read back) lets go of its
// cached pages as it is read, so that its delete does not free them all at
// once; otherwise they stay. Both directions, on one processor and two.
TEST_F(StreamTest, AnInputThatGoesAfterThePassLetsGoOfItsPagesAsItIsRead) {
    struct statfs fs {};
    ASSERT_EQ(::statfs(dir.path().c_str(), &fs), 0);
    // On tmpfs the pages are the file itself, so a release cannot drop them and the test cannot
    // tell.
    if (fs.f_type == TMPFS_MAGIC) GTEST_SKIP() << "a RAM disk keeps its pages: they are the file";
    const std::string plain = Pattern(6 * 1048576 + 3);
    std::string cipher;
    ASSERT_TRUE(Encrypt(plain, "n", &cipher));
    for (unsigned processors : {1u, 2u})
        for (bool decrypt : {false, true})
            for (bool release : {false, true}) {
                SCOPED_TRACE(std::string(processors == 1 ? "one processor, " : "two processors, ") +
                             (decrypt ? "decrypt, " : "encrypt, ") + (release ? "released" : "kept"));
                CStreamCrypt s(processors);
                s.SetKey("secret");
                const std::string input = dir / (decrypt ? "in.cpy" : "plain");
                // The input is rewritten on every iteration, so a release by an earlier iteration
                // does not carry over.
                WriteFile(input, decrypt ? cipher : plain);  // every page cached, and clean once flushed
                const int fd = ::open(input.c_str(), O_RDONLY);
                ::fdatasync(fd);
                ::close(fd);
                // The precondition: every page is cached before the pass starts.
                ASSERT_EQ(CachedPages(input).first, CachedPages(input).second);
                // Asks for a release during this pass only; the flag is checked as reset
                // afterwards.
                s.m_releaseInput = release;
                std::string out;
                if (decrypt) {
                    CFile in, o;
                    ASSERT_TRUE(in.Open(input, CFile::modeRead));
                    ASSERT_TRUE(o.Open(dir / "dec", CFile::modeCreate | CFile::modeReadWrite));
                    s.m_sourcePath = input;
                    ASSERT_TRUE(s.DecryptStream(in, o));
                } else {
                    CFile in, o;
                    ASSERT_TRUE(in.Open(input, CFile::modeRead));
                    ASSERT_TRUE(o.Open(dir / "out.cpy", CFile::modeCreate | CFile::modeReadWrite));
                    s.m_storedName = "n";
                    ASSERT_TRUE(s.EncryptStream(in, o));
                }
                EXPECT_FALSE(s.m_releaseInput) << "it serves one pass only";
                const auto [cached, pages] = CachedPages(input);
                if (release)
                    EXPECT_LE(cached, pages / 8);
                else
                    EXPECT_EQ(cached, pages);
            }
}

void StreamTest::CheckLongBodies(CStreamCrypt& stream) {
    fault::ClearAll();
    constexpr long long MiB = 1048576;
    // The ciphertext is 280 + 5 MiB bytes, and its chunks, counted from 0, start at 280 + k MiB.
    const std::string plain = Pattern(5 * MiB + 3);  // 3 remainder bytes, 5 chunks
    std::string cipher;
    ASSERT_TRUE(EncryptWith(stream, plain, "n", &cipher));

    // Static because the hook lambdas capture nothing.
    static CStreamCrypt* target;
    static int readsLeft;
    target = &stream;
    struct Case {
        const char* name;
        bool decrypt;
        std::vector<std::tuple<fault::Op, const char*, int, long long>> faults;  // op, file, cause, after
        int stopAtRead;  // 0: none; else the input read during which a stop is requested
        bool slowWrites;  // the reader gets ahead of the writer
        const char* text;
        // outputSize is the number of bytes found in the output file. itemBytes is m_itemBytes,
        // which counts .cpy bytes of whole chunks handled, so a partly written chunk shows in the
        // file but not in the count.
        long long outputSize;
        long long itemBytes;
    } cases[] = {
        {"write fails in chunk 1", false, {{fault::Op::Write, "out.cpy", CFileException::diskFull, 280 + MiB + 100}},
         0, false, "ディスク 容量不足 (デバイスに空き領域がありません)", 280 + MiB + 100, 280 + MiB},
        {"read fails in chunk 3", false, {{fault::Op::Read, "plain", CFileException::hardIO, 3 + 3 * MiB}},
         0, false, "ハードウェア エラー (入出力エラーです)", 280 + 3 * MiB, 280 + 3 * MiB},
        {"input ends in chunk 2", false, {{fault::Op::ReadEof, "plain", 0, 3 + 2 * MiB + 8}},
         0, false, "ファイルの読み込みに失敗しました。", 280 + 2 * MiB, 280 + 2 * MiB},
        {"write fails before a later read does", false,
         {{fault::Op::Write, "out.cpy", CFileException::diskFull, 280 + MiB},
          {fault::Op::Read, "plain", CFileException::hardIO, 3 + 3 * MiB}},
         0, true, "ディスク 容量不足 (デバイスに空き領域がありません)", 280 + MiB, 280 + MiB},
        {"stop during chunk 1", false, {}, 3, false, "ファイルの暗号化を中止します。", 280 + 2 * MiB, 280 + 2 * MiB},
        {"decrypt write fails in chunk 2", true, {{fault::Op::Write, "dec", CFileException::diskFull, 3 + 2 * MiB + 5}},
         0, false, "ディスク 容量不足 (デバイスに空き領域がありません)", 3 + 2 * MiB + 5, 280 + 2 * MiB},
        {"decrypt stop during chunk 3", true, {}, 7, false, "ファイルの復号化を中止します。", 3 + 4 * MiB, 280 + 4 * MiB},
    };
    // Worked traces for the stop cases. The encrypt stop at read 3 counts the remainder's read,
    // chunk 0 and chunk 1, so chunks 0 and 1 are written: 280 + 2 MiB. The decrypt stop at read 7
    // comes after three header reads and chunks 0 to 3, giving 3 + 4 MiB of plaintext.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        fault::ClearAll();
        // The `after` value of a fault is a byte offset in its file. A disk-full fault at 280 +
        // MiB + 100 leaves 100 bytes of chunk 1 in the file.
        for (const auto& [op, file, cause, after] : k.faults) fault::Inject(op, dir / file, cause, after);
        readsLeft = k.stopAtRead;
        if (readsLeft > 0)
            fault::OnOperation(fault::Op::Read, dir / (k.decrypt ? "in.cpy" : "plain"),
                               [](const std::string&, void*) {
                                   if (--readsLeft == 0) target->m_stopFlag = 1;
                               }, nullptr);
        // Writes slowed by 30 ms let the reader reach chunk 3's read failure first. The text must
        // still be that of the earlier write failure, which a loop of read, encipher, write would
        // meet first.
        if (k.slowWrites)
            fault::OnOperation(fault::Op::Write, dir / "out.cpy", [](const std::string&, void*) {
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
            }, nullptr);
        std::string out;
        if (k.decrypt) {
            // Only decryption keeps an earlier stop request, so the flag is cleared here;
            // encryption clears it itself.
            stream.m_stopFlag = 0;
            EXPECT_FALSE(DecryptWith(stream, cipher, &out));
            // The output must be exactly the prefix a chunk-at-a-time loop would have left.
            EXPECT_TRUE(out == plain.substr(0, static_cast<size_t>(k.outputSize)));
        } else {
            EXPECT_FALSE(EncryptWith(stream, plain, "n", &out));
            EXPECT_TRUE(out == cipher.substr(0, static_cast<size_t>(k.outputSize)));
        }
        EXPECT_EQ(StreamFailureText(stream.m_failure), k.text);
        EXPECT_EQ(static_cast<long long>(out.size()), k.outputSize);
        EXPECT_EQ(static_cast<long long>(stream.m_itemBytes), k.itemBytes);
    }
}

TEST_F(StreamTest, InputThatEndsEarlyIsAnOrdinaryFailure) {
    // 5000 % 8 is 0, so every byte read belongs to the body; the early end makes the call return
    // false.
    fault::Inject(fault::Op::ReadEof, dir / "plain", 0, 1000);
    EXPECT_FALSE(Encrypt(Pattern(5000), "n"));
    EXPECT_EQ(StreamFailureText(stream.m_failure), "ファイルの読み込みに失敗しました。");

    // Before the remainder bytes it is a refusal of the whole run.
    fault::ClearAll();
    // 5001 % 8 is 1, so the end of file at 0 hits the read of the single remainder byte. That
    // aborts the whole run with CRunAbort instead of returning false.
    fault::Inject(fault::Op::ReadEof, dir / "plain", 0, 0);
    EXPECT_THROW(Encrypt(Pattern(5001), "n"), CRunAbort);
}

TEST_F(StreamTest, FileErrorsBecomeTheirTexts) {
    // The disk fills after 4096 bytes, inside the first chunk of a 2 MiB body.
    fault::Inject(fault::Op::Write, dir / "out.cpy", CFileException::diskFull, 4096);
    EXPECT_FALSE(Encrypt(Pattern(2 * 1048576), "n"));
    EXPECT_EQ(StreamFailureText(stream.m_failure), "ディスク 容量不足 (デバイスに空き領域がありません)");

    fault::ClearAll();
    std::string cipher;
    ASSERT_TRUE(Encrypt(Pattern(100), "n", &cipher));
    // The read fails after 100 bytes, inside the name block.
    fault::Inject(fault::Op::Read, dir / "in.cpy", CFileException::hardIO, 100);
    EXPECT_FALSE(Decrypt(cipher));
    EXPECT_EQ(StreamFailureText(stream.m_failure), "ハードウェア エラー (入出力エラーです)");
}

// The read-back check sees every part of the file: name, the remainder's
// bytes, every chunk of the body, and either length.
TEST_F(StreamTest, VerifyCatchesAnyDifference) {
    const std::string plain = Pattern(CStreamCrypt::kBufferSize + 5);  // three halves of the buffer
    std::string cipher;
    ASSERT_TRUE(Encrypt(plain, "a.txt", &cipher));
    // Every mismatch, whatever part it lies in, reports this one text.
    const std::string differs = GetText("error_verify_mismatch");
    // Flipping bit 0x20 of one byte changes it while keeping the length.
    auto changed = [](std::string s, size_t at) {
        s[at] ^= 0x20;
        return s;
    };
    struct Case {
        const char* what;
        std::string cpy, plain, name;
        bool decryption;
        bool ok;
    };
    // Flipping byte 3 of the cipher spoils the check block, which verify must report as a
    // difference and not as a password failure.
    const Case cases[] = {
        {"whole", cipher, plain, "a.txt", false, true},
        {"whole, as a decryption", cipher, plain, "a.txt", true, true},
        {"other name", cipher, plain, "b.txt", false, false},
        {"remainder byte", cipher, changed(plain, 2), "a.txt", false, false},
        {"first body byte", cipher, changed(plain, 5), "a.txt", true, false},
        {"last body byte", changed(cipher, cipher.size() - 1), plain, "a.txt", false, false},
        {"middle chunk", cipher, changed(plain, CStreamCrypt::kBufferSize / 2 + 77), "a.txt", true, false},
        {"plaintext one byte longer", cipher, plain + "x", "a.txt", false, false},
        {"plaintext one byte short", cipher, plain.substr(0, plain.size() - 1), "a.txt", false, false},
        {"encrypted file cut by a block", cipher.substr(0, cipher.size() - 8), plain, "a.txt", true, false},
        {"encrypted file a block longer", cipher + std::string(8, 'z'), plain, "a.txt", false, false},
        {"check block", changed(cipher, 3), plain, "a.txt", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(dir / "v.cpy", c.cpy);
        WriteFile(dir / "v.plain", c.plain);
        CFile cpy, back;
        ASSERT_TRUE(cpy.Open(dir / "v.cpy", CFile::modeRead));
        ASSERT_TRUE(back.Open(dir / "v.plain", CFile::modeRead));
        // The failure is reset so each case's text comes from its own verify alone.
        stream.m_failure = StreamFailure{};
        // c.decryption says whether the check is of a decryption or an encryption; that decides
        // which key forms verify may try, as the next test shows.
        EXPECT_EQ(stream.VerifyStream(cpy, back, c.name, c.decryption), c.ok);
        EXPECT_EQ(StreamFailureText(stream.m_failure), c.ok ? "" : differs);
    }
}

// A file written with the password's CP932 form: a decryption may be
// checked with either form, an encryption only with the one it wrote.
TEST_F(StreamTest, VerifyUsesTheKeyThatWroteTheFile) {
    // The file is written with the CP932 form; the stream is then rekeyed with the UTF-8 form of
    // the same password.
    ASSERT_EQ(stream.SetKey("ひみつ", true), 1);
    std::string cipher;
    ASSERT_TRUE(Encrypt("memo", "m.txt", &cipher));
    ASSERT_EQ(stream.SetKey("ひみつ", false), 1);
    WriteFile(dir / "v.cpy", cipher);
    WriteFile(dir / "v.plain", "memo");
    for (bool decryption : {true, false}) {
        CFile cpy, back;
        ASSERT_TRUE(cpy.Open(dir / "v.cpy", CFile::modeRead));
        ASSERT_TRUE(back.Open(dir / "v.plain", CFile::modeRead));
        // Verify passes only when checking a decryption.
        EXPECT_EQ(stream.VerifyStream(cpy, back, "m.txt", decryption), decryption);
    }
}

// Reading a file's header (a listing) and deciphering it into memory (a
// test) judge a damaged file as a decryption does, say which check failed,
// and write nothing; the header alone never reads the body.
TEST_F(StreamTest, HeaderAndTestReadDamagedFilesWithoutWriting) {
    std::string good, big;
    ASSERT_TRUE(Encrypt(Pattern(9), "メモ.txt", &good));
    // 1 MiB + 11 bytes leave 3 remainder bytes and a body of more than one chunk.
    ASSERT_TRUE(Encrypt(Pattern(1048576 + 8 + 3), "big.bin", &big));
    uint8_t escaping[256] = {};
    std::memcpy(escaping, "../x\n", 5);
    uint8_t plainName[256] = {};
    std::memcpy(plainName, "ok\n", 3);
    // A name block that opens with its LF holds an empty name.
    const uint8_t noName[256] = {'\n'};
    enum Fault { kNoFault, kEndsAt, kReadFails };
    const struct {
        const char* what;
        std::string file;
        Fault fault;
        long long at;
        CpyCheck headerCheck, testCheck;  // None: passes
        std::string name;
        // size is the plainSize expected when the read passes.
        uint64_t size;
    } cases[] = {
        {"a sound file", good, kNoFault, 0, CpyCheck::None, CpyCheck::None, "メモ.txt", 9},
        {"a body of several chunks", big, kNoFault, 0, CpyCheck::None, CpyCheck::None, "big.bin", 1048576 + 8 + 3},
        {"short of the header", good.substr(0, 279), kNoFault, 0, CpyCheck::Length, CpyCheck::Length, "", 0},
        {"not whole blocks", good + "x", kNoFault, 0, CpyCheck::Length, CpyCheck::Length, "", 0},
        {"empty", "", kNoFault, 0, CpyCheck::Length, CpyCheck::Length, "", 0},
        {"another password's", Forge("other", plainName, std::string(7, '\0') + "\n"), kNoFault, 0,
         CpyCheck::Password, CpyCheck::Password, "", 0},
        {"a name that leaves its folder", Forge("secret", escaping, std::string(7, '\0') + "\n"), kNoFault, 0,
         CpyCheck::Name, CpyCheck::Name, "", 0},
        {"no name", Forge("secret", noName, std::string(7, '\0') + "\n"), kNoFault, 0, CpyCheck::Name,
         CpyCheck::Name, "", 0},
        {"a remainder block without its LF", Forge("secret", plainName, std::string(8, '\0')), kNoFault, 0,
         CpyCheck::Padding, CpyCheck::Padding, "", 0},
        {"ends in the check block", good, kEndsAt, 8, CpyCheck::Length, CpyCheck::Length, "", 0},
        {"ends in the name block", good, kEndsAt, 100, CpyCheck::Length, CpyCheck::Length, "", 0},
        {"ends in the remainder block", good, kEndsAt, 276, CpyCheck::Length, CpyCheck::Length, "", 0},
        // The header alone is whole: only the body is missing.
        {"ends after the header", big, kEndsAt, 280, CpyCheck::None, CpyCheck::Length, "big.bin", 1048576 + 8 + 3},
        {"ends in the second chunk", big, kEndsAt, 1048576 + 284, CpyCheck::None, CpyCheck::Length, "big.bin",
         1048576 + 8 + 3},
        {"a read error in the body", big, kReadFails, 300, CpyCheck::None, CpyCheck::None, "big.bin",
         1048576 + 8 + 3},
    };
    // Every case runs twice: once as a header read and once as a test.
    for (const auto& c : cases) {
        for (bool test : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (test ? " (test)" : " (header)"));
            fault::ClearAll();
            WriteFile(dir / "in.cpy", c.file);
            if (c.fault == kEndsAt) fault::Inject(fault::Op::ReadEof, dir / "in.cpy", 0, c.at);
            if (c.fault == kReadFails) fault::Inject(fault::Op::Read, dir / "in.cpy", CFileException::hardIO, c.at);
            CFile in;
            ASSERT_TRUE(in.Open(dir / "in.cpy", CFile::modeRead));
            stream.m_failure = StreamFailure{};
            CpyHeader header;
            // ReadHeader stops after the 280 header bytes; TestStream also deciphers the body.
            const bool ok = test ? stream.TestStream(in, header) : stream.ReadHeader(in, header);
            const CpyCheck want = test ? c.testCheck : c.headerCheck;
            const bool readFails = test && c.fault == kReadFails;
            // A read error at byte 300 lies in the body, so the header read passes while the test
            // fails without naming a check.
            EXPECT_EQ(ok, want == CpyCheck::None && !readFails);
            EXPECT_EQ(stream.m_failure.check, ok ? CpyCheck::None : want);
            // fromFile marks a failure that came from the file's I/O rather than from a judged
            // check.
            EXPECT_EQ(stream.m_failure.fromFile, readFails);
            if (ok) {
                EXPECT_EQ(header.storedName, c.name);
                // plainSize is known without the body. For good, 288 bytes less the 280-byte
                // header plus its 1 remainder byte gives 9. For big the value holds even when
                // reads end at 280, because the file's length is unchanged.
                EXPECT_EQ(header.plainSize, c.size);
            }
            // Nothing beside the file, and the file as it was.
            fault::ClearAll();
            // Comparing every byte confirms that neither read changed the file.
            EXPECT_EQ(ReadFile(dir / "in.cpy"), c.file);
        }
    }
    // Only in.cpy, plus out.cpy and plain from the Encrypt calls, may remain: neither read created
    // a decrypted or temporary file.
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        if (e.is_regular_file()) left.push_back(e.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"in.cpy", "out.cpy", "plain"}));
}

}  // namespace
}  // namespace kelto
