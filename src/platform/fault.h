// The seam through which tests make platform operations fail. Tests run as
// root, so permissions cannot do it. Nothing outside tests arms it.
#pragma once

#include <string>

namespace kelto::fault {

enum class Op {
    Open,          // CFile::Open
    Read,          // CFile::Read
    ReadEof,       // CFile::Read returns 0 (a file that ended early); cause unused
    Write,         // CFile::Write
    Seek,
    Flush,
    Close,
    GetStatus,     // CFile::GetStatus returns false
    SetStatus,     // CFile::SetStatus throws
    GetAttributes,
    SetAttributes,
    Move,          // MoveFileNoReplace
    Delete,        // DeleteFilePath
    ListDir,       // directory search finds nothing
    StoreOpen,     // the per-user store cannot be opened or created
    StoreWrite,    // a write of the per-user store fails
    SetOwner,      // CFile::SetStatus may not change the owner (as for a user who is not root)
    WriteWhole,    // WriteWholeFile (desktop entries, MIME packages, scripts)
    RunTool,       // RunToolIfPresent: the tool is taken as missing
    DropCache,     // CFile::DropCachedPages: never fails; for hooks between a write and its read-back
    FolderWrite,   // CanWriteFolder answers false (a folder the user may not change)
};

// Make `op` fail on every path that equals `path` or, when `path` ends in
// "*", on every path that starts with the text before it. `cause` is the
// CFileException cause (or errno-free failure for bool operations).
// `afterBytes` delays Read, ReadEof and Write faults until that many bytes
// have passed through the file; `count` limits how many times it fires
// (-1: always).
void Inject(Op op, const std::string& path, int cause = 5, long long afterBytes = 0, int count = -1);

// A callback run just before `op` is carried out on a matching path: lets a
// test change the world at an exact moment (e.g. delete a file mid-job).
void OnOperation(Op op, const std::string& path, void (*hook)(const std::string& path, void* user), void* user);

// Drive type reported for every path below `pathPrefix` (longest prefix wins).
void SetDriveType(const std::string& pathPrefix, int driveType);

// The file-system type and rotational flag (1, 0, -1 unknown) of the
// storage of every path below `pathPrefix` (longest prefix wins); the
// prefix stands for the mount point.
void SetStorage(const std::string& pathPrefix, const std::string& fsType, int rotational);

// Free bytes reported for every path below `pathPrefix` (longest prefix wins).
void SetFreeSpace(const std::string& pathPrefix, unsigned long long bytes);

// Folder overrides (empty string: "the platform cannot tell").
void SetTempFolder(const std::string& folder);
void SetDesktopFolder(const std::string& folder);
void SetConfigHome(const std::string& folder);
// The program's own path, and a folder below which the system's folders
// (/usr, /etc, ..., and the root itself) are laid out.
void SetModulePath(const std::string& path);
void SetSystemPrefix(const std::string& prefix);
void SetDataHome(const std::string& folder);
// The search path of XDG data folders, ":"-separated as in $XDG_DATA_DIRS.
void SetDataDirs(const std::string& folders);

void ClearAll();

// ---- used by the platform layer itself ----
// Returns the cause to fail with, or 0 to go on. For Read, ReadEof and
// Write, `bytesSoFar` is the count already passed through the open file;
// while a delayed fault is not yet due, *allowed (when given) is lowered to
// the bytes that may still pass before it fires. Hooks run first.
int Check(Op op, const std::string& path, long long bytesSoFar = 0, long long* allowed = nullptr);
bool Armed();  // cheap test: is anything injected at all?
// The errno a failed system call would have given for a cause; Check sets
// errno to it when a fault fires, so the failure carries a reason.
int ErrnoForCause(int cause);
bool OverrideDriveType(const std::string& path, int& driveType);
bool OverrideFreeSpace(const std::string& path, unsigned long long& bytes);
bool OverrideStorage(const std::string& path, std::string& mountPoint, std::string& fsType, int& rotational);
bool OverrideTempFolder(std::string& folder);
bool OverrideDesktopFolder(std::string& folder);
bool OverrideConfigHome(std::string& folder);
bool OverrideModulePath(std::string& path);
bool OverrideSystemPrefix(std::string& prefix);
bool OverrideDataHome(std::string& folder);
bool OverrideDataDirs(std::string& folders);

}  // namespace kelto::fault
