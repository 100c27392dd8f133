// The program's command line: switches for the run mode, a password and the
// automatic start and exit, then the names of files and folders.
#pragma once

#include <string>
#include <vector>

namespace kelto {

class CMainApp;

struct CommandLine {
    int runMode = 0;  // 1 "-E", 2 "-D"; the last one given counts
    bool autoStart = false, autoExit = false, alwayExit = false;
    bool hasPassword = false;
    std::string password;  // "-P": for the upper box, and the lower one when Confirm is on
    std::vector<std::string> files;
    std::vector<std::string> ignoredSwitches;  // names (without "-") that match no keyword
};

// Scans the text that follows the program's name. A switch name selects the
// first of D, E, P, AUTOSTART, AUTOEXIT, ALWAYEXIT it is a prefix of, in any
// case. Tokens are separated by blanks; double quotes keep blanks inside
// one; a token left open by a quote at the end is dropped.
CommandLine ScanCommandLine(const std::string& text);

// The same from an argument vector (without the program's name), as the
// program gets it: each element is one switch, password or name exactly as
// given, quotes, blanks and bytes that are not UTF-8 included. "--" ends
// the switches, so a name may begin with "-"; from the first name on, every
// element is a name. Empty elements are no names.
CommandLine ScanArguments(const std::vector<std::string>& args);

// An argument vector as the text above: every element holding a blank (or
// nothing at all) goes in double quotes, so it stays one token. Quotes
// inside an element do not survive the scan: a vector is read with
// ScanArguments.
std::string JoinArguments(const std::vector<std::string>& args);

// Run mode, automatic start, the two exit options (kept by the save at exit)
// and the targets, each logged; an ignored switch is logged too. The password
// and the layout are the window's.
void ApplyCommandLine(const CommandLine& line, CMainApp& app);

}  // namespace kelto
