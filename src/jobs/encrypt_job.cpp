#include "base/message_log.h"
#include "base/text_table.h"
#include "engine/copy_wipe.h"
#include "jobs/stream_text.h"
#include "jobs/crypt_worker.h"
#include "engine/file_helpers.h"
#include "format/cpy_format.h"
#include "jobs/job_batch.h"
#include "jobs/job_steps.h"
#include "jobs/jobs.h"
#include "platform/file.h"
#include "platform/fs.h"

namespace kelto {

using namespace jobs;

namespace {

// An encryption through copies in the temporary folder, in named steps.
// The flags say how far the steps got; the ways out undo what they left.
class TempEncryption : CTempJob {
public:
    TempEncryption(CRunState& worker, const CryptItem& item) : CTempJob(worker, item, PHASE_ENCRYPT) {}
    int Run();

private:
    bool Refused();
    void Encrypt();
    // Room for both: the result is in place before the source goes.
    void PlaceThenWipeSource();
    // The source must go first; until the result is in place the record
    // tells a later start where the data is.
    void WipeSourceThenPlace();
    void RemoveWorkCopies();
    void Failed(const JobFailure& f);
    // Names what is left of the source under its work name; `nextStart`
    // keeps the record, for the next start to finish the wipe.
    void ReportWipeLeft(bool nextStart);
    void FileFailed(const CFileException& e);
    void Aborted();

    std::string m_storedName;
    std::string m_destination;
    // The cipher pass works on copies in the temporary folder; the result
    // reaches its final name through a staging copy. They stay empty until
    // named: a failure before that has nothing of its own to remove.
    std::string m_workPlain, m_workCipher, m_staging, m_sourceWipe, m_plainWipe;
    // The source's wipe stopped short of its end, the file under its work name.
    bool m_wipeLeft = false;
    bool m_createdCipher = false;
    CFile m_plain, m_cipher;
};

int TempEncryption::Run() {
    m_worker.BeginItemProgress();
    m_stream.SetCurrentFile(m_source);

    if (Refused()) {
        m_worker.EndItemProgress(m_item.size, m_item.extraWork);
        return 0;
    }
    m_marks.Take(m_settings, m_source);
    MakeEncryptedDestination(m_settings, m_source, m_destination);

    try {
        Encrypt();
        m_stage = 3;
        {
            std::string folder;
            GetFolderPart(m_destination, folder);
            if (GetFreeBytes(folder) >= GetFileSize64(m_workCipher) + kRoomMargin)
                PlaceThenWipeSource();
            else
                WipeSourceThenPlace();
            RemoveWorkCopies();
        }

        m_marks.PutOn(m_settings, m_destination);
        m_worker.SetItemResult(m_destination);
    } catch (const JobFailure& f) {
        Failed(f);
    } catch (const CFileException& e) {
        FileFailed(e);
    } catch (const CRunAbort& abort) {
        LogStreamRefusal(m_stream, abort);
        Aborted();
        throw;
    }

    m_worker.EndItemProgress(m_item.size, m_item.extraWork);
    return m_result;
}

// Refused before anything of the file is touched.
bool TempEncryption::Refused() {
    if (const char* refusal = EncryptRefusal(m_settings, m_source, m_storedName)) {
        LogProblem(m_source, GetText(refusal));
        return true;
    }
    return false;
}

void TempEncryption::Encrypt() {
    // Refused as on the direct route, before any copy is made.
    CFile probe;
    if (!probe.Open(m_source, kOpenInput) || !probe.GetState(m_read)) FailWithReason("error_create_file");
    probe.Abort();
    const std::string t = TempFolderOrFail();
    MakeWorkName(m_workPlain, t, "tmppln");
    MakeWorkName(m_workCipher, t, "tmpcpy");
    MakeWorkName(m_staging, m_destination, "tmpcpy");
    MakeWorkName(m_sourceWipe, m_source, "");
    MakeWorkName(m_plainWipe, t, "");
    // Every name that will hold plaintext is on the disk in a record
    // before the first of them exists: a later start finishes or rolls
    // back the job.
    RecoveryPaths paths;
    paths.anchor = m_source;
    paths.anchorTemp = m_workPlain;
    paths.otherTemp = m_workCipher;
    paths.other = m_destination;
    paths.staging = m_staging;
    paths.sourceWipe = m_sourceWipe;
    paths.plainWipe = m_plainWipe;
    paths.plainSize = static_cast<int64_t>(GetFileSize64(m_source));
    if (!m_record.Write(t, paths)) Fail(GetText("error_recovery_record_failed"));
    if (!CopyFileWithProgress(m_worker, m_source, m_workPlain)) Fail(m_worker.LastFailure());
    if (!m_cipher.Open(m_workCipher, kCreateOutput))
        FailWithReason("error_open_encrypted_file");
    m_createdCipher = true;
    if (!m_plain.Open(m_workPlain, kOpenInput))
        FailWithReason("error_create_file");

    m_stream.SetCurrentFile(m_source);
    m_stream.m_storedName = m_storedName;

    m_stage = 2;
    m_result = m_stream.EncryptStream(m_plain, m_cipher) ? 1 : 0;
    if (m_result) {
        // The encrypted data reaches the disk before any plaintext goes.
        m_cipher.Flush();
        m_cipher.Close();
        if (!FlushFolderOf(m_workCipher)) FailFileWithReason(CFileException::hardIO);
        VerifyEncryptedOrFail(m_worker, m_workCipher, m_plain, m_source, m_storedName);
    } else {
        m_cipher.Abort();
    }
    m_plain.Close();
    if (!m_result) Fail(StreamFailureText(m_stream.m_failure));
}

const char* const kCopyFailed = "error_encrypted_temp_move";

void TempEncryption::PlaceThenWipeSource() {
    if (!PlaceCopy(m_worker, m_workCipher, m_destination, m_staging, false, m_durable)) Fail(GetText(kCopyFailed));
    m_placed = true;
    FileIdentity written;
    GetFileIdentity(m_destination, written);
    // The source stays until the result's name is on the disk.
    const std::string sourceStays = GetText("error_encrypted_source_remove");
    if (!m_durable) Fail(sourceStays);
    if (!WipeReadFile(m_worker, m_source, m_read, m_change, m_sourceWipe)) {
        if (m_change == FileChange::None) {
            m_wipeLeft = IsExistingFile(m_sourceWipe);
            Fail(WithReason(sourceStays, m_worker.LastFailure()));
        }
        // Not the file that was copied, or not as it was: it stays, and
        // no record may speak for it any more.
        m_record.Remove();
        if (!SettleChangedSource(m_worker, m_destination, written, false, m_change)) {
            m_placed = false;
            m_sourceKept = true;
        }
        throw JobFailure{SourceChangeText(m_change), false, m_source};
    }
}

void TempEncryption::WipeSourceThenPlace() {
    if (!WipeReadFile(m_worker, m_source, m_read, m_change, m_sourceWipe)) {
        if (m_change == FileChange::None) {
            m_wipeLeft = IsExistingFile(m_sourceWipe);
            Fail(m_worker.LastFailure());
        }
        // The source stands on its own again: no record may
        // speak for it. What was read of a file since replaced
        // is kept if it still fits.
        m_record.Remove();
        if (ResultOutlivesChange(m_change) && PlaceCopy(m_worker, m_workCipher, m_destination, m_staging, false, m_durable))
            m_placed = true;
        else
            m_sourceKept = true;
        throw JobFailure{SourceChangeText(m_change), false, m_source};
    }
    if (!PlaceCopy(m_worker, m_workCipher, m_destination, m_staging, false, m_durable)) Fail(GetText(kCopyFailed));
    m_placed = true;
    // The encrypted copy in the temporary folder stays: it may
    // be the only one after a crash.
    if (!m_durable) Fail(FileErrorTextOf(CFileException::hardIO));
}

void TempEncryption::RemoveWorkCopies() {
    if (!DeleteFilePath(m_workCipher))
        FailWithReason("error_encrypted_temp_remove");
    if (!WipeFile(m_worker, m_workPlain, false, m_plainWipe))
        Fail(GetText("error_plain_temp_remove"));
    m_record.Remove();
}

void TempEncryption::Failed(const JobFailure& f) {
    m_plain.Abort();
    m_cipher.Abort();
    // Every problem fails the item, so a run that left a file undone
    // never reports success.
    m_result = 0;
    if (m_placed) {
        // The result stands; what could not be cleaned up is reported.
        if (m_durable) DeleteIfExists(m_workCipher);
        WipeIfExists(m_worker, m_workPlain, m_plainWipe);
        LogProblem(f.caption.empty() ? m_destination : f.caption, f.text);
        // The result being whole, the next start may finish the wipe.
        if (m_wipeLeft) ReportWipeLeft(true);
    } else if (m_sourceKept) {
        DeleteIfExists(m_workCipher);
        WipeIfExists(m_worker, m_workPlain, m_plainWipe);
        LogProblem(f.caption, f.text);
    } else if (m_stage == 3) {
        DeleteIfExists(m_staging);
        const bool saved = RecoverJob(m_worker, m_source, m_workPlain, m_workCipher, m_destination, JobKind::Encrypt,
                                      f.text, m_plainWipe);
        if (m_wipeLeft && IsExistingFile(m_sourceWipe)) {
            // Its data saved, what is left of the source goes as the work
            // copies do, a stop notwithstanding. Saved where the record does
            // not say, a later start could not tell it may go; unsaved, the
            // next start's recovery tries again and then finishes the wipe.
            if (saved) WipeIfExists(m_worker, m_sourceWipe, m_sourceWipe);
            if (IsExistingFile(m_sourceWipe)) ReportWipeLeft(!saved);
        }
    } else {
        // The source is untouched. Only what this job created goes: a
        // name that was taken meanwhile belongs to someone else.
        if (m_createdCipher) DeleteIfExists(m_workCipher);
        WipeIfExists(m_worker, m_workPlain, m_plainWipe);
        LogProblem(m_source, f.text);
    }
}

void TempEncryption::FileFailed(const CFileException& e) {
    m_plain.Abort();
    m_cipher.Abort();
    // The user's files stay as they are; a plaintext copy in the
    // temporary folder goes while the source still stands for it.
    if (IsExistingFile(m_source)) WipeIfExists(m_worker, m_workPlain, m_plainWipe);
    LogProblem(m_workCipher, StreamFailureText(m_stream.m_failure) + " , " + FileErrorTextOf(e));
    m_result = 0;
}

void TempEncryption::ReportWipeLeft(bool nextStart) {
    // Nobody would look for it under the work name.
    if (nextStart) m_record.Keep();
    LogProblem(m_sourceWipe, GetText(nextStart ? "message_wipe_left_for_next_start" : "message_wipe_left"));
}

// The run ends, but not before this job's own files are gone.
void TempEncryption::Aborted() {
    m_plain.Abort();
    m_cipher.Abort();
    if (m_createdCipher) DeleteIfExists(m_workCipher);
    WipeIfExists(m_worker, m_workPlain, m_plainWipe);
}

}  // namespace

int EncryptFileJob(CRunState& worker, const CryptItem& item) {
    if (!UseTempForDrive(worker.RunSettings(), item.driveType)) return RunJobAlone(worker, item);
    TempEncryption job(worker, item);
    return job.Run();
}

}  // namespace kelto
