/*
 * Starts each step on a fresh thread after joining the last one; m_ended marks its end, and a
 * failed thread start runs the step inline.
 */
#include "jobs/background_step.h"

#include <system_error>

namespace kelto {

void CBackgroundStep::Start(std::function<void()> step) {
    // Joining first keeps m_step from being replaced while the earlier thread may still be calling
    // it.
    Wait();
    m_step = std::move(step);
    m_ended = false;
    try {
        m_thread = std::thread([this] {
            m_step();
            m_ended = true;
        });
    } catch (const std::system_error&) {
        m_step();
        m_ended = true;
    }
}

void CBackgroundStep::Wait() {
    if (m_thread.joinable()) m_thread.join();
    m_step = nullptr;
}

}  // namespace kelto
