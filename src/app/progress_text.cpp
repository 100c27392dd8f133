#include "app/progress_text.h"

#include "base/text_table.h"

#include <cstdio>

namespace kelto {

std::string PercentText(uint64_t done, uint64_t total) {
    // Before the walk has counted anything the share is no number at all.
    const double share = total ? static_cast<double>(done) / static_cast<double>(total) * 100.0 : 0.0;
    char text[64];
    std::snprintf(text, sizeof text, "%3.1lf %%", share);
    return text;
}

std::string KilobyteText(uint64_t doneBytes, uint64_t totalBytes) {
    char text[96];
    std::snprintf(text, sizeof text, "%lld [KB] → %lld [KB]", static_cast<long long>(doneBytes / 1024),
                  static_cast<long long>(totalBytes / 1024));
    return text;
}

std::string ShortFileText(const std::string& path) {
    constexpr size_t kShown = 30;
    if (path.size() <= kShown) return path;
    size_t from = path.size() - kShown;
    // Start on a whole character, so that no half of one is drawn.
    while (from < path.size() && (static_cast<unsigned char>(path[from]) & 0xC0) == 0x80) ++from;
    return "..." + path.substr(from);
}

std::string PhaseText(int phase) {
    switch (phase) {
        case PHASE_ENCRYPT: return GetText("status_encrypting");
        case PHASE_DECRYPT: return GetText("status_decrypting");
        case PHASE_COPY: return GetText("status_moving");
        case PHASE_WIPE: return GetText("status_wiping");
        default: return "";
    }
}

ProgressSnapshot ReadProgress(const CCryptWorker& worker) {
    uint64_t bytesDone, bytesTotal, extraDone, extraTotal, itemBytes, itemExtra;
    worker.GetBytesProgress(bytesDone, bytesTotal);
    worker.GetExtraProgress(extraDone, extraTotal);
    worker.GetItemProgress(itemBytes, itemExtra);
    ProgressSnapshot s;
    s.done = bytesDone + extraDone + itemBytes + itemExtra;
    s.total = bytesTotal + extraTotal;
    s.kbDone = bytesDone + itemBytes;
    s.kbTotal = bytesTotal;
    s.phase = worker.GetPhase();
    worker.GetCurrentFile(s.currentFile);
    return s;
}

}  // namespace kelto
