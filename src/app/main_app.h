// The application object: owns the stored settings and the worker, and
// reaches the process's log and program paths (kept in the base layer).
// One per process, owned by the front end's main() and reached by theApp()
// from the front ends and app/ only; the layers below get what they need
// by value when a run starts.
#pragma once

#include <string>

#include "base/message_log.h"
#include "base/program_paths.h"
#include "base/settings.h"
#include "jobs/crypt_worker.h"

namespace kelto {

class CMainApp {
public:
    // The first one made is the process's: theApp() reaches it while it lives.
    CMainApp();
    ~CMainApp();
    CMainApp(const CMainApp&) = delete;
    CMainApp& operator=(const CMainApp&) = delete;

    void SetDefaultSettings();
    void ExchangeSettings(bool bSave);
    // After loading: a HashValue shorter than 20 bytes becomes 20 zero bytes.
    void FixHashValue();
    // The start-up steps before any window: defaults, paths, version text,
    // the stored settings and their fix-up.
    void LoadAtStartUp();
    // LoadAtStartUp, then the worker thread started. Both front ends begin
    // with it.
    void StartUp();
    // The end, after the last window has closed: StopWorker, then the options
    // and the text table (RegistryKeyPath + "\\Zen") saved, one write each.
    void ShutDown();
    // The worker asked to quit and joined (a run still going first finishes
    // its list), then the front end's log wake-up, end-of-run and file-done
    // notices unhooked: after it they may go. For a front end that saves nothing.
    void StopWorker();
    void BuildPaths();
    void LoadVersionText();
    // Drains the log queue into `view` (the UI thread, on its wake-up).
    void OnLogQueued(ILogView& view) { m_log.Drain(view); }

    Settings m_settings;
    // Run-time fields, never stored.
    int AutoStart = 0;
    int RunMode = 0;
    int SingleFileJob = 0;
    // The texts of the locale's language file were laid over the table at
    // start: they are not the user's import, and are not saved as one.
    bool LocaleTexts = false;

    // The process's log (base layer), where LogInfo and LogProblem add.
    CMessageLog& m_log = AppLog();

    // The process's program paths, kept in the base layer for the walk and
    // the shell links.
    std::string& ModulePath = Paths().ModulePath;
    std::string& ModuleDir = Paths().ModuleDir;
    std::string& ModuleName = Paths().ModuleName;
    std::string RegistryKeyPath = "Software\\Tessaron\\Kelto";
    std::string& SystemRoot = Paths().SystemRoot;
    std::string& SystemDir = Paths().SystemDir;
    std::string& WindowsDir = Paths().WindowsDir;
    std::string VersionText;

    // Declared last: its thread is stopped before the rest goes.
    CCryptWorker m_worker;
};

// The object main() owns; calling it with none alive is a programming error.
CMainApp& theApp();
inline Settings& AppSettings() { return theApp().m_settings; }

// "%d.%d%d%d" / "%d.%d%d" from a four-number version.
std::string FormatVersionText(unsigned a, unsigned b, unsigned c, unsigned d);

}  // namespace kelto
