#include "app/progress_text.h"

#include "base/text_table.h"

#include <gtest/gtest.h>

#include "base/text_table.h"

namespace kelto {
namespace {

TEST(ProgressText, Percent) {
    const struct {
        uint64_t done, total;
        const char* text;
    } cases[] = {
        {0, 0, "0.0 %"},  // before the walk has counted anything
        {7, 0, "0.0 %"},
        {0, 5, "0.0 %"},
        {1, 3, "33.3 %"},
        {85, 200, "42.5 %"},
        {200, 200, "100.0 %"},
        {1ull << 40, 1ull << 41, "50.0 %"},
    };
    for (const auto& c : cases) EXPECT_EQ(PercentText(c.done, c.total), c.text) << c.done << "/" << c.total;
}

TEST(ProgressText, Kilobytes) {
    const struct {
        uint64_t done, total;
        const char* text;
    } cases[] = {
        {1023, 2047, "0 [KB] → 1 [KB]"},
        {0, 0, "0 [KB] → 0 [KB]"},
        {1024, 1025, "1 [KB] → 1 [KB]"},
        {5ull << 40, 6ull << 40, "5368709120 [KB] → 6442450944 [KB]"},
    };
    for (const auto& c : cases) EXPECT_EQ(KilobyteText(c.done, c.total), c.text);
}

TEST(ProgressText, ShortFile) {
    const std::string thirty = "/home/user/Documents/a/b/c.txt";
    ASSERT_EQ(thirty.size(), 30u);
    const struct {
        std::string path, shown;
    } cases[] = {
        {"", ""},
        {thirty, thirty},
        {"/" + thirty, "..." + thirty},
        {"/tmp/x/" + thirty, "..." + thirty},
        // The last 30 bytes would start inside "い": the cut moves to "う".
        {"あいうえおかきくけこさz", "...うえおかきくけこさz"},
        // They start right on "あ".
        {"ab" + std::string("あいうえおかきくけこ"), "...あいうえおかきくけこ"},
    };
    for (const auto& c : cases) EXPECT_EQ(ShortFileText(c.path), c.shown) << c.path;
}

TEST(ProgressText, PhaseNames) {
    const struct {
        int phase;
        const char* text;
    } cases[] = {{PHASE_IDLE, ""},      {PHASE_ENCRYPT, "暗号化中"}, {PHASE_DECRYPT, "復号化中"},
                 {PHASE_COPY, "移動中"}, {PHASE_WIPE, "削除中"},     {5, ""},
                 {-1, ""}};
    for (const auto& c : cases) EXPECT_EQ(PhaseText(c.phase), c.text) << c.phase;
}

// One reckoning of rate and time left for both front ends: the CLI's
// fields and the window's bar.
TEST(ProgressText, PaceRateAndTimeLeft) {
    const struct Case {
        uint64_t done, total;
        double seconds;
        const char* rate;
        const char* left;
    } cases[] = {
        {0, 2048, 5, "--/s", "--:--"},        // nothing done yet
        {1024, 2048, 0.4, "--/s", "--:--"},   // too early to tell
        {1024, 2048, 1, "1.0 KiB/s", "0:01"},
        {3u << 20, 4u << 20, 2, "1.5 MiB/s", "0:01"},
        {100, 100, 2, "50 B/s", "0:00"},
        {200, 100, 2, "100 B/s", "0:00"},    // past the total: nothing left
        {1u << 20, 3601u << 20, 1, "1.0 MiB/s", "1:00:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.done << "/" << c.total << " in " << c.seconds << " s");
        const RunPace pace = EstimatePace(c.done, c.total, c.seconds);
        EXPECT_EQ(RateText(pace), c.rate);
        EXPECT_EQ(TimeLeftText(pace), c.left);
    }
}

TEST(ProgressText, BarShowsRateAndTimeLeftOnceARunHasLastedASecond) {
    TextTable().SetBuiltInTexts();
    const struct Case {
        uint64_t done, total;
        double seconds;
        const char* japanese;
        const char* english;
    } cases[] = {
        {1024, 2048, 0, "50.0 %", "50.0 %"},
        {1024, 2048, 0.9, "50.0 %", "50.0 %"},
        {0, 2048, 3, "0.0 %", "0.0 %"},
        {1024, 2048, 1, "50.0 %  1.0 KiB/s  残り 0:01", "50.0 %  1.0 KiB/s  0:01 left"},
        {3u << 20, 4u << 20, 2, "75.0 %  1.5 MiB/s  残り 0:01", "75.0 %  1.5 MiB/s  0:01 left"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.english);
        TextTable().SetBuiltInTexts();
        EXPECT_EQ(BarText(c.done, c.total, c.seconds), c.japanese);
        TextTable().SetText("progress_time_left", "%1 left");
        EXPECT_EQ(BarText(c.done, c.total, c.seconds), c.english);
    }
    // A language file whose text has no place for the time still shows it.
    TextTable().SetText("progress_time_left", "left:");
    EXPECT_EQ(BarText(1024, 2048, 1), "50.0 %  1.0 KiB/s  left: 0:01");
    TextTable().SetBuiltInTexts();
}

// The numbers go where the text names them, as often as it names them; a
// re-worded text is never read as a format.
TEST(ProgressText, RunCountsInTheirText) {
    std::string builtIn;
    for (const TextEntry& e : BuiltInTextEntries())
        if (std::string(e.key) == "message_run_counts") builtIn = e.text;
    const std::string before = GetText("message_run_counts");
    const struct {
        const char* text;  // nullptr: the built-in text
        RunCounts counts;
        const char* shown;
    } cases[] = {
        {nullptr, {3, 1, 12}, "完了 3 件、失敗 1 件、スキップ 12 件"},
        {"{failed}/{done}/{failed}", {3, 1, 0}, "1/3/1"},
        {"{done}{done}{skipped}", {10, 0, 7}, "10107"},
        {"%s%n {done} %d", {2, 0, 0}, "%s%n 2 %d"},
        {"{don} {done", {2, 0, 0}, "{don} {done"},
        {"finished", {2, 5, 6}, "finished"},
    };
    for (const auto& c : cases) {
        TextTable().SetText("message_run_counts", c.text ? c.text : builtIn);
        EXPECT_EQ(RunCountsText(c.counts), c.shown) << (c.text ? c.text : "built-in");
    }
    TextTable().SetText("message_run_counts", before);
}

TEST(ProgressText, ReadProgressSumsTheCounters) {
    CCryptWorker worker;
    CRunState& run = worker.RunState();
    run.AddToTotals(10000, 3000);  // two items counted by the walk
    run.AddToTotals(5000, 1000);
    run.EndItemProgress(4000, 2000);  // the first item done
    run.AddItemExtra(500);           // the second one under way
    run.Stream().m_itemBytes = 1200;
    run.SetPhase(PHASE_WIPE);
    run.Stream().SetCurrentFile("/data/report.txt");

    const ProgressSnapshot s = ReadProgress(worker);
    EXPECT_EQ(s.done, 4000u + 2000 + 1200 + 500);
    EXPECT_EQ(s.total, 15000u + 4000);
    EXPECT_EQ(s.kbDone, 4000u + 1200);  // cipher bytes only
    EXPECT_EQ(s.kbTotal, 15000u);
    EXPECT_EQ(s.phase, PHASE_WIPE);
    EXPECT_EQ(s.currentFile, "/data/report.txt");

    run.Stream().SetCurrentFile("");
    EXPECT_EQ(ReadProgress(worker).currentFile, "");
}

}  // namespace
}  // namespace kelto
