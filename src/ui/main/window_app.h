// The window program's start and end around its main dialog.
#pragma once

#include <string>
#include <vector>

namespace kelto {

struct CommandLine;

// The core's start-up: defaults, paths, version text, stored settings, the
// worker thread.
void StartUpWindowProgram();

// Runs the main dialog modally with `commandLine` over the worker, then
// waits for the worker to finish and saves the settings and the texts.
// Needs a QApplication. The command line as one text, or as the program's
// arguments (without its name and without Qt's own options). Returns the
// program's exit status: 1 when the last run failed (or the run AUTOSTART
// asked for could not start), else 0.
int InitInstance(const std::string& commandLine);
int InitInstance(const std::vector<std::string>& arguments);
int InitInstance(const CommandLine& commandLine);

// The text of `kelto --help`.
std::string HelpText();

// true when the arguments ask for the help text.
bool WantsHelp(const std::vector<std::string>& arguments);

}  // namespace kelto
