// A problem line that comes from a failed system call says why it failed,
// so that "permission denied" and "no space" are told apart.
#include <cerrno>
#include <cstring>

#include "base/file_errors.h"
#include "engine/file_helpers.h"
#include "job_fixture.h"

namespace kelto::test {
namespace {

// Takes the fixture as it is: the application state saved and put back, the scratch drive, and a
// worker keyed with "secret".
class ReasonTest : public JobTest {};

TEST_F(ReasonTest, FailedCallsCarryTheSystemsReason) {
    // Each expected ending is the table's reason in parentheses after a space, the form
    // WithSystemReason appends. With EACCES, for example, "text" becomes "text (" + the eacces
    // words + ")".
    const std::string denied = " (" + GetText("error_reason_eacces") + ")";
    const std::string full = " (" + GetText("error_reason_enospc") + ")";
    const std::string io = " (" + GetText("error_reason_eio") + ")";
    // The folder's flush fails once the pass's own copy (not the record) is made.
    FaultOnCreated encrypted{".tmpcpy", fault::Op::Flush, temp}, decrypted{".tmp", fault::Op::Flush, temp};
    // arm gets the file the job works on (the source when encrypting, the ".cpy" when decrypting)
    // and sets up the fault. expected is matched against the end of a problem line, so any words
    // may come before it.
    const struct Case {
        const char* name;
        int driveType;
        bool decrypt;
        std::function<void(const std::string& source)> arm;
        std::string expected;  // the end of the problem line
    } cases[] = {
        {"source cannot be opened", DRIVE_FIXED, false,
         [](const std::string& s) { fault::Inject(fault::Op::Open, s, CFileException::accessDenied); },
         GetText("error_create_file") + denied},
        {"disk full while writing", DRIVE_FIXED, false,
         [&](const std::string&) { fault::Inject(fault::Op::Write, drive + "/*", CFileException::diskFull, 100); },
         FileErrorTextOf(CFileException::diskFull) + full},
        {"disk full while decrypting", DRIVE_FIXED, true,
         [&](const std::string&) { fault::Inject(fault::Op::Write, drive + "/*", CFileException::diskFull, 100); },
         FileErrorTextOf(CFileException::diskFull) + full},
        {"disk full on the temporary route", DRIVE_REMOVABLE, false,
         [&](const std::string&) { fault::Inject(fault::Op::Write, temp + "/*", CFileException::diskFull, 100); },
         FileErrorTextOf(CFileException::diskFull) + full},
        {"the temporary folder cannot be flushed, encrypting", DRIVE_REMOVABLE, false,
         [&](const std::string&) { fault::OnOperation(fault::Op::Open, temp + "/*", FaultOnCreated::Hook, &encrypted); },
         FileErrorTextOf(CFileException::hardIO) + io},
        {"the temporary folder cannot be flushed, decrypting", DRIVE_REMOVABLE, true,
         [&](const std::string&) { fault::OnOperation(fault::Op::Open, temp + "/*", FaultOnCreated::Hook, &decrypted); },
         FileErrorTextOf(CFileException::hardIO) + io},
        {"the source cannot take its wipe name", DRIVE_FIXED, false,
         [](const std::string& s) { fault::Inject(fault::Op::Move, s, CFileException::accessDenied); },
         GetText("error_encrypted_source_remove") + denied},
        {"the wiped source cannot be unlinked", DRIVE_FIXED, false,
         [&](const std::string&) { fault::Inject(fault::Op::Delete, drive + "/" + kWorkNamePrefix + "*", CFileException::accessDenied); },
         GetText("error_encrypted_source_remove") + denied},
        {"the decrypted source cannot be deleted", DRIVE_FIXED, true,
         [](const std::string& s) { fault::Inject(fault::Op::Delete, s, CFileException::accessDenied); },
         GetText("error_temp_path_remove") + denied},
        {"result cannot take its name", DRIVE_FIXED, false,
         [&](const std::string&) { fault::Inject(fault::Op::Move, drive + "/*", CFileException::accessDenied); },
         denied},
    };
    // Each case clears every fault, points the temporary, desktop and config folders back into the
    // scratch folder, and empties the drive, so nothing armed or written by one case reaches the
    // next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fault::ClearAll();
        fault::SetTempFolder(temp);
        fault::SetDesktopFolder(desk);
        fault::SetConfigHome(dir / "config");
        std::filesystem::remove_all(drive);
        std::filesystem::create_directories(drive);
        // With RamTemp on, the removable cases send their files through the temporary folder,
        // which is where the temporary-route faults are aimed; the fixed cases write on the drive
        // itself.
        UseDriveType(c.driveType);
        worker.RunSettings().RamTemp = 1;
        const std::string source = drive + "/a.txt";
        WriteFile(source, Pattern(300000));
        // Decrypt cases first encrypt with no fault armed. The ".cpy" is found by its suffix
        // rather than by a fixed name, and is armed only afterwards, so the fault hits the
        // decryption alone.
        if (c.decrypt) {
            ASSERT_EQ(Encrypt(source), 1);
            const std::string cpy = OnlyFileEndingIn(drive, ".cpy");
            ASSERT_FALSE(cpy.empty());
            c.arm(cpy);
            log.Lines();
            // Counting beforehand makes the check require a new problem line from the failing job,
            // not one left over from the setup or an earlier case.
            const size_t before = log.Problems().size();
            EXPECT_EQ(Decrypt(cpy), 0);
            ASSERT_GT(log.Problems().size(), before);
        } else {
            c.arm(source);
            const size_t before = log.Problems().size();
            EXPECT_EQ(Encrypt(source), 0);
            ASSERT_GT(log.Problems().size(), before);
        }
        // Every problem line is searched, not only the newest. In the last case the expected text
        // is only the reason, so any line ending in it counts.
        bool found = false;
        for (const LogLine& l : log.Problems())
            found = found || (l.text.size() >= c.expected.size() &&
                              l.text.compare(l.text.size() - c.expected.size(), c.expected.size(), c.expected) == 0);
        EXPECT_TRUE(found) << c.expected << "\n" << ::testing::PrintToString(Problems());
    }
}

// The reason is the table's where it has one, else the C library's words.
TEST(SystemReason, TableWordsElseTheLibrarys) {
    // A plain TEST has no fixture SetUp, so the built-in texts are loaded here.
    TextTable().SetBuiltInTexts();
    const struct Case {
        int err;
        std::string expected;
    } cases[] = {
        {0, ""},
        {EACCES, GetText("error_reason_eacces")},
        {ENOSPC, GetText("error_reason_enospc")},
        {ENOTEMPTY, std::strerror(ENOTEMPTY)},
    };
    // With err 0 the reason is empty and WithSystemReason returns the text unchanged. ENOTEMPTY
    // has no table entry, so strerror's words are expected for it.
    for (const Case& c : cases) {
        EXPECT_EQ(SystemReasonText(c.err), c.expected) << c.err;
        EXPECT_EQ(WithSystemReason("text", c.err), c.err ? "text (" + c.expected + ")" : "text") << c.err;
    }
    // An exception that carries errno ENOSPC gets the same reason appended to its cause's text.
    EXPECT_EQ(FileErrorTextOf(CFileException(CFileException::diskFull, "f", ENOSPC)),
              FileErrorTextOf(CFileException::diskFull) + " (" + GetText("error_reason_enospc") + ")");
    // A language file that leaves the words out.
    TextTable().Clear();
    // Once the table is cleared it has no eacces words, so the C library's text comes through.
    EXPECT_EQ(SystemReasonText(EACCES), std::strerror(EACCES));
    // The built-in texts are loaded again so later tests see a full table.
    TextTable().SetBuiltInTexts();
}

}  // namespace
}  // namespace kelto::test
