// The read-back check: a result that the disk does not hold as written
// fails its file before the source goes, and the faulty output goes.
#include <gtest/gtest.h>

#include <fstream>
#include <utility>

#include "jobs/job_fixture.h"

namespace kelto {
namespace {

using test::Exists;
using test::ReadFile;
using test::WriteFile;

enum class Harm { None, FlipByte, ShortRead, ReadError };

// Runs at the moment between the flushed write and its read-back.
struct Harmer {
    Harm harm = Harm::None;
    int skip = 0;     // read-backs to leave alone first
    std::string hit;  // the first path the hook saw
    static void Hook(const std::string& path, void* user) {
        Harmer& self = *static_cast<Harmer*>(user);
        if (self.hit.empty()) self.hit = path;
        if (self.skip-- > 0) return;
        switch (self.harm) {
            case Harm::None: break;
            case Harm::FlipByte: {
                // Past the header and the first half of the buffer.
                std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
                f.seekg(600000);
                const char c = static_cast<char>(f.get() ^ 0x01);
                f.seekp(600000);
                f.put(c);
                break;
            }
            case Harm::ShortRead: fault::Inject(fault::Op::ReadEof, path, 0, 300000, 1); break;
            case Harm::ReadError: fault::Inject(fault::Op::Read, path, 10, 300000, 1); break;
        }
    }
};

class VerifyTest : public test::JobTest {
protected:
    void SetUp() override {
        JobTest::SetUp();
        worker.RunSettings().RandomeName = 0;
        data = Pattern(1048576 + 3);
        fault::SetTempFolder(temp);
        std::filesystem::create_directories(temp);
    }
    void TearDown() override {
        fault::ClearAll();
        JobTest::TearDown();
    }
    std::string data;
};

TEST_F(VerifyTest, AFaultBetweenWriteAndReadBackFailsTheFileAndKeepsTheSource) {
    struct Case {
        bool decrypt;
        int driveType;  // DRIVE_REMOVABLE: through the temporary folder
        bool verify;
        Harm harm;
        const char* problemKey;  // nullptr: the job succeeds; "": a problem of its own text
        int skip = 0;            // 1: the harm meets the copy put in place, not the work file
    };
    const Case cases[] = {
        {false, DRIVE_FIXED, true, Harm::None, nullptr},
        {false, DRIVE_FIXED, true, Harm::FlipByte, "error_verify_mismatch"},
        {false, DRIVE_FIXED, true, Harm::ShortRead, "error_verify_read"},
        {false, DRIVE_FIXED, true, Harm::ReadError, "error_verify_read"},
        {false, DRIVE_REMOVABLE, true, Harm::FlipByte, "error_verify_mismatch"},
        {true, DRIVE_FIXED, true, Harm::None, nullptr},
        {true, DRIVE_FIXED, true, Harm::FlipByte, "error_verify_mismatch"},
        {true, DRIVE_FIXED, true, Harm::ShortRead, "error_verify_read"},
        {true, DRIVE_REMOVABLE, true, Harm::ReadError, "error_verify_read"},
        {false, DRIVE_FIXED, false, Harm::None, nullptr},
        {false, DRIVE_REMOVABLE, true, Harm::FlipByte, "", 1},
        {true, DRIVE_REMOVABLE, true, Harm::ShortRead, "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.decrypt ? "decrypt" : "encrypt") + " drive " + std::to_string(c.driveType) +
                     (c.verify ? " verify" : " no verify") + " harm " + std::to_string(static_cast<int>(c.harm)) +
                     " skip " + std::to_string(c.skip));
        fault::ClearAll();
        fault::SetTempFolder(temp);
        for (const std::string& f : {drive, temp})
            for (const auto& e : std::filesystem::directory_iterator(f)) std::filesystem::remove(e.path());
        const size_t before = Problems().size();
        const std::string plainPath = drive + "/a.txt", cpyPath = plainPath + ".cpy";
        WriteFile(plainPath, data);
        worker.RunSettings().Verify = 0;
        UseDriveType(DRIVE_FIXED);
        std::string cpyBytes;
        if (c.decrypt) {
            ASSERT_EQ(Encrypt(plainPath), 1);
            cpyBytes = ReadFile(cpyPath);
        }
        const std::string source = c.decrypt ? cpyPath : plainPath;
        const std::string sourceBytes = c.decrypt ? cpyBytes : data;

        worker.RunSettings().Verify = c.verify;
        UseDriveType(c.driveType);
        Harmer harmer{c.harm, c.skip, {}};
        fault::OnOperation(fault::Op::DropCache, "/*", &Harmer::Hook, &harmer);
        const int result = c.decrypt ? Decrypt(source) : Encrypt(source);

        // The hook only runs where the check reads back, on the written output.
        EXPECT_EQ(harmer.hit.empty(), !c.verify);
        if (c.verify) {
            EXPECT_NE(harmer.hit, source);
        }
        if (!c.problemKey) {
            EXPECT_EQ(result, 1);
            EXPECT_EQ(Problems().size(), before) << ::testing::PrintToString(Problems());
            EXPECT_FALSE(Exists(source));
            EXPECT_EQ(Names(drive), std::vector<std::string>{c.decrypt ? "a.txt" : "a.txt.cpy"});
            if (c.decrypt) {
                EXPECT_TRUE(ReadFile(plainPath) == data);
            }
            continue;
        }
        EXPECT_EQ(result, 0);
        // The source stays whole; nothing else is left on the drive or in the
        // temporary folder.
        EXPECT_TRUE(ReadFile(source) == sourceBytes);
        EXPECT_EQ(Names(drive), std::vector<std::string>{c.decrypt ? "a.txt.cpy" : "a.txt"});
        EXPECT_TRUE(Names(temp).empty()) << ::testing::PrintToString(Names(temp));
        ASSERT_EQ(Problems().size(), before + 1);
        if (*c.problemKey) {
            EXPECT_EQ(Problems().back().rfind(source + "|" + GetText(c.problemKey), 0), 0u) << Problems().back();
        }
    }
}

// Through the temporary folder the job encrypts a copy; the check holds the
// result against the user's own file, so a copy that went wrong is caught.
TEST_F(VerifyTest, ATemporaryCopyIsCheckedAgainstTheUsersFile) {
    struct FirstFlush {
        bool done = false;
        static void Hook(const std::string& path, void* user) {
            FirstFlush& self = *static_cast<FirstFlush*>(user);
            const std::string copy = ".tmppln";
            if (path.size() < copy.size() || path.compare(path.size() - copy.size(), copy.size(), copy) != 0) return;
            if (std::exchange(self.done, true)) return;
            std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(700000);
            f.put('!');
        }
    } flush;
    const std::string source = drive + "/a.txt";
    WriteFile(source, data);
    worker.RunSettings().Verify = 1;
    UseDriveType(DRIVE_REMOVABLE);
    // The plaintext copy's first flush.
    fault::OnOperation(fault::Op::Flush, temp + "/*", &FirstFlush::Hook, &flush);
    EXPECT_EQ(Encrypt(source), 0);
    EXPECT_TRUE(flush.done);
    EXPECT_TRUE(ReadFile(source) == data);
    EXPECT_EQ(Names(drive), std::vector<std::string>{"a.txt"});
    EXPECT_TRUE(Names(temp).empty());
    ASSERT_FALSE(Problems().empty());
    EXPECT_EQ(Problems().back(), source + "|" + GetText("error_verify_mismatch"));
}

}  // namespace
}  // namespace kelto
