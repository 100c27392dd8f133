// The real program under a real X server, driven with real input: files
// dragged from another program's window (the X11 drag-and-drop protocol),
// the password typed, 暗号化 clicked; the titles the windows show. Skipped
// when Xvfb or xdotool is missing.
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include "gui_fixture.h"
#include "x_server.h"

namespace kelto::test {
namespace {

// A copy of the program in a folder of the test's own (a run that got no
// targets would work there, never in the build folder), and the
// environment that keeps it on this X server and in the scratch folder.
static QProcessEnvironment ProgramInScratch(const ScratchDir& dir, const XServer& x) {
    std::filesystem::create_directories(dir / "prog");
    std::filesystem::copy_file(KELTO_GUI_PATH, dir / "prog/kelto");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", x.Display());
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("HOME", Q(dir.path()));
    env.insert("XDG_CONFIG_HOME", Q(dir / "config"));
    env.insert("TMPDIR", Q(dir / "tmp"));
    env.remove("WAYLAND_DISPLAY");
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    return env;
}

TEST(XvfbDrag, RealDragTypingAndClickEncryptTheFiles) {
    if (QStandardPaths::findExecutable("Xvfb").isEmpty() || QStandardPaths::findExecutable("xdotool").isEmpty())
        GTEST_SKIP() << "Xvfb or xdotool is missing";
    ScratchDir dir;
    XServer x;
    ASSERT_TRUE(x.Start());
    std::filesystem::create_directories(dir / "files/sub");
    WriteFile(dir / "files/a.txt", "alpha");
    WriteFile(dir / "files/sub/b.txt", "beta");
    WriteFile(dir / "loose.txt", "gamma");
    QProcessEnvironment env = ProgramInScratch(dir, x);

    QProcess source;
    source.setProcessEnvironment(env);
    source.start(QApplication::applicationFilePath(),
                 {"--drag-source", Q(dir / "files"), Q(dir / "loose.txt")});
    QProcess kelto;
    kelto.setProcessEnvironment(env);
    kelto.start(Q(dir / "prog/kelto"), {"-ALWAYEXIT"});
    ASSERT_TRUE(source.waitForStarted(10000) && kelto.waitForStarted(10000));

    XdoTool xdo(x.Display());
    const QString sourceWin = xdo.Run({"search", "--sync", "--onlyvisible", "--name", "kelto-drag-source"});
    const QString keltoWin = xdo.Run({"search", "--sync", "--onlyvisible", "--name", "^Kelto "});
    ASSERT_FALSE(sourceWin.isEmpty());
    ASSERT_FALSE(keltoWin.isEmpty());
    QThread::msleep(300);
    const QPoint src = xdo.Origin(sourceWin.split('\n').first());
    const QPoint win = xdo.Origin(keltoWin.split('\n').first());
    ASSERT_GE(src.x(), 0);
    ASSERT_GE(win.x(), 0);

    // Press in the source, move across in steps, release over the window.
    xdo.Run({"mousemove", "--sync", QString::number(src.x() + 80), QString::number(src.y() + 60)});
    xdo.Run({"mousedown", "1"});
    const QPoint target = win + QPoint(170, 40);
    for (int i = 1; i <= 12; ++i) {
        const QPoint p = src + QPoint(80, 60) + (target - src - QPoint(80, 60)) * i / 12;
        xdo.Run({"mousemove", "--sync", QString::number(p.x()), QString::number(p.y())});
        QThread::msleep(60);
    }
    QThread::msleep(300);
    xdo.Run({"mouseup", "1"});
    QThread::msleep(500);

    // Confirm is on: the upper box, then the lower one, then 暗号化.
    xdo.Click(win + QPoint(196, 55));
    xdo.Run({"type", "--delay", "30", "pw"});
    xdo.Click(win + QPoint(196, 89));
    xdo.Run({"type", "--delay", "30", "pw"});
    xdo.Click(win + QPoint(128, 134));

    ASSERT_TRUE(kelto.waitForFinished(60000)) << "the program did not end after its run";
    source.kill();
    source.waitForFinished(5000);
    EXPECT_FALSE(Exists(dir / "files/a.txt"));
    EXPECT_FALSE(Exists(dir / "files/sub/b.txt"));
    EXPECT_FALSE(Exists(dir / "loose.txt"));
    // Encrypted with the typed password: the core turns them back with it.
    EXPECT_EQ(RunDirect(ACTION_DECRYPT, dir.path(), "pw"), 1);
    EXPECT_EQ(ReadFile(dir / "files/a.txt"), "alpha");
    EXPECT_EQ(ReadFile(dir / "files/sub/b.txt"), "beta");
    EXPECT_EQ(ReadFile(dir / "loose.txt"), "gamma");
}

// The titles the window manager shows are the window's own: the platform
// adds the application's display name to a title that lacks it, when one
// is set.
TEST(XvfbTitles, WindowsShowTheirTitlesAsGiven) {
    if (QStandardPaths::findExecutable("Xvfb").isEmpty() || QStandardPaths::findExecutable("xdotool").isEmpty())
        GTEST_SKIP() << "Xvfb or xdotool is missing";
    ScratchDir dir;
    XServer x;
    ASSERT_TRUE(x.Start());
    QProcessEnvironment env = ProgramInScratch(dir, x);
    env.insert("XDG_DATA_HOME", Q(dir / "data"));
    env.insert("LANG", "ja_JP.UTF-8");
    env.remove("LC_ALL");
    env.remove("LC_MESSAGES");
    QProcess kelto;
    kelto.setProcessEnvironment(env);
    kelto.start(Q(dir / "prog/kelto"));
    ASSERT_TRUE(kelto.waitForStarted(10000));

    XdoTool xdo(x.Display());
    // The program's shown window whose title holds `part`, and that title.
    // (Searching by name would read WM_NAME, which cannot hold every title.)
    QString mainWin;
    auto titleWith = [&](const QString& part) {
        for (int tries = 0; tries < 100; ++tries) {
            const QString found =
                xdo.Run({"search", "--onlyvisible", "--pid", QString::number(kelto.processId())});
            for (const QString& w : found.split('\n', Qt::SkipEmptyParts)) {
                const QString title = xdo.Run({"getwindowname", w});
                if (title.contains(part)) {
                    if (mainWin.isEmpty()) mainWin = w;
                    return title.toStdString();
                }
            }
            QThread::msleep(100);
        }
        return std::string("(no window)");
    };
    CMainApp app;
    app.LoadVersionText();
    EXPECT_EQ(titleWith("Kelto "), "Kelto " + app.VersionText);
    ASSERT_FALSE(mainWin.isEmpty());
    const QPoint win = xdo.Origin(mainWin);
    // The context menu's first entry is the settings sheet, its fourth the About box.
    const struct {
        int downs;
        const char* part;
        std::string title;
    } opened[] = {{1, "設定", "設定"}, {4, "About", "Kelto About"}};
    for (const auto& o : opened) {
        xdo.Run({"mousemove", QString::number(win.x() + 170), QString::number(win.y() + 20)});
        QThread::msleep(100);
        xdo.Run({"click", "3"});
        QThread::msleep(300);
        for (int i = 0; i < o.downs; ++i) xdo.Run({"key", "Down"});
        xdo.Run({"key", "Return"});
        EXPECT_EQ(titleWith(QString::fromUtf8(o.part)), o.title);
        xdo.Run({"key", "Escape"});
        QThread::msleep(300);
    }
    kelto.kill();
    kelto.waitForFinished(5000);
}

}  // namespace
}  // namespace kelto::test
