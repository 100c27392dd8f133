#include <memory>
#include <vector>

#include "base/message_log.h"
#include "base/text_table.h"
#include "engine/copy_wipe.h"
#include "jobs/crypt_worker.h"
#include "engine/file_helpers.h"
#include "format/cpy_format.h"
#include "jobs/interrupted_jobs.h"
#include "jobs/job_steps.h"
#include "jobs/jobs.h"
#include "platform/file.h"
#include "platform/fs.h"

namespace kelto {

using namespace jobs;

namespace {

std::string WithFailure(const std::string& format, const std::string& failure) {
    std::string text = format;
    const size_t at = text.find("%s");
    if (at != std::string::npos) text.replace(at, 2, failure);
    return text;
}

// Moves `file` to the desktop under `name`'s file name; the target on success.
bool SaveToDesktop(const std::string& desk, const std::string& file, const std::string& nameOf, std::string& target) {
    JoinFolderAndName(desk, FileNamePartOf(nameOf), target);
    std::string alias;
    if (MakeAliasName(target, alias)) target = alias;
    return MoveFileNoReplace(file, target);
}

// True when the bytes of `a` are those `b` starts with (all of them when
// `whole`).
bool StartsTheSame(const std::string& a, const std::string& b, bool whole) {
    const uint64_t sa = GetFileSize64(a), sb = GetFileSize64(b);
    if (whole ? sa != sb : sa > sb) return false;
    CFile fa, fb;
    if (!fa.Open(a, CFile::modeRead | CFile::typeBinary) || !fb.Open(b, CFile::modeRead | CFile::typeBinary))
        return false;
    constexpr size_t kChunk = 1 << 16;
    std::unique_ptr<char[]> x(new char[kChunk]), y(new char[kChunk]);
    try {
        for (;;) {
            const size_t n = fa.Read(x.get(), kChunk);
            size_t m = 0;
            while (m < n) {
                const size_t k = fb.Read(y.get() + m, n - m);
                if (k == 0) return false;
                m += k;
            }
            if (n == 0) return !whole || fb.Read(y.get(), 1) == 0;
            if (std::char_traits<char>::compare(x.get(), y.get(), n) != 0) return false;
        }
    } catch (const CFileException&) {
        return false;
    }
}

bool SameContent(const std::string& a, const std::string& b) { return StartsTheSame(a, b, true); }

}  // namespace

bool RecoverJob(CRunState& worker, const std::string& anchor, const std::string& anchorTemp,
                const std::string& otherTemp, const std::string& other, JobKind kind, const std::string& failureText,
                const std::string& anchorTempWipe) {
    const bool encrypt = kind == JobKind::Encrypt;
    std::string desk;
    GetDesktopFolder(desk);

    // A file at a result's name is only taken as the program's own when its
    // bytes are the start of the temporary copy it was made from (results
    // take their names whole, so anything else was put there by someone
    // else); such a file is never deleted.
    const bool otherExists = IsExistingFile(other);
    const bool otherTempExists = IsExistingFile(otherTemp);
    const bool anchorTempExists = IsExistingFile(anchorTemp);
    // Encrypting, "other" is the result: once complete at its final place it
    // stands; a partial one of ours goes. Decrypting, "other" is the
    // encrypted file, which goes once its data is safe elsewhere.
    const bool resultPlaced =
        encrypt && otherExists &&
        (otherTempExists ? SameContent(other, otherTemp)
                         : !anchorTempExists || GetFileSize64(other) == EncryptedSizeOf(GetFileSize64(anchorTemp)));
    const bool otherDisposable = !encrypt || (otherExists && otherTempExists &&
                                              GetFileSize64(other) < GetFileSize64(otherTemp) &&
                                              StartsTheSame(other, otherTemp, false));
    auto deleteOther = [&] {
        if (otherDisposable) DeleteIfExists(other);
    };
    // Decrypting, the anchor is the result: one of someone else's is left
    // alone, as if it were not there.
    const bool anchorOurs = encrypt || !anchorTempExists || StartsTheSame(anchor, anchorTemp, false);
    const bool anchorExists = anchorOurs && IsExistingFile(anchor);

    if (anchorExists) {
        if (!anchorTempExists || GetFileSize64(anchor) >= GetFileSize64(anchorTemp)) {
            WipeIfExists(worker, anchorTemp, anchorTempWipe);
            DeleteIfExists(otherTemp);
            deleteOther();
            LogProblem(anchor, GetText("message_recovery_rolled_back"));
            return false;
        }
        WipeIfExists(worker, anchor);  // shorter than its copy: taken as incomplete
    }

    if (resultPlaced) {
        WipeIfExists(worker, anchorTemp, anchorTempWipe);
        DeleteIfExists(otherTemp);
        LogProblem(other, WithFailure("%s " + GetText("message_recovery_completed"), failureText));
        return true;
    }

    std::string target;
    if (!desk.empty() && anchorTempExists && SaveToDesktop(desk, anchorTemp, anchor, target)) {
        DeleteIfExists(otherTemp);
        deleteOther();
        LogProblem(target,
                   WithFailure("%s " + GetText(encrypt ? "message_recovery_plain_to_desktop" : "message_recovery_to_desktop"),
                               failureText));
        return true;
    }
    if (!desk.empty() && otherTempExists && SaveToDesktop(desk, otherTemp, other, target)) {
        if (anchorExists) WipeIfExists(worker, anchor);
        WipeIfExists(worker, anchorTemp, anchorTempWipe);
        deleteOther();
        LogProblem(target, WithFailure("%s " + GetText("message_recovery_encrypted_to_desktop"), failureText));
        return true;
    }
    LogProblem(otherTemp, WithFailure("%s " + GetText("error_recovery_failed"), failureText));
    return false;
}

namespace {

void LogRolledBack(const std::string& caption) {
    LogProblem(caption, GetText("message_recovery_rolled_back"));
}

// A file that already has its wipe name: the wipe goes on where it is.
void WipeInPlace(CRunState& worker, const std::string& path) {
    if (!path.empty() && IsExistingFile(path)) WipeFile(worker, path, false, path);
}

// A file of a batch beside its source, killed on its way.
void FinishDirectJob(CRunState& worker, const RecoveryPaths& p) {
    if (p.kind == JobKind::Decrypt) {
        // The plaintext never took its name: the encrypted file still holds it.
        if (IsExistingFile(p.anchorTemp) && IsExistingFile(p.other)) {
            WipeInPlace(worker, p.anchorTemp);
            LogRolledBack(p.other);
        }
        return;
    }
    FileIdentity id;
    const bool resultOurs = IsExistingFile(p.other) && GetFileIdentity(p.other, id) && id == p.written &&
                            p.written != FileIdentity{} && p.plainSize >= 0 &&
                            GetFileSize64(p.other) == EncryptedSizeOf(static_cast<uint64_t>(p.plainSize));
    // The encrypted work file that never took its name goes; the source is whole.
    if (IsExistingFile(p.staging) && IsExistingFile(p.anchor) && GetFileIdentity(p.staging, id) && id == p.written)
        DeleteFilePath(p.staging);
    // Killed while the source was wiped: only a complete ".cpy" of this
    // job lets the rest of the wipe go on.
    if (!p.sourceWipe.empty() && IsExistingFile(p.sourceWipe) && resultOurs) {
        WipeInPlace(worker, p.sourceWipe);
        LogProblem(p.other, WithFailure("%s " + GetText("message_recovery_completed"), GetText("error_job_interrupted")));
    }
}

// A job through the temporary folder, killed on its way.
void FinishTemporaryJob(CRunState& worker, const RecoveryPaths& p) {
    const bool encrypt = p.kind == JobKind::Encrypt;
    // A job that ended before the removal of its record reached the disk.
    auto left = [](const std::string& path) { return !path.empty() && IsExistingFile(path); };
    if (!left(p.anchorTemp) && !left(p.otherTemp) && !left(p.staging) && !left(p.sourceWipe) && !left(p.plainWipe))
        return;
    const bool copies = IsExistingFile(p.anchorTemp) || IsExistingFile(p.otherTemp);
    // The staging copy never took its name; decrypting, it is plaintext.
    if (!p.staging.empty() && copies) {
        if (encrypt) DeleteIfExists(p.staging);
        else WipeInPlace(worker, p.staging);
    }
    // A temporary plaintext copy is only wiped once nothing needs it.
    WipeInPlace(worker, p.plainWipe);

    if (!encrypt) {
        // The encrypted file was not yet removed and the plaintext is not
        // whole at its final name: back to the encrypted file alone.
        const bool placed = !p.anchor.empty() && IsExistingFile(p.anchor) && IsExistingFile(p.anchorTemp) &&
                            SameContent(p.anchor, p.anchorTemp);
        if (IsExistingFile(p.other) && !placed) {
            WipeIfExists(worker, p.anchorTemp, p.plainWipe);
            DeleteIfExists(p.otherTemp);
            LogRolledBack(p.other);
            return;
        }
        if (p.anchor.empty()) return;  // the files left are reported as leftovers
        RecoverJob(worker, p.anchor, p.anchorTemp, p.otherTemp, p.other, p.kind, GetText("error_job_interrupted"),
                   p.plainWipe);
        return;
    }

    // Killed while the source was wiped. Untouched yet, it takes its name back.
    const bool wiping = !p.sourceWipe.empty() && IsExistingFile(p.sourceWipe);
    if (wiping && !IsExistingFile(p.anchor) && IsExistingFile(p.anchorTemp) && SameContent(p.sourceWipe, p.anchorTemp))
        MoveFileNoReplace(p.sourceWipe, p.anchor);
    const bool complete = IsExistingFile(p.other) &&
                          (IsExistingFile(p.otherTemp) ? SameContent(p.other, p.otherTemp)
                                                       : p.plainSize >= 0 && GetFileSize64(p.other) ==
                                                                                 EncryptedSizeOf(static_cast<uint64_t>(p.plainSize)));
    const bool saved = RecoverJob(worker, p.anchor, p.anchorTemp, p.otherTemp, p.other, p.kind,
                                  GetText("error_job_interrupted"), p.plainWipe);
    // The rest of the wipe only once the data stands apart from the source:
    // the ".cpy" complete, or a copy on the desktop.
    if (complete || saved) WipeInPlace(worker, p.sourceWipe);
}

}  // namespace

void RecoverInterruptedJobs(CRunState& worker, const Settings& settings) {
    std::string t;
    if (!GetTempFolder(t)) return;
    // The wipes follow the options as they are now.
    worker.RunSettings() = settings;
    const std::string recordSuffix = std::string(".") + kRecordExtension;
    auto isRecord = [&](const std::string& path) {
        return path.size() > recordSuffix.size() &&
               path.compare(path.size() - recordSuffix.size(), recordSuffix.size(), recordSuffix) == 0;
    };
    // Only files of this user's own that nobody else can have written are
    // trusted: the temporary folder may be shared.
    auto ours = [](const FindEntry& e) { return e.kind == EntryKind::File && IsWorkName(e.path) && IsOwnPrivateFile(e.path); };

    for (const FindEntry& e : ListFolder(t)) {
        if (!ours(e) || !isRecord(e.path)) continue;
        CFile record;
        // A record that another start of the program holds belongs to a job
        // that is still going on.
        if (!record.Open(e.path, CFile::modeRead | CFile::shareExclusive | CFile::typeBinary)) continue;
        std::string text;
        try {
            char buffer[4096];
            while (text.size() < (16u << 20)) {
                const size_t n = record.Read(buffer, sizeof buffer);
                if (n == 0) break;
                text.append(buffer, n);
            }
        } catch (const CFileException&) {
            continue;
        }
        std::vector<RecoveryPaths> jobs;
        if (!ParseRecoveryRecords(text, jobs)) {
            // Cut short while being written: the job had not yet touched the
            // user's file, whose copies are reported below.
            DeleteFilePath(e.path);
            LogProblem(e.path, GetText("message_recovery_record_unreadable"));
            continue;
        }
        for (const RecoveryPaths& p : jobs) {
            if (p.direct) FinishDirectJob(worker, p);
            else FinishTemporaryJob(worker, p);
        }
        DeleteFilePath(e.path);
        FlushFolderOf(e.path);
    }

    for (const FindEntry& e : ListFolder(t))
        if (ours(e) && !isRecord(e.path)) LogProblem(e.path, GetText("message_leftover_found"));
}

}  // namespace kelto
