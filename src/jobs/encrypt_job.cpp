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

int EncryptFileJob(CRunState& worker, const CryptItem& item) {
    if (!UseTempForDrive(worker.RunSettings(), item.driveType)) return RunJobAlone(worker, item);
    const Settings& settings = worker.RunSettings();
    CStreamCrypt& stream = worker.Stream();
    const std::string& source = item.path;

    CPhaseScope phase(worker, PHASE_ENCRYPT);
    worker.BeginItemProgress();
    stream.SetCurrentFile(source);

    // Refused before anything of the file is touched.
    std::string storedName;
    if (const char* refusal = EncryptRefusal(settings, source, storedName)) {
        LogProblem(source, GetText(refusal));
        worker.EndItemProgress(item.size, item.extraWork);
        return 0;
    }

    SourceMarks marks;
    marks.Take(settings, source);

    std::string destination;
    MakeEncryptedDestination(settings, source, destination);

    // The cipher pass works on copies in the temporary folder; the result
    // reaches its final name through a staging copy.
    std::string workPlain = source, workCipher, staging, sourceWipe, plainWipe;
    int stage = 1;
    int result = 1;
    bool createdCipher = false;
    bool placed = false;         // the result is complete under its final name
    bool durable = true;         // and its name is on the disk
    bool sourceKept = false;     // the source was left alone: the result goes
    FileState read;              // the source when its copy was made
    FileChange change = FileChange::None;
    CRecoveryRecord record;
    CFile plain, cipher;

    try {
        // Refused as on the direct route, before any copy is made.
        CFile probe;
        if (!probe.Open(source, kOpenInput) || !probe.GetState(read)) Fail("ファイルを作成するのに失敗しました。");
        probe.Abort();
        const std::string t = TempFolderOrFail();
        MakeWorkName(workPlain, t, "tmppln");
        MakeWorkName(workCipher, t, "tmpcpy");
        MakeWorkName(staging, destination, "tmpcpy");
        MakeWorkName(sourceWipe, source, "");
        MakeWorkName(plainWipe, t, "");
        // Every name that will hold plaintext is on the disk in a record
        // before the first of them exists: a later start finishes or rolls
        // back the job.
        RecoveryPaths paths;
        paths.anchor = source;
        paths.anchorTemp = workPlain;
        paths.otherTemp = workCipher;
        paths.other = destination;
        paths.staging = staging;
        paths.sourceWipe = sourceWipe;
        paths.plainWipe = plainWipe;
        paths.plainSize = static_cast<int64_t>(GetFileSize64(source));
        if (!record.Write(t, paths)) Fail(GetText("error_recovery_record_failed"));
        if (!CopyFileWithProgress(worker, source, workPlain)) Fail(worker.LastFailure());
        if (!cipher.Open(workCipher, kCreateOutput))
            Fail("暗号化ファイルを開くのに失敗しました。");
        createdCipher = true;
        if (!plain.Open(workPlain, kOpenInput))
            Fail("ファイルを作成するのに失敗しました。");

        stream.SetCurrentFile(source);
        stream.m_storedName = storedName;

        stage = 2;
        result = stream.EncryptStream(plain, cipher) ? 1 : 0;
        if (result) {
            // The encrypted data reaches the disk before any plaintext goes.
            cipher.Flush();
            cipher.Close();
            if (!FlushFolderOf(workCipher)) Fail(FileErrorTextOf(CFileException::hardIO));
            VerifyEncryptedOrFail(worker, workCipher, plain, source, storedName);
        } else {
            cipher.Abort();
        }
        plain.Close();
        if (!result) Fail(StreamFailureText(stream.m_failure));

        stage = 3;
        {
            const std::string copyFailed = "暗号化は成功しましたが、暗号化テンポラリファイルの移動に失敗しました。";
            std::string folder;
            GetFolderPart(destination, folder);
            if (GetFreeBytes(folder) >= GetFileSize64(workCipher) + kRoomMargin) {
                // Room for both: the result is in place before the source goes.
                if (!PlaceCopy(worker, workCipher, destination, staging, durable)) Fail(copyFailed);
                placed = true;
                FileIdentity written;
                GetFileIdentity(destination, written);
                // The source stays until the result's name is on the disk.
                const char* const sourceStays = "暗号化は成功しましたが復号化ファイルの削除に失敗しました。";
                if (!durable) Fail(sourceStays);
                if (!WipeReadFile(worker, source, read, change, sourceWipe)) {
                    if (change == FileChange::None) Fail(sourceStays);
                    // Not the file that was copied, or not as it was: it
                    // stays, and a result that is no whole copy of it goes.
                    // No record may speak for it any more.
                    record.Remove();
                    if (change != FileChange::Replaced) {
                        RemoveOwnResult(worker, destination, written, false);
                        placed = false;
                        sourceKept = true;
                    }
                    throw JobFailure{SourceChangeText(change), false, source};
                }
            } else {
                // The source must go first; until the result is in place the
                // record tells a later start where the data is.
                if (!WipeReadFile(worker, source, read, change, sourceWipe)) {
                    if (change == FileChange::None) Fail(worker.LastFailure());
                    // The source stands on its own again: no record may
                    // speak for it. What was read of a file since replaced
                    // is kept if it still fits.
                    record.Remove();
                    if (change == FileChange::Replaced && PlaceCopy(worker, workCipher, destination, staging, durable))
                        placed = true;
                    else
                        sourceKept = true;
                    throw JobFailure{SourceChangeText(change), false, source};
                }
                if (!PlaceCopy(worker, workCipher, destination, staging, durable)) Fail(copyFailed);
                placed = true;
                // The encrypted copy in the temporary folder stays: it may
                // be the only one after a crash.
                if (!durable) Fail(FileErrorTextOf(CFileException::hardIO));
            }
            if (!DeleteFilePath(workCipher))
                Fail("暗号化は成功しましたが暗号化テンポラリファイルの削除に失敗しました。");
            if (!WipeFile(worker, workPlain, false, plainWipe))
                Fail("暗号化は成功しましたが復号化テンポラリファイルの削除に失敗しました。");
            record.Remove();
        }

        marks.PutOn(settings, destination);
        worker.SetItemResult(destination);
    } catch (const JobFailure& f) {
        plain.Abort();
        cipher.Abort();
        // Every problem fails the item, so a run that left a file undone
        // never reports success.
        result = 0;
        if (placed) {
            // The result stands; what could not be cleaned up is reported.
            if (durable) DeleteIfExists(workCipher);
            WipeIfExists(worker, workPlain, plainWipe);
            LogProblem(f.caption.empty() ? destination : f.caption, f.text);
        } else if (sourceKept) {
            DeleteIfExists(workCipher);
            WipeIfExists(worker, workPlain, plainWipe);
            LogProblem(f.caption, f.text);
        } else if (stage == 3) {
            DeleteIfExists(staging);
            RecoverJob(worker, source, workPlain, workCipher, destination, JobKind::Encrypt, f.text, plainWipe);
        } else {
            // The source is untouched. Only what this job created goes: a
            // name that was taken meanwhile belongs to someone else.
            if (createdCipher) DeleteIfExists(workCipher);
            WipeIfExists(worker, workPlain, plainWipe);
            LogProblem(source, f.text);
        }
    } catch (const CFileException& e) {
        plain.Abort();
        cipher.Abort();
        // The user's files stay as they are; a plaintext copy in the
        // temporary folder goes while the source still stands for it.
        if (IsExistingFile(source)) WipeIfExists(worker, workPlain, plainWipe);
        LogProblem(workCipher, StreamFailureText(stream.m_failure) + " , " + FileErrorTextOf(e.m_cause));
        result = 0;
    } catch (const CRunAbort& abort) {
        LogStreamRefusal(stream, abort);
        // The run ends, but not before this job's own files are gone.
        plain.Abort();
        cipher.Abort();
        if (createdCipher) DeleteIfExists(workCipher);
        WipeIfExists(worker, workPlain, plainWipe);
        throw;
    }

    worker.EndItemProgress(item.size, item.extraWork);
    return result;
}

}  // namespace kelto
