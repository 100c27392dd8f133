// The worker: one thread that does all file work, dispatching each work
// item to its job, and the start, stop and quit requests.
#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/run_state.h"
#include "platform/secure_memory.h"

namespace kelto {

// Implemented by the front end: the end-of-run notice, delivered on its own
// thread. Called once per run from the worker thread; must not block.
class IRunFinished {
public:
    virtual ~IRunFinished() = default;
    virtual void PostCryptFinished(int result) = 0;
};

// Implemented by the front end: told of each file a run finished, with the
// name it now has. Called from the worker thread; must not block.
class IFileDone {
public:
    virtual ~IFileDone() = default;
    virtual void PostFileDone(const std::string& source, const std::string& result) = 0;
};

// What a run did with the files it met: finished, failed, and left alone
// (links, leftovers, refused or missing names, files of the other
// direction, and the work a stop left).
struct RunCounts {
    int done = 0;
    int failed = 0;
    int skipped = 0;
};

class CCryptWorker {
public:
    CCryptWorker();
    ~CCryptWorker();
    CCryptWorker(const CCryptWorker&) = delete;
    CCryptWorker& operator=(const CCryptWorker&) = delete;

    // Thread control.
    void StartThread();
    void JoinThread();
    void SetFinishedNotice(IRunFinished* notice);
    void SetFileDoneNotice(IFileDone* notice);

    // Front end, main thread.
    int SetPassword(const char* password);
    // The run takes its own copy of `settings` and `runMode`.
    void StartRun(int runMode, const Settings& settings);
    void RequestStop();
    // Ends the run before its next item; the item going on is finished.
    void RequestStopAfterItem();
    void RequestQuit();
    int AddTarget(const CryptItem& item);
    // Several names at once, all with the same fate.
    TargetFate AddTargets(const std::vector<CryptItem>& items);
    int GetTargetCount() const;
    int PeekSingleTarget(CryptItem& item) const;
    void Reset();
    void GetBytesProgress(uint64_t& done, uint64_t& total) const;
    void GetExtraProgress(uint64_t& done, uint64_t& total) const;
    void GetItemProgress(uint64_t& cipherBytes, uint64_t& extraBytes) const;
    int GetPhase() const { return m_run.GetPhase(); }
    int GetCurrentFile(std::string& out) const;
    // The files the last run failed on, as its work list named them (a
    // retry queues them again). Complete once the run has ended.
    std::vector<std::string> FailedFiles() const;
    // The last run's counts; final once its end-of-run notice is posted.
    RunCounts GetRunCounts() const;

    // One whole run on the calling thread (the run loop's body). The
    // password is wiped from the worker and the cipher when it ends.
    int PerformRun();

    // The jobs' side: the worker thread's own; tests reach it here.
    CRunState& RunState() { return m_run; }
    // Where the password is held, for checks that nothing of it outlives a run.
    const CSecretText& HeldPassword() const { return m_password; }

private:
    int Run();
    void RunAndNotify();
    int ProcessWorkList();
    void ForgetPassword();
    bool HasEncryptWork() const;
    void NoticeWipeStorage();
    void NoteFailed(const std::string& path);

    CRunState m_run;
    CSecretText m_password;
    CEvent m_evQuit{m_run.m_events};
    CEvent m_evStart{m_run.m_events};

    mutable std::mutex m_failedLock;
    std::vector<std::string> m_failedFiles;
    RunCounts m_counts;  // worker thread; read under the notice lock

    mutable std::mutex m_noticeLock;
    IRunFinished* m_notice = nullptr;
    IFileDone* m_fileDone = nullptr;
    std::thread m_thread;
};

// The problem line of a run that took no work: what it was given and why
// none of it was worked on.
std::string NothingDoneText(bool hadTargets, const CollectTally& tally);

}  // namespace kelto
