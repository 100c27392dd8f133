// kelto-cli as a child process: standard streams to and from files, an
// environment of the test's choosing, and on request a terminal of its own
// (a pseudo-terminal as its controlling terminal) that the test reads and
// types into.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "test_util.h"

namespace kelto::test {

class CChild {
public:
    struct Spec {
        std::vector<std::string> argv;
        std::vector<std::string> env;  // NAME=VALUE, the whole environment
        std::string workDir;
        std::string stdinFile, stdoutFile, stderrFile;
        bool terminal = false;        // a controlling terminal of its own
        bool stderrToTerminal = false;
        bool stdinFromTerminal = false;  // else stdinFile (or /dev/null)
        bool allowCoreDump = false;      // lifts the child's own limit on core files
        std::string fd3File;             // opened for reading as descriptor 3, when given
        long fileSizeLimit = 0;          // bytes a file may grow to (writes past it fail), 0: none
        int columns = 80;
    };

    explicit CChild(const Spec& spec) : m_spec(spec) {
        int slave = -1;
        if (spec.terminal) {
            winsize ws{};
            ws.ws_row = 24;
            ws.ws_col = static_cast<unsigned short>(spec.columns);
            if (::openpty(&m_master, &slave, nullptr, nullptr, &ws) != 0) {
                m_noTerminal = true;
                return;
            }
        }
        m_pid = ::fork();
        if (m_pid == 0) {
            // A session of its own: no controlling terminal but the one given.
            ::setsid();
            if (spec.terminal) ::ioctl(slave, TIOCSCTTY, 0);
            auto redirect = [](const std::string& file, int fd, int flags) {
                int f = ::open(file.c_str(), flags, 0600);
                if (f >= 0) ::dup2(f, fd);
            };
            if (spec.terminal && spec.stdinFromTerminal)
                ::dup2(slave, 0);
            else
                redirect(spec.stdinFile.empty() ? "/dev/null" : spec.stdinFile, 0, O_RDONLY);
            redirect(spec.stdoutFile, 1, O_WRONLY | O_CREAT | O_TRUNC);
            if (spec.stderrToTerminal)
                ::dup2(slave, 2);
            else
                redirect(spec.stderrFile, 2, O_WRONLY | O_CREAT | O_TRUNC);
            if (spec.terminal) {
                ::close(slave);
                ::close(m_master);
            }
            if (!spec.fd3File.empty()) {
                const int f = ::open(spec.fd3File.c_str(), O_RDONLY);
                if (f >= 0 && f != 3) {
                    ::dup2(f, 3);
                    ::close(f);
                }
            }
            if (spec.allowCoreDump) {
                const rlimit any{RLIM_INFINITY, RLIM_INFINITY};
                ::setrlimit(RLIMIT_CORE, &any);
            }
            if (spec.fileSizeLimit > 0) {
                // A write past the limit then fails (EFBIG) instead of killing.
                ::signal(SIGXFSZ, SIG_IGN);
                const rlimit size{static_cast<rlim_t>(spec.fileSizeLimit), static_cast<rlim_t>(spec.fileSizeLimit)};
                ::setrlimit(RLIMIT_FSIZE, &size);
            }
            if (::chdir(spec.workDir.c_str()) != 0) ::_exit(126);
            std::vector<char*> argv, env;
            for (const std::string& a : spec.argv) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            for (const std::string& e : spec.env) env.push_back(const_cast<char*>(e.c_str()));
            env.push_back(nullptr);
            ::execve(argv[0], argv.data(), env.data());
            ::_exit(127);
        }
        if (slave >= 0) ::close(slave);
    }
    ~CChild() {
        if (m_pid > 0 && !m_reaped) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_master >= 0) ::close(m_master);
    }
    CChild(const CChild&) = delete;
    CChild& operator=(const CChild&) = delete;

    // Waits until `fragment` shows on the terminal (everything read is kept
    // in Screen()); false after `seconds`.
    bool WaitForTerminal(const std::string& fragment, double seconds = 20) {
        const auto until = Deadline(seconds);
        while (m_screen.find(fragment) == std::string::npos) {
            if (std::chrono::steady_clock::now() > until) return false;
            if (!ReadTerminal(100)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    // Waits until the file holds `fragment`.
    static bool WaitForFile(const std::string& file, const std::string& fragment, double seconds = 20) {
        const auto until = Deadline(seconds);
        while (ReadFile(file).find(fragment) == std::string::npos) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    void Type(const std::string& text) {
        if (::write(m_master, text.data(), text.size()) < 0) ADD_FAILURE() << "cannot type into the terminal";
    }
    void Signal(int sig) { ::kill(m_pid, sig); }

    // The exit status, or 1000 + the signal that killed it, or -1 on a timeout.
    int Wait(double seconds = 120) {
        const auto until = Deadline(seconds);
        for (;;) {
            int status = 0;
            pid_t r = ::waitpid(m_pid, &status, WNOHANG);
            if (r == m_pid) {
                m_reaped = true;
                m_coreDumped = WIFSIGNALED(status) && WCOREDUMP(status);
                while (m_master >= 0 && ReadTerminal(0)) {
                }
                return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
            }
            if (std::chrono::steady_clock::now() > until) return -1;
            if (m_master < 0 || !ReadTerminal(10)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // The system wrote a core file (or piped one) when the signal killed it.
    bool CoreDumped() const { return m_coreDumped; }
    const std::string& Screen() const { return m_screen; }
    bool Started() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }
    // The system gave no pseudo-terminal (a container without /dev/pts).
    bool NoTerminal() const { return m_noTerminal; }

private:
    static std::chrono::steady_clock::time_point Deadline(double seconds) {
        return std::chrono::steady_clock::now() +
               std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
    }
    // true when something was read. Until the child opens the terminal
    // again (/dev/tty), reading fails at once.
    bool ReadTerminal(int timeoutMs) {
        pollfd p{m_master, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) return false;
        char buf[4096];
        ssize_t n = ::read(m_master, buf, sizeof buf);
        if (n <= 0) return false;
        m_screen.append(buf, static_cast<size_t>(n));
        return true;
    }

    Spec m_spec;
    pid_t m_pid = -1;
    int m_master = -1;
    bool m_reaped = false;
    bool m_coreDumped = false;
    bool m_noTerminal = false;
    std::string m_screen;
};

}  // namespace kelto::test
