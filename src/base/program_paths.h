// Where the running program lives and the system folders the walk leaves
// alone: one record per process, filled at start-up by the application.
#pragma once

#include <string>

namespace kelto {

struct ProgramPaths {
    std::string ModulePath;
    std::string ModuleDir;
    std::string ModuleName;
    std::string SystemRoot;
    std::string SystemDir;
    std::string WindowsDir;
};

// The process's record.
ProgramPaths& Paths();

// Fills `paths` from the running program and the platform's system folders.
void BuildProgramPaths(ProgramPaths& paths);

}  // namespace kelto
