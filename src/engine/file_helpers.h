// Naming rules, path parts and small file helpers shared by the jobs, the
// recovery, the copy and wipe, and the walk.
#pragma once

#include <cstdint>
#include <string>

#include "base/file_errors.h"
#include "base/settings.h"

namespace kelto {

int MakeRandomName(std::string& out, const std::string& pathOrFolder, const std::string& extension);
// Every file a job creates under a passing name (temporary copies, the
// wipe's new name, results on their way into place, recovery records) is
// called kWorkNamePrefix + 13 random characters [+ "." extension]: the random
// part hides the original name, the prefix tells the program's own files
// from the user's.
inline constexpr const char* kWorkNamePrefix = "kelto~";
int MakeWorkName(std::string& out, const std::string& pathOrFolder, const std::string& extension);
// The same in the folder that holds `file`, a path known to name a file.
int MakeWorkNameBeside(std::string& out, const std::string& file, const std::string& extension);
// True when the last component of `path` has the form MakeWorkName gives.
bool IsWorkName(const std::string& path);
int MakeEncryptedName(std::string& out, const std::string& source);
int MakeAliasName(const std::string& path, std::string& out);

int GetTempFolder(std::string& out);
int GetDesktopFolder(std::string& out);
// Whether files on a drive of this type go through the temporary folder.
int UseTempForDrive(const Settings& settings, int driveType);

int64_t ClearReadOnly(const std::string& path);
// The same with the attributes just read (-1: none could be).
int64_t ClearReadOnly(const std::string& path, int64_t attributes);
uint64_t GetFileSize64(const std::string& path);
int IsFolder(const std::string& path);
int IsExistingFile(const std::string& path);
int GetDriveTypeOfPath(const std::string& path);
int IsDriveRoot(const std::string& path);

int GetFolderPart(const std::string& path, std::string& out);
int GetBaseName(const std::string& path, std::string& out);
int GetExtension(const std::string& path, std::string& out);
int GetFileNamePart(const std::string& path, std::string& out);
int JoinFolderAndName(const std::string& pathOrFolder, const std::string& name, std::string& out);

// Plain deletion of a file (never a folder) when there is one; failures are
// the caller's to ignore.
void DeleteIfExists(const std::string& path);

// Value-returning conveniences.
inline std::string FileNamePartOf(const std::string& path) {
    std::string s;
    GetFileNamePart(path, s);
    return s;
}

}  // namespace kelto
