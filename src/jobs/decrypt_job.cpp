#include "base/message_log.h"
#include "base/text_table.h"
#include "engine/copy_wipe.h"
#include "jobs/stream_text.h"
#include "jobs/crypt_worker.h"
#include "engine/file_helpers.h"
#include "jobs/job_batch.h"
#include "jobs/job_steps.h"
#include "jobs/jobs.h"
#include "platform/file.h"
#include "platform/fs.h"

namespace kelto {

using namespace jobs;

namespace {

// A decryption through copies in the temporary folder, in named steps.
// The flags say how far the steps got; the ways out undo what they left.
class TempDecryption : CTempJob {
public:
    TempDecryption(CRunState& worker, const CryptItem& item) : CTempJob(worker, item, PHASE_DECRYPT) {}
    int Run();

private:
    void Decrypt();
    void Place();
    // Room for both: the plaintext is in place before the source goes.
    void PlaceThenDeleteSource();
    void DeleteSourceThenPlace();
    void RemoveWorkCopies();
    void Failed(const JobFailure& f);
    void FileFailed(const CFileException& e);

    // Both files are worked on as copies in the temporary folder. They
    // stay empty until named: a failure before that has nothing of its own
    // to remove.
    std::string m_encInput, m_plainTemp, m_final, m_staging, m_plainWipe;
    bool m_createdPlain = false;
    bool m_sourceTouched = false;  // the source is being removed before the result is in place
    CFile m_in, m_out;
    std::string m_tempFolder;
    RecoveryPaths m_paths;
    bool m_nameShortened = false;
};

int TempDecryption::Run() {
    m_worker.BeginItemProgress();
    m_stream.m_sourcePath = m_source;
    m_stream.SetCurrentFile(m_source);

    m_marks.Take(m_settings, m_source);

    try {
        Decrypt();
        m_stage = 3;
        JoinFolderAndName(m_source, m_stream.m_storedName, m_final);
        SettleNameClash(m_settings, m_source, m_final,
                        [&](const FileIdentity& id) { return m_worker.IsQueuedWork(id); });
        Place();

        m_marks.PutOn(m_settings, m_final);
        m_worker.SetItemResult(m_final);
    } catch (const JobFailure& f) {
        Failed(f);
    } catch (const CFileException& e) {
        FileFailed(e);
    }

    m_worker.EndItemProgress(m_item.size, m_item.extraWork);
    return m_result;
}

void TempDecryption::Decrypt() {
    // Refused as on the direct route, before any copy is made.
    CFile probe;
    if (!probe.Open(m_source, kOpenInput) || !probe.GetState(m_read)) FailWithReason("error_open_encrypted_file");
    probe.Abort();
    m_tempFolder = TempFolderOrFail();
    const std::string& t = m_tempFolder;
    MakeWorkName(m_plainTemp, t, "tmp");
    MakeWorkName(m_encInput, t, "cpy");
    MakeWorkName(m_plainWipe, t, "");
    // Every name that will hold plaintext is on the disk in a record
    // before the first of them exists; the final name joins it once the
    // stored name is read.
    m_paths.kind = JobKind::Decrypt;
    m_paths.anchorTemp = m_plainTemp;
    m_paths.otherTemp = m_encInput;
    m_paths.other = m_source;
    m_paths.plainWipe = m_plainWipe;
    if (!m_record.Write(t, m_paths)) Fail(GetText("error_recovery_record_failed"));
    if (!CopyFileWithProgress(m_worker, m_source, m_encInput)) Fail(m_worker.LastFailure());
    if (!m_in.Open(m_encInput, kOpenInput))
        FailWithReason("error_open_encrypted_file");
    if (!m_out.Open(m_plainTemp, kCreateOutput))
        FailWithReason("error_create_decrypted_file");
    m_createdPlain = true;

    m_stage = 2;
    m_result = m_stream.DecryptStream(m_in, m_out) ? 1 : 0;
    m_nameShortened = m_stream.m_nameShortened;
    m_in.Close();
    if (m_result) {
        m_out.Flush();
        m_out.Close();
        if (!FlushFolderOf(m_plainTemp)) FailFileWithReason(CFileException::hardIO);
        VerifyDecryptedOrFail(m_worker, m_source, m_plainTemp);
    } else {
        m_out.Abort();
    }
    if (!m_result) Fail(StreamFailureText(m_stream.m_failure));
}

const char* const kCopyFailed = "error_decrypted_temp_move";

void TempDecryption::Place() {
    MakeWorkName(m_staging, m_final, "tmp");
    m_paths.anchor = m_final;
    m_paths.staging = m_staging;
    m_paths.plainSize = static_cast<int64_t>(GetFileSize64(m_plainTemp));
    if (!m_record.Write(m_tempFolder, m_paths)) Fail(GetText("error_recovery_record_failed"), true);
    std::string folder;
    GetFolderPart(m_final, folder);
    if (GetFreeBytes(folder) >= GetFileSize64(m_plainTemp) + kRoomMargin)
        PlaceThenDeleteSource();
    else
        DeleteSourceThenPlace();
    RemoveWorkCopies();
}

void TempDecryption::PlaceThenDeleteSource() {
    if (!PlaceCopy(m_worker, m_plainTemp, m_final, m_staging, true, m_durable)) Fail(GetText(kCopyFailed));
    m_placed = true;
    FileIdentity written;
    GetFileIdentity(m_final, written);
    if (m_nameShortened) LogInfo(m_final, GetText("message_name_shortened"));
    // The source stays until the plaintext's name is on the disk.
    if (!m_durable) Fail(GetText("error_temp_path_remove"));
    if (!DeleteReadFile(m_source, m_read, m_change)) {
        if (m_change == FileChange::None) Fail(GetText("error_temp_path_remove"));
        // Not the file that was read, or not as it was: it stays.
        if (!SettleChangedSource(m_worker, m_final, written, true, m_change)) {
            m_placed = false;
            m_sourceKept = true;
        }
        throw JobFailure{SourceChangeText(m_change), false, m_source};
    }
}

void TempDecryption::DeleteSourceThenPlace() {
    if (!DeleteReadFile(m_source, m_read, m_change)) {
        if (m_change == FileChange::None) {
            m_sourceTouched = true;
            Fail("");
        }
        // The source stands on its own again: no record may
        // speak for it. What was read of a file since replaced
        // is kept if it still fits.
        m_record.Remove();
        if (ResultOutlivesChange(m_change) && PlaceCopy(m_worker, m_plainTemp, m_final, m_staging, true, m_durable))
            m_placed = true;
        else
            m_sourceKept = true;
        throw JobFailure{SourceChangeText(m_change), false, m_source};
    }
    m_sourceTouched = true;
    if (!PlaceCopy(m_worker, m_plainTemp, m_final, m_staging, true, m_durable)) Fail(GetText(kCopyFailed));
    m_placed = true;
    if (m_nameShortened) LogInfo(m_final, GetText("message_name_shortened"));
    // The encrypted copy in the temporary folder stays: it may
    // be the only one after a crash.
    if (!m_durable) Fail(FileErrorTextOf(CFileException::hardIO));
}

void TempDecryption::RemoveWorkCopies() {
    if (!WipeFile(m_worker, m_plainTemp, false, m_plainWipe)) Fail(GetText("error_temp_path_remove"));
    if (!DeleteFilePath(m_encInput)) Fail(GetText("error_temp_path_remove"));
    m_record.Remove();
}

void TempDecryption::Failed(const JobFailure& f) {
    m_in.Abort();
    m_out.Abort();
    m_result = 0;
    if (m_placed) {
        // The plaintext stands; what could not be cleaned up is reported.
        WipeIfExists(m_worker, m_plainTemp, m_plainWipe);
        if (m_durable) DeleteIfExists(m_encInput);
        LogProblem(f.caption.empty() ? m_final : f.caption, f.text);
    } else if (m_sourceKept) {
        WipeIfExists(m_worker, m_staging, m_staging);
        WipeIfExists(m_worker, m_plainTemp, m_plainWipe);
        DeleteIfExists(m_encInput);
        LogProblem(f.caption, f.text);
    } else if (m_sourceTouched) {
        WipeIfExists(m_worker, m_staging, m_staging);
        RecoverJob(m_worker, m_final, m_plainTemp, m_encInput, m_source, JobKind::Decrypt, f.text, m_plainWipe);
    } else if (m_stage < 3) {
        DeleteIfExists(m_encInput);
        if (m_createdPlain) WipeIfExists(m_worker, m_plainTemp, m_plainWipe);
        LogProblem(m_source, f.text);
    } else {
        // A clash that could not be settled, or a plaintext that could
        // not be put in place: the source and any existing file stay.
        WipeIfExists(m_worker, m_staging, m_staging);
        WipeIfExists(m_worker, m_plainTemp, m_plainWipe);
        // The temporary copy of the encrypted file is of no more use.
        DeleteIfExists(m_encInput);
        LogProblem(m_final, f.text);
    }
}

void TempDecryption::FileFailed(const CFileException& e) {
    m_in.Abort();
    m_out.Abort();
    // The user's files stay as they are; a plaintext copy in the
    // temporary folder goes while the source still stands for it.
    if (IsExistingFile(m_source)) WipeIfExists(m_worker, m_plainTemp, m_plainWipe);
    LogProblem(m_encInput, StreamFailureText(m_stream.m_failure) + " , " + FileErrorTextOf(e));
    m_result = 0;
}

}  // namespace

int DecryptFileJob(CRunState& worker, const CryptItem& item) {
    if (!UseTempForDrive(worker.RunSettings(), item.driveType)) return RunJobAlone(worker, item);
    TempDecryption job(worker, item);
    return job.Run();
}

}  // namespace kelto
