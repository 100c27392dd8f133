// The controlling terminal for the command-line front end: whether a stream
// is a terminal, its width, the stop signals, reading a password without
// echo and asking a yes/no question.
#pragma once

#include <string>

namespace kelto::term {

inline constexpr int kStdin = 0;
inline constexpr int kStdout = 1;
inline constexpr int kStderr = 2;

bool IsTerminal(int fd);
// Columns of the terminal on `fd`; 0 when it is none or does not say.
int TerminalColumns(int fd);

// SIGINT, SIGTERM and SIGHUP only raise a flag; the main loop polls it.
// SIGPIPE is ignored.
void InstallStopSignals();
// The number of the last stop signal received since the last call, or 0.
int TakeStopSignal();

// Whether there is a terminal to ask on: standard input when it is one,
// else the controlling terminal (/dev/tty), as when names come from a pipe.
bool CanAsk();

// Prompts and reads one line with echo off (the terminal's mode is restored
// however the read ends): on stdin with the prompt on stderr when stdin is
// a terminal, else on /dev/tty. false when there is no terminal, at end of
// input, or when a stop signal came.
bool ReadPassword(const std::string& prompt, std::string& out);

// The first line of `fd` or of the file at `path`, without its line end,
// read a byte at a time so that no stream buffer keeps a copy of a
// password: 1 a line (possibly empty), 0 no input at all, -1 a read error.
int ReadFirstLine(int fd, std::string& out);
int ReadFirstLineOfFile(const std::string& path, std::string& out);

// Asks `question` on the same terminal: true only for an answer that
// starts with y or Y.
bool AskYesNo(const std::string& question);

}  // namespace kelto::term
