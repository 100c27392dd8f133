/*
 * Fills the process-wide record Paths returns: the program's path split at its last slash, and the
 * platform's system folders.
 */
#include "base/program_paths.h"

#include "platform/fs.h"

namespace kelto {

ProgramPaths& Paths() {
    static ProgramPaths paths;
    return paths;
}

void BuildProgramPaths(ProgramPaths& paths) {
    paths.ModulePath = GetModuleFilePath();
    const size_t slash = paths.ModulePath.rfind('/');
    // No slash leaves ModuleDir empty and ModuleName the whole path; "/opt/k/kelto" gives "/opt/k"
    // and "kelto".
    paths.ModuleDir = slash == std::string::npos ? std::string() : paths.ModulePath.substr(0, slash);
    paths.ModuleName = slash == std::string::npos ? paths.ModulePath : paths.ModulePath.substr(slash + 1);
    const SystemFolderSet system = GetSystemFolders();
    paths.WindowsDir = system.windowsDir;
    paths.SystemDir = system.systemDir;
    paths.SystemRoot = system.systemRoot;
}

}  // namespace kelto
