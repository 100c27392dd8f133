/*
 * Exercises CMessageLog, a queue that any thread fills with Add and that the front end empties
 * with Drain into an ILogView. An ILogWake gets one PostLogQueued when the queue goes from drained
 * to holding something, not one per line. The tests cover that rule, lines added while a Drain is
 * running, order and lost wake-ups across two threads, SetWake(nullptr) waiting for a delivery in
 * progress, and LogInfo and LogProblem reaching the application's log.
 */
#include "base/message_log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <thread>
#include <vector>

#include "app/main_app.h"

namespace kelto {
namespace {

// Atomic because Add may post from any thread.
struct CountingWake : ILogWake {
    std::atomic<int> posts{0};
    void PostLogQueued() override { ++posts; }
};

struct Line {
    std::string text, detail;
    int kind;
    bool operator==(const Line&) const = default;
};

// Records each entry; onEntry lets a test act in the middle of a Drain.
struct RecordingView : ILogView {
    std::vector<Line> lines;
    std::function<void()> onEntry;
    void AddEntry(const std::string& text, const std::string& detail, int kind) override {
        lines.push_back({text, detail, kind});
        if (onEntry) onEntry();
    }
};

TEST(MessageLog, OneWakeUntilDrained) {
    CMessageLog log;
    CountingWake wake;
    log.SetWake(&wake);
    // Ten adds with no Drain in between make one post. Add's first argument arrives as the entry's
    // detail and its second as its text.
    for (int i = 0; i < 10; ++i) log.Add("path" + std::to_string(i), "text", i % 2 ? LOG_KIND_PROBLEM : LOG_KIND_INFO);
    EXPECT_EQ(wake.posts, 1);
    EXPECT_EQ(log.Count(), 10u);

    RecordingView view;
    log.Drain(view);
    ASSERT_EQ(view.lines.size(), 10u);
    for (int i = 0; i < 10; ++i)  // oldest first; the view puts each on top
        EXPECT_EQ(view.lines[i], (Line{"text", "path" + std::to_string(i), i % 2 ? LOG_KIND_PROBLEM : LOG_KIND_INFO}));
    EXPECT_EQ(log.Count(), 0u);

    log.Add("", "again", LOG_KIND_INFO);
    EXPECT_EQ(wake.posts, 2);
    // Clear empties the queue and, as the next post shows, re-arms the wake-up just as a Drain
    // does.
    log.Clear();
    EXPECT_EQ(log.Count(), 0u);
    log.Add("", "after clear", LOG_KIND_INFO);
    EXPECT_EQ(wake.posts, 3);
}

TEST(MessageLog, AddDuringDrainIsTakenBySameDrain) {
    CMessageLog log;
    CountingWake wake;
    log.SetWake(&wake);
    log.Add("", "first", LOG_KIND_INFO);
    log.Add("", "second", LOG_KIND_INFO);
    RecordingView view;
    // A line added after the first entry is delivered is taken by the same Drain, so posts stays
    // at 1 until the next Add.
    view.onEntry = [&] {
        if (view.lines.size() == 1) log.Add("", "during", LOG_KIND_PROBLEM);  // the view runs outside the lock
    };
    log.Drain(view);
    ASSERT_EQ(view.lines.size(), 3u);
    EXPECT_EQ(view.lines[2].text, "during");
    EXPECT_EQ(wake.posts, 1);
    log.Add("", "next", LOG_KIND_INFO);
    EXPECT_EQ(wake.posts, 2);
}

// A worker logs while the UI thread drains on each wake-up: every line
// arrives, in order, and no wake-up is lost.
TEST(MessageLog, ThreadedNoLostWakeUp) {
    // Counts posts under a mutex so that the draining loop can check and wait on cv without
    // missing a notify that lands in between.
    struct Wake : ILogWake {
        std::mutex m;
        std::condition_variable cv;
        int pending = 0;
        void PostLogQueued() override {
            std::lock_guard<std::mutex> g(m);
            ++pending;
            cv.notify_one();
        }
    } wake;
    CMessageLog log;
    log.SetWake(&wake);
    constexpr int kLines = 2000;
    std::thread worker([&] {
        for (int i = 0; i < kLines; ++i) log.Add("", std::to_string(i), LOG_KIND_INFO);
    });
    RecordingView view;
    // Each pass waits for a post, clears the count and drains. If a wake-up were lost while lines
    // were still queued, the wait would block for good.
    while (view.lines.size() < kLines) {
        std::unique_lock<std::mutex> lk(wake.m);
        wake.cv.wait(lk, [&] { return wake.pending > 0; });  // hangs if a wake-up is lost
        wake.pending = 0;
        lk.unlock();
        log.Drain(view);
    }
    worker.join();
    for (int i = 0; i < kLines; ++i) ASSERT_EQ(view.lines[i].text, std::to_string(i));
}

// The front end unhooks its wake-up object before it goes: the unhooking
// waits for a wake-up that another thread is delivering at that moment.
TEST(MessageLog, SetWakeWaitsForAWakeUpInProgress) {
    // Holds PostLogQueued open for 100 ms so that SetWake(nullptr) is called while a delivery is
    // running.
    struct SlowWake : ILogWake {
        std::atomic<bool> entered{false}, left{false};
        void PostLogQueued() override {
            entered = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            left = true;
        }
    } wake;
    CMessageLog log;
    log.SetWake(&wake);
    std::thread worker([&] { log.Add("", "line", LOG_KIND_INFO); });
    while (!wake.entered) std::this_thread::yield();
    log.SetWake(nullptr);
    // left is only true if SetWake returned after the delivery had finished.
    EXPECT_TRUE(wake.left);
    worker.join();
}

TEST(MessageLog, LogInfoAndProblemGoToTheApplication) {
    // The application's shared log; it is cleared first so that lines from earlier tests do not
    // show up.
    CMessageLog& log = theApp().m_log;
    log.Clear();
    LogInfo("caption", "info");
    LogProblem("", "problem");
    RecordingView view;
    log.Drain(view);
    EXPECT_EQ(view.lines, (std::vector<Line>{{"info", "caption", LOG_KIND_INFO}, {"problem", "", LOG_KIND_PROBLEM}}));
}

}  // namespace
}  // namespace kelto
