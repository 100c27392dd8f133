/*
 * Formats kelto-cli's terminal output: escaped or NUL-separated paths relative to the working
 * folder, problem lines on stderr and a progress line. DisplayColumns measures UTF-8 text by code
 * point, counting wide scripts as two columns and a range of combining marks as zero.
 * FormatProgress fits a percentage, optional fields, a bar and the file name's tail into a width.
 * Anything CConsole prints first erases a progress line that ShowProgress left on the terminal,
 * using the shared m_shown flag.
 */
#include "cli/console.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "app/display_text.h"
#include "app/progress_text.h"
#include "base/text_table.h"
#include "platform/terminal.h"

namespace kelto::cli {
namespace {

// The code point at `i` (advanced past it); a stray byte stands for itself.
uint32_t NextCodePoint(const std::string& s, size_t& i) {
    const unsigned char c = s[i];
    // The lead byte gives the count of continuation bytes. A sequence cut off by the string's end,
    // or a bad continuation byte, yields the lead byte alone and advances one. C3 A9 gives (0x03
    // << 6) | 0x29 = 0xE9.
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (extra && i + extra >= s.size()) extra = 0;
    uint32_t cp = extra == 0 ? c : extra == 1 ? c & 0x1F : extra == 2 ? c & 0x0F : c & 0x07;
    for (int k = 1; k <= extra; ++k) {
        const unsigned char n = s[i + k];
        if ((n & 0xC0) != 0x80) {
            ++i;
            return c;
        }
        cp = (cp << 6) | (n & 0x3F);
    }
    i += 1 + extra;
    return cp;
}

int CodePointColumns(uint32_t cp) {
    // Combining diacritical marks sit on the previous character and take no column.
    if (cp >= 0x0300 && cp <= 0x036F) return 0;
    struct Range {
        uint32_t from, to;
    };
    static const Range kWide[] = {{0x1100, 0x115F},   {0x2E80, 0x303E},   {0x3041, 0x33FF}, {0x3400, 0x4DBF},
                                  {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},   {0xAC00, 0xD7A3}, {0xF900, 0xFAFF},
                                  {0xFE30, 0xFE4F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6}, {0x1F300, 0x1F64F},
                                  {0x1F900, 0x1F9FF}, {0x20000, 0x3FFFD}};
    for (const Range& r : kWide)
        if (cp >= r.from && cp <= r.to) return 2;
    return 1;
}

// The end of `text` that fits in `columns`, behind "...".
std::string TailThatFits(const std::string& text, size_t columns) {
    if (DisplayColumns(text) <= columns) return text;
    // Below four columns not even "..." and one column of text fit.
    if (columns < 4) return "";
    size_t i = 0;
    while (i < text.size() && DisplayColumns(text.substr(i)) + 3 > columns) NextCodePoint(text, i);
    return "..." + text.substr(i);
}

}  // namespace

std::string Shown(const std::string& path) { return EscapeControlChars(path); }

std::string ShownField(const std::string& path) {
    static const std::string kArrow = "\u2192";
    std::string out;
    size_t from = 0;
    for (size_t i = 0; i < path.size();) {
        const bool backslash = path[i] == '\\';
        if (!backslash && path.compare(i, kArrow.size(), kArrow) != 0) {
            ++i;
            continue;
        }
        out += EscapeControlChars(std::string_view(path).substr(from, i - from));
        out += backslash ? "\\\\" : "\\u2192";
        i += backslash ? 1 : kArrow.size();
        from = i;
    }
    return out + EscapeControlChars(std::string_view(path).substr(from));
}

size_t DisplayColumns(const std::string& text) {
    size_t columns = 0;
    for (size_t i = 0; i < text.size();) columns += CodePointColumns(NextCodePoint(text, i));
    return columns;
}

std::string FormatProgress(const ProgressState& st, int width) {
    // One column of `width` is left unused.
    const size_t avail = width > 1 ? static_cast<size_t>(width - 1) : 0;
    const double fraction =
        st.workTotal > 0 ? std::min(1.0, static_cast<double>(st.workDone) / static_cast<double>(st.workTotal)) : 0.0;
    char pct[8];
    // fraction is clamped to 1 and is 0 when workTotal is 0, so this is at most "100%"; 0.42 gives
    // " 42%".
    std::snprintf(pct, sizeof pct, "%3d%%", static_cast<int>(fraction * 100));

    const RunPace pace = EstimatePace(st.workDone, st.workTotal, st.seconds);
    std::vector<std::string> fields = {AmountText(static_cast<double>(st.bytesDone)) + " / " +
                                           AmountText(static_cast<double>(st.bytesTotal)),
                                       RateText(pace), TimeLeftText(pace) + " left"};
    std::string tail;
    size_t used = DisplayColumns(pct);
    for (const std::string& f : fields) {
        const size_t need = 2 + DisplayColumns(f);
        // Fields are added in order and stop at the first that does not fit, so the time left is
        // dropped before the rate.
        if (used + need > avail) break;
        tail += "  " + f;
        used += need;
    }
    // If even the percentage does not fit, nothing is shown.
    if (used > avail) return "";

    // The bar takes 10 to 20 columns, the file name what is left.
    std::string bar;
    size_t rest = avail - used;
    // 13 is the smallest bar: 10 inner columns plus " [" and "]". For example, at avail 80, with
    // 41 columns used and a 5-column file name (need 7): rest 39, inner = 39 - 3 - 7 = 29, clamped
    // to 20. That leaves rest 16 for the file.
    if (rest >= 13) {
        const size_t fileNeed = st.file.empty() ? 0 : DisplayColumns(st.file) + 2;
        const size_t inner = std::clamp<size_t>(rest - 3 >= fileNeed ? rest - 3 - fileNeed : 0, 10, 20);
        // Truncated: 0.42 of 20 fills 8 columns.
        const size_t filled = static_cast<size_t>(fraction * static_cast<double>(inner));
        bar = " [" + std::string(filled, '#') + std::string(inner - filled, '-') + "]";
        rest -= inner + 3;
    }
    std::string file;
    // The file needs at least 10 columns, two of them for the leading blanks, and shows its tail
    // so the name's end stays visible.
    if (!st.file.empty() && rest >= 10) file = "  " + TailThatFits(st.file, rest - 2);
    return std::string(pct) + bar + tail + file;
}

CConsole::CConsole(Level level, ProgressMode progress, const std::string& workingFolder, bool null)
    : m_level(level),
      m_progress(progress),
      m_workingFolder(workingFolder),
      m_null(null),
      m_wrongPasswordText(GetText("error_password_missing")) {}

std::string CConsole::Relative(const std::string& path) const {
    const std::string& wd = m_workingFolder;
    // With "/home/u" as wd, "/home/u/a.txt" gives "a.txt", while "/home/u" itself and
    // "/home/user2/x" stay whole. With "/", "/a" gives "a".
    if (!wd.empty() && path.size() > wd.size() + 1 && path.compare(0, wd.size(), wd) == 0 &&
        (wd == "/" || path[wd.size()] == '/'))
        return path.substr(wd == "/" ? 1 : wd.size() + 1);
    return path;
}

void CConsole::AddEntry(const std::string& text, const std::string& detail, int kind) {
    const bool problem = kind == LOG_KIND_PROBLEM;
    if (problem) {
        ++m_problems;
        if (text == m_wrongPasswordText) ++m_wrongPasswords;
    }
    // Problems are counted even when quiet mode hides other entries, and always printed.
    if (!problem && m_level == kQuiet) return;
    // Erases a progress line first so the entry does not run into it.
    ClearProgress();
    std::string line = problem ? "problem: " : "";
    if (!detail.empty()) line += Shown(Relative(detail)) + ": ";
    // Texts of the core may carry names too.
    line += Shown(text);
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

void CConsole::Problem(const std::string& name, const std::string& text) {
    AddEntry(text, name, LOG_KIND_PROBLEM);
}

void CConsole::FileDone(const std::string& source, const std::string& result) {
    // Every file is counted, though only verbose mode lists it.
    ++m_filesDone;
    if (m_level != kVerbose) return;
    ClearProgress();
    if (m_null) {
        // In NUL mode the relative paths are written unescaped, each ended by NUL, with no
        // newline.
        const std::string line = Relative(source) + '\0' + Relative(result) + '\0';
        std::fwrite(line.data(), 1, line.size(), stdout);
    } else {
        std::fprintf(stdout, "%s → %s\n", ShownField(Relative(source)).c_str(), ShownField(Relative(result)).c_str());
    }
    std::fflush(stdout);
}

void CConsole::Record(const std::string& path, const std::vector<std::string>& fields) {
    ClearProgress();
    std::string line = m_null ? Relative(path) + '\0' : ShownField(Relative(path));
    // In NUL mode every field ends with NUL; otherwise fields follow tabs, each escaped like the
    // path, and a newline ends the line.
    for (const std::string& f : fields) line += m_null ? f + '\0' : "\t" + ShownField(f);
    if (!m_null) line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

void CConsole::ShowProgress(const ProgressState& state, bool final) {
    if (m_progress == kNoProgress) return;
    ProgressState shown = state;
    shown.file = Shown(Relative(state.file));
    if (m_progress == kLines) {
        const auto now = std::chrono::steady_clock::now();
        // In line mode at most one line per second is printed, except for the final state, always
        // at width 80.
        if (!final && now - m_lastLine < std::chrono::seconds(1)) return;
        m_lastLine = now;
        std::fprintf(stderr, "%s\n", FormatProgress(shown, 80).c_str());
        std::fflush(stderr);
        return;
    }
    int columns = term::TerminalColumns(term::kStderr);
    if (columns <= 0) columns = 80;
    // \r returns to the line's start and \033[K erases what is left of the previous, possibly
    // longer, progress text.
    std::fprintf(stderr, "\r%s\033[K", FormatProgress(shown, columns).c_str());
    std::fflush(stderr);
    // Marks the line as on screen so ClearProgress erases it before other output.
    m_shown = true;
}

void CConsole::ClearProgress() {
    // Without a shown progress line nothing is written, so calling this before every output is
    // harmless.
    if (!m_shown) return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    m_shown = false;
}

}  // namespace kelto::cli
