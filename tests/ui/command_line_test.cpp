// The command line: its forms as the window reads them, and the program
// itself started as a child process.
#include <QProcess>
#include <QThread>
#include <QtTest/QTest>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <string_view>
#include <thread>

#include "gui_fixture.h"
// After the fixture: it needs the test framework's macros.
#include "cli/cli_process.h"
#include "app/command_line.h"
#include "platform/fs.h"
#include "ui/main/window_app.h"

namespace kelto::test {
namespace {

// The queued targets, in order (taken from the worker and put back).
std::vector<std::string> Targets() {
    std::vector<std::string> out;
    CCryptWorker& w = theApp().m_worker;
    CryptItem item;
    std::vector<CryptItem> items;
    while (w.RunState().TakeTarget(item)) items.push_back(item);
    for (const CryptItem& i : items) {
        out.push_back(i.path);
        w.AddTarget(i);
    }
    return out;
}

TEST_F(MainDlgTest, CommandLineForms) {
    const std::string d = m_dir.path();
    const struct Case {
        const char* name;
        std::string text;
        int runMode;
        int autoStart;
        uint32_t autoExit, alwayExit;
        QString password;
        std::vector<std::string> targets;
        int layout;
    } cases[] = {
        {"encrypt, autostart, quoted blank", "-e -autostart \"" + d + "/with blank.txt\" " + d + "/second.txt", 1, 1, 0,
         0, "", {d + "/with blank.txt", d + "/second.txt"}, LAYOUT_RUN},
        {"password then decrypt", "-P tok -D " + d + "/one.cpy", 2, 0, 0, 0, "tok", {d + "/one.cpy"}, LAYOUT_RUN},
        {"quoted password", "-P \"two words\" " + d + "/x", 0, 0, 0, 0, "two words", {d + "/x"}, LAYOUT_RUN},
        {"two blanks between names", d + "/a  " + d + "/b", 0, 0, 0, 0, "", {d + "/a", d + "/b"}, LAYOUT_RUN},
        {"AUTOEXIT alone", "-AUTOEXIT", 0, 0, 1, 0, "", {}, LAYOUT_COMPACT},
        {"shortened switches", "-a -autoe -al", 0, 1, 1, 1, "", {}, LAYOUT_COMPACT},
        {"-P at the very end", "-P", 0, 0, 0, 0, "", {}, LAYOUT_COMPACT},
        {"one name alone", d + "/only.cpy", 0, 0, 0, 0, "", {d + "/only.cpy"}, LAYOUT_RUN},
        {"unknown switch ignored", "-x" + std::string("yz ") + d + "/f", 0, 0, 0, 0, "", {d + "/f"}, LAYOUT_RUN},
        {"unclosed quote dropped", d + "/f \"" + d + "/g", 0, 0, 0, 0, "", {d + "/f"}, LAYOUT_RUN},
        {"long name whole", d + "/" + std::string(300, 'n'), 0, 0, 0, 0, "", {d + "/" + std::string(300, 'n')},
         LAYOUT_RUN},
        {"long password whole", "-P " + std::string(400, 'p'), 0, 0, 0, 0, QString(400, 'p'), {}, LAYOUT_COMPACT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        theApp().m_settings.HashCheck = 0;
        // The run that AUTOSTART asks for stops at once: nothing to do here.
        fault::Inject(fault::Op::ListDir, d + "/*", 5);
        fault::Inject(fault::Op::ListDir, m_dir / "prog", 5);
        Open(c.text, false);
        const int modeSeen = theApp().RunMode;
        const std::vector<std::string> targets = Targets();
        const QString upper = m_dlg->UpperBox()->text();
        const QString lower = m_dlg->LowerBox()->text();
        const int layout = m_dlg->Layout();
        EXPECT_EQ(modeSeen, c.runMode);
        EXPECT_EQ(theApp().AutoStart, c.autoStart);
        EXPECT_EQ(theApp().m_settings.AutoExit, c.autoExit);
        EXPECT_EQ(theApp().m_settings.AlwayExit, c.alwayExit);
        EXPECT_EQ(targets, c.targets);
        EXPECT_EQ(layout, c.layout);
        EXPECT_EQ(upper, c.password);
        EXPECT_EQ(lower, c.password) << "Confirm is on: both boxes";
        QStringList inserted;
        for (const QString& line : Log())
            if (line.startsWith(QString::fromUtf8("ファイルが挿入されました。"))) inserted << line;
        EXPECT_EQ(static_cast<size_t>(inserted.size()), c.targets.size());
        if (c.autoStart) {
            // AUTOSTART once the window is up: without names, or with an
            // empty password, nothing starts and the log says why.
            const char* why = c.targets.empty() ? "message_nothing_queued" : "message_autostart_empty_password";
            EXPECT_TRUE(WaitFor([this, why] { return LogHas(Q(GetText(why))); }));
            EXPECT_FALSE(LogHas(QString::fromUtf8("暗号化-復号化を開始します")));
            ASSERT_TRUE(WaitIdle());
        }
        if (std::string(c.name) == "unknown switch ignored") {
            EXPECT_TRUE(Log().contains(QString::fromUtf8("不明なスイッチは無視されました。-xyz")));
        }
        NextCase();
    }
}

// A file manager sends each name's bytes percent-encoded: they reach the
// queue as they are, ".." is taken on the disk, and a file URL of another
// machine is no local name.
TEST_F(MainDlgTest, DroppedNamesReachTheQueueAsBytes) {
    Open();
    std::filesystem::create_directories(m_dir / "deep/inner");
    std::filesystem::create_directory_symlink(m_dir / "deep/inner", m_dir / "link");
    const std::string real = ResolvePath(m_dir.path());
    const std::string odd = real + "/caf\xe9 \"x\" %41.txt";
    WriteFile(odd, "1");
    auto url = [](const std::string& host, const std::string& path) {
        return QUrl::fromEncoded("file://" + QByteArray::fromStdString(host) +
                                 QByteArray::fromStdString(path).toPercentEncoding("/"));
    };
    ASSERT_TRUE(DropUrls(m_dlg.get(), {url("", odd), url("localhost", real + "/link/../t.txt")}));
    EXPECT_EQ(Targets(), (std::vector<std::string>{odd, real + "/deep/t.txt"}));
    EXPECT_FALSE(DropUrls(m_dlg.get(), {url("elsewhere.example", real + "/t.txt")}));
    EXPECT_EQ(theApp().m_worker.GetTargetCount(), 2);
}

TEST(JoinArguments, KeepsEveryElementOneToken) {
    const std::vector<std::vector<std::string>> cases = {
        {"-E", "-P", "pass word", "/tmp/a b/c.txt", "/tmp/plain"},
        {"-P", "", "/x"},
        {"日本語 の名前.txt"},
    };
    for (const auto& args : cases) {
        const CommandLine cl = ScanCommandLine(JoinArguments(args));
        std::vector<std::string> back;
        if (cl.runMode == 1) back.push_back("-E");
        if (cl.hasPassword) {
            back.push_back("-P");
            back.push_back(cl.password);
        }
        back.insert(back.end(), cl.files.begin(), cl.files.end());
        EXPECT_EQ(back, args);
    }
}

TEST(HelpText, WarnsThatTheSwitchPasswordIsVisible) {
    QProcess p;
    p.start(KELTO_GUI_PATH, {"--help"});
    ASSERT_TRUE(p.waitForFinished(30000));
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_TRUE(out.contains("-P PASSWORD"));
    EXPECT_TRUE(out.contains("process list"));
}

// A crash of the window program, on a system that keeps core files (the
// child's own limit lifted; the system's pattern is left as it is), writes
// no core: the password it was given would be in it.
TEST(KeltoProcess, CrashLeavesNoCore) {
    ScratchDir dir;
    std::filesystem::create_directories(dir / "work");
    CChild::Spec spec;
    spec.argv = {KELTO_GUI_PATH, "-P", "gui secret pw"};
    for (char** e = environ; *e; ++e)
        if (std::string_view(*e).rfind("ASAN_OPTIONS=", 0) != 0) spec.env.push_back(*e);
    // Under the sanitizers the signal is to kill, not to be reported.
    spec.env.push_back("ASAN_OPTIONS=handle_segv=0");
    spec.env.push_back("QT_QPA_PLATFORM=offscreen");
    spec.env.push_back("HOME=" + dir.path());
    spec.env.push_back("XDG_CONFIG_HOME=" + (dir / "config"));
    spec.env.push_back("TMPDIR=" + (dir / "tmp"));
    spec.workDir = dir / "work";
    spec.stdoutFile = dir / "out";
    spec.stderrFile = dir / "err";
    spec.allowCoreDump = true;
    CChild child(spec);
    ASSERT_TRUE(child.Started());
    // Up once its worker thread runs: the window is being shown.
    const std::string status = "/proc/" + std::to_string(child.Pid()) + "/status";
    bool up = false;
    for (int i = 0; i < 3000 && !up; ++i) {
        const std::string text = ReadFile(status);
        const size_t at = text.find("Threads:");
        up = at != std::string::npos && std::atoi(text.c_str() + at + 8) >= 2;
        if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(up) << ReadFile(dir / "err");
    child.Signal(SIGSEGV);
    EXPECT_EQ(child.Wait(30), 1000 + SIGSEGV);
    EXPECT_FALSE(child.CoreDumped());
    for (const auto& e : std::filesystem::directory_iterator(dir / "work")) {
        ADD_FAILURE() << "a core file: " << e.path();
        EXPECT_EQ(ReadFile(e.path().string()).find("gui secret pw"), std::string::npos) << "it holds the password";
    }
}

// The program as a user's script starts it: encrypts the folder without a
// word from anyone and ends.
TEST(KeltoProcess, EncryptsAFolderFromItsCommandLineAndExits) {
    ScratchDir dir;
    std::filesystem::create_directories(dir / "job/inner");
    WriteFile(dir / "job/one.txt", "first");
    WriteFile(dir / "job/inner/two.txt", std::string(50000, 't'));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("HOME", Q(dir.path()));
    env.insert("XDG_CONFIG_HOME", Q(dir / "config"));
    env.insert("TMPDIR", Q(dir / "tmp"));
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(KELTO_GUI_PATH, {"-E", "-P", "pw", "-AUTOSTART", "-ALWAYEXIT", Q(dir / "job")});
    ASSERT_TRUE(p.waitForFinished(90000)) << "the program did not end by itself";
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_FALSE(Exists(dir / "job/one.txt"));
    EXPECT_FALSE(Exists(dir / "job/inner/two.txt"));
    // Decrypted back with the same password by the core itself.
    ASSERT_EQ(RunDirect(ACTION_DECRYPT, dir / "job", "pw"), 1);
    EXPECT_EQ(ReadFile(dir / "job/one.txt"), "first");
    EXPECT_EQ(ReadFile(dir / "job/inner/two.txt"), std::string(50000, 't'));
    // The switch is kept for later starts.
    bool found = false;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir / "config")) {
        if (!e.is_regular_file()) continue;
        const std::string text = ReadFile(e.path().string());
        found = found || text.find("AlwayExit") != std::string::npos;
    }
    EXPECT_TRUE(found);
}

// Names as a file manager or a shell passes them reach the run as given:
// each case starts the program with an argument vector, then looks at the
// disk. Decoys stand where a name mangled as text would lead.
TEST(KeltoProcess, EveryArgumentIsOneNameExactlyAsGiven) {
    const struct Case {
        const char* what;
        std::string password;
        std::vector<std::string> names;      // after -E -P password -AUTOSTART -ALWAYEXIT
        std::vector<std::string> encrypted;  // files that must be encrypted
        std::vector<std::string> untouched;  // files that must stay as they are
    } cases[] = {
        {"double quotes in a name", "pw", {"report \"final\".pdf"}, {"report \"final\".pdf"}, {"report final.pdf"}},
        {"an unpaired quote", "pw", {"a\"b.txt", "later.txt"}, {"a\"b.txt", "later.txt"}, {}},
        {"apostrophes", "pw", {"it's.txt", "'both'.txt"}, {"it's.txt", "'both'.txt"}, {"its.txt"}},
        {"backslashes", "pw", {"back\\slash.txt", "end\\", "q\\\" x.txt"}, {"back\\slash.txt", "end\\", "q\\\" x.txt"},
         {"backslash.txt"}},
        {"blanks", "pw", {" lead.txt", "two  blanks.txt", "trail.txt "}, {" lead.txt", "two  blanks.txt", "trail.txt "},
         {"lead.txt", "two blanks.txt", "trail.txt"}},
        {"bytes that are not UTF-8", "pw", {"caf\xe9.txt", "\xff\xfe"}, {"caf\xe9.txt", "\xff\xfe"},
         {"caf\xef\xbf\xbd.txt"}},
        {"a password with quotes", "a\"b\"c", {"p.txt"}, {"p.txt"}, {}},
        {"a password with blanks and an apostrophe", " it's x ", {"p.txt"}, {"p.txt"}, {}},
        {"leading dashes after --", "pw", {"--", "-dash.txt", "--two.txt"}, {"-dash.txt", "--two.txt"}, {}},
        {"switch-like names after a name", "pw", {"first.txt", "-e.txt"}, {"first.txt", "-e.txt"}, {}},
        {"Qt's own options", "pw", {"-platform", "offscreen", "-style", "Fusion", "q.txt"}, {"q.txt"},
         {"offscreen", "Fusion", "-style"}},
        {"\"..\" after a link", "pw", {"link/../t.txt"}, {"deep/t.txt"}, {"t.txt"}},
    };
    ScratchDir dir;
    // The program runs from a folder of the test's own: a run that got no
    // names would work there, never in the build folder.
    std::filesystem::create_directories(dir / "prog");
    std::filesystem::copy_file(KELTO_GUI_PATH, dir / "prog/kelto");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("HOME", Q(dir.path()));
    env.insert("XDG_DATA_HOME", Q(dir / "data"));
    env.insert("TMPDIR", Q(dir / "tmp"));
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string work = dir / ("case" + std::to_string(n));
        // A store of its own: the check against the last password asks.
        env.insert("XDG_CONFIG_HOME", Q(dir / ("config" + std::to_string(n++))));
        std::filesystem::create_directories(work + "/deep/inner");
        std::filesystem::create_directory_symlink(work + "/deep/inner", work + "/link");
        for (const auto* list : {&c.encrypted, &c.untouched})
            for (const std::string& name : *list) WriteFile(work + "/" + name, "content of " + name);

        // Bytes as they are: QProcess would take a QString through UTF-8.
        std::vector<std::string> args = {"-E", "-P", c.password, "-AUTOSTART", "-ALWAYEXIT"};
        args.insert(args.end(), c.names.begin(), c.names.end());
        std::string program = dir / "prog/kelto";
        std::vector<char*> argv = {program.data()};
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> envText;
        for (const QString& e : env.toStringList()) envText.push_back(e.toStdString());
        std::vector<char*> envp;
        for (std::string& e : envText) envp.push_back(e.data());
        envp.push_back(nullptr);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (::chdir(work.c_str()) == 0) ::execve(program.c_str(), argv.data(), envp.data());
            ::_exit(127);
        }
        int status = 0;
        bool ended = false;
        for (int waited = 0; waited < 30000 && !ended; waited += 20) {
            ended = ::waitpid(pid, &status, WNOHANG) == pid;
            if (!ended) QThread::msleep(20);
        }
        if (!ended) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        ASSERT_TRUE(ended) << "the program did not end by itself";
        EXPECT_TRUE(WIFEXITED(status));

        for (const std::string& name : c.untouched) EXPECT_EQ(ReadFile(work + "/" + name), "content of " + name) << name;
        for (const std::string& name : c.encrypted) EXPECT_FALSE(Exists(work + "/" + name)) << name;
        int encryptedFiles = 0;
        for (const auto& e : std::filesystem::recursive_directory_iterator(work))
            encryptedFiles += e.path().extension() == ".cpy";
        EXPECT_EQ(encryptedFiles, static_cast<int>(c.encrypted.size()));
        // Encrypted with the password exactly as given: the core turns them
        // back with it, under the names as given.
        EXPECT_EQ(RunDirect(ACTION_DECRYPT, work, c.password), 1);
        for (const std::string& name : c.encrypted) EXPECT_EQ(ReadFile(work + "/" + name), "content of " + name) << name;
    }
}

}  // namespace
}  // namespace kelto::test
