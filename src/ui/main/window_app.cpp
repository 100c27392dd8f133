#include "ui/main/window_app.h"

#include "app/command_line.h"
#include "app/main_app.h"
#include "base/text_table.h"
#include "ui/main/main_dlg.h"

namespace kelto {

void StartUpWindowProgram() { theApp().StartUp(); }

int InitInstance(const std::string& commandLine) { return InitInstance(ScanCommandLine(commandLine)); }

int InitInstance(const std::vector<std::string>& arguments) { return InitInstance(ScanArguments(arguments)); }

int InitInstance(const CommandLine& commandLine) {
    CMainApp& app = theApp();
    int result = 0;
    {
        CMainDlg dlg;
        // The wake-up and the notice outlive the worker thread: it is
        // joined before the dialog goes.
        app.m_log.SetWake(&dlg);
        app.m_worker.SetFinishedNotice(&dlg);
        app.m_worker.SetFileDoneNotice(&dlg);
        app.m_worker.StartThread();  // already running after StartUpWindowProgram
        dlg.OnInitDialog(commandLine);
        dlg.exec();
        // Scripts and the file managers' entries go by it.
        result = dlg.HasFailed() ? 1 : 0;
        // The worker finishes its list and is joined, then the options and
        // the texts are saved.
        app.ShutDown();
    }
    return result;
}

std::string HelpText() {
    return "Usage: kelto [-E | -D] [-P PASSWORD] [-AUTOSTART] [-AUTOEXIT] [-ALWAYEXIT] [FILE|FOLDER]...\n"
           "\n"
           "Opens the Kelto window with the files and folders queued.\n"
           "  -E          encrypt\n"
           "  -D          decrypt (without -E or -D each file's name decides)\n"
           "  -P PASSWORD put PASSWORD in the password boxes; quote it when it holds a blank.\n"
           "              Warning: other users can read it in the process list (ps);\n"
           "              type the password in the window, or use kelto-cli --password-file.\n"
           "  -AUTOSTART  start the run at once\n"
           "  -AUTOEXIT   end the program after a run without errors (kept for later starts)\n"
           "  -ALWAYEXIT  end the program after every run (kept for later starts)\n"
           "  --          ends the switches: every later argument is a name, even one beginning with \"-\"\n"
           "Switches may be shortened (-a is -AUTOSTART, -autoe is -AUTOEXIT); unknown ones are ignored.\n"
           "Without a file or folder nothing is worked on: drop files and folders on the window.\n"
           "-AUTOSTART does not start a run without a file or folder, nor an encryption with an\n"
           "empty password.\n"
           "\n"
           "Exit status: 0 when the last run succeeded, or no run was made;\n"
           "1 when the last run failed (a file failed, the run was stopped, or it did nothing),\n"
           "or when the run -AUTOSTART asked for could not start.\n";
}

bool WantsHelp(const std::vector<std::string>& arguments) {
    // Only among the switches: a name may be "-h" after "--".
    for (const std::string& a : arguments) {
        if (a == "--" || (!a.empty() && a[0] != '-')) return false;
        if (a == "--help" || a == "-h" || a == "-?") return true;
    }
    return false;
}

}  // namespace kelto
