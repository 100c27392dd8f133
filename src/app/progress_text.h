// The texts of the progress display, shared by the window and kelto-cli.
#pragma once

#include <cstdint>
#include <string>

#include "jobs/crypt_worker.h"

namespace kelto {

// "42.5 %" of done / total; "0.0 %" while nothing has been counted yet.
std::string PercentText(uint64_t done, uint64_t total);

// "<done> [KB] → <total> [KB]", each amount in bytes divided by 1024 and
// rounded down.
std::string KilobyteText(uint64_t doneBytes, uint64_t totalBytes);

// A path of up to 30 bytes whole; a longer one as "..." and its last 30
// bytes, fewer when the cut would fall inside a UTF-8 character.
std::string ShortFileText(const std::string& path);

// "暗号化中", "復号化中", "移動中", "削除中" for phases 1 to 4, else "".
std::string PhaseText(int phase);

// How fast a run goes and how long it still needs, from the work done in
// the seconds it has lasted; unknown before half a second or any work.
struct RunPace {
    bool known = false;
    double bytesPerSecond = 0;
    double secondsLeft = 0;
};
RunPace EstimatePace(uint64_t done, uint64_t total, double seconds);

// "512 B", "1.5 MiB": bytes in binary units, one decimal past bytes.
std::string AmountText(double bytes);
// "0:42", "1:02:03": seconds, rounded, as minutes or hours.
std::string DurationText(double seconds);
// "1.5 MiB/s" and "0:42", or "--/s" and "--:--" while the pace is unknown.
std::string RateText(const RunPace& pace);
std::string TimeLeftText(const RunPace& pace);

// The progress bar's text: the percentage, and once the run has lasted a
// second its rate and time left ("progress_time_left" with %1 the time).
std::string BarText(uint64_t done, uint64_t total, double seconds);
// The text of "message_run_counts" with its numbers in place.
std::string RunCountsText(const RunCounts& counts);

struct ProgressSnapshot {
    uint64_t done = 0;     // bytes done, cipher and extra work, the item in progress included
    uint64_t total = 0;    // bytes of all the run's work
    uint64_t kbDone = 0;   // the status line's amounts, in bytes: KilobyteText(kbDone, kbTotal)
    uint64_t kbTotal = 0;
    int phase = PHASE_IDLE;
    std::string currentFile;  // empty when there is none
};

// One reading of the worker's counters (UI thread, during a run).
ProgressSnapshot ReadProgress(const CCryptWorker& worker);

}  // namespace kelto
