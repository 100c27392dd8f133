/*
 * A locked queue of log lines: Add appends from any thread and posts a wake-up only for the line
 * that makes the queue non-empty, after which the UI thread calls Drain. The wake object is called
 * under its own lock, which SetWake also takes.
 */
#include "base/message_log.h"


namespace kelto {

void CMessageLog::SetWake(ILogWake* wake) {
    std::lock_guard<std::mutex> g(m_wakeLock);
    m_wake = wake;
}

void CMessageLog::Add(const std::string& caption, const std::string& text, int kind) {
    bool first;
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_queue.push_back({caption, text, kind});
        // A larger queue already has a wake-up on its way.
        first = m_queue.size() == 1;
    }
    if (!first) return;
    std::lock_guard<std::mutex> g(m_wakeLock);
    if (m_wake) m_wake->PostLogQueued();
}

void CMessageLog::Drain(ILogView& view) {
    for (;;) {
        LogQueueItem item;
        {
            std::lock_guard<std::mutex> g(m_lock);
            if (m_queue.empty()) return;
            // Lines are taken one at a time, so lines added while draining, the view's own
            // included, are delivered before Drain returns.
            item = std::move(m_queue.front());
            m_queue.pop_front();
        }
        // Outside the lock, so that the view may log too.
        view.AddEntry(item.text, item.caption, item.kind);
    }
}

void CMessageLog::Clear() {
    std::lock_guard<std::mutex> g(m_lock);
    m_queue.clear();
}

size_t CMessageLog::Count() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_queue.size();
}

CMessageLog& AppLog() {
    static CMessageLog log;
    return log;
}

void LogInfo(const std::string& caption, const std::string& text) {
    AppLog().Add(caption, text, LOG_KIND_INFO);
}

void LogProblem(const std::string& caption, const std::string& text) {
    AppLog().Add(caption, text, LOG_KIND_PROBLEM);
}

}  // namespace kelto
