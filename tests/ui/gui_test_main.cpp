// The window tests share one QApplication; without a display they use the
// offscreen platform, so test discovery works anywhere.
#include <QApplication>
#include <gtest/gtest.h>

namespace {

QtMessageHandler g_previous = nullptr;

// The offscreen platform lacks frames, raising and grabs, and says so each
// time; that says nothing about the window.
void FilterMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.startsWith("This plugin does not support")) return;
    if (g_previous) g_previous(type, context, message);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    g_previous = qInstallMessageHandler(FilterMessages);
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName("Kelto");
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
