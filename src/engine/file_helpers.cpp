/*
 * Builds names for files the program creates and splits paths into their parts. Random names are
 * 13 letters and digits, with an optional prefix and extension, and are redrawn until no entry in
 * the folder has them. Encrypted and alias names add "~n" with a growing n until the name is free.
 * The path helpers work on the last separator and the last dot. The small wrappers answer from one
 * platform lookup of the entry.
 */
#include "engine/file_helpers.h"

#include "platform/fs.h"

namespace kelto {
namespace {

// "/" and "." are ASCII and never occur inside a UTF-8 sequence, so a
// byte scan is a character scan.
size_t LastSeparator(const std::string& path) { return path.rfind(kPathSeparator); }

// At least one character is kept, so "/" stays "/" and "a//" becomes "a".
std::string StripTrailingSeparators(const std::string& path) {
    std::string s = path;
    while (s.size() > 1 && s.back() == kPathSeparator) s.pop_back();
    return s;
}

// A folder names itself; anything else, whether a file or a path that does not exist, gives the
// part before its last separator, or the whole string when there is none.
std::string FolderOf(const std::string& pathOrFolder) {
    if (IsFolder(pathOrFolder)) return StripTrailingSeparators(pathOrFolder);
    std::string folder;
    GetFolderPart(pathOrFolder, folder);
    return folder;
}


}  // namespace

namespace {

void MakeFreeNameIn(std::string& out, const std::string& folder, const std::string& prefix,
                    const std::string& extension) {
    // The time alone would give every folder of a run the same first name
    // (and the same wipe bytes); mixing in a count of calls keeps names apart.
    thread_local uint32_t calls = 0;
    // Reseeds on every call from the time and a per-thread count of calls.
    SeedRandom(CurrentTimeSeconds() ^ (++calls * 2654435761u));
    FindEntry taken;
    do {
        std::string name = prefix;
        // Thirteen characters, each with one draw choosing upper letter, lower letter or digit and
        // a second draw choosing which; IsWorkName checks for the same thirteen.
        for (int i = 0; i < 13; ++i) {
            const int r = DrawRandom();
            switch (r % 3) {
                case 0: name += static_cast<char>('A' + DrawRandom() % 26); break;
                case 1: name += static_cast<char>('a' + DrawRandom() % 26); break;
                default: name += static_cast<char>('0' + DrawRandom() % 10); break;
            }
        }
        // An empty extension would leave a trailing dot, which this file
        // system keeps; the name stands alone instead.
        out = (folder == "/" ? "" : folder) + kPathSeparator + name;
        if (!extension.empty()) out += "." + extension;
        // Any entry takes the name, a folder as much as a file.
    } while (LookupEntry(out, taken));
}

void MakeFreeName(std::string& out, const std::string& pathOrFolder, const std::string& prefix,
                  const std::string& extension) {
    MakeFreeNameIn(out, FolderOf(pathOrFolder), prefix, extension);
}

bool IsAsciiAlnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

}  // namespace

int MakeRandomName(std::string& out, const std::string& pathOrFolder, const std::string& extension) {
    // The same random name without a prefix.
    MakeFreeName(out, pathOrFolder, "", extension);
    return 1;
}

int MakeWorkName(std::string& out, const std::string& pathOrFolder, const std::string& extension) {
    MakeFreeName(out, pathOrFolder, kWorkNamePrefix, extension);
    return 1;
}

int MakeWorkNameBeside(std::string& out, const std::string& file, const std::string& extension) {
    std::string folder;
    GetFolderPart(file, folder);
    // Unlike MakeWorkName, the path is not tested for being a folder: its own folder part is
    // always used.
    MakeFreeNameIn(out, folder, kWorkNamePrefix, extension);
    return 1;
}

bool IsWorkName(const std::string& path) {
    const size_t sep = path.rfind(kPathSeparator);
    const std::string name = sep == std::string::npos ? path : path.substr(sep + 1);
    const std::string prefix = kWorkNamePrefix;
    // For example, "kelto~Ab3dE5gH7jK9m.tmp" passes, while "kelto~Ab3dE5gH7jK9m.TMP" and
    // "kelto~Ab3dE5gH7jK9m." fail, since the extension must be one or more lowercase letters.
    if (name.compare(0, prefix.size(), prefix) != 0 || name.size() < prefix.size() + 13) return false;
    for (size_t i = prefix.size(); i < prefix.size() + 13; ++i)
        if (!IsAsciiAlnum(name[i])) return false;
    const std::string rest = name.substr(prefix.size() + 13);
    if (rest.empty()) return true;
    if (rest.size() < 2 || rest[0] != '.') return false;
    for (size_t i = 1; i < rest.size(); ++i)
        if (rest[i] < 'a' || rest[i] > 'z') return false;
    return true;
}

int MakeEncryptedName(std::string& out, const std::string& source) {
    // For example, "/d/a.txt" gives "/d/a.txt.cpy" when that is free, else the first free one of
    // "/d/a~0.txt.cpy", "/d/a~1.txt.cpy", and so on.
    out = source + ".cpy";
    if (!IsExistingFile(out)) return 1;
    std::string folder, base, ext;
    GetFolderPart(source, folder);
    GetBaseName(source, base);
    GetExtension(source, ext);
    for (unsigned long long n = 0;; ++n) {
        out = folder + kPathSeparator + base + "~" + std::to_string(n) + "." + ext + ".cpy";
        if (!IsExistingFile(out)) return 1;
    }
}

int MakeAliasName(const std::string& path, std::string& out) {
    std::string folder, base, ext;
    // Returns 0 when the name has no separator before it or no extension; otherwise the result is
    // the first of base.ext, base~0.ext, base~1.ext and so on that is neither a file nor a folder.
    if (!GetExtension(path, ext) || !GetFolderPart(path, folder) || !GetBaseName(path, base)) return 0;
    out = folder + kPathSeparator + base + "." + ext;
    for (unsigned long long n = 0; IsExistingFile(out) || IsFolder(out); ++n)
        out = folder + kPathSeparator + base + "~" + std::to_string(n) + "." + ext;
    return 1;
}

int GetTempFolder(std::string& out) {
    out = GetTempFolderPath();
    return out.empty() ? 0 : 1;
}

int GetDesktopFolder(std::string& out) {
    out = GetDesktopFolderPath();
    return out.empty() ? 0 : 1;
}

int UseTempForDrive(const Settings& settings, int driveType) {
    // The temporary folder makes room for a result before its source goes,
    // and keeps a copy should the wipe fail: a source that stays needs neither.
    if (settings.KeepSource) return 0;
    // For example, with KeepSource off and RamTemp on, a removable drive gives 1 and any other
    // drive type gives 0.
    return settings.RamTemp && (driveType == DRIVE_RAMDISK || driveType == DRIVE_REMOVABLE) ? 1 : 0;
}

int64_t ClearReadOnly(const std::string& path) { return ClearReadOnly(path, GetFileAttributesOf(path)); }

int64_t ClearReadOnly(const std::string& path, int64_t attributes) {
    // Returns -1 on unreadable attributes or a failed change; otherwise it returns the attributes
    // as read, with the read-only bit still set if it was.
    if (attributes < 0) return -1;
    if ((attributes & FILE_ATTRIBUTE_READONLY) &&
        !SetFileAttributesOf(path, static_cast<uint32_t>(attributes) & ~FILE_ATTRIBUTE_READONLY))
        return -1;
    return attributes;
}

uint64_t GetFileSize64(const std::string& path) {
    FindEntry entry;
    // All bits set stands for no entry found.
    if (!LookupEntry(path, entry)) return ~0ULL;
    return entry.size;
}

int IsFolder(const std::string& path) {
    FindEntry entry;
    if (!LookupEntry(path, entry)) return 0;
    // Entries named "." or ".." are not counted as folders.
    return entry.kind == EntryKind::Folder && entry.name != "." && entry.name != "..";
}

int IsExistingFile(const std::string& path) {
    FindEntry entry;
    if (!LookupEntry(path, entry)) return 0;
    // Any entry that is not a folder counts as a file.
    return entry.kind != EntryKind::Folder;
}

int GetDriveTypeOfPath(const std::string& path) {
    // A path without a separator gives 0 without asking the platform.
    if (path.find(kPathSeparator) == std::string::npos) return 0;
    return GetDriveTypeOf(path);
}

int IsDriveRoot(const std::string& path) {
    // True only for a non-empty string of separators alone, such as "/" or "//".
    return !path.empty() && path.find_first_not_of(kPathSeparator) == std::string::npos;
}

void DeleteIfExists(const std::string& path) {
    if (!path.empty() && IsExistingFile(path)) DeleteFilePath(path);
}

int GetFolderPart(const std::string& path, std::string& out) {
    const size_t sep = LastSeparator(path);
    // With no separator, out gets the whole path and 0 is returned.
    if (sep == std::string::npos) {
        out = path;
        return 0;
    }
    out = path.substr(0, sep);
    return 1;
}

// The name's dot must follow its last separator and not start the name.
static bool SplitName(const std::string& path, size_t& sep, size_t& dot) {
    // For example, "/d/a.txt" gives sep 2 and dot 4, "/d/.profile" fails because the dot starts
    // the name, and "/d.x/a" fails because its last dot comes before the separator.
    sep = LastSeparator(path);
    dot = path.rfind('.');
    if (sep == std::string::npos || dot == std::string::npos || dot < sep) return false;
    return dot != sep + 1;
}

int GetBaseName(const std::string& path, std::string& out) {
    size_t sep, dot;
    if (!SplitName(path, sep, dot)) return 0;
    // Base runs from the separator to the last dot, so "/d/a.b.txt" gives "a.b" and the extension
    // "txt".
    out = path.substr(sep + 1, dot - sep - 1);
    return 1;
}

int GetExtension(const std::string& path, std::string& out) {
    size_t sep, dot;
    if (!SplitName(path, sep, dot)) return 0;
    out = path.substr(dot + 1);
    return 1;
}

int GetFileNamePart(const std::string& path, std::string& out) {
    const size_t sep = LastSeparator(path);
    // A bare name with no separator gives 0 and leaves out unchanged.
    if (sep == std::string::npos) return 0;
    out = path.substr(sep + 1);
    return 1;
}

int JoinFolderAndName(const std::string& pathOrFolder, const std::string& name, std::string& out) {
    std::string folder = FolderOf(pathOrFolder);
    // The name goes into the folder that pathOrFolder is, or into the one that holds it.
    if (folder == "/") folder.clear();  // "/" + name, not "//" + name
    out = folder + kPathSeparator + name;
    return 1;
}

}  // namespace kelto
