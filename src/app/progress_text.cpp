/*
 * Builds the strings of the progress display from counters the caller reads off the worker.
 * ReadProgress takes one reading of the worker's byte, extra-work and current-item counters; its
 * done and total feed PercentText or BarText, its kb pair feeds KilobyteText, and its phase and
 * file feed PhaseText and ShortFileText. BarText adds the pace from EstimatePace, worded by
 * RateText and TimeLeftText through AmountText and DurationText. Texts from the text table are
 * filled by searching for their placeholders, never used as printf formats.
 */
#include "app/progress_text.h"

#include <algorithm>
#include "base/text_table.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "base/text_table.h"

#include "base/text_table.h"

namespace kelto {

std::string PercentText(uint64_t done, uint64_t total) {
    // Before the walk has counted anything the share is no number at all.
    const double share = total ? static_cast<double>(done) / static_cast<double>(total) * 100.0 : 0.0;
    char text[64];
    // One decimal, at least three characters wide, then a literal percent sign: 425 of 1000 gives
    // "42.5 %"; done above total is not capped, so the share can pass 100.
    std::snprintf(text, sizeof text, "%3.1lf %%", share);
    return text;
}

std::string KilobyteText(uint64_t doneBytes, uint64_t totalBytes) {
    char text[96];
    // Dividing before the cast keeps each amount below 2^54, well inside long long; 1,500 bytes
    // shows as 1 [KB].
    std::snprintf(text, sizeof text, "%lld [KB] → %lld [KB]", static_cast<long long>(doneBytes / 1024),
                  static_cast<long long>(totalBytes / 1024));
    return text;
}

std::string ShortFileText(const std::string& path) {
    constexpr size_t kShown = 30;
    if (path.size() <= kShown) return path;
    // A byte offset: for a 45-byte path it is 15, and the loop below may move it on to the next
    // lead byte, so the tail can be shorter than 30 bytes.
    size_t from = path.size() - kShown;
    // Start on a whole character, so that no half of one is drawn.
    while (from < path.size() && (static_cast<unsigned char>(path[from]) & 0xC0) == 0x80) ++from;
    return "..." + path.substr(from);
}

std::string RunCountsText(const RunCounts& counts) {
    // A re-worded text may name each number anywhere, or not at all; it is
    // never taken for a format.
    std::string text = GetText("message_run_counts");
    const std::pair<const char*, int> fields[] = {
        {"{done}", counts.done}, {"{failed}", counts.failed}, {"{skipped}", counts.skipped}};
    for (const auto& [name, value] : fields) {
        const std::string number = std::to_string(value);
        // Each search resumes past the digits just written, so every occurrence is replaced once:
        // with done 12, "{done} of {done}" becomes "12 of 12".
        for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + number.size()))
            text.replace(at, std::strlen(name), number);
    }
    return text;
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

RunPace EstimatePace(uint64_t done, uint64_t total, double seconds) {
    RunPace pace;
    if (seconds < 0.5 || done == 0) return pace;
    pace.known = true;
    pace.bytesPerSecond = static_cast<double>(done) / seconds;
    // done is clamped to total so the unsigned subtraction cannot wrap: 50 MiB done in 10 s of 150
    // MiB gives 5 MiB/s and 20 s left.
    pace.secondsLeft = static_cast<double>(total - std::min(total, done)) / pace.bytesPerSecond;
    return pace;
}

std::string AmountText(double bytes) {
    static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    while (bytes >= 1024 && unit < 4) {
        bytes /= 1024;
        ++unit;
    }
    char buf[32];
    if (unit == 0)
        std::snprintf(buf, sizeof buf, "%.0f %s", bytes, kUnits[unit]);
    else
        std::snprintf(buf, sizeof buf, "%.1f %s", bytes, kUnits[unit]);
    return buf;
}

std::string DurationText(double seconds) {
    // Adding 0.5 before truncating rounds to the nearest second: 59.6 becomes 60, shown as "1:00";
    // 3723 shows as "1:02:03".
    const unsigned long long s = static_cast<unsigned long long>(seconds + 0.5);
    char buf[40];
    if (s >= 3600)
        std::snprintf(buf, sizeof buf, "%llu:%02llu:%02llu", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(buf, sizeof buf, "%llu:%02llu", s / 60, s % 60);
    return buf;
}

std::string RateText(const RunPace& pace) { return pace.known ? AmountText(pace.bytesPerSecond) + "/s" : "--/s"; }

std::string TimeLeftText(const RunPace& pace) { return pace.known ? DurationText(pace.secondsLeft) : "--:--"; }

std::string BarText(uint64_t done, uint64_t total, double seconds) {
    std::string text = PercentText(done, total);
    const RunPace pace = EstimatePace(done, total, seconds);
    // EstimatePace knows the pace from half a second, but the rate and time left appear only from
    // the first full second on.
    if (seconds < 1 || !pace.known) return text;
    std::string left = GetText("progress_time_left");
    const size_t at = left.find("%1");
    // A language file without the place for it still gets the time.
    if (at == std::string::npos) left += " " + TimeLeftText(pace);
    else left.replace(at, 2, TimeLeftText(pace));
    return text + "  " + RateText(pace) + "  " + left;
}

ProgressSnapshot ReadProgress(const CCryptWorker& worker) {
    uint64_t bytesDone, bytesTotal, extraDone, extraTotal, itemBytes, itemExtra;
    worker.GetBytesProgress(bytesDone, bytesTotal);
    worker.GetExtraProgress(extraDone, extraTotal);
    worker.GetItemProgress(itemBytes, itemExtra);
    ProgressSnapshot s;
    // done counts extra work and the item in progress while total has no item term; kbDone leaves
    // extra work out.
    s.done = bytesDone + extraDone + itemBytes + itemExtra;
    s.total = bytesTotal + extraTotal;
    s.kbDone = bytesDone + itemBytes;
    s.kbTotal = bytesTotal;
    s.phase = worker.GetPhase();
    worker.GetCurrentFile(s.currentFile);
    return s;
}

}  // namespace kelto
