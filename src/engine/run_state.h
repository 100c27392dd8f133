// The run's state: the lists, the progress counters, the phase, the stream
// engine, the stop request, and the run's copy of the options and its mode.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/settings.h"
#include "format/stream_crypt.h"
#include "platform/event.h"
#include "platform/fs.h"

namespace kelto {

inline constexpr int ACTION_NONE = 0;
inline constexpr int ACTION_ENCRYPT = 1;
inline constexpr int ACTION_DECRYPT = 2;

inline constexpr int PHASE_IDLE = 0;
inline constexpr int PHASE_ENCRYPT = 1;
inline constexpr int PHASE_DECRYPT = 2;
inline constexpr int PHASE_COPY = 3;
inline constexpr int PHASE_WIPE = 4;

struct CryptItem {
    std::string path;
    int action = ACTION_NONE;
    int driveType = 0;
    uint64_t size = 0;
    uint64_t extraWork = 0;
    FileIdentity id;  // as the walk found it; inode 0 when unknown
};

// Where names handed in go: to the next run when none is going, into the
// run going on while it still gathers its work, else kept for the next run.
enum class TargetFate { Queued, ThisRun, NextRun };

// Why a run's walk took no work from what it was given.
struct CollectTally {
    int missing = 0;         // names that do not exist
    int otherDirection = 0;  // files the run's direction leaves alone
    int skipped = 0;         // links, special files, leftovers, the program itself
    int refused = 0;         // in protected folders
};

// What the file jobs, the copy and wipe loops and the walk share with the
// worker: the lists, the progress counters, the phase, the stream engine and
// the stop request. Worker thread only, except where a getter says otherwise.
class CRunState {
public:
    CRunState() = default;
    CRunState(const CRunState&) = delete;
    CRunState& operator=(const CRunState&) = delete;

    CStreamCrypt& Stream() { return m_stream; }
    const CStreamCrypt& Stream() const { return m_stream; }

    void BeginItemProgress();
    void EndItemProgress(uint64_t size, uint64_t extraWork);
    void AddItemExtra(uint64_t bytes) { m_itemExtra += bytes; }
    // Extra work done off the run's thread, for a file that is no longer
    // the current one (a background wipe). Any thread.
    void AddExtraDone(uint64_t bytes) { m_extraDone += bytes; }
    uint64_t ItemExtra() const { return m_itemExtra; }
    // The walk: counts a collected item into the run's totals.
    void AddToTotals(uint64_t size, uint64_t extraWork);
    void ClearTotals();
    uint64_t BytesTotal() const { return m_bytesTotal; }
    uint64_t ExtraTotal() const { return m_extraTotal; }

    int SetPhase(int phase) { return m_phase.exchange(phase); }
    int GetPhase() const { return m_phase; }

    // Consumes a pending stop request; once seen, it holds for the run. Any
    // thread: the background step's wipes test it too.
    bool IsStopSignalled();
    void SignalStop() { m_evStop.Set(); }

    bool TakeTarget(CryptItem& item);
    // The walk's take: an empty queue also ends the run's intake, in the
    // same step, so a name handed in later is kept for the next run.
    bool TakeTargetOrClose(CryptItem& item);
    void AppendTarget(const CryptItem& item);
    TargetFate AppendTargets(const std::vector<CryptItem>& items);
    CollectTally& Tally() { return m_tally; }
    void AppendWorkItem(const CryptItem& item);
    bool TakeWorkItem(CryptItem& item);
    size_t WorkItemCount() const;
    // Whether a work item not yet taken is the file `id`: a file the run
    // still needs, which no job may replace.
    bool IsQueuedWork(const FileIdentity& id) const;

    // The run's own copy of the options and its direction, taken when it
    // starts: a change made meanwhile is the next run's.
    const Settings& RunSettings() const { return m_settings; }
    Settings& RunSettings() { return m_settings; }
    int RunMode() const { return m_runMode; }
    void SetRunMode(int mode) { m_runMode = mode; }

    const std::string& LastFailure() const { return m_lastFailure; }
    void SetLastFailure(const std::string& text) { m_lastFailure = text; }
    // Set by a job that succeeded: the path its file now has.
    const std::string& ItemResult() const { return m_itemResult; }
    void SetItemResult(const std::string& path) { m_itemResult = path; }

private:
    friend class CCryptWorker;
    bool TakeFront(std::deque<CryptItem>& list, CryptItem& item);

    std::atomic<uint64_t> m_bytesDone{0};
    std::atomic<uint64_t> m_bytesTotal{0};
    std::atomic<uint64_t> m_extraDone{0};
    std::atomic<uint64_t> m_extraTotal{0};
    std::atomic<uint64_t> m_itemExtra{0};
    Settings m_settings;
    int m_runMode = ACTION_NONE;
    std::string m_lastFailure;
    std::string m_itemResult;
    CStreamCrypt m_stream;

    // The worker's start and quit events share this group with the stop.
    CEventGroup m_events;
    CEvent m_evStop{m_events};
    mutable std::mutex m_listLock;
    std::deque<CryptItem> m_targetQueue;
    std::deque<CryptItem> m_workList;
    struct IdentityHash {
        size_t operator()(const FileIdentity& id) const noexcept {
            return std::hash<uint64_t>()(id.inode * 0x9E3779B97F4A7C15ull ^ id.device);
        }
    };
    std::unordered_multiset<FileIdentity, IdentityHash> m_queuedIds;  // of m_workList
    enum { kIntakeIdle, kIntakeOpen, kIntakeClosed };
    int m_intake = kIntakeIdle;  // under m_listLock
    CollectTally m_tally;
    std::atomic<int> m_phase{PHASE_IDLE};
    // Asked by a window closing mid-run: no new item starts, the one going
    // on is finished.
    std::atomic<bool> m_stopAfterItem{false};
    // A stop request consumed by a copy or wipe loop still ends the run.
    std::atomic<bool> m_stopSeen{false};
};

// Restores the phase however the scope is left.
class CPhaseScope {
public:
    CPhaseScope(CRunState& run, int phase) : m_run(run), m_saved(run.SetPhase(phase)) {}
    ~CPhaseScope() { m_run.SetPhase(m_saved); }
    CPhaseScope(const CPhaseScope&) = delete;
    CPhaseScope& operator=(const CPhaseScope&) = delete;

private:
    CRunState& m_run;
    int m_saved;
};

}  // namespace kelto
