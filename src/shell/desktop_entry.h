// Desktop entries (.desktop files) and the small launcher scripts that stand
// in for shell links: writing them, and reading back the command they run.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace kelto {

// One argument of an Exec line: quoted only when it has to be, "%" doubled.
std::string QuoteExecArgument(const std::string& arg);
// A value as a desktop entry stores it: "\", newline, tab and CR escaped.
std::string EscapeEntryValue(const std::string& value);
std::string UnescapeEntryValue(const std::string& value);
// The words of an Exec value (already unescaped as an entry value), quotes
// removed; field codes ("%f", "%F", "%u", …) are dropped, "%%" gives "%".
std::vector<std::string> SplitExec(const std::string& exec);

// The groups of a desktop entry: group name -> key -> raw value.
using EntryGroups = std::map<std::string, std::map<std::string, std::string>>;
EntryGroups ParseDesktopEntry(const std::string& text);

// One argument for /bin/sh, in single quotes.
std::string ShellQuote(const std::string& arg);
// The words of a shell command line: quotes and backslashes as sh reads
// them, no expansion ("$@" stays "$@").
std::vector<std::string> SplitShellWords(const std::string& line);

// The lines of a text file, without their "\n".
std::vector<std::string> SplitLines(const std::string& text);

}  // namespace kelto
