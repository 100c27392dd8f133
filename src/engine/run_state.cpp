/*
 * Implements the run state that jobs and the walk share with the worker. Jobs reset and fold in
 * the per-item progress, the walk adds to the totals, and a consumed stop request sticks for the
 * run. The target queue carries an intake state that ties each handed-in name to this run or the
 * next. The work list keeps a multiset of the identities it holds for IsQueuedWork. All list and
 * intake changes happen under m_listLock.
 */
#include "engine/run_state.h"

namespace kelto {

void CRunState::BeginItemProgress() {
    // Every job starts here: a failure text of an earlier file must never
    // be reported as this one's.
    m_stream.m_failure = StreamFailure{};
    m_lastFailure.clear();
    m_stream.m_itemBytes = 0;
    m_itemExtra = 0;
}

void CRunState::EndItemProgress(uint64_t size, uint64_t extraWork) {
    m_stream.m_itemBytes = 0;
    m_itemExtra = 0;
    m_bytesDone += size;
    m_extraDone += extraWork;
}

void CRunState::AddToTotals(uint64_t size, uint64_t extraWork) {
    m_bytesTotal += size;
    m_extraTotal += extraWork;
}

void CRunState::ClearTotals() { m_bytesDone = m_bytesTotal = m_extraDone = m_extraTotal = 0; }

bool CRunState::IsStopSignalled() {
    if (m_evStop.TryConsume()) m_stopSeen = true;
    return m_stopSeen;
}

bool CRunState::TakeFront(std::deque<CryptItem>& list, CryptItem& item) {
    std::lock_guard<std::mutex> g(m_listLock);
    if (list.empty()) return false;
    item = std::move(list.front());
    list.pop_front();
    return true;
}

bool CRunState::TakeTarget(CryptItem& item) { return TakeFront(m_targetQueue, item); }

bool CRunState::TakeTargetOrClose(CryptItem& item) {
    std::lock_guard<std::mutex> g(m_listLock);
    if (m_targetQueue.empty()) {
        // Only an open intake closes; an idle one stays idle, so names handed in between runs
        // report Queued.
        if (m_intake == kIntakeOpen) m_intake = kIntakeClosed;
        return false;
    }
    item = std::move(m_targetQueue.front());
    m_targetQueue.pop_front();
    return true;
}

void CRunState::AppendTarget(const CryptItem& item) {
    std::lock_guard<std::mutex> g(m_listLock);
    m_targetQueue.push_back(item);
}

TargetFate CRunState::AppendTargets(const std::vector<CryptItem>& items) {
    std::lock_guard<std::mutex> g(m_listLock);
    m_targetQueue.insert(m_targetQueue.end(), items.begin(), items.end());
    // The fate is read under the same lock as the insert, so it agrees with whatever
    // TakeTargetOrClose did.
    switch (m_intake) {
        case kIntakeOpen: return TargetFate::ThisRun;
        case kIntakeClosed: return TargetFate::NextRun;
        default: return TargetFate::Queued;
    }
}

void CRunState::AppendWorkItem(const CryptItem& item) {
    std::lock_guard<std::mutex> g(m_listLock);
    m_workList.push_back(item);
    // Items with inode 0 carry no identity and are never tracked.
    if (item.id.inode) m_queuedIds.insert(item.id);
}

bool CRunState::TakeWorkItem(CryptItem& item) {
    std::lock_guard<std::mutex> g(m_listLock);
    if (m_workList.empty()) return false;
    item = std::move(m_workList.front());
    m_workList.pop_front();
    if (item.id.inode) {
        const auto it = m_queuedIds.find(item.id);
        // Erasing by iterator removes a single copy, so two queued items for one file keep it
        // marked until both are taken.
        if (it != m_queuedIds.end()) m_queuedIds.erase(it);
    }
    return true;
}

bool CRunState::IsQueuedWork(const FileIdentity& id) const {
    std::lock_guard<std::mutex> g(m_listLock);
    return m_queuedIds.count(id) != 0;
}

size_t CRunState::WorkItemCount() const {
    std::lock_guard<std::mutex> g(m_listLock);
    return m_workList.size();
}

}  // namespace kelto
