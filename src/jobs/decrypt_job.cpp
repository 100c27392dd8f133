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

int DecryptFileJob(CRunState& worker, const CryptItem& item) {
    if (!UseTempForDrive(worker.RunSettings(), item.driveType)) return RunJobAlone(worker, item);
    const Settings& settings = worker.RunSettings();
    CStreamCrypt& stream = worker.Stream();
    const std::string& source = item.path;

    CPhaseScope phase(worker, PHASE_DECRYPT);
    worker.BeginItemProgress();
    stream.m_sourcePath = source;
    stream.SetCurrentFile(source);

    SourceMarks marks;
    marks.Take(settings, source);

    // Both files are worked on as copies in the temporary folder.
    std::string encInput = source, plainTemp, final, staging, plainWipe;
    int stage = 1;
    int result = 1;
    bool createdPlain = false;
    bool sourceTouched = false;  // the source is being removed before the result is in place
    bool placed = false;         // the plaintext is complete under its final name
    bool durable = true;         // and its name is on the disk
    bool sourceKept = false;     // the source was left alone: the plaintext goes
    FileState read;              // the source when its copy was made
    FileChange change = FileChange::None;
    CRecoveryRecord record;
    CFile in, out;

    try {
        // Refused as on the direct route, before any copy is made.
        CFile probe;
        if (!probe.Open(source, kOpenInput) || !probe.GetState(read)) Fail("暗号化ファイルを開くのに失敗しました。");
        probe.Abort();
        const std::string t = TempFolderOrFail();
        MakeWorkName(plainTemp, t, "tmp");
        MakeWorkName(encInput, t, "cpy");
        MakeWorkName(plainWipe, t, "");
        // Every name that will hold plaintext is on the disk in a record
        // before the first of them exists; the final name joins it once the
        // stored name is read.
        RecoveryPaths paths;
        paths.kind = JobKind::Decrypt;
        paths.anchorTemp = plainTemp;
        paths.otherTemp = encInput;
        paths.other = source;
        paths.plainWipe = plainWipe;
        if (!record.Write(t, paths)) Fail(GetText("error_recovery_record_failed"));
        if (!CopyFileWithProgress(worker, source, encInput)) Fail(worker.LastFailure());
        if (!in.Open(encInput, kOpenInput))
            Fail("暗号化ファイルを開くのに失敗しました。");
        if (!out.Open(plainTemp, kCreateOutput))
            Fail("復号化ファイルを作成するのに失敗しました。");
        createdPlain = true;

        stage = 2;
        result = stream.DecryptStream(in, out) ? 1 : 0;
        const bool nameShortened = stream.m_nameShortened;
        in.Close();
        if (result) {
            out.Flush();
            out.Close();
            if (!FlushFolderOf(plainTemp)) Fail(FileErrorTextOf(CFileException::hardIO));
            VerifyDecryptedOrFail(worker, source, plainTemp);
        } else {
            out.Abort();
        }
        if (!result) Fail(StreamFailureText(stream.m_failure));

        stage = 3;
        JoinFolderAndName(source, stream.m_storedName, final);
        SettleNameClash(settings, source, final,
                        [&](const FileIdentity& id) { return worker.IsQueuedWork(id); });

        {
            const std::string copyFailed = "テンポラリパスからRAMディスクへの移動に失敗しました。";
            MakeWorkName(staging, final, "tmp");
            paths.anchor = final;
            paths.staging = staging;
            paths.plainSize = static_cast<int64_t>(GetFileSize64(plainTemp));
            if (!record.Write(t, paths)) Fail(GetText("error_recovery_record_failed"), true);
            std::string folder;
            GetFolderPart(final, folder);
            if (GetFreeBytes(folder) >= GetFileSize64(plainTemp) + kRoomMargin) {
                // Room for both: the plaintext is in place before the source goes.
                if (!PlaceCopy(worker, plainTemp, final, staging, durable)) Fail(copyFailed);
                placed = true;
                FileIdentity written;
                GetFileIdentity(final, written);
                if (nameShortened) LogInfo(final, GetText("message_name_shortened"));
                // The source stays until the plaintext's name is on the disk.
                if (!durable) Fail("テンポラリパスの削除に失敗しました。");
                if (!DeleteReadFile(source, read, change)) {
                    if (change == FileChange::None) Fail("テンポラリパスの削除に失敗しました。");
                    // Not the file that was read, or not as it was: it
                    // stays, and a plaintext of what is no more goes.
                    if (change != FileChange::Replaced) {
                        RemoveOwnResult(worker, final, written, true);
                        placed = false;
                        sourceKept = true;
                    }
                    throw JobFailure{SourceChangeText(change), false, source};
                }
            } else {
                if (!DeleteReadFile(source, read, change)) {
                    if (change == FileChange::None) {
                        sourceTouched = true;
                        Fail("");
                    }
                    // The source stands on its own again: no record may
                    // speak for it. What was read of a file since replaced
                    // is kept if it still fits.
                    record.Remove();
                    if (change == FileChange::Replaced && PlaceCopy(worker, plainTemp, final, staging, durable))
                        placed = true;
                    else
                        sourceKept = true;
                    throw JobFailure{SourceChangeText(change), false, source};
                }
                sourceTouched = true;
                if (!PlaceCopy(worker, plainTemp, final, staging, durable)) Fail(copyFailed);
                placed = true;
                if (nameShortened) LogInfo(final, GetText("message_name_shortened"));
                // The encrypted copy in the temporary folder stays: it may
                // be the only one after a crash.
                if (!durable) Fail(FileErrorTextOf(CFileException::hardIO));
            }
            if (!WipeFile(worker, plainTemp, false, plainWipe)) Fail("テンポラリパスの削除に失敗しました。");
            if (!DeleteFilePath(encInput)) Fail("テンポラリパスの削除に失敗しました。");
            record.Remove();
        }

        marks.PutOn(settings, final);
        worker.SetItemResult(final);
    } catch (const JobFailure& f) {
        in.Abort();
        out.Abort();
        result = 0;
        if (placed) {
            // The plaintext stands; what could not be cleaned up is reported.
            WipeIfExists(worker, plainTemp, plainWipe);
            if (durable) DeleteIfExists(encInput);
            LogProblem(f.caption.empty() ? final : f.caption, f.text);
        } else if (sourceKept) {
            DeleteIfExists(staging);
            WipeIfExists(worker, plainTemp, plainWipe);
            DeleteIfExists(encInput);
            LogProblem(f.caption, f.text);
        } else if (sourceTouched) {
            DeleteIfExists(staging);
            RecoverJob(worker, final, plainTemp, encInput, source, JobKind::Decrypt, f.text, plainWipe);
        } else if (stage < 3) {
            DeleteIfExists(encInput);
            if (createdPlain) WipeIfExists(worker, plainTemp, plainWipe);
            LogProblem(source, f.text);
        } else {
            // A clash that could not be settled, or a plaintext that could
            // not be put in place: the source and any existing file stay.
            DeleteIfExists(staging);
            WipeIfExists(worker, plainTemp, plainWipe);
            // The temporary copy of the encrypted file is of no more use.
            DeleteIfExists(encInput);
            LogProblem(final, f.text);
        }
    } catch (const CFileException& e) {
        in.Abort();
        out.Abort();
        // The user's files stay as they are; a plaintext copy in the
        // temporary folder goes while the source still stands for it.
        if (IsExistingFile(source)) WipeIfExists(worker, plainTemp, plainWipe);
        LogProblem(encInput, StreamFailureText(stream.m_failure) + " , " + FileErrorTextOf(e.m_cause));
        result = 0;
    }

    worker.EndItemProgress(item.size, item.extraWork);
    return result;
}

}  // namespace kelto
