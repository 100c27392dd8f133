#include "platform/terminal.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/secure_memory.h"

namespace kelto::term {
namespace {

std::atomic<int> g_stopSignal{0};

extern "C" void OnStopSignal(int sig) { g_stopSignal.store(sig, std::memory_order_relaxed); }

void WriteAll(int fd, const std::string& text) {
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
}

// A password grows in place: a longer one moves to a larger buffer and the
// old one is wiped, so no copy is left behind in freed memory.
void AppendSecret(std::string& out, char c) {
    if (out.capacity() < 256) out.reserve(256);
    if (out.size() == out.capacity()) {
        std::string larger;
        larger.reserve(out.capacity() * 2);
        larger = out;
        SecureWipe(out);
        out.swap(larger);
    }
    out += c;
}

// One line from `fd` without its line end. false at end of input, on an
// error, or when a stop signal interrupted the read.
bool ReadLine(int fd, std::string& out) {
    out.clear();
    for (;;) {
        // A signal that lands just before a blocking read would not end it:
        // wait in short steps and look at the flag between them.
        if (g_stopSignal.load() != 0) return false;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, 100);
        if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
        if (ready < 0) return false;
        char c;
        ssize_t n = ::read(fd, &c, 1);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return false;
        }
        if (n == 0) return !out.empty();
        if (c == '\n') break;
        AppendSecret(out, c);
    }
    if (!out.empty() && out.back() == '\r') out.pop_back();
    return true;
}

// The terminal to ask on: stdin (prompts on stderr) or /dev/tty (prompts
// on it too), closed with the object.
class CAskTerminal {
public:
    CAskTerminal() {
        if (IsTerminal(kStdin)) {
            m_in = kStdin;
            m_out = kStderr;
            return;
        }
        m_in = m_out = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
        m_owned = m_in >= 0;
    }
    ~CAskTerminal() {
        if (m_owned) ::close(m_in);
    }
    CAskTerminal(const CAskTerminal&) = delete;
    CAskTerminal& operator=(const CAskTerminal&) = delete;
    bool Usable() const { return m_in >= 0; }
    int In() const { return m_in; }
    int Out() const { return m_out; }

private:
    int m_in = -1;
    int m_out = -1;
    bool m_owned = false;
};

}  // namespace

bool IsTerminal(int fd) { return ::isatty(fd) == 1; }

int TerminalColumns(int fd) {
    winsize ws;
    if (::ioctl(fd, TIOCGWINSZ, &ws) != 0) return 0;
    return ws.ws_col;
}

bool CanAsk() { return CAskTerminal().Usable(); }

void InstallStopSignals() {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    // No SA_RESTART: a prompt waiting for input must see the signal.
    sa.sa_flags = 0;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGHUP, &sa, nullptr);
    // A reader that goes away (`| head`) must not kill a run halfway
    // through a file; the lines it misses are lost, the files are not.
    ::signal(SIGPIPE, SIG_IGN);
}

int TakeStopSignal() { return g_stopSignal.exchange(0); }

bool ReadPassword(const std::string& prompt, std::string& out) {
    out.clear();
    CAskTerminal tty;
    if (!tty.Usable()) return false;
    termios saved;
    if (::tcgetattr(tty.In(), &saved) != 0) return false;
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    // Echo goes off before the prompt shows, so nothing typed after it is
    // flushed or echoed.
    if (::tcsetattr(tty.In(), TCSAFLUSH, &quiet) != 0) return false;
    WriteAll(tty.Out(), prompt);
    bool ok = ReadLine(tty.In(), out);
    ::tcsetattr(tty.In(), TCSAFLUSH, &saved);
    if (!ok) {
        WriteAll(tty.Out(), "\n");
        // Nothing of a half-typed password stays behind.
        SecureWipe(out);
    }
    return ok;
}

int ReadFirstLine(int fd, std::string& out) {
    SecureWipe(out);
    bool any = false;
    for (;;) {
        char c;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0) {
            if (errno == EINTR) continue;
            SecureWipe(out);
            return -1;
        }
        if (n == 0) break;
        any = true;
        if (c == '\n') break;
        AppendSecret(out, c);
    }
    if (!any) return 0;
    if (!out.empty() && out.back() == '\r') out.pop_back();
    return 1;
}

int ReadFirstLineOfFile(const std::string& path, std::string& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    const int got = ReadFirstLine(fd, out);
    ::close(fd);
    return got;
}

bool AskYesNo(const std::string& question) {
    CAskTerminal tty;
    if (!tty.Usable()) return false;
    WriteAll(tty.Out(), question + " [y/N] ");
    std::string answer;
    if (!ReadLine(tty.In(), answer)) {
        WriteAll(tty.Out(), "\n");
        return false;
    }
    return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

}  // namespace kelto::term
