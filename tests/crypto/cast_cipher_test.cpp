/*
 * Checks CCastCipher against itself and against fixed values: how a password becomes the sixteen
 * key bytes, that Clear leaves the object all zero, and that in-place, bulk and parallel passes
 * give the same bytes as one EncryptBlock or DecryptBlock call per block. PerBlock is the
 * reference that the bulk, parallel and concurrent tests compare with. The kernel tests switch the
 * active kernel through SelectCastKernel, compare each kernel the CPU runs with the scalar one,
 * check the choice and the timing rule, and restore the kernel that was active before. The long
 * test runs the RFC 2144 maintenance loop.
 */
#include "crypto/cast_cipher.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "crypto/parallel_cipher.h"
#include "crypto_test_util.h"

namespace kelto {
namespace {

using test::Hex;
using test::ToHex;

const auto kRfcPlain = Hex("01 23 45 67 89 AB CD EF");

// Asserts that EncryptBlock reports 1 and returns the block as hex, so two ciphers can be compared
// by their output on kRfcPlain.
std::string Encrypt(const CCastCipher& c, const std::vector<uint8_t>& in) {
    uint8_t out[8];
    EXPECT_EQ(c.EncryptBlock(out, in.data()), 1);
    return ToHex(out, 8);
}

TEST(CastCipher, KeyBytesFollowThePasswordRule) {
    struct Case {
        const char* name;
        const char* password;  // nullptr allowed
        // password may hold a zero byte or be null; sameKeyAs is a second password whose cipher
        // must encrypt kRfcPlain alike, and keyHex is the 32 hex digits of the sixteen key bytes.
        const char* sameKeyAs;
        std::string keyHex;
    } cases[] = {
        {"sixteen bytes, all used", "0123456789abcdef", "0123456789abcdef",
         "30313233343536373839616263646566"},
        {"seventeenth byte ignored", "0123456789abcdefX", "0123456789abcdef",
         "30313233343536373839616263646566"},
        {"zero byte ends the key", "ab\0cd", "ab", "61620000000000000000000000000000"},
        {"empty", "", "", std::string(32, '0')},
        {"null is empty", nullptr, "", std::string(32, '0')},
        {"double-byte character cut at 16", "0123456789abcde\x82\xA0", "0123456789abcde\x82",
         "303132333435363738396162636465" "82"},
    };
    // In "ab\0cd" the literal's zero ends the password, so the key is 61 62 followed by fourteen
    // zero bytes; with seventeen bytes where a double-byte character starts at the sixteenth, the
    // cut keeps its first byte 82 alone.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        CCastCipher c, ref;
        // SetKey must report 1 for every case, a null or empty password included; the reference's
        // result is not checked.
        ASSERT_EQ(c.SetKey(k.password), 1);
        ref.SetKey(k.sameKeyAs);
        EXPECT_EQ(ToHex(c.KeyBytes(), 16), k.keyHex);
        EXPECT_EQ(Encrypt(c, kRfcPlain), Encrypt(ref, kRfcPlain));
    }
}

TEST(CastCipher, EmptyPasswordStillEnciphers) {
    CCastCipher c;
    c.SetKey("");
    uint8_t block[8];
    c.EncryptBlock(block, kRfcPlain.data());
    // The enciphered block must differ from the plain one, and decrypting it in place must restore
    // the plain block.
    EXPECT_NE(ToHex(block, 8), ToHex(kRfcPlain.data(), 8));
    c.DecryptBlock(block, block);
    EXPECT_EQ(ToHex(block, 8), ToHex(kRfcPlain.data(), 8));
}

TEST(CastCipher, RekeyingWithShorterPasswordLeavesNothingOfTheFirst) {
    CCastCipher c, fresh;
    c.SetKey("a rather long password");
    c.SetKey("xy");
    fresh.SetKey("xy");
    // 78 79 is "xy"; the fourteen zero bytes after it show that nothing of the longer first
    // password survives, and the matching ciphertext shows that the subkeys were rebuilt too.
    EXPECT_EQ(ToHex(c.KeyBytes(), 16), "78790000000000000000000000000000");
    EXPECT_EQ(Encrypt(c, kRfcPlain), Encrypt(fresh, kRfcPlain));
    uint8_t back[8], cipher[8];
    c.EncryptBlock(cipher, kRfcPlain.data());
    // Decrypting with a separately keyed object shows that the two schedules agree in both
    // directions.
    fresh.DecryptBlock(back, cipher);
    EXPECT_EQ(ToHex(back, 8), ToHex(kRfcPlain.data(), 8));
}

// A key schedule dropped leaves nothing of the key: not the key bytes, not
// one subkey.
TEST(CastCipher, ClearWipesKeyBytesAndSubkeys) {
    CCastCipher cipher;
    cipher.SetKey("a secret of 16 b");
    const auto* bytes = reinterpret_cast<const uint8_t*>(&cipher);
    // The object must hold non-zero bytes after SetKey, or the check after Clear would prove
    // nothing; the count spans every byte of the object, padding included.
    ASSERT_NE(std::count(bytes, bytes + sizeof cipher, 0), static_cast<long>(sizeof cipher));
    cipher.Clear();
    EXPECT_EQ(std::count(bytes, bytes + sizeof cipher, 0), static_cast<long>(sizeof cipher));
}

TEST(CastCipher, InPlaceEqualsSeparateBuffers) {
    CCastCipher c;
    c.SetKey("in place");
    // 64 blocks of random bytes from seed 7; each block is processed once into a separate buffer
    // and once onto itself, in both directions.
    const auto data = test::RandomBytes(8 * 64, 7);
    for (bool decrypt : {false, true}) {
        SCOPED_TRACE(decrypt ? "decrypt" : "encrypt");
        for (size_t i = 0; i < data.size(); i += 8) {
            uint8_t separate[8], inPlace[8];
            std::memcpy(inPlace, &data[i], 8);
            if (decrypt) {
                c.DecryptBlock(separate, &data[i]);
                c.DecryptBlock(inPlace, inPlace);
            } else {
                c.EncryptBlock(separate, &data[i]);
                c.EncryptBlock(inPlace, inPlace);
            }
            ASSERT_EQ(ToHex(separate, 8), ToHex(inPlace, 8)) << "block " << i / 8;
        }
    }
}

// Reference: the single-block calls, one block after another.
std::vector<uint8_t> PerBlock(const CCastCipher& c, bool decrypt, std::vector<uint8_t> v) {
    // Stops before a partial block: with 29 bytes the blocks at 0, 8 and 16 change, and bytes 24
    // to 28 come back as given. Because v is taken by value, the caller's data stay as they were.
    for (size_t i = 0; i + 8 <= v.size(); i += 8) {
        if (decrypt)
            c.DecryptBlock(&v[i], &v[i]);
        else
            c.EncryptBlock(&v[i], &v[i]);
    }
    return v;
}

struct BulkCase {
    size_t bytes;
    size_t offset;  // start of the buffer past an aligned address
};

// Sizes run from zero bytes to past a mebibyte, offsets 1 and 3 put the data off alignment, and 29
// bytes check that the five bytes after the last whole block are left alone.
const BulkCase kBulkCases[] = {
    {0, 0}, {8, 0}, {24, 0}, {7 * 8, 0}, {7 * 8, 3}, {64 * 1024, 0}, {64 * 1024 + 8 * 5, 1},
    {1024 * 1024 + 8, 0}, {3 * 8 + 5, 0},  // a partial block at the end stays as it is
};

TEST(CastCipher, BulkPassesEqualPerBlockResults) {
    CCastCipher c;
    c.SetKey("bulk pass key");
    for (const auto& k : kBulkCases) {
        SCOPED_TRACE(std::to_string(k.bytes) + " bytes at offset " + std::to_string(k.offset));
        const auto plain = test::RandomBytes(k.bytes, static_cast<uint32_t>(k.bytes));
        // The reference comes from single-block calls and is itself checked to decrypt back before
        // the bulk calls are compared with it.
        const auto cipher = PerBlock(c, false, plain);
        ASSERT_EQ(PerBlock(c, true, cipher), plain);

        // The extra k.offset bytes at the front shift p off the vector's own alignment.
        std::vector<uint8_t> buf(k.offset + k.bytes);
        std::copy(plain.begin(), plain.end(), buf.begin() + static_cast<ptrdiff_t>(k.offset));
        uint8_t* p = buf.data() + k.offset;
        c.EncryptBlocks(p, k.bytes);
        ASSERT_TRUE(std::equal(cipher.begin(), cipher.end(), p));
        c.DecryptBlocks(p, k.bytes);
        ASSERT_TRUE(std::equal(plain.begin(), plain.end(), p));
    }
}

TEST(ParallelCipher, PassesEqualPerBlockResults) {
    CCastCipher c;
    c.SetKey("parallel pass key");
    // One to three worker threads; the seed is one more than in the bulk test, so the data differ
    // too.
    for (unsigned threads : {1u, 2u, 3u}) {
        CParallelCipher pc(threads);
        for (const auto& k : kBulkCases) {
            SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(k.bytes) +
                         " bytes at offset " + std::to_string(k.offset));
            const auto plain = test::RandomBytes(k.bytes, static_cast<uint32_t>(k.bytes) + 1);
            const auto cipher = PerBlock(c, false, plain);

            std::vector<uint8_t> buf(k.offset + k.bytes);
            std::copy(plain.begin(), plain.end(), buf.begin() + static_cast<ptrdiff_t>(k.offset));
            uint8_t* p = buf.data() + k.offset;
            pc.Encrypt(c, p, k.bytes);
            ASSERT_TRUE(std::equal(cipher.begin(), cipher.end(), p));
            pc.Decrypt(c, p, k.bytes);
            ASSERT_TRUE(std::equal(plain.begin(), plain.end(), p));
        }
    }
}

// Every kernel this CPU runs gives the scalar kernel's bytes, whatever the
// key and whatever the length (vector groups, single vectors, scalar tail).
TEST(CastKernels, EveryKernelMatchesTheScalarOne) {
    // The kernel active before is kept and put back at the end, since SelectCastKernel changes
    // which kernel later EncryptBlocks and DecryptBlocks calls use.
    const CastKernel before = ActiveCastKernel();
    std::mt19937 gen(2144);
    for (CastKernel kernel : kCastKernels) {
        SCOPED_TRACE(CastKernelName(kernel));
        // A kernel the CPU cannot run must be refused without changing the active one.
        if (!CastKernelSupported(kernel)) {
            EXPECT_FALSE(SelectCastKernel(kernel));
            EXPECT_EQ(ActiveCastKernel(), before);
            continue;
        }
        for (int round = 0; round < 40; ++round) {
            uint8_t key[16];
            for (auto& b : key) b = static_cast<uint8_t>(gen());
            CCastCipher c;
            c.SetKeyBytes(key);
            // The first eight rounds take block counts on either side of 8, 16 and 64; the later
            // rounds take 0 to 699 blocks at random.
            const size_t blocks = round < 8 ? std::vector<size_t>{1, 7, 8, 15, 16, 63, 64, 65}[round] : gen() % 700;
            const size_t offset = gen() % 8;
            const auto plain = test::RandomBytes(8 * blocks + 3, gen());  // 3 bytes past the last block

            // The scalar kernel's result on the same key and bytes is the reference.
            ASSERT_TRUE(SelectCastKernel(CastKernel::Scalar));
            auto reference = plain;
            c.EncryptBlocks(reference.data(), reference.size());

            ASSERT_TRUE(SelectCastKernel(kernel));
            std::vector<uint8_t> buf(offset + plain.size());
            std::copy(plain.begin(), plain.end(), buf.begin() + static_cast<ptrdiff_t>(offset));
            uint8_t* p = buf.data() + offset;
            c.EncryptBlocks(p, plain.size());
            ASSERT_TRUE(std::equal(reference.begin(), reference.end(), p)) << blocks << " blocks";
            c.DecryptBlocks(p, plain.size());
            ASSERT_TRUE(std::equal(plain.begin(), plain.end(), p)) << blocks << " blocks";
        }
    }
    SelectCastKernel(before);
}

// The switch forces a kernel the CPU runs; anything else leaves the choice
// to the measurement, which only ever lands on a kernel the CPU runs.
TEST(CastKernels, ChoiceFollowsTheSwitchAndTheCpu) {
    EXPECT_TRUE(CastKernelSupported(CastKernel::Scalar));
    // Null, empty, unknown and upper-case names must still yield a kernel the CPU runs; the loop
    // below demands a specific kernel only when the name equals that kernel's CastKernelName
    // exactly and the CPU runs it.
    for (const char* wanted : {static_cast<const char*>(nullptr), "", "scalar", "avx2", "avx512", "avx512vbmi",
                               "no such kernel", "AVX2"}) {
        SCOPED_TRACE(wanted ? wanted : "(unset)");
        const CastKernel chosen = ChooseCastKernel(wanted);
        EXPECT_TRUE(CastKernelSupported(chosen)) << CastKernelName(chosen);
        for (CastKernel k : kCastKernels)
            if (wanted && std::string(wanted) == CastKernelName(k) && CastKernelSupported(k)) EXPECT_EQ(chosen, k);
    }
}

// The measurement keeps the kernel with the best time among those the CPU
// runs, the best of its rounds counting (a slow first pass, a moment of
// load elsewhere), and never times a kernel the CPU cannot run.
TEST(CastKernels, MeasurementKeepsTheFastestSupportedKernel) {
    struct Case {
        const char* what;
        // Seconds a pass takes, for each kernel in kCastKernels order,
        // round by round (the last figure repeats).
        std::vector<std::vector<double>> times;
        CastKernel expected;
    } cases[] = {
        {"slow gathers", {{4.0}, {4.5}, {4.2}, {1.3}}, CastKernel::Avx512Vbmi},
        {"gathers fastest", {{4.0}, {2.0}, {1.0}, {3.0}}, CastKernel::Avx512},
        {"no vector kernel pays", {{1.0}, {1.5}, {1.2}, {1.1}}, CastKernel::Scalar},
        {"slow first pass", {{2.0}, {90.0, 1.0}, {3.0}, {2.5}}, CastKernel::Avx2},
        {"one loaded round", {{2.0}, {3.0}, {1.0, 1.0, 50.0, 1.0}, {1.5}}, CastKernel::Avx512},
        {"the fastest once, the slowest after", {{2.0}, {3.0}, {4.0, 1.5, 9.0}, {0.5, 20.0}}, CastKernel::Avx512Vbmi},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::map<CastKernel, size_t> calls;
        // The callback returns the figure for the kernel's next round: calls counts the rounds per
        // kernel, and the index stops at the last figure, so {90.0, 1.0} gives 90 once and 1 after
        // that.
        const CastKernel chosen = FastestCastKernel([&](CastKernel k) {
            EXPECT_TRUE(CastKernelSupported(k)) << CastKernelName(k) << " timed";
            const auto& t = c.times[static_cast<size_t>(k)];
            return t[std::min(calls[k]++, t.size() - 1)];
        });
        // Where this CPU lacks the kernel the case expects, the best of
        // those it runs.
        CastKernel expected = CastKernel::Scalar;
        double best = 1e9;
        // The expected kernel is the one with the least figure among those the CPU runs, an
        // earlier kernel winning a tie; in "the fastest once, the slowest after" Avx512Vbmi's 0.5
        // beats Avx512's 1.5, although its later rounds take 20.
        for (CastKernel k : kCastKernels) {
            if (!CastKernelSupported(k)) continue;
            const auto& t = c.times[static_cast<size_t>(k)];
            const double least = *std::min_element(t.begin(), t.end());
            if (least < best) best = least, expected = k;
        }
        // The written expectation is checked only when the CPU runs that kernel; otherwise the
        // computed one decides.
        if (CastKernelSupported(c.expected)) EXPECT_EQ(expected, c.expected);
        EXPECT_EQ(chosen, expected) << CastKernelName(chosen);
        // A supported kernel must be timed at least once, and an unsupported one never.
        for (CastKernel k : kCastKernels)
            EXPECT_EQ(calls.count(k) != 0, CastKernelSupported(k)) << CastKernelName(k);
    }
}

// Two threads sharing one splitter take turns; each gets its own result.
TEST(ParallelCipher, ConcurrentCallersTakeTurns) {
    CCastCipher c;
    c.SetKey("shared");
    CParallelCipher pc(2);
    // Both threads encrypt and decrypt their own copy 20 times through the one splitter, then
    // encrypt it once more; each copy must end equal to the per-block ciphertext, so no pass may
    // mix in the other thread's data.
    const auto plain = test::RandomBytes(256 * 1024, 99);
    const auto cipher = PerBlock(c, false, plain);
    auto work = [&](std::vector<uint8_t>& buf) {
        for (int i = 0; i < 20; ++i) {
            pc.Encrypt(c, buf.data(), buf.size());
            pc.Decrypt(c, buf.data(), buf.size());
        }
        pc.Encrypt(c, buf.data(), buf.size());
    };
    std::vector<uint8_t> one = plain, two = plain;
    std::thread other([&] { work(two); });
    work(one);
    other.join();
    EXPECT_EQ(one, cipher);
    EXPECT_EQ(two, cipher);
}

// The maintenance test of RFC 2144 (B.2): a million rounds of rekeying
// exercise the S-boxes and the key schedule far beyond a single vector.
TEST(CastCipherLong, RfcMaintenanceTest) {
    uint8_t a[16], b[16];
    const auto init = Hex("01 23 45 67 12 34 56 78 23 45 67 89 34 56 78 9A");
    std::memcpy(a, init.data(), 16);
    std::memcpy(b, init.data(), 16);
    CCastCipher c;
    // Each round keys with b to encrypt both halves of a, then keys with the new a to encrypt both
    // halves of b; the order matters, because each key is the other buffer's latest value.
    for (int i = 0; i < 1000000; ++i) {
        c.SetKeyBytes(b);
        c.EncryptBlock(a, a);
        c.EncryptBlock(a + 8, a + 8);
        c.SetKeyBytes(a);
        c.EncryptBlock(b, b);
        c.EncryptBlock(b + 8, b + 8);
    }
    // Both buffers start from the same 16 bytes and must hold these fixed values after a million
    // rounds.
    EXPECT_EQ(ToHex(a, 16), "eea9d0a249fd3ba6b3436fb89d6dca92");
    EXPECT_EQ(ToHex(b, 16), "b2c95eb00c31ad7180ac05b8e83d696e");
}

}  // namespace
}  // namespace kelto
