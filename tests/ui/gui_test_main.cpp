// The window tests share one QApplication; without a display they use the
// offscreen platform, so test discovery works anywhere.
#include <QApplication>
#include <QDrag>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>
#include <QUrl>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>

#include "app/main_app.h"

namespace {

QtMessageHandler g_previous = nullptr;

// The offscreen platform lacks frames, raising and grabs, and says so each
// time; that says nothing about the window.
void FilterMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.startsWith("This plugin does not support")) return;
    if (g_previous) g_previous(type, context, message);
}

// A small window of the test's own that drags its files out as a file
// manager does (text/uri-list), for the tests under a real display server.
// Where every window is shown full screen (a kiosk compositor), it steps
// aside once the drag is under way, so the drop lands on the window below.
class CDragSource : public QLabel {
public:
    explicit CDragSource(QList<QUrl> urls) : QLabel("drag me"), m_urls(std::move(urls)) {
        setWindowTitle("kelto-drag-source");
        setAlignment(Qt::AlignCenter);
        setStyleSheet("background: #ffd080;");
    }

protected:
    void mouseMoveEvent(QMouseEvent* event) override {
        if (!(event->buttons() & Qt::LeftButton) || m_dragging) return;
        m_dragging = true;
        auto* drag = new QDrag(this);
        auto* mime = new QMimeData;
        mime->setUrls(m_urls);
        drag->setMimeData(mime);
        // Said, so that a test waits for the step rather than for a time.
        if (qEnvironmentVariableIsSet("KELTO_DRAG_SOURCE_STEPS_ASIDE"))
            QTimer::singleShot(300, this, [this] {
                hide();
                std::printf("stepped aside\n");
                std::fflush(stdout);
            });
        const Qt::DropAction action = drag->exec(Qt::CopyAction);
        std::printf("drag ended: %d\n", static_cast<int>(action));
        std::fflush(stdout);
        m_dragging = false;
    }

private:
    QList<QUrl> m_urls;
    bool m_dragging = false;
};

int RunDragSource(int argc, char** argv) {
    QApplication app(argc, argv);
    QList<QUrl> urls;
    for (int i = 2; i < argc; ++i) urls << QUrl::fromLocalFile(QString::fromLocal8Bit(argv[i]));
    CDragSource source(urls);
    source.setGeometry(700, 100, 160, 120);
    source.show();
    return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--drag-source") == 0) return RunDragSource(argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The window tests check the built-in texts, whatever the machine's
    // locale; a test of another language sets its own.
    qunsetenv("LC_ALL");
    qputenv("LC_MESSAGES", "ja_JP.UTF-8");
    g_previous = qInstallMessageHandler(FilterMessages);
    QApplication app(argc, argv);
    // As the program: no display name.
    QApplication::setApplicationName("kelto");
    kelto::CMainApp keltoApp;
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
