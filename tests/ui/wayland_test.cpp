// The window program on a Wayland compositor of its own (weston) through
// Qt's Wayland platform, which Qt does not fall back from: started with a
// folder on its command line, it encrypts it and exits; files dragged from
// another Wayland program reach its run by the same rules as under X11
// (weston nested in Xvfb, so that xdotool can drive the pointer). Skipped,
// saying why, where weston, Xvfb, xdotool or Qt's Wayland platform is
// missing or the compositor does not start.
#include <QFileInfo>
#include <QLibraryInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <sys/stat.h>
#include <unistd.h>

#include "gui_fixture.h"
#include "x_server.h"

namespace kelto::test {
namespace {

// Empty when Qt has its Wayland platform; else what is missing.
std::string MissingWaylandPlatform() {
    const QString plugin = QLibraryInfo::path(QLibraryInfo::PluginsPath) + "/platforms/libqwayland-generic.so";
    return QFileInfo::exists(plugin) ? "" : "Qt's Wayland platform (qt6-wayland) is missing: " + plugin.toStdString();
}

class Weston {
public:
    // Empty once the compositor takes clients; else why it does not. With
    // an X display, weston shows its output in a window there and takes
    // that window's input; without, it draws into memory.
    std::string Start(const ScratchDir& dir, const QString& display = {}) {
        if (QStandardPaths::findExecutable("weston").isEmpty()) return "weston is not installed";
        // The socket lives in the runtime folder, which must be the user's alone.
        m_runtime = dir / "runtime";
        std::filesystem::create_directories(m_runtime);
        ::chmod(m_runtime.c_str(), 0700);
        m_socket = "kelto-test-" + std::to_string(::getpid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", Q(m_runtime));
        env.remove("WAYLAND_DISPLAY");
        env.remove("DISPLAY");
        QStringList args = {"--shell=kiosk-shell.so", "--no-config", "--idle-time=0", "--socket=" + Q(m_socket)};
        if (display.isEmpty()) {
            // The kiosk shell fills the output: the window must keep to the
            // size it is given when its layout changes.
            args << "--backend=headless-backend.so";
        } else {
            env.insert("DISPLAY", display);
            args << "--backend=x11-backend.so" << "--use-pixman" << "--width=800" << "--height=600";
        }
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start("weston", args);
        if (!m_process.waitForStarted(10000)) return "weston does not start";
        for (int waited = 0; waited < 10000; waited += 50) {
            if (Exists(m_runtime + "/" + m_socket)) return "";
            if (m_process.state() == QProcess::NotRunning) break;
            QThread::msleep(50);
        }
        return "weston opened no socket: " + m_process.readAll().toStdString();
    }
    ~Weston() {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) m_process.kill();
    }
    // A program's environment that puts it on this compositor, at home in `dir`.
    QProcessEnvironment ClientEnvironment(const ScratchDir& dir) const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "wayland");
        env.insert("WAYLAND_DISPLAY", Q(m_socket));
        env.insert("XDG_RUNTIME_DIR", Q(m_runtime));
        env.remove("DISPLAY");
        env.remove("DBUS_SESSION_BUS_ADDRESS");
        env.insert("HOME", Q(dir.path()));
        env.insert("XDG_CONFIG_HOME", Q(dir / "config"));
        env.insert("XDG_DATA_HOME", Q(dir / "data"));
        env.insert("TMPDIR", Q(dir / "tmp"));
        // The Wayland and EGL client libraries keep some of their memory to
        // the end, which a leak check in a sanitizer build would count.
        const QString asan = env.value("ASAN_OPTIONS");
        env.insert("ASAN_OPTIONS", (asan.isEmpty() ? "" : asan + ":") + "detect_leaks=0");
        return env;
    }

private:
    QProcess m_process;
    std::string m_runtime, m_socket;
};

// Waits until a program started with ShownLogging() has its window shown
// full screen, or `ms` have passed; returns what it wrote meanwhile.
QByteArray WaitUntilShown(QProcess& p, int ms = 10000) {
    QByteArray out;
    for (int waited = 0; waited < ms && !out.contains("Applied pending xdg_toplevel configure"); waited += 50) {
        p.waitForReadyRead(50);
        out += p.readAll();
    }
    return out;
}

// Reads what `p` writes into `said` until it holds `text`, or `ms` have passed.
bool WaitForOutput(QProcess& p, QByteArray& said, const char* text, int ms = 15000) {
    for (int waited = 0; waited < ms && !said.contains(text); waited += 50) {
        p.waitForReadyRead(50);
        said += p.readAll();
    }
    return said.contains(text);
}

// Qt says when the compositor's first configure of a window is applied.
void ShownLogging(QProcessEnvironment& env) { env.insert("QT_LOGGING_RULES", "qt.qpa.wayland=true"); }

TEST(WaylandWindow, EncryptsAFolderFromItsCommandLineAndExits) {
    if (const std::string missing = MissingWaylandPlatform(); !missing.empty()) GTEST_SKIP() << missing;
    ScratchDir dir;
    Weston weston;
    const std::string why = weston.Start(dir);
    if (!why.empty()) GTEST_SKIP() << "no Wayland compositor could start here: " << why;

    std::filesystem::create_directories(dir / "job/inner");
    WriteFile(dir / "job/one.txt", "first");
    WriteFile(dir / "job/inner/two.txt", std::string(30000, 't'));
    QProcess p;
    p.setProcessEnvironment(weston.ClientEnvironment(dir));
    p.start(KELTO_GUI_PATH, {"-E", "-P", "pw", "-AUTOSTART", "-ALWAYEXIT", Q(dir / "job")});
    ASSERT_TRUE(p.waitForFinished(30000)) << "the program did not end by itself";
    const std::string errors = p.readAllStandardError().toStdString();
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << errors;
    EXPECT_EQ(p.exitCode(), 0) << errors;
    EXPECT_FALSE(Exists(dir / "job/one.txt"));
    EXPECT_FALSE(Exists(dir / "job/inner/two.txt"));
    ASSERT_EQ(RunDirect(ACTION_DECRYPT, dir / "job", "pw"), 1);
    EXPECT_EQ(ReadFile(dir / "job/one.txt"), "first");
    EXPECT_EQ(ReadFile(dir / "job/inner/two.txt"), std::string(30000, 't'));
}

// A file manager's drag: file URLs, percent-encoded, through the
// compositor's data offer. The compositor shows each window full screen, the
// newest on top: the source steps aside once its drag is under way, and the
// drop lands on the window, which Enter then runs.
TEST(WaylandWindow, TakesFilesDraggedFromAnotherProgram) {
    if (const std::string missing = MissingWaylandPlatform(); !missing.empty()) GTEST_SKIP() << missing;
    if (QStandardPaths::findExecutable("Xvfb").isEmpty() || QStandardPaths::findExecutable("xdotool").isEmpty())
        GTEST_SKIP() << "Xvfb or xdotool is missing";
    ScratchDir dir;
    XServer x;
    ASSERT_TRUE(x.Start());
    Weston weston;
    const std::string why = weston.Start(dir, x.Display());
    if (!why.empty()) GTEST_SKIP() << "no Wayland compositor could start here: " << why;

    const struct {
        std::string name, content;
    } files[] = {{"files/a.txt", "alpha"}, {"files/sub/b.txt", "beta"}, {"lo ose #1 100%.txt", "gamma"},
                 {"日本語 ü.txt", "delta"}};
    std::filesystem::create_directories(dir / "files/sub");
    for (const auto& f : files) WriteFile(dir / f.name, f.content);
    QProcessEnvironment env = weston.ClientEnvironment(dir);
    ShownLogging(env);

    // The window first, so the source comes on top of it.
    QProcess kelto;
    kelto.setProcessEnvironment(env);
    kelto.setProcessChannelMode(QProcess::MergedChannels);
    kelto.start(KELTO_GUI_PATH, {"-E", "-P", "pw", "-ALWAYEXIT"});
    ASSERT_TRUE(kelto.waitForStarted(10000));
    WaitUntilShown(kelto);
    QProcess source;
    env.insert("KELTO_DRAG_SOURCE_STEPS_ASIDE", "1");
    source.setProcessEnvironment(env);
    source.setProcessChannelMode(QProcess::MergedChannels);
    source.start(QApplication::applicationFilePath(),
                 {"--drag-source", Q(dir / "files"), Q(dir / files[2].name), Q(dir / files[3].name)});
    ASSERT_TRUE(source.waitForStarted(10000));
    QByteArray sourceSaid = WaitUntilShown(source);
    QThread::msleep(300);

    // weston's output is the X server's only window, at its top left.
    XdoTool xdo(x.Display());
    xdo.Run({"mousemove", "--sync", "400", "300"});
    xdo.Run({"mousedown", "1"});
    for (int i = 1; i <= 10; ++i) {
        xdo.Run({"mousemove", "--sync", QString::number(400 + 10 * i), QString::number(300 + 5 * i)});
        QThread::msleep(100);
    }
    // Each step waits for the one before, not for a time: a busy machine
    // may take seconds over any of them.
    ASSERT_TRUE(WaitForOutput(source, sourceSaid, "stepped aside")) << sourceSaid.toStdString();
    QThread::msleep(200);
    xdo.Run({"mousemove", "--sync", "520", "360"});
    QThread::msleep(200);
    xdo.Run({"mouseup", "1"});
    ASSERT_TRUE(WaitForOutput(source, sourceSaid, "drag ended")) << sourceSaid.toStdString();
    QThread::msleep(300);
    xdo.Run({"key", "Return"});

    const bool ended = kelto.waitForFinished(30000);
    ASSERT_TRUE(ended) << "no run ended the program; the source said: " << sourceSaid.toStdString()
                       << "; the window said: " << kelto.readAll().toStdString();
    EXPECT_EQ(kelto.exitCode(), 0);
    EXPECT_TRUE(sourceSaid.contains("drag ended: 1")) << sourceSaid.toStdString();  // copied
    source.kill();
    source.waitForFinished(5000);
    for (const auto& f : files) EXPECT_FALSE(Exists(dir / f.name)) << f.name;
    ASSERT_EQ(RunDirect(ACTION_DECRYPT, dir.path(), "pw"), 1);
    for (const auto& f : files) EXPECT_EQ(ReadFile(dir / f.name), f.content) << f.name;
}

}  // namespace
}  // namespace kelto::test
