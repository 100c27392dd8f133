// Pieces both file jobs share: how a step fails, the temporary folder, how
// the work files are opened, how a result reaches its final name, and the
// recovery record that stands for a job while only a temporary copy holds
// the user's data.
#pragma once

#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/file_helpers.h"
#include "engine/run_state.h"
#include "base/file_errors.h"
#include "base/text_table.h"
#include "jobs/jobs.h"
#include "platform/file.h"
#include "platform/fs.h"

namespace kelto {
class CRunState;
struct Settings;
}

namespace kelto::jobs {

struct JobFailure {
    std::string text;
    bool clash = false;  // a decrypted name clash that could not be settled
    std::string caption;  // the file the line is about, when not the usual one
};

[[noreturn]] inline void Fail(const std::string& text, bool clash = false) { throw JobFailure{text, clash, {}}; }
// Right after a failed platform call: the text of `key`, then the system's
// reason (errno) for the failure.
[[noreturn]] inline void FailWithReason(const char* key) {
    const int err = errno;
    Fail(WithSystemReason(GetText(key), err));
}
// The same with a file error's text.
[[noreturn]] inline void FailFileWithReason(int cause) {
    const int err = errno;
    Fail(WithSystemReason(FileErrorTextOf(cause), err));
}

// A source the job left alone because it is not the file that was read, or
// not as it was read, or has other names: the line that says so.
std::string SourceChangeText(FileChange change);
// Deletes a decryption's source only while it is the file that was read, as
// it was read; `change` says why it was left alone otherwise.
bool DeleteReadFile(const std::string& path, const FileState& read, FileChange& change);
// Removes a result that will not stand, when the name still holds the file
// the job wrote; a plaintext goes through the wipe passes.
void RemoveOwnResult(CRunState& worker, const std::string& path, const FileIdentity& written, bool plaintext);
// A result made from a file that was since replaced holds the only copy of
// what was read, and stays; one made from a file that changed (or gained a
// name) while it was read is no whole copy of it, and goes.
inline bool ResultOutlivesChange(FileChange change) { return change == FileChange::Replaced; }
// The source was found changed after its result took its name: the result
// is removed unless it outlives the change. true when it stays.
bool SettleChangedSource(CRunState& worker, const std::string& result, const FileIdentity& written, bool plaintext,
                         FileChange change);

// A decrypted result whose name `final` is taken: replaced, given an alias
// or refused, as the settings say. Neither the encrypted `source` itself nor
// a file the run has still to work on (`stillNeeded`) is ever replaced.
// Fail()s as a clash; `final` changes only to an alias.
void SettleNameClash(const Settings& settings, const std::string& source, std::string& final,
                     const std::function<bool(const FileIdentity&)>& stillNeeded);

// Refused before anything of the file is touched: the text key of why an
// encryption of `source` may not start, or nullptr with `storedName` set.
const char* EncryptRefusal(const Settings& settings, const std::string& source, std::string& storedName);
// The same with the source's status just taken (`status` null: none could be).
const char* EncryptRefusal(const Settings& settings, const std::string& source, std::string& storedName,
                           const CFileStatus* status);

// The result's name beside the source, random when the settings say so.
void MakeEncryptedDestination(const Settings& settings, const std::string& source, std::string& destination);

inline std::string TempFolderOrFail() {
    std::string t;
    if (!GetTempFolder(t)) Fail(GetText("error_temp_folder_missing"));
    return t;
}

// The input is opened for writing too, so that a read-only file or one that
// another copy holds is refused as the jobs expect.
inline constexpr unsigned kOpenInput = CFile::modeReadWrite | CFile::shareExclusive | CFile::typeBinary;
// Outputs get names chosen free: created exclusively, never through a name
// or link that appeared meanwhile, owner-only until their final status.
inline constexpr unsigned kCreateOutput =
    CFile::modeCreate | CFile::modeCreateNew | CFile::modeReadWrite | CFile::shareExclusive | CFile::typeBinary;

// Room the file system needs besides a copy's own bytes.
inline constexpr uint64_t kRoomMargin = 65536;

// A plaintext copy the program made goes through the user's wipe passes,
// to the end even when a stop is pending; under `wipeName` when given.
void WipeIfExists(CRunState& worker, const std::string& path, const std::string& wipeName = "");

// Copies `from` beside `final` under the work name `staging`, flushed, then
// moves it onto `final` without replacing anything: a final name never
// holds a partial file. With the Verify setting the copy is read back from
// the disk and compared with `from` first. On failure nothing of the copy
// is left; a `plaintext` copy is wiped first. `durable` tells whether the
// new name reached the disk: until it has, nothing may rely on the copy.
bool PlaceCopy(CRunState& worker, const std::string& from, const std::string& final, const std::string& staging,
               bool plaintext, bool& durable);

// With the Verify setting, a flushed result is read back from the disk (its
// cached pages dropped first) and checked against what it was made from,
// before anything of the source goes; Fail()s when it does not hold. The
// encryption's source is read through its open `plain` (which holds its
// lock) when `plain` is the source, else opened by its path.
void VerifyEncryptedOrFail(CRunState& worker, const std::string& cpyPath, CFile& plain, const std::string& source,
                           const std::string& storedName);
// A decryption is checked against the user's own ".cpy", not a temporary copy.
void VerifyDecryptedOrFail(CRunState& worker, const std::string& cpyPath, const std::string& plainPath);

// Puts a read-only mark that the job took away back on every way out, as
// long as the path still names the same file.
class CReadOnlyGuard {
public:
    CReadOnlyGuard() = default;
    ~CReadOnlyGuard();
    CReadOnlyGuard(const CReadOnlyGuard&) = delete;
    CReadOnlyGuard& operator=(const CReadOnlyGuard&) = delete;
    void Arm(const std::string& path, int64_t savedAttributes);

private:
    std::string m_path;
    FileIdentity m_id;
    bool m_armed = false;
};

// What of the source its result takes on: times, owner and the read-only
// mark, which is taken off the source for the job's time when the settings
// say so and put back on every way out.
struct SourceMarks {
    CFileStatus status;
    bool haveStatus = false;
    int64_t savedAttributes = -1;
    CReadOnlyGuard readOnly;

    void Take(const Settings& settings, const std::string& source);
    // The same from the source's status just taken (null: none could be).
    void Take(const Settings& settings, const std::string& source, const CFileStatus* taken);
    // The status first: when it throws, the mark is not put on.
    void PutOn(const Settings& settings, const std::string& result) const;
};

// The four paths of a job in their recovery roles, and the staging name
// under which the result was on its way to its final name. On the direct
// route (a batch's file beside its source) only the roles that exist there
// are named: encrypting, anchor, other and the work file as staging;
// decrypting, other and the plaintext work file as anchorTemp.
struct RecoveryPaths {
    JobKind kind = JobKind::Encrypt;
    std::string anchor, anchorTemp, otherTemp, other, staging;
    bool direct = false;
    // The names the source and the temporary plaintext copy take while they
    // are wiped, chosen beforehand so that the record covers them too.
    std::string sourceWipe, plainWipe;
    // The plaintext's size: a ".cpy" of any other size is not complete.
    int64_t plainSize = -1;
    // Direct route: the file the cipher pass wrote, which keeps its identity
    // when it takes its final name.
    FileIdentity written;
    int id = 0;  // the job within its record
};

std::string FormatRecoveryRecord(const RecoveryPaths& paths);
// A record holds one part per change: the whole text must be such parts.
// `paths` gets the last.
bool ParseRecoveryRecord(const std::string& text, RecoveryPaths& paths);
// Every job of a record, as its last part says; a last part cut short (a
// kill while it was appended) is left out. false when no part is whole.
bool ParseRecoveryRecords(const std::string& text, std::vector<RecoveryPaths>& jobs);

// A record in the temporary folder, held locked while the job lives (so
// that a start of the program elsewhere leaves it alone) and removed when
// the job ends. Write adds a part and makes it durable before it returns;
// Append adds one that the caller makes durable with its own barriers
// (File() and Folder()).
class CRecoveryRecord {
public:
    CRecoveryRecord() = default;
    ~CRecoveryRecord() { Remove(); }
    CRecoveryRecord(const CRecoveryRecord&) = delete;
    CRecoveryRecord& operator=(const CRecoveryRecord&) = delete;
    bool Write(const std::string& folder, const RecoveryPaths& paths);
    bool Append(const std::string& folder, const RecoveryPaths& paths);
    // Not flushed: a record that comes back after a crash names only files
    // that are gone, and the next start finds nothing to do.
    void Remove();
    // Closes the record and leaves it for the next start's recovery.
    void Keep();
    const std::string& Path() const { return m_path; }
    bool Exists() const { return !m_path.empty(); }
    CFile& File() { return m_file; }

private:
    CFile m_file;
    std::string m_path;
};

inline constexpr const char* kRecordExtension = "rec";

// What an encryption and a decryption through the temporary folder share:
// the item, the run's settings and stream, the source's marks, the record,
// and how far the steps got. Members go in reverse order, so the source's
// mark comes back after the job's files and record are closed.
class CTempJob {
protected:
    CTempJob(CRunState& worker, const CryptItem& item, int phase)
        : m_worker(worker), m_item(item), m_settings(worker.RunSettings()), m_stream(worker.Stream()),
          m_source(item.path), m_phase(worker, phase) {}

    CRunState& m_worker;
    const CryptItem& m_item;
    const Settings& m_settings;
    CStreamCrypt& m_stream;
    const std::string& m_source;
    CPhaseScope m_phase;
    SourceMarks m_marks;
    int m_stage = 1;
    int m_result = 1;
    bool m_placed = false;      // the result is complete under its final name
    bool m_durable = true;      // and its name is on the disk
    bool m_sourceKept = false;  // the source was left alone: the result goes
    FileState m_read;           // the source when its copy was made
    FileChange m_change = FileChange::None;
    CRecoveryRecord m_record;
};

}  // namespace kelto::jobs
