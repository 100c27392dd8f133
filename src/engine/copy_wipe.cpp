#include "engine/copy_wipe.h"

#include <algorithm>
#include <cerrno>
#include <memory>

#include "base/file_errors.h"
#include "base/text_table.h"
#include "engine/run_state.h"
#include "engine/file_helpers.h"
#include "platform/file.h"
#include "platform/fs.h"

namespace kelto {

int g_pollCount = 0;

namespace {

struct StopFailure {};

const char* const kStopped = "error_stopped";

void PollStop(CRunState& worker) {
    if (g_pollCount++ > 1000) {
        g_pollCount = 0;
        if (worker.IsStopSignalled()) throw StopFailure{};
    }
}

// Where a wipe reports: on the run's thread, its progress is the current
// item's and its stop polls and failure text are the run's; off it, its
// progress goes straight into the run's totals and only the stop request
// is shared, which any thread may test.
struct WipeSink {
    CRunState& worker;
    WipeInProgress& wipe;
    bool onRunThread;
    bool stoppable;
    int ownPolls = 0;

    void Progress(uint64_t bytes) {
        if (onRunThread) {
            worker.AddItemExtra(bytes);
        } else {
            worker.AddExtraDone(bytes);
            wipe.counted += bytes;
        }
    }
    void Poll() {
        int& polls = onRunThread ? g_pollCount : ownPolls;
        if (polls++ > 1000) {
            polls = 0;
            if (stoppable && worker.IsStopSignalled()) throw StopFailure{};
        }
    }
    void Failure(const CFileException& e) {
        wipe.osError = e.m_osError;
        if (onRunThread) worker.SetLastFailure(FileErrorTextOf(e));
    }
    void Stopped() {
        wipe.stopped = true;
        if (onRunThread) worker.SetLastFailure(GetText(kStopped));
    }
};

// Writes `length` bytes of `block` over the file from its start; `flush`
// makes sure the pass reached the device before anything else happens.
void OverwritePass(WipeSink& sink, CFile& file, const uint8_t* block, uint64_t length, bool flush) {
    file.SeekToBegin();
    for (uint64_t whole = length / kCopyBlockSize; whole > 0; --whole) {
        file.Write(block, kCopyBlockSize);
        sink.Progress(kCopyBlockSize);
        sink.Poll();
    }
    const size_t rest = static_cast<size_t>(length % kCopyBlockSize);
    if (rest) {
        file.Write(block, rest);
        sink.Progress(rest);
    }
    if (flush) file.Flush();
}

}  // namespace

int CopyFileWithProgress(CRunState& worker, const std::string& source, const std::string& destination) {
    CPhaseScope phase(worker, PHASE_COPY);
    const uint64_t size = GetFileSize64(source);
    CFile in, out;
    CFileException openError;
    if (!in.Open(source, CFile::modeRead | CFile::shareExclusive | CFile::typeBinary, &openError)) {
        worker.SetLastFailure(WithSystemReason(GetText("error_copy_source_open"), openError.m_osError));
        return 0;
    }
    // Every copy goes to a name that is free: created exclusively, owner-only
    // until the job gives the file its final status.
    if (!out.Open(destination, CFile::modeCreate | CFile::modeCreateNew | CFile::modeWrite |
                                   CFile::shareExclusive | CFile::typeBinary,
                  &openError)) {
        worker.SetLastFailure(WithSystemReason(GetText("error_copy_target_open"), openError.m_osError));
        return 0;
    }
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[kCopyBlockSize]);
    try {
        uint64_t copied = 0;
        while (copied < size) {
            const size_t n = in.Read(buffer.get(), kCopyBlockSize);
            if (n == 0) {
                worker.SetLastFailure(GetText("error_copy_source_short"));
                in.Abort();
                out.Abort();
                return 0;
            }
            out.Write(buffer.get(), n);
            worker.AddItemExtra(n);
            PollStop(worker);
            copied += n;
        }
        out.Flush();
        out.Close();
        in.Close();
        // A copy that may stand in for the source must be found after a crash.
        // Without that it fails; the caller removes it as it removes any
        // copy of its kind (a plaintext one through the wipe passes).
        if (!FlushFolderOf(destination)) {
            const int err = errno;
            worker.SetLastFailure(WithSystemReason(FileErrorTextOf(CFileException::hardIO), err));
            return 0;
        }
        return 1;
    } catch (const StopFailure&) {
        worker.SetLastFailure(GetText(kStopped));
    } catch (const CFileException& e) {
        worker.SetLastFailure(FileErrorTextOf(e));
    }
    in.Abort();
    out.Abort();
    return 0;
}

namespace {

int WipeWhole(CRunState& worker, const std::string& path, bool stoppable, WipeInProgress& wipe,
              const FileState* read, const std::string& wipeName) {
    if (!StartWipe(worker, path, stoppable, wipe, read, wipeName)) return 0;
    if (wipe.file.IsOpen()) {
        try {
            wipe.file.Flush();
        } catch (const CFileException& e) {
            worker.SetLastFailure(FileErrorTextOf(e));
            return 0;
        }
    }
    return FinishWipe(worker, wipe, true);
}

// The file at `path` judged against what was read; links always count.
FileChange ChangeSinceRead(const std::string& path, const FileState& read, bool renamed, FileState& now) {
    if (!GetFileState(path, now) || !(now.id == read.id)) return FileChange::Replaced;
    if (now.links > 1) return FileChange::Linked;
    // A rename moves the change time: after it, the rest must agree.
    if (renamed) {
        now.ctimeSec = read.ctimeSec;
        now.ctimeNsec = read.ctimeNsec;
    }
    return CompareFileState(read, now);
}

}  // namespace

int WipeFile(CRunState& worker, const std::string& path, bool stoppable, const std::string& wipeName) {
    WipeInProgress wipe;
    return WipeWhole(worker, path, stoppable, wipe, nullptr, wipeName);
}

int WipeReadFile(CRunState& worker, const std::string& path, const FileState& read, FileChange& change,
                 const std::string& wipeName) {
    WipeInProgress wipe;
    const int result = WipeWhole(worker, path, true, wipe, &read, wipeName);
    change = wipe.change;
    return result;
}

namespace {

int StartWipeWith(WipeSink& sink, const std::string& path, WipeInProgress& wipe, const FileState* read,
                  const std::string& wipeName) {
    wipe.change = FileChange::None;
    wipe.osError = 0;
    wipe.stopped = wipe.cutShort = false;
    FileState now;
    if (read && (wipe.change = ChangeSinceRead(path, *read, false, now)) != FileChange::None) return 0;
    std::string newPath = wipeName;
    if (newPath.empty()) MakeWorkName(newPath, path, "");
    // A file that cannot be renamed is left alone: the steps below would
    // work on a name that does not exist. One that has its wipe name
    // already (a wipe a crash cut short) is wiped where it is.
    if (newPath != path && !MoveFileNoReplace(path, newPath)) {
        wipe.osError = errno;
        return 0;
    }
    // What took the name between the look and the rename goes back.
    if (read && (wipe.change = ChangeSinceRead(newPath, *read, true, now)) != FileChange::None) {
        MoveFileNoReplace(newPath, path);
        return 0;
    }
    const Settings& settings = sink.worker.RunSettings();
    // A read-only file cannot be deleted where this design comes from, and
    // unlink would take it unwiped: it stays, under its own name. The look
    // just taken at the new name tells.
    const int64_t attributes = read ? AttributesFromMode(newPath, now.mode) : GetFileAttributesOf(newPath);
    if (attributes >= 0 && (attributes & FILE_ATTRIBUTE_READONLY)) {
        MoveFileNoReplace(newPath, path);
        sink.Failure(CFileException(CFileException::accessDenied, newPath));
        return 0;
    }
    wipe.path = newPath;
    if (!settings.Zero && !settings.Rand) return 1;
    CFile& file = wipe.file;
    CFileException error;
    if (!file.Open(newPath, CFile::modeReadWrite | CFile::shareExclusive | CFile::typeBinary, &error)) {
        // Another program holds it, or it cannot be written: never delete
        // it unwiped; leave it whole, under its own name.
        MoveFileNoReplace(newPath, path);
        sink.Failure(error);
        return 0;
    }
    FileState opened;
    if (read && (!file.GetState(opened) || !(opened.id == read->id))) {
        file.Abort();
        MoveFileNoReplace(newPath, path);
        wipe.change = FileChange::Replaced;
        return 0;
    }
    std::unique_ptr<uint8_t[]> block(new uint8_t[kCopyBlockSize]);
    try {
        // The length as the file was opened, taken with its identity.
        const uint64_t length = read ? opened.size : file.GetLength();
        if (settings.Zero) {
            std::fill_n(block.get(), kCopyBlockSize, 0);
            // A first pass that stays in the cache is no pass at all.
            OverwritePass(sink, file, block.get(), length, settings.Rand != 0);
        }
        if (settings.Rand) {
            for (int i = 0; i < kCopyBlockSize; ++i) block[i] = static_cast<uint8_t>(DrawRandom() % 256);
            OverwritePass(sink, file, block.get(), length, false);
        }
    } catch (const StopFailure&) {
        file.Abort();
        wipe.cutShort = true;
        sink.Stopped();
        return 0;
    } catch (const CFileException& e) {
        file.Abort();
        wipe.cutShort = true;
        sink.Failure(e);
        return 0;
    }
    return 1;
}

}  // namespace

int StartWipe(CRunState& worker, const std::string& path, bool stoppable, WipeInProgress& wipe,
              const FileState* read, const std::string& wipeName) {
    CPhaseScope phase(worker, PHASE_WIPE);
    WipeSink sink{worker, wipe, true, stoppable};
    return StartWipeWith(sink, path, wipe, read, wipeName);
}

int StartWipeAside(CRunState& worker, const std::string& path, WipeInProgress& wipe, const FileState* read,
                   const std::string& wipeName) {
    WipeSink sink{worker, wipe, false, true};
    return StartWipeWith(sink, path, wipe, read, wipeName);
}

int FinishWipe(CRunState& worker, WipeInProgress& wipe, bool flushed) {
    CFileException error;
    if (!CloseWipe(wipe, flushed, error)) {
        worker.SetLastFailure(FileErrorTextOf(error));
        return 0;
    }
    return DeleteFilePath(wipe.path) ? 1 : 0;
}

bool CloseWipe(WipeInProgress& wipe, bool flushed, CFileException& error) {
    if (!flushed) {
        // The pass may not have reached the disk: the file stays as it is.
        wipe.file.Abort();
        error = CFileException(CFileException::hardIO, wipe.path);
        return false;
    }
    try {
        wipe.file.Close();
    } catch (const CFileException& e) {
        error = e;
        return false;
    }
    return true;
}

}  // namespace kelto
