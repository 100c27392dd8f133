// The published and independently made CAST-128 vectors of
// tests/data/cast128_vectors.txt, through every cipher kernel: the
// single-block calls and the bulk passes must give the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/cast_cipher.h"
#include "crypto_test_util.h"

namespace kelto {
namespace {

using test::Hex;
using test::ToHex;

// One entry of the vector file: the title between its brackets and the key, plain and cipher bytes
// that the finish step of LoadVectors decodes from hex.
struct Vector {
    std::string title;
    std::vector<uint8_t> key, plain, cipher;
};

// Problems go to `error`, with the line they were met on.
std::vector<Vector> LoadVectors(const std::string& file, std::string& error) {
    std::ifstream in(file);
    if (!in) {
        error = "cannot read " + file;
        return {};
    }
    std::vector<Vector> out;
    // Points at the text of the field named last, so that a following line starting with a space
    // is appended to it; it is reset at each title, so continuation lines never run on into the
    // next vector.
    std::string* field = nullptr;
    std::vector<std::string> texts;  // key, plain, cipher of the vector being read
    // Decodes the texts of the vector pushed last. It runs before each new title and once more at
    // the end, and does nothing before the first title. It requires a 16-byte key, a plain text
    // made of whole 8-byte blocks, and a cipher text of the same length: a 12-byte plain text
    // fails, since 12 % 8 is 4.
    auto finish = [&] {
        if (out.empty()) return;
        Vector& v = out.back();
        v.key = Hex(texts[0]);
        v.plain = Hex(texts[1]);
        v.cipher = Hex(texts[2]);
        if (v.key.size() != 16 || v.plain.empty() || v.plain.size() % 8 != 0 || v.cipher.size() != v.plain.size())
            error += v.title + ": a 16-byte key and whole blocks of plain and cipher are needed\n";
    };
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            finish();
            // The title is the text up to the first ']'. Without one, find gives npos, and substr
            // takes the rest of the line.
            out.push_back({line.substr(1, line.find(']') - 1), {}, {}, {}});
            texts.assign(3, "");
            field = nullptr;
        } else if (line[0] == ' ' && field) {
            *field += line;
        } else if (size_t eq = line.find(" = "); eq != std::string::npos && !out.empty()) {
            const std::string name = line.substr(0, eq);
            // Any other name leaves field null, so continuation lines after it fall through to the
            // error branch instead of being appended.
            field = name == "key" ? &texts[0] : name == "plain" ? &texts[1] : name == "cipher" ? &texts[2] : nullptr;
            if (!field) error += "line " + std::to_string(number) + ": unknown field " + name + "\n";
            else *field = line.substr(eq + 3);
        } else {
            // Any other line is reported with its number, including a field line before the first
            // title and a continuation line with no field open.
            error += "line " + std::to_string(number) + ": " + line + "\n";
        }
    }
    // The last vector has no later title to finish it.
    finish();
    return out;
}

// Runs each test once per kernel. SetUp skips kernels that cannot run here, remembers the active
// kernel and selects the tested one, and TearDown restores the remembered kernel for later tests.
class CastVectors : public ::testing::TestWithParam<CastKernel> {
protected:
    void SetUp() override {
        if (!CastKernelSupported(GetParam()))
            GTEST_SKIP() << "the " << CastKernelName(GetParam())
                         << " kernel is not built in or this CPU does not run it";
        m_before = ActiveCastKernel();
        ASSERT_TRUE(SelectCastKernel(GetParam()));
    }
    void TearDown() override { SelectCastKernel(m_before); }

    // TearDown also runs after a skip in SetUp, before the active kernel was recorded; in that
    // case it selects this default.
    CastKernel m_before = CastKernel::Scalar;
};

TEST_P(CastVectors, EveryVectorBothWays) {
    std::string error;
    const std::vector<Vector> vectors = LoadVectors(KELTO_TEST_DATA_DIR "/cast128_vectors.txt", error);
    // Shows every parse problem at once and stops before any vector is tried.
    ASSERT_EQ(error, "");
    ASSERT_FALSE(vectors.empty());
    for (const Vector& v : vectors) {
        SCOPED_TRACE(v.title);
        std::vector<CCastCipher> keyed(1);
        keyed[0].SetKeyBytes(v.key.data());
        // A key with nothing after its first zero byte is also a password.
        const std::string password(v.key.begin(), std::find(v.key.begin(), v.key.end(), 0));
        if (std::all_of(v.key.begin() + static_cast<ptrdiff_t>(password.size()), v.key.end(),
                        [](uint8_t b) { return b == 0; })) {
            keyed.emplace_back();
            ASSERT_EQ(keyed.back().SetKey(password.c_str()), 1);
        }
        for (const CCastCipher& c : keyed) {
            SCOPED_TRACE(&c == &keyed[0] ? "key bytes" : "password");
            // Both ways of keying must leave the same 16 key bytes, so a password is held padded
            // with zeros.
            EXPECT_EQ(ToHex(c.KeyBytes(), 16), ToHex(v.key.data(), 16));
            for (size_t i = 0; i < v.plain.size(); i += 8) {
                uint8_t block[8];
                ASSERT_EQ(c.EncryptBlock(block, &v.plain[i]), 1);
                ASSERT_EQ(ToHex(block, 8), ToHex(&v.cipher[i], 8)) << "block " << i / 8;
                ASSERT_EQ(c.DecryptBlock(block, &v.cipher[i]), 1);
                ASSERT_EQ(ToHex(block, 8), ToHex(&v.plain[i], 8)) << "block " << i / 8;
            }
            // The bulk pass, also from an address no vector load is aligned to
            // and over a length with a partial block after the last whole one,
            // which stays as it is.
            for (size_t offset : {0, 3}) {
                // At offset 3 the five bytes "tail!" follow the whole blocks. The bulk calls get a
                // length that includes them, and they must leave those bytes as they are.
                const std::string rest = offset == 0 ? "" : "tail!";
                std::vector<uint8_t> buf(offset);
                buf.insert(buf.end(), v.plain.begin(), v.plain.end());
                buf.insert(buf.end(), rest.begin(), rest.end());
                uint8_t* p = buf.data() + offset;
                uint8_t* end = p + v.plain.size();
                c.EncryptBlocks(p, v.plain.size() + rest.size());
                EXPECT_EQ(ToHex(p, v.plain.size()), ToHex(v.cipher.data(), v.cipher.size())) << "offset " << offset;
                EXPECT_EQ(std::string(end, end + rest.size()), rest);
                c.DecryptBlocks(p, v.plain.size() + rest.size());
                EXPECT_EQ(ToHex(p, v.plain.size()), ToHex(v.plain.data(), v.plain.size())) << "offset " << offset;
                EXPECT_EQ(std::string(end, end + rest.size()), rest);
            }
        }
    }
}

// One instantiation per entry of kCastKernels, named after the kernel so that a failure shows
// which kernel it was.
INSTANTIATE_TEST_SUITE_P(Kernels, CastVectors,
                         ::testing::ValuesIn(kCastKernels),
                         [](const ::testing::TestParamInfo<CastKernel>& info) {
                             return std::string(CastKernelName(info.param));
                         });

}  // namespace
}  // namespace kelto
