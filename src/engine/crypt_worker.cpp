/*
 * Runs one worker thread that waits on a group of quit, start and stop events and does each run on
 * that thread. A start leads to PerformRun, which clears the work list and counters, lets
 * CollectWorkItems fill the work list from the target queue, and hands each item to the encrypt or
 * decrypt job by its action. PerformRun then empties the target queue and posts the result through
 * the notice, under m_noticeLock. The front end calls StartThread, SetPassword and AddTarget
 * before StartRun, and reads the atomic progress counters while a run goes on. Both lists are
 * shared between threads under m_listLock.
 */
#include "engine/crypt_worker.h"

#include "app/main_app.h"
#include "app/message_log.h"
#include "app/text_table.h"
#include "engine/collect.h"
#include "engine/copy_wipe.h"
#include "jobs/jobs.h"

namespace kelto {
namespace {

// Thrown when the work list reported items but none could be taken; ProcessWorkList catches it and
// ends the run with 0.
struct InternalFailure {
    int value;
};

}  // namespace

CCryptWorker::CCryptWorker() = default;

// Run returns only on the quit event, so without RequestQuit first this join would never end.
CCryptWorker::~CCryptWorker() {
    if (m_thread.joinable()) {
        RequestQuit();
        m_thread.join();
    }
}

void CCryptWorker::StartThread() {
    // A second call while a thread exists does nothing.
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

int CCryptWorker::SetPassword(const char* password) {
    // A null password is kept as the empty string; the key is taken from it only when
    // ProcessWorkList begins.
    m_password = password ? password : "";
    return 1;
}

void CCryptWorker::StartRun(int runMode) {
    // Called only while idle: a stop still pending belongs to no run, and
    // the wait would see the start first and hand the stop to this run.
    m_evStop.TryConsume();
    // Clearing the stream's flag before the start event keeps a stop from the previous run from
    // breaking off this run's first file.
    m_stream.m_stopFlag = 0;
    theApp().RunMode = runMode;
    m_evStart.Set();
}

void CCryptWorker::RequestStop() {
    // The flag reaches the stream engine mid-file; the event is what IsStopSignalled consumes
    // between items.
    m_stream.m_stopFlag = 1;
    m_evStop.Set();
}

void CCryptWorker::RequestQuit() {
    // Quit sets the same flag so a file in progress ends early, and Run sees the quit event only
    // after PerformRun returns.
    m_stream.m_stopFlag = 1;
    m_evQuit.Set();
}

int CCryptWorker::AddTarget(const CryptItem& item) {
    AppendTarget(item);
    return 1;
}

int CCryptWorker::GetTargetCount() const {
    std::lock_guard<std::mutex> g(m_listLock);
    return static_cast<int>(m_targetQueue.size());
}

int CCryptWorker::PeekSingleTarget(CryptItem& item) const {
    std::lock_guard<std::mutex> g(m_listLock);
    // Any count but exactly one, zero or two alike, returns 0 and leaves item untouched.
    if (m_targetQueue.size() != 1) return 0;
    item = m_targetQueue.front();
    return 1;
}

// Progress counters are left as they are here; PerformRun zeroes them when the next run begins.
void CCryptWorker::Reset() {
    {
        std::lock_guard<std::mutex> g(m_listLock);
        m_targetQueue.clear();
        m_workList.clear();
    }
    m_lastFailure.clear();
    m_phase = PHASE_IDLE;
}

void CCryptWorker::GetBytesProgress(uint64_t& done, uint64_t& total) const {
    done = m_bytesDone;
    total = m_bytesTotal;
}

void CCryptWorker::GetExtraProgress(uint64_t& done, uint64_t& total) const {
    done = m_extraDone;
    total = m_extraTotal;
}

void CCryptWorker::GetItemProgress(uint64_t& cipherBytes, uint64_t& extraBytes) const {
    cipherBytes = m_stream.m_itemBytes;
    extraBytes = m_itemExtra;
}

int CCryptWorker::GetCurrentFile(std::string& out) const {
    std::string current = m_stream.GetCurrentFile();
    if (current.empty()) return 0;
    out = std::move(current);
    return 1;
}

void CCryptWorker::BeginItemProgress() {
    m_stream.m_itemBytes = 0;
    m_itemExtra = 0;
}

void CCryptWorker::EndItemProgress(uint64_t size, uint64_t extraWork) {
    m_stream.m_itemBytes = 0;
    m_itemExtra = 0;
    m_bytesDone += size;
    m_extraDone += extraWork;
}

// TryConsume removes the event, so the first caller to see it records the stop in m_stopSeen, and
// later callers in the run still get true until PerformRun clears it.
bool CCryptWorker::IsStopSignalled() {
    if (m_evStop.TryConsume()) m_stopSeen = true;
    return m_stopSeen;
}

// On an empty list this returns false and leaves item as it was.
bool CCryptWorker::TakeFront(std::deque<CryptItem>& list, CryptItem& item) {
    std::lock_guard<std::mutex> g(m_listLock);
    if (list.empty()) return false;
    item = std::move(list.front());
    list.pop_front();
    return true;
}

bool CCryptWorker::TakeTarget(CryptItem& item) { return TakeFront(m_targetQueue, item); }

void CCryptWorker::AppendTarget(const CryptItem& item) {
    std::lock_guard<std::mutex> g(m_listLock);
    m_targetQueue.push_back(item);
}

void CCryptWorker::AppendWorkItem(const CryptItem& item) {
    std::lock_guard<std::mutex> g(m_listLock);
    m_workList.push_back(item);
}

bool CCryptWorker::TakeWorkItem(CryptItem& item) { return TakeFront(m_workList, item); }

size_t CCryptWorker::WorkItemCount() const {
    std::lock_guard<std::mutex> g(m_listLock);
    return m_workList.size();
}

int CCryptWorker::Run() {
    for (;;) {
        // The result is the index in the list given: 0 quit, 1 start, 2 stop; a run goes to its
        // end before the next wait.
        switch (m_events.WaitAny({&m_evQuit, &m_evStart, &m_evStop})) {
            case 0: return 0;
            case 1: {
                const int result = PerformRun();
                // Reading the pointer under the lock keeps SetFinishedNotice from changing it
                // during the call.
                std::lock_guard<std::mutex> g(m_noticeLock);
                if (m_notice) m_notice->PostCryptFinished(result);
                break;
            }
            default: break;  // a stop while idle: consumed
        }
    }
}

int CCryptWorker::PerformRun() {
    LogInfo("", GetText("message_cryption_started"));
    LogInfo("", GetText("message_problem_analysis"));
    {
        std::lock_guard<std::mutex> g(m_listLock);
        m_workList.clear();
    }
    m_bytesDone = m_bytesTotal = m_extraDone = m_extraTotal = 0;
    m_stopSeen = false;
    CollectWorkItems(*this);
    const int result = ProcessWorkList();
    {
        std::lock_guard<std::mutex> g(m_listLock);
        // The target queue is emptied once the run ends, whatever the result.
        m_targetQueue.clear();
    }
    LogInfo("", GetText("message_cryption_finished"));
    return result;
}

int CCryptWorker::ProcessWorkList() {
    m_stream.SetKey(m_password.c_str());
    int result = 1;
    try {
        while (WorkItemCount() > 0) {
            g_pollCount = 0;
            // A stop request ends the run wherever it was first seen.
            if (IsStopSignalled()) {
                result = 0;
                break;
            }
            CryptItem item;
            // A take that fails after a nonzero count throws InternalFailure, and the run ends
            // with 0.
            if (!TakeWorkItem(item)) throw InternalFailure{0};
            int jobResult;
            switch (item.action) {
                case ACTION_ENCRYPT: jobResult = EncryptFileJob(*this, item); break;
                case ACTION_DECRYPT: jobResult = DecryptFileJob(*this, item); break;
                // An item with no known action counts as a failure of the run but does not end it.
                default: jobResult = 0; break;
            }
            // One failed job makes the result 0 while the remaining items still run; for example,
            // three items with the second failing give 0 after all three.
            if (jobResult == 0) result = 0;
        }
    } catch (const CRunAbort&) {
        LogProblem("", "内部エラー");
        result = 0;  // a run broken off never reports success
    } catch (const InternalFailure&) {
        LogProblem("", "内部エラー");
        result = 0;
    }
    return result;
}

}  // namespace kelto
