// The window program's entry point.
#include <QApplication>
#include <cstdio>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/main_app.h"
#include "platform/secure_memory.h"
#include "ui/main/window_app.h"

int main(int argc, char** argv) {
    // A crash must leave no core file with the password or the key in it.
    kelto::MakeProcessUndumpable();
    // Before Qt: the help needs no display.
    if (kelto::WantsHelp(std::vector<std::string>(argv + 1, argv + argc))) {
        std::fputs(kelto::HelpText().c_str(), stdout);
        return 0;
    }
    QApplication qtApp(argc, argv);
    // The front end owns the application object; its worker is joined
    // before Qt goes.
    kelto::CMainApp app;
    // No display name: the platform would add it to every window title.
    QApplication::setApplicationName("kelto");
    QApplication::setDesktopFileName("kelto");
    kelto::StartUpWindowProgram();
    // Qt has taken its own options (-platform, -style, ...) out of argv:
    // the rest are ours, each element one switch or name as given.
    return kelto::InitInstance(std::vector<std::string>(argv + 1, argv + argc));
}
