// kelto-cli: encrypts and decrypts files and folders from the command line
// with the same worker, options and texts as the windowed program.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/language_files.h"
#include "app/main_app.h"
#include "app/password_rules.h"
#include "app/password_strength.h"
#include "app/progress_text.h"
#include "app/run_request.h"
#include "base/text_table.h"
#include "cli/console.h"
#include "cli/options.h"
#include "engine/collect.h"
#include "engine/file_helpers.h"
#include "format/stream_crypt.h"
#include "jobs/crypt_worker.h"
#include "jobs/interrupted_jobs.h"
#include "jobs/stream_text.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/secure_memory.h"
#include "platform/terminal.h"
#include "platform/user_store.h"

namespace kelto::cli {
namespace {

// What the worker thread reports: log lines waiting, files done, the end of
// the run. Nothing here blocks the worker for longer than a push.
class CRunMonitor : public ILogWake, public IRunFinished, public IFileDone {
public:
    void PostLogQueued() override {
        std::lock_guard<std::mutex> g(m_lock);
        m_logQueued = true;
        m_cv.notify_one();
    }
    void PostCryptFinished(int result) override {
        std::lock_guard<std::mutex> g(m_lock);
        m_result = result;
        m_cv.notify_one();
    }
    // No wake-up: a waking per file costs more than a small file's work;
    // the lines go out with the next progress frame.
    void PostFileDone(const std::string& source, const std::string& result) override {
        std::lock_guard<std::mutex> g(m_lock);
        m_done.emplace_back(source, result);
    }
    // Waits at most `timeout`; tells whether log lines are waiting, hands
    // over the files done and, once the run is over, its result.
    void Wait(std::chrono::milliseconds timeout, bool& logQueued,
              std::vector<std::pair<std::string, std::string>>& done, std::optional<int>& result) {
        std::unique_lock<std::mutex> g(m_lock);
        m_cv.wait_for(g, timeout, [this] { return m_logQueued || m_result.has_value(); });
        logQueued = m_logQueued;
        m_logQueued = false;
        done.swap(m_done);
        m_done.clear();
        result = m_result;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_logQueued = false;
    std::vector<std::pair<std::string, std::string>> m_done;
    std::optional<int> m_result;
};

// Keeps the log's lines as they are drained.
class CLogLines : public ILogView {
public:
    void AddEntry(const std::string& text, const std::string&, int) override { lines.push_back(text); }
    std::vector<std::string> lines;
};

std::string AbsoluteTarget(const std::string& path) {
    std::string out = std::filesystem::absolute(path).lexically_normal().string();
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

// Why a path named on the command line yields no work whatever the mode;
// empty when it may. The walk passes such names over without a word; here
// the user named them and must hear of it.
std::string WhySkipped(const std::string& path) {
    if (IsDriveRoot(path)) return {};
    FindEntry entry;
    if (!LookupEntry(path, entry)) return "no such file or folder";
    switch (entry.kind) {
        case EntryKind::Link: return "a symbolic link (links are never followed)";
        case EntryKind::Other: return "not a regular file or folder";
        case EntryKind::File: return {};
        case EntryKind::Folder: break;
    }
    // The refusal's own text says why; it is taken from the log.
    CLogLines refusal;
    theApp().m_log.Drain(refusal);
    if (!IsProtectedFolder(path)) return {};
    refusal.lines.clear();
    theApp().m_log.Drain(refusal);
    return refusal.lines.empty() ? std::string("a protected folder") : refusal.lines.back();
}

// Why a file named yields no work in `mode` (the walk's own rule).
std::string WhySkippedInMode(const std::string& path, int mode) {
    if (IsFolder(path) || IsDriveRoot(path)) return {};
    CryptItem record;
    record.path = path;
    const bool accepted = AcceptFile(record, mode) != 0;
    if (accepted) return {};
    if (path == theApp().ModulePath) return "the program itself";
    return mode == ACTION_DECRYPT ? "not a .cpy file" : "a .cpy file already (decrypt or auto decrypts it)";
}

// Stores the accepted digest and nothing else of the settings.
void StoreHashValue(const std::string& hashValue) {
    CUserStoreKey key;
    if (!key.Create(theApp().RegistryKeyPath)) {
        LogProblem("", "the password digest could not be stored");
        return;
    }
    StoreValue v;
    v.type = REG_BINARY;
    v.data = hashValue;
    if (!key.SetValue("HashValue", v)) LogProblem("", "the password digest could not be stored");
    key.Close();
}

class CCli {
public:
    explicit CCli(const Options& o)
        : m_o(o),
          m_console(o.quiet ? CConsole::kQuiet : o.verbose ? CConsole::kVerbose : CConsole::kNormal,
                    ProgressModeFor(o), std::filesystem::current_path().string(), o.null) {}

    int Run();

private:
    static CConsole::ProgressMode ProgressModeFor(const Options& o) {
        if (term::IsTerminal(term::kStderr)) return o.quiet && !o.progress ? CConsole::kNoProgress : CConsole::kRedraw;
        return o.progress ? CConsole::kLines : CConsole::kNoProgress;
    }
    void Drain() { theApp().m_log.Drain(m_console); }
    // 0 when a password was had, else the exit status.
    int GetPassword(int mode, std::string& password);
    int CheckDigest(int mode, const std::string& password);
    int RunWorker(int mode);
    // list and test: every .cpy file read on this thread, nothing written.
    int Inspect();
    // The exit status once the problems of a run are known.
    int Status(bool done, int filesDone) const;
    ProgressState Progress(std::chrono::steady_clock::time_point start) const;

    const Options& m_o;
    CConsole m_console;
    int m_stopSignal = 0;
};

int CCli::GetPassword(int mode, std::string& password) {
    const Settings& s = theApp().m_settings;
    std::string upper, lower;
    bool askedTwice = false;
    if (!m_o.passwordFile.empty() || m_o.passwordStdin || m_o.passwordFd >= 0) {
        const std::string from = !m_o.passwordFile.empty() ? Shown(m_o.passwordFile)
                                 : m_o.passwordStdin       ? std::string("standard input")
                                                           : "file descriptor " + std::to_string(m_o.passwordFd);
        const int got = !m_o.passwordFile.empty() ? term::ReadFirstLineOfFile(m_o.passwordFile, upper)
                                                  : term::ReadFirstLine(m_o.passwordStdin ? term::kStdin : m_o.passwordFd,
                                                                        upper);
        if (got < 0) {
            std::fprintf(stderr, "kelto-cli: cannot read the password from %s\n", from.c_str());
            return kExitUsage;
        }
        if (got == 0) {
            std::fprintf(stderr, "kelto-cli: no password in %s (its first line is the password)\n", from.c_str());
            return kExitUsage;
        }
        // Editors on some systems start a UTF-8 file with a byte order mark;
        // it is no part of the password.
        if (upper.compare(0, 3, "\xEF\xBB\xBF") == 0) upper.erase(0, 3);
    } else {
        if (!term::ReadPassword("Password: ", upper)) {
            if ((m_stopSignal = term::TakeStopSignal())) return kExitSignalBase + m_stopSignal;
            std::fprintf(stderr, "kelto-cli: no password given\n");
            return kExitFailed;
        }
        if (s.Confirm && mode != ACTION_DECRYPT) {
            if (!term::ReadPassword("Password (again): ", lower)) {
                SecureWipe(upper);
                if ((m_stopSignal = term::TakeStopSignal())) return kExitSignalBase + m_stopSignal;
                std::fprintf(stderr, "kelto-cli: no password given\n");
                return kExitFailed;
            }
            askedTwice = true;
        }
    }
    // One answer stands for both boxes.
    if (!askedTwice) lower = upper;
    if (upper.empty() && lower.empty() && !m_o.emptyPassword) {
        std::fprintf(stderr, "kelto-cli: the password is empty; give --empty-password to use an empty password\n");
        return kExitUsage;
    }

    PasswordVerdict verdict = CheckPassword(mode, s.Confirm != 0, s.UsePassword != 0, upper, lower);
    SecureWipe(upper);
    SecureWipe(lower);
    if (!verdict.accepted) {
        LogProblem("", verdict.notice);
        Drain();
        return kExitFailed;
    }
    if (!verdict.notice.empty()) LogInfo("", verdict.notice);
    Drain();
    password = std::move(verdict.password);
    return 0;
}

int CCli::CheckDigest(int mode, const std::string& password) {
    Settings& s = theApp().m_settings;
    if (mode == ACTION_DECRYPT || !s.HashCheck) return 0;
    const std::string question = GetText("message_password_hash");
    const bool canAsk = term::CanAsk();
    const std::string before = s.HashValue;
    const bool go =
        CheckPasswordDigest(s.HashValue, password, [&] { return m_o.yes || (canAsk && term::AskYesNo(question)); });
    if (!go) {
        if ((m_stopSignal = term::TakeStopSignal())) return kExitSignalBase + m_stopSignal;
        LogProblem("", canAsk ? std::string("nothing was encrypted")
                              : question + " (no terminal to ask; --yes encrypts anyway)");
        Drain();
        return kExitFailed;
    }
    if (s.HashValue != before) StoreHashValue(s.HashValue);
    return 0;
}

ProgressState CCli::Progress(std::chrono::steady_clock::time_point start) const {
    const ProgressSnapshot p = ReadProgress(theApp().m_worker);
    ProgressState st;
    st.workDone = p.done;
    st.workTotal = p.total;
    st.bytesDone = std::min(p.kbTotal, p.kbDone);
    st.bytesTotal = p.kbTotal;
    st.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    st.file = p.currentFile;
    return st;
}

int CCli::RunWorker(int mode) {
    CMainApp& app = theApp();
    CRunMonitor monitor;
    // However the run ends, the worker is joined and unhooked before the
    // monitor goes.
    struct WorkerStop {
        ~WorkerStop() { theApp().StopWorker(); }
    } workerStop;
    app.m_log.SetWake(&monitor);
    app.m_worker.SetFinishedNotice(&monitor);
    app.m_worker.SetFileDoneNotice(&monitor);
    app.RunMode = mode;
    app.m_worker.StartRun(mode, app.m_settings);

    const auto start = std::chrono::steady_clock::now();
    std::optional<int> result;
    std::vector<std::pair<std::string, std::string>> done;
    while (!result) {
        bool logQueued = false;
        monitor.Wait(std::chrono::milliseconds(200), logQueued, done, result);
        if (int sig = term::TakeStopSignal()) {
            m_stopSignal = sig;
            app.m_worker.RequestStop();
        }
        if (logQueued) Drain();
        for (const auto& [source, to] : done) m_console.FileDone(source, to);
        if (!result) m_console.ShowProgress(Progress(start));
    }
    app.StopWorker();
    Drain();
    bool logQueued = false;
    monitor.Wait(std::chrono::milliseconds(0), logQueued, done, result);
    for (const auto& [source, to] : done) m_console.FileDone(source, to);
    // The last frame shows where the run ended.
    m_console.ShowProgress(Progress(start), true);
    m_console.ClearProgress();
    app.RunMode = 0;
    if (const int late = term::TakeStopSignal()) m_stopSignal = late;
    return *result;
}

int CCli::Run() {
    CMainApp& app = theApp();
    ApplyOverrides(m_o, app.m_settings);

    // Typed there, the password would show and be asked once only: one typo
    // and the originals are gone under a password nobody knows.
    const bool stdinTerminal = m_o.passwordStdin && term::IsTerminal(term::kStdin);
    if (stdinTerminal || (m_o.passwordFd >= 0 && term::IsTerminal(m_o.passwordFd))) {
        std::fprintf(stderr,
                     "kelto-cli: %s reads a pipe or a file, not a terminal; leave it out to be "
                     "asked for the password without echo\n",
                     stdinTerminal ? "--password-stdin" : "--password-fd");
        return kExitUsage;
    }
    if (m_o.passwordFile.empty() && !m_o.passwordStdin && m_o.passwordFd < 0 && !term::CanAsk()) {
        std::fprintf(stderr,
                     "kelto-cli: no terminal for the password; use --password-file, --password-stdin or "
                     "--password-fd\n");
        return kExitUsage;
    }
    term::InstallStopSignals();
    if (m_o.command & (kList | kTest)) return Inspect();
    if (m_o.keep) app.m_settings.KeepSource = 1;

    // A job killed earlier may have left the user's data in the temporary
    // folder only; it goes to its place or the desktop before anything else.
    RecoverInterruptedJobs(theApp().m_worker.RunState(), theApp().m_settings);
    Drain();

    bool skipped = false;
    std::vector<std::pair<std::string, CryptItem>> kept;  // as named, as queued
    for (const std::string& p : m_o.paths) {
        CryptItem item;
        item.path = AbsoluteTarget(p);
        if (const std::string why = WhySkipped(item.path); !why.empty()) {
            m_console.Problem(p, "skipped: " + why);
            skipped = true;
            continue;
        }
        kept.emplace_back(p, item);
    }

    // A single file in automatic mode goes the way its name says at once;
    // which files a mode takes is known only then.
    for (const auto& k : kept) app.m_worker.AddTarget(k.second);
    const SingleFileChoice choice = ChooseSingleFileMode(app.m_worker, m_o.mode);
    app.m_worker.Reset();
    const int mode = choice.runMode;
    app.SingleFileJob = choice.singleFileJob;
    app.RunMode = mode;
    bool mayEncrypt = mode == ACTION_ENCRYPT;  // a folder in automatic mode may hold anything
    for (const auto& [named, item] : kept) {
        if (const std::string why = WhySkippedInMode(item.path, mode); !why.empty()) {
            m_console.Problem(named, "skipped: " + why);
            skipped = true;
            continue;
        }
        if (mode == ACTION_NONE) {
            FindEntry entry;
            mayEncrypt = mayEncrypt || (LookupEntry(item.path, entry) && entry.kind == EntryKind::Folder) ||
                         DecideActionByName(item.path) != ACTION_DECRYPT;
        }
        app.m_worker.AddTarget(item);
        if (m_o.verbose) LogInfo(item.path, GetText("message_file_inserted"));
    }
    Drain();
    if (app.m_worker.GetTargetCount() == 0) return kExitFailed;

    std::string password;
    if (int rc = GetPassword(mode, password)) return rc;
    if (int rc = CheckDigest(mode, password)) {
        SecureWipe(password);
        return rc;
    }
    // Said once, before anything is written; -q keeps problems only.
    if (mayEncrypt &&
        EstimateKeyStrength(password, app.m_settings.WindowsCompatible != 0).strength == KeyStrength::Weak) {
        LogInfo("", GetText("warning_password_weak"));
        Drain();
    }
    app.m_worker.SetPassword(password.c_str());
    SecureWipe(password);

    const int result = RunWorker(mode);
    if (m_stopSignal) return kExitSignalBase + m_stopSignal;
    return Status(result == 1 && !skipped, m_console.FilesDone());
}

int CCli::Status(bool done, int filesDone) const {
    if (done) return kExitOk;
    // Nothing done, and only because the password did not open anything:
    // a script may ask again.
    const int problems = m_console.Problems();
    if (filesDone == 0 && problems > 0 && problems == m_console.WrongPasswords())
        return kExitWrongPassword;
    return kExitFailed;
}

// The verdict of `test` for a file that failed.
const char* Verdict(const StreamFailure& failure) {
    if (failure.fromFile) return "unreadable";
    switch (failure.check) {
        case CpyCheck::Password: return "wrong-password";
        case CpyCheck::Name: return "bad-name";
        case CpyCheck::Length: return "bad-length";
        case CpyCheck::Padding:
        case CpyCheck::None: break;
    }
    return "damaged";
}

int CCli::Inspect() {
    CMainApp& app = theApp();
    const bool test = m_o.command == kTest;
    // The walk of a decryption, on a run state of its own: the worker and
    // its recovery are never started, so nothing on the disk changes.
    CRunState run;
    run.RunSettings() = app.m_settings;
    run.SetRunMode(ACTION_DECRYPT);
    bool any = false;
    for (const std::string& p : m_o.paths) {
        CryptItem item;
        item.path = AbsoluteTarget(p);
        std::string why = WhySkipped(item.path);
        if (why.empty()) why = WhySkippedInMode(item.path, ACTION_DECRYPT);
        if (!why.empty()) {
            m_console.Problem(p, "skipped: " + why);
            continue;
        }
        run.AppendTarget(item);
        any = true;
    }
    Drain();
    if (!any) return kExitFailed;

    std::string password;
    if (int rc = GetPassword(ACTION_DECRYPT, password)) return rc;
    CStreamCrypt& stream = run.Stream();
    stream.SetKey(password.c_str());
    SecureWipe(password);
    CollectWorkItems(run);
    // No .cpy file at all is no passed check: a backup may be missing.
    if (run.WorkItemCount() == 0) LogProblem("", NothingDoneText(true, run.Tally()));
    Drain();

    // A stop signal ends a long test within a chunk, not at its file's end.
    std::atomic<bool> finished{false};
    std::thread watcher([&] {
        while (!finished) {
            if (const int sig = term::TakeStopSignal()) {
                m_stopSignal = sig;
                stream.m_stopFlag = 1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    CryptItem item;
    int passed = 0;
    while (!stream.m_stopFlag && run.TakeWorkItem(item)) {
        CFile in;
        CFileException error;
        CpyHeader header;
        bool ok = in.Open(item.path, CFile::modeRead, &error);
        if (!ok) stream.m_failure = StreamFailure{"", false, true, error.m_cause};
        else ok = test ? stream.TestStream(in, header) : stream.ReadHeader(in, header);
        if (ok) {
            m_console.Record(item.path, test ? std::vector<std::string>{"ok"}
                                             : std::vector<std::string>{header.storedName,
                                                                        std::to_string(header.plainSize)});
            ++passed;
            continue;
        }
        if (stream.m_stopFlag) break;  // the file was not finished: no verdict
        LogProblem(item.path, StreamFailureText(stream.m_failure));
        Drain();
        if (test) m_console.Record(item.path, {Verdict(stream.m_failure)});
    }
    finished = true;
    watcher.join();
    // The key schedule goes with the run.
    stream.SetKey("");
    Drain();
    if (const int late = term::TakeStopSignal()) m_stopSignal = late;
    if (m_stopSignal) return kExitSignalBase + m_stopSignal;
    return Status(m_console.Problems() == 0, passed);
}

}  // namespace
}  // namespace kelto::cli

int main(int argc, char** argv) {
    using namespace kelto;
    // A crash must leave no core file with the password or the key in it.
    MakeProcessUndumpable();
    CMainApp app;
    app.LoadVersionText();

    cli::Options o;
    if (int rc = cli::ParseCommandLine(argc, argv, app.VersionText, o); rc >= 0) return rc;

    // Options are not saved at the end: a switch counts for one run only,
    // and an accepted digest is stored on its own.
    app.StartUp();
    LoadTextsForLocale(app.RegistryKeyPath, app.ModuleDir);
    const int status = cli::CCli(o).Run();
    app.StopWorker();
    return status;
}
