// A virtual X server of a test's own (Xvfb) and real input on it (xdotool).
#pragma once

#include <QPoint>
#include <QProcess>
#include <QString>
#include <QThread>

namespace kelto::test {

// Runs its own Xvfb with -displayfd 1, so the server picks a free display and writes its number to
// standard output. Start turns that number into ":" plus the number; Display stays empty when
// Start fails.
class XServer {
public:
    bool Start() {
        m_server.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
        if (!m_server.waitForStarted(10000)) return false;
        QByteArray out;
        // At most 100 waits of 100 ms, about 10 s, until a full line has arrived.
        for (int i = 0; i < 100 && !out.contains('\n'); ++i) {
            m_server.waitForReadyRead(100);
            out += m_server.readAllStandardOutput();
        }
        bool ok = false;
        // Output that is not a number leaves the display empty and makes Start fail.
        const int number = out.trimmed().toInt(&ok);
        if (ok) m_display = ":" + QString::number(number);
        return ok;
    }
    // The server is asked to end and given up to 5 s.
    ~XServer() {
        m_server.terminate();
        m_server.waitForFinished(5000);
    }
    const QString& Display() const { return m_display; }

private:
    QProcess m_server;
    QString m_display;
};

class XdoTool {
public:
    explicit XdoTool(QString display) : m_display(std::move(display)) {}
    // Each call runs xdotool on this object's display and returns its trimmed output, or whatever
    // was read within ms if it has not finished.
    QString Run(const QStringList& args, int ms = 20000) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", m_display);
        p.setProcessEnvironment(env);
        p.start("xdotool", args);
        p.waitForFinished(ms);
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }
    // Window's top-left corner on the screen, or (-1, -1).
    QPoint Origin(const QString& window) {
        // --shell prints lines of the form X=… and Y=…, which are read here; a missing line leaves
        // -1.
        const QString out = Run({"getwindowgeometry", "--shell", window});
        int x = -1, y = -1;
        for (const QString& line : out.split('\n')) {
            if (line.startsWith("X=")) x = line.mid(2).toInt();
            if (line.startsWith("Y=")) y = line.mid(2).toInt();
        }
        return QPoint(x, y);
    }
    void Click(QPoint at) {
        // --sync waits until the pointer arrives before the click, and the pause gives the program
        // time to handle it.
        Run({"mousemove", "--sync", QString::number(at.x()), QString::number(at.y())});
        Run({"click", "1"});
        QThread::msleep(150);
    }

private:
    QString m_display;
};

}  // namespace kelto::test
