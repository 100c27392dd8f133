// One step at a time on a thread of its own: the slow calls that order
// nothing after them (a batch's unlinks, the marks its results take) go on
// while the run's own thread works on the next files.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace kelto {

class CBackgroundStep {
public:
    CBackgroundStep() = default;
    ~CBackgroundStep() { Wait(); }
    CBackgroundStep(const CBackgroundStep&) = delete;
    CBackgroundStep& operator=(const CBackgroundStep&) = delete;

    // Waits for the step before, then starts `step`; where no thread can be
    // had, runs it here and now.
    void Start(std::function<void()> step);
    // Waits until the step has ended (at once when there is none).
    void Wait();
    // The step has ended, or there is none; never waits.
    bool Idle() const { return !m_thread.joinable() || m_ended.load(); }

private:
    std::function<void()> m_step;
    std::thread m_thread;
    std::atomic<bool> m_ended{true};
};

}  // namespace kelto
