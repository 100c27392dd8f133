#include <memory>

#include "app/main_app.h"
#include "app/message_log.h"
#include "app/text_table.h"
#include "engine/crypt_worker.h"
#include "engine/file_helpers.h"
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

bool SameContent(const std::string& a, const std::string& b) {
    if (GetFileSize64(a) != GetFileSize64(b)) return false;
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
            if (n == 0) return fb.Read(y.get(), 1) == 0;
            if (std::char_traits<char>::compare(x.get(), y.get(), n) != 0) return false;
        }
    } catch (const CFileException&) {
        return false;
    }
}

}  // namespace

void RecoverJob(CRunState& worker, const std::string& anchor, const std::string& anchorTemp,
                const std::string& otherTemp, const std::string& other, JobKind kind, const std::string& failureText) {
    const bool encrypt = kind == JobKind::Encrypt;
    std::string desk;
    GetDesktopFolder(desk);

    // Encrypting, "other" is the result: once complete at its final place it
    // stands; a partial one goes; a file that is not ours is left alone.
    // Decrypting, "other" is the encrypted file, which goes once its data is
    // safe elsewhere.
    const bool otherExists = IsExistingFile(other);
    const bool otherTempExists = IsExistingFile(otherTemp);
    const bool resultPlaced = encrypt && otherExists && (!otherTempExists || SameContent(other, otherTemp));
    const bool otherDisposable =
        !encrypt || (otherExists && otherTempExists && GetFileSize64(other) < GetFileSize64(otherTemp));
    auto deleteOther = [&] {
        if (otherDisposable) DeleteIfExists(other);
    };

    if (IsExistingFile(anchor)) {
        if (!IsExistingFile(anchorTemp) || GetFileSize64(anchor) >= GetFileSize64(anchorTemp)) {
            WipeIfExists(worker, anchorTemp);
            DeleteIfExists(otherTemp);
            deleteOther();
            LogProblem(anchor, "リカバリーシステムが作動し以前の状態に変更されました。");
            return;
        }
        WipeIfExists(worker, anchor);  // shorter than its copy: taken as incomplete
    }

    if (resultPlaced) {
        WipeIfExists(worker, anchorTemp);
        DeleteIfExists(otherTemp);
        LogProblem(other, WithFailure("%s " + GetText("message_recovery_completed"), failureText));
        return;
    }

    std::string target;
    if (!desk.empty() && IsExistingFile(anchorTemp) && SaveToDesktop(desk, anchorTemp, anchor, target)) {
        DeleteIfExists(otherTemp);
        deleteOther();
        LogProblem(target, WithFailure(encrypt ? "%s リカバリーシステムが作動し暗号化前のファイルがデスクトップ上に作成されました。"
                                               : "%s リカバリーシステムが作動しデスクトップ上に作成されました。",
                                       failureText));
        return;
    }
    if (!desk.empty() && IsExistingFile(otherTemp) && SaveToDesktop(desk, otherTemp, other, target)) {
        WipeIfExists(worker, anchor);
        WipeIfExists(worker, anchorTemp);
        deleteOther();
        LogProblem(target, WithFailure("%s リカバリーシステムが作動し暗号化ファイルがデスクトップ上に作成されました。", failureText));
        return;
    }
    LogProblem(otherTemp, WithFailure("%s リカバリーシステム作動に失敗しました。", failureText));
}

void RecoverInterruptedJobs() {
    std::string t;
    if (!GetTempFolder(t)) return;
    CRunState& worker = theApp().m_worker.RunState();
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
            while (text.size() < (1u << 20)) {
                const size_t n = record.Read(buffer, sizeof buffer);
                if (n == 0) break;
                text.append(buffer, n);
            }
        } catch (const CFileException&) {
            continue;
        }
        RecoveryPaths p;
        if (!ParseRecoveryRecord(text, p)) {
            // Cut short while being written: the job had not yet touched the
            // user's file, whose copies are reported below.
            DeleteFilePath(e.path);
            LogProblem(e.path, GetText("message_recovery_record_unreadable"));
            continue;
        }
        if (!p.staging.empty() && (IsExistingFile(p.anchorTemp) || IsExistingFile(p.otherTemp)))
            DeleteIfExists(p.staging);
        RecoverJob(worker, p.anchor, p.anchorTemp, p.otherTemp, p.other, p.kind, GetText("error_job_interrupted"));
        DeleteFilePath(e.path);
        FlushFolderOf(e.path);
    }

    for (const FindEntry& e : ListFolder(t))
        if (ours(e) && !isRecord(e.path)) LogProblem(e.path, GetText("message_leftover_found"));
}

}  // namespace kelto
