// Collects what the process's log holds, for assertions.
#pragma once

#include <string>
#include <vector>

#include "base/message_log.h"

namespace kelto::test {

struct LogLine {
    std::string text;
    std::string caption;
    int kind;
};

class LogCapture : public ILogView {
public:
    // Clearing on construction means the capture sees only entries made after it exists; clearing
    // again on destruction keeps them out of later tests.
    LogCapture() { AppLog().Clear(); }
    ~LogCapture() override { AppLog().Clear(); }
    // The detail argument is stored as the line's caption.
    void AddEntry(const std::string& text, const std::string& detail, int kind) override {
        lines.push_back({text, detail, kind});
    }
    // Drains the queue and returns every line so far.
    const std::vector<LogLine>& Lines() {
        // Drain hands each queued entry to AddEntry, so lines grows across calls and holds every
        // entry since construction.
        AppLog().Drain(*this);
        return lines;
    }
    bool HasProblem(const std::string& text, const std::string& caption) {
        for (const LogLine& l : Lines())
            if (l.kind == LOG_KIND_PROBLEM && l.text == text && l.caption == caption) return true;
        return false;
    }
    bool HasInfo(const std::string& text, const std::string& caption) {
        for (const LogLine& l : Lines())
            if (l.kind == LOG_KIND_INFO && l.text == text && l.caption == caption) return true;
        return false;
    }
    // A copy holding only the problem lines, in logged order.
    std::vector<LogLine> Problems() {
        std::vector<LogLine> out;
        for (const LogLine& l : Lines())
            if (l.kind == LOG_KIND_PROBLEM) out.push_back(l);
        return out;
    }

private:
    std::vector<LogLine> lines;
};

}  // namespace kelto::test
