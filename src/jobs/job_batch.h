// Files encrypted or decrypted beside their sources, in batches that share
// their durability barriers. Each file is written under a work name as it
// comes; when the batch is full (or ends) one barrier makes every result's
// data durable, the results move to their final names, one barrier makes
// those entries durable, and only then do the sources go (the wipe passes
// sharing one more barrier before any unlink). A recovery record, flushed
// with the first two barriers, lets a later start finish a wipe that a
// crash cut short, or wipe a plaintext that never took its name. A stop, a failure or a
// crash anywhere leaves each file whole or done, as one file at a time would.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "jobs/background_step.h"
#include "platform/fs.h"

namespace kelto {
namespace jobs {
class CRecoveryRecord;
struct RecoveryPaths;
}  // namespace jobs

class CFile;
class CRunState;
struct Settings;
struct CryptItem;

// Each barrier costs a journal commit whatever it covers: for small files
// the batch is the unit of cost. Its files hold two descriptors each.
inline constexpr size_t kBatchFiles = 512;
inline constexpr uint64_t kBatchBytes = 64ull << 20;

class CJobBatch {
public:
    // Told of every file once it has ended: 1 with the result's path, or 0.
    using DoneNotice = std::function<void(const CryptItem& item, int result, const std::string& resultPath)>;

    CJobBatch(CRunState& worker, DoneNotice done);
    // What was not finished is undone: its work files go, its source stays.
    ~CJobBatch();
    CJobBatch(const CJobBatch&) = delete;
    CJobBatch& operator=(const CJobBatch&) = delete;

    // `files` 1 gives every file its own barriers.
    void SetLimits(size_t files, uint64_t bytes);

    // The file's own part: its refusals and its cipher pass into a work
    // file. The batch is finished first when the file would not fit in it,
    // and after it when it is full. A refusal of the encryptor (CRunAbort)
    // passes through, this file undone, the others still pending.
    void Add(const CryptItem& item);
    // Makes every pending file's result durable and in place, then removes
    // their sources; each file is reported done.
    void Finish();
    bool Empty() const { return m_pending.empty(); }

private:
    struct Pending;
    // What the background step made of a file.
    struct TailOutcome {
        bool sourceStays = false;
        int osError = 0;  // the system's reason it stays, when a call failed
        FileChange change = FileChange::None;  // why a source stays
        int markCause = -1;  // the file error that kept the marks off, or -1
        int markError = 0;   // its errno
        bool stopped = false;  // a stop request ended its wipe
        // Where the source stays, under its work name, its wipe not done.
        std::string leftAt;
    };
    // Finish, up to the wipe passes and their flush, the unlinks of the
    // wiped sources (a decryption's source: its check and delete), the
    // results' marks and the record's removal: those go on in the
    // background unless `wait`, while the next files are read and written.
    // The batch before is settled first, so no two batches ever take names
    // at once.
    void FinishBatch(bool wait);
    // Runs on the background step (or on the run's thread, which then sees
    // the wipes' progress): touches only the files handed to it.
    void RunTail(bool onRunThread);
    // Waits for the background step and reports its files done.
    void SettleTail();
    // Whether the background step has sources to wipe.
    bool TailWipes() const;
    void AddEncrypt(Pending& p);
    void AddDecrypt(Pending& p);
    // `entry`: the record's entry for the file, made again when the batch
    // had to be finished first.
    bool OpenMakingRoom(CFile& file, const std::string& path, unsigned flags, jobs::RecoveryPaths* entry = nullptr);
    // `unflushed`: the errno of the flush of its data when that failed, else 0.
    void Place(Pending& p, int unflushed);
    void PlaceEncrypted(Pending& p);
    // `caption`: the file a failure is reported on, the final name once known.
    void PlaceDecrypted(Pending& p, std::string& caption);
    // The source's handle goes; a source whose result's name may not be on
    // the disk (`folderFlushed` false) stays, reported.
    void LetGoOfSource(Pending& p, bool folderFlushed, int flushError = 0);
    void LeaveSource(Pending& p, FileChange change);
    bool StillNeeded(const FileIdentity& id, const Pending& self) const;
    void End(Pending& p, int result);
    void Abandon(Pending& p);
    bool Record(jobs::RecoveryPaths& paths);

    CRunState& m_worker;
    DoneNotice m_done;
    std::vector<std::unique_ptr<Pending>> m_pending;
    // The files being finished, still in the run's hands until they end.
    const std::vector<std::unique_ptr<Pending>>* m_finishing = nullptr;
    uint64_t m_bytes = 0;
    size_t m_maxFiles = kBatchFiles;
    uint64_t m_maxBytes = kBatchBytes;
    // One recovery record for the batch names every file's plaintext work
    // name and wipe name; it is made durable with the batch's barriers,
    // before any source is touched.
    std::unique_ptr<jobs::CRecoveryRecord> m_record;
    int m_nextId = 0;
    // The files of a finished batch whose sources are being unlinked, with
    // the record that covers their wipe names until they are gone.
    std::vector<std::unique_ptr<Pending>> m_tail;
    std::vector<TailOutcome> m_tailOutcomes;
    std::unique_ptr<jobs::CRecoveryRecord> m_tailRecord;
    const Settings* m_tailSettings = nullptr;
    uint32_t m_tailSeed = 0;
    CBackgroundStep m_background;
};

// One file on its own (a batch of one), as the file jobs run it for the
// direct route; sets the worker's item result.
int RunJobAlone(CRunState& worker, const CryptItem& item);

}  // namespace kelto
