// The window program's entry point.
#include <QApplication>
#include <cstdio>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "platform/secure_memory.h"
#include "ui/main/window_app.h"

int main(int argc, char** argv) {
    // A crash must leave no core file with the password or the key in it.
    kelto::MakeProcessUndumpable();
    // Taken before Qt removes the options it knows from argv.
    std::vector<std::string> arguments(argv + 1, argv + argc);
    if (kelto::WantsHelp(arguments)) {
        std::fputs(kelto::HelpText().c_str(), stdout);
        return 0;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName("kelto");
    QApplication::setApplicationDisplayName("Kelto");
    QApplication::setDesktopFileName("kelto");
    kelto::StartUpWindowProgram();
    kelto::InitInstance(kelto::JoinArguments(arguments));
    return 0;
}
