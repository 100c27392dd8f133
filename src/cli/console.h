// What kelto-cli writes: log lines and its own problems on stderr, the
// "source → result" lines on stdout, and the progress line.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/message_log.h"

namespace kelto::cli {

// A name or path as kelto-cli shows it; every name goes through here.
std::string Shown(const std::string& path);
// A name as a field of a line on standard output: as Shown, and the
// backslash and the arrow escaped too, so that a line splits and reads
// back one way only.
std::string ShownField(const std::string& path);

// Columns a UTF-8 text takes on a terminal (East Asian wide characters two).
size_t DisplayColumns(const std::string& text);

struct ProgressState {
    uint64_t workDone = 0, workTotal = 0;  // every byte read, written or wiped
    uint64_t bytesDone = 0, bytesTotal = 0;  // the files' own sizes
    double seconds = 0;                     // since the run began
    std::string file;                       // the file in progress, may be empty
};

// One progress line of at most `width - 1` columns: percentage, bar,
// amounts, rate, time left and the current file, dropping what does not fit.
std::string FormatProgress(const ProgressState& state, int width);

class CConsole : public ILogView {
public:
    enum Level { kQuiet, kNormal, kVerbose };
    enum ProgressMode { kNoProgress, kRedraw, kLines };

    // `null`: standard output's fields end in NUL bytes, unescaped.
    CConsole(Level level, ProgressMode progress, const std::string& workingFolder, bool null = false);

    // The log's lines (ILogView).
    void AddEntry(const std::string& text, const std::string& detail, int kind) override;
    // kelto-cli's own problem about `name`.
    void Problem(const std::string& name, const std::string& text);
    // One file done (shown with -v).
    void FileDone(const std::string& source, const std::string& result);
    // One line of standard output: a path, then other fields, tab-separated.
    void Record(const std::string& path, const std::vector<std::string>& fields);

    // What the run said so far: problem lines, those of them that were a
    // wrong password, files done.
    int Problems() const { return m_problems; }
    int WrongPasswords() const { return m_wrongPasswords; }
    int FilesDone() const { return m_filesDone; }

    // `final`: the run's last frame, drawn even when the last was just now.
    void ShowProgress(const ProgressState& state, bool final = false);
    void ClearProgress();

private:
    std::string Relative(const std::string& path) const;

    Level m_level;
    ProgressMode m_progress;
    std::string m_workingFolder;
    bool m_null;
    std::string m_wrongPasswordText;
    int m_problems = 0;
    int m_wrongPasswords = 0;
    int m_filesDone = 0;
    bool m_shown = false;
    std::chrono::steady_clock::time_point m_lastLine{};
};

}  // namespace kelto::cli
