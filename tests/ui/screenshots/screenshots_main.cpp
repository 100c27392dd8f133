// kelto_screenshots FOLDER [GoogleTest options]: writes the pictures into
// FOLDER. Not a test of the suite: there is nothing to compare them with but
// a person's eye.
#include <QApplication>
#include <QDir>
#include <cstdio>
#include <gtest/gtest.h>

#include "app/main_app.h"

#include "screenshots.h"

namespace kelto::test {
namespace {
QString g_dir;
}  // namespace

QString ScreenshotDir() { return g_dir; }

}  // namespace kelto::test

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (argc != 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: kelto_screenshots FOLDER [GoogleTest options]\n");
        return 2;
    }
    kelto::test::g_dir = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    if (!QDir().mkpath(kelto::test::g_dir)) {
        std::fprintf(stderr, "kelto_screenshots: cannot make %s\n", argv[1]);
        return 1;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // As the program: no display name.
    QApplication::setApplicationName("kelto");
    kelto::CMainApp keltoApp;
    return RUN_ALL_TESTS();
}
