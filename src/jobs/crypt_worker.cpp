#include "jobs/crypt_worker.h"

#include "base/message_log.h"
#include "base/text_table.h"
#include "engine/collect.h"
#include "engine/copy_wipe.h"
#include "engine/file_helpers.h"
#include "jobs/job_batch.h"
#include "jobs/jobs.h"
#include "platform/fs.h"
#include "platform/processors.h"

#include <cstdlib>
#include <set>

namespace kelto {
namespace {

struct InternalFailure {
    int value;
};

// KELTO_BATCH_FILES=N limits how many files share their flushes (1: each
// file flushed on its own, for comparison).
size_t BatchFileLimit() {
    const char* text = std::getenv("KELTO_BATCH_FILES");
    if (!text || !*text) return kBatchFiles;
    char* end = nullptr;
    const unsigned long n = std::strtoul(text, &end, 10);
    return *end || n == 0 ? kBatchFiles : static_cast<size_t>(n);
}

}  // namespace

CCryptWorker::CCryptWorker() = default;

CCryptWorker::~CCryptWorker() {
    if (m_thread.joinable()) {
        RequestQuit();
        m_thread.join();
    }
    m_password.Wipe();
}

void CCryptWorker::StartThread() {
    if (m_thread.joinable()) return;
    // A quit asked twice of the last thread (window closed, then the
    // program's own quit) must not end the new one at once.
    m_evQuit.TryConsume();
    m_thread = std::thread([this] { Run(); });
}

void CCryptWorker::JoinThread() {
    if (m_thread.joinable()) m_thread.join();
}

void CCryptWorker::SetFinishedNotice(IRunFinished* notice) {
    std::lock_guard<std::mutex> g(m_noticeLock);
    m_notice = notice;
}

void CCryptWorker::SetFileDoneNotice(IFileDone* notice) {
    std::lock_guard<std::mutex> g(m_noticeLock);
    m_fileDone = notice;
}

int CCryptWorker::SetPassword(const char* password) {
    m_password.Assign(password);
    return 1;
}

void CCryptWorker::StartRun(int runMode, const Settings& settings) {
    // Called only while idle: a stop still pending belongs to no run, and
    // the wait would see the start first and hand the stop to this run.
    m_run.m_evStop.TryConsume();
    m_run.m_stream.m_stopFlag = 0;
    m_run.m_stopAfterItem = false;
    m_run.m_settings = settings;
    m_run.m_runMode = runMode;
    {
        // Names handed in from here on are the coming run's.
        std::lock_guard<std::mutex> g(m_run.m_listLock);
        m_run.m_intake = CRunState::kIntakeOpen;
    }
    m_evStart.Set();
}

void CCryptWorker::RequestStop() {
    m_run.m_stream.m_stopFlag = 1;
    m_run.m_evStop.Set();
}

void CCryptWorker::RequestStopAfterItem() { m_run.m_stopAfterItem = true; }

void CCryptWorker::RequestQuit() {
    m_run.m_stream.m_stopFlag = 1;
    m_evQuit.Set();
}

int CCryptWorker::AddTarget(const CryptItem& item) {
    m_run.AppendTarget(item);
    return 1;
}

TargetFate CCryptWorker::AddTargets(const std::vector<CryptItem>& items) { return m_run.AppendTargets(items); }

int CCryptWorker::GetTargetCount() const {
    std::lock_guard<std::mutex> g(m_run.m_listLock);
    return static_cast<int>(m_run.m_targetQueue.size());
}

int CCryptWorker::PeekSingleTarget(CryptItem& item) const {
    std::lock_guard<std::mutex> g(m_run.m_listLock);
    if (m_run.m_targetQueue.size() != 1) return 0;
    item = m_run.m_targetQueue.front();
    return 1;
}

void CCryptWorker::Reset() {
    {
        std::lock_guard<std::mutex> g(m_run.m_listLock);
        m_run.m_targetQueue.clear();
        m_run.m_workList.clear();
        m_run.m_queuedIds.clear();
        m_run.m_intake = CRunState::kIntakeIdle;
    }
    m_run.m_lastFailure.clear();
    m_run.m_phase = PHASE_IDLE;
}

void CCryptWorker::GetBytesProgress(uint64_t& done, uint64_t& total) const {
    done = m_run.m_bytesDone;
    total = m_run.m_bytesTotal;
}

void CCryptWorker::GetExtraProgress(uint64_t& done, uint64_t& total) const {
    done = m_run.m_extraDone;
    total = m_run.m_extraTotal;
}

void CCryptWorker::GetItemProgress(uint64_t& cipherBytes, uint64_t& extraBytes) const {
    cipherBytes = m_run.m_stream.m_itemBytes;
    extraBytes = m_run.m_itemExtra;
}

int CCryptWorker::GetCurrentFile(std::string& out) const {
    std::string current = m_run.m_stream.GetCurrentFile();
    if (current.empty()) return 0;
    out = std::move(current);
    return 1;
}

std::vector<std::string> CCryptWorker::FailedFiles() const {
    std::lock_guard<std::mutex> g(m_failedLock);
    return m_failedFiles;
}

void CCryptWorker::NoteFailed(const std::string& path) {
    std::lock_guard<std::mutex> g(m_failedLock);
    m_failedFiles.push_back(path);
}

RunCounts CCryptWorker::GetRunCounts() const {
    std::lock_guard<std::mutex> g(m_noticeLock);
    return m_counts;
}

int CCryptWorker::Run() {
    for (;;) {
        switch (m_run.m_events.WaitAny({&m_evQuit, &m_evStart, &m_run.m_evStop})) {
            case 0:
                // A run started just before the quit still goes through its
                // list, as one that was already going would.
                if (m_evStart.TryConsume()) RunAndNotify();
                return 0;
            case 1: RunAndNotify(); break;
            default: break;  // a stop while idle: consumed
        }
    }
}

void CCryptWorker::RunAndNotify() {
    const int result = PerformRun();
    std::lock_guard<std::mutex> g(m_noticeLock);
    if (m_notice) m_notice->PostCryptFinished(result);
}

int CCryptWorker::PerformRun() {
    LogInfo("", GetText("message_cryption_started"));
    LogInfo("", GetText("message_problem_analysis"));
    bool hadTargets;
    {
        std::lock_guard<std::mutex> g(m_run.m_listLock);
        m_run.m_workList.clear();
        m_run.m_queuedIds.clear();
        m_run.m_intake = CRunState::kIntakeOpen;
        hadTargets = !m_run.m_targetQueue.empty();
    }
    // The current file is this run's: an earlier run's is never shown or opened.
    m_run.m_stream.SetCurrentFile("");
    m_run.ClearTotals();
    m_run.m_stopSeen = false;
    {
        std::lock_guard<std::mutex> g(m_failedLock);
        m_failedFiles.clear();
    }
    {
        std::lock_guard<std::mutex> g(m_noticeLock);
        m_counts = {};
    }
    CollectWorkItems(m_run);
    int result;
    if (m_run.WorkItemCount() == 0) {
        // A run that did nothing did not succeed: the user hears why.
        LogProblem("", NothingDoneText(hadTargets, m_run.Tally()));
        result = 0;
    } else {
        if (!m_run.RunSettings().KeepSource) NoticeWipeStorage();
        result = ProcessWorkList();
    }
    // A window stays open for hours: the password goes with the run.
    ForgetPassword();
    {
        // Names handed in after the walk stay queued for the next run.
        std::lock_guard<std::mutex> g(m_run.m_listLock);
        m_run.m_intake = CRunState::kIntakeIdle;
        const CollectTally& tally = m_run.Tally();
        std::lock_guard<std::mutex> n(m_noticeLock);
        m_counts.skipped = tally.skipped + tally.refused + tally.missing + tally.otherDirection +
                           static_cast<int>(m_run.m_workList.size());
    }
    LogInfo("", GetText("message_cryption_finished"));
    return result;
}

std::string NothingDoneText(bool hadTargets, const CollectTally& tally) {
    std::string text = GetText("message_nothing_done");
    auto add = [&text](const char* key) {
        text += ' ';
        text += GetText(key);
    };
    if (!hadTargets) add("message_nothing_queued");
    if (tally.missing) add("message_nothing_missing");
    if (tally.otherDirection) add("message_nothing_other_direction");
    if (tally.refused) add("message_nothing_refused");
    if (tally.skipped) add("message_nothing_skipped");
    if (hadTargets && !tally.missing && !tally.otherDirection && !tally.refused && !tally.skipped)
        add("message_nothing_empty");
    return text;
}

// Overwriting in place does not reach the old blocks on every storage; the
// user hears of it once per file system, before anything is overwritten.
void CCryptWorker::NoticeWipeStorage() {
    const Settings& settings = m_run.RunSettings();
    if (!settings.Zero && !settings.Rand) return;
    std::vector<std::string> paths;
    bool temp = false;
    {
        std::lock_guard<std::mutex> g(m_run.m_listLock);
        for (const CryptItem& item : m_run.m_workList) {
            if (item.action == ACTION_ENCRYPT) paths.push_back(item.path);
            // Plaintext copies made in the temporary folder are wiped there.
            if (UseTempForDrive(settings, item.driveType)) temp = true;
        }
    }
    std::string folder;
    if (temp && GetTempFolder(folder)) paths.push_back(folder);
    std::set<std::string> told;
    for (const std::string& path : paths) {
        const WipeStorage storage = GetWipeStorageOf(path);
        if (!storage.reaches && told.insert(storage.mountPoint).second)
            LogInfo(storage.mountPoint, GetText("message_wipe_not_reaching"));
    }
}

void CCryptWorker::ForgetPassword() {
    m_password.Wipe();
    // The empty password's schedule replaces the run's in the cipher.
    m_run.m_stream.SetKey("");
}

bool CCryptWorker::HasEncryptWork() const {
    std::lock_guard<std::mutex> g(m_run.m_listLock);
    for (const CryptItem& item : m_run.m_workList)
        if (item.action == ACTION_ENCRYPT) return true;
    return false;
}

int CCryptWorker::ProcessWorkList() {
    if (!m_run.m_stream.SetKey(m_password.c_str(), m_run.RunSettings().WindowsCompatible != 0) && HasEncryptWork()) {
        // A file the Windows program could not open is not written at all.
        LogProblem("", GetText("error_password_not_windows"));
        return 0;
    }
    int result = 1;
    // Files beside their sources share their flushes; one through the
    // temporary folder goes on its own, after those before it are done.
    // The item taken and not yet in the batch or ended: a refusal that
    // breaks off the run fails it.
    std::string inHand;
    // Each file's end, whichever way it went.
    auto ended = [&](const std::string& source, int jobResult, const std::string& path) {
        if (jobResult == 0) {
            result = 0;
            NoteFailed(source);
        }
        std::lock_guard<std::mutex> g(m_noticeLock);
        ++(jobResult != 0 ? m_counts.done : m_counts.failed);
        if (jobResult != 0 && !path.empty() && m_fileDone) m_fileDone->PostFileDone(source, path);
    };
    CJobBatch batch(m_run, [&](const CryptItem& item, int jobResult, const std::string& path) {
        ended(item.path, jobResult, path);
    });
    // A full batch would otherwise run out of descriptors and finish early.
    RaiseOpenFileLimit();
    batch.SetLimits(BatchFileLimit(), kBatchBytes);
    try {
        while (m_run.WorkItemCount() > 0) {
            g_pollCount = 0;
            // A stop request ends the run wherever it was first seen.
            if (m_run.IsStopSignalled() || m_run.m_stopAfterItem) {
                result = 0;
                break;
            }
            CryptItem item;
            if (!m_run.TakeWorkItem(item)) throw InternalFailure{0};
            if (item.action != ACTION_ENCRYPT && item.action != ACTION_DECRYPT) {
                ended(item.path, 0, "");
                continue;
            }
            inHand = item.path;
            if (!UseTempForDrive(m_run.RunSettings(), item.driveType)) {
                batch.Add(item);
                inHand.clear();
                continue;
            }
            batch.Finish();
            m_run.SetItemResult("");
            const int jobResult =
                item.action == ACTION_ENCRYPT ? EncryptFileJob(m_run, item) : DecryptFileJob(m_run, item);
            inHand.clear();
            ended(item.path, jobResult, m_run.ItemResult());
        }
    } catch (const CRunAbort&) {
        LogProblem("", GetText("error_internal"));
        result = 0;  // a run broken off never reports success
        if (!inHand.empty()) ended(inHand, 0, "");
    } catch (const InternalFailure&) {
        LogProblem("", GetText("error_internal"));
        result = 0;
        if (!inHand.empty()) ended(inHand, 0, "");
    }
    // Files already written are finished however the run ends.
    batch.Finish();
    return result;
}

}  // namespace kelto
