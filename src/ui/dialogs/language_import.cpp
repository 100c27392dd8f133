/*
 * Finds the folders that may hold language files, reads the name each file gives itself, and sets
 * a file aside once it has been offered. A file in a shared folder is never renamed. Instead, its
 * path is stored in the per-user store with its modification stamp. IsRememberedOffer matches both
 * path and stamp, so a file changed after it was stored is offered again. A file in any other
 * folder is moved to "<name>.old" without replacing an existing file. Every failure to set a file
 * aside is shown through ReportFileError.
 */
#include "ui/dialogs/language_import.h"

#include <QMessageBox>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/text_table.h"
#include "engine/file_helpers.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/user_store.h"

namespace kelto::ui {
namespace {

// Per-user memory of files offered from folders the user may not change:
// value name the file's path, data its modification time.
constexpr const char* kOfferedKey = "Software\\Tessaron\\Kelto\\Languages";

// "/usr/bin/kelto" gives "/usr/bin", "/kelto" gives "/", and a path without a slash gives an empty
// string.
std::string ParentFolder(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return std::string();
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

bool ModificationStamp(const std::string& path, std::string& stamp) {
    CFileStatus st;
    if (!CFile::GetStatus(path, st)) return false;
    // Seconds and nanoseconds joined by a dot: 12 seconds and 500 nanoseconds give "12.500".
    // Stamps are only compared as text.
    stamp = std::to_string(st.m_mtimeSec) + "." + std::to_string(st.m_mtimeNsec);
    return true;
}

// One line of a language file: the value of a "language" line, or nothing.
enum class LineVerdict { Other, Named, Unusable };

// Only a key of exactly "language" directly before the first '=' counts: "language=French" gives
// "French", while "language = French" and "languages=French" are Other. The value gets a NUL
// terminator so that TrimTextField can clean it in place as a C string.
LineVerdict ExamineLine(std::string line, std::string& name) {
    const size_t eq = line.find('=');
    if (line.empty() || eq == std::string::npos || eq == 0) return LineVerdict::Other;
    if (line.compare(0, eq, "language") != 0 || eq != std::strlen("language")) return LineVerdict::Other;
    std::string value = line.substr(eq + 1);
    value.push_back('\0');
    char* field = value.data();
    if (!TrimTextField(field)) return LineVerdict::Unusable;
    name = field;
    return LineVerdict::Named;
}

}  // namespace

std::vector<LanguageFolder> LanguageFolders() {
    std::vector<LanguageFolder> candidates;
    const std::string moduleDir = ParentFolder(GetModuleFilePath());
    if (!moduleDir.empty()) {
        // The program's own folder is not shared, so files there are renamed when set aside.
        candidates.push_back({moduleDir, false});
        // <prefix>/bin/kelto -> <prefix>/share/kelto/languages
        const std::string prefix = ParentFolder(moduleDir);
        if (!prefix.empty())
            candidates.push_back({(prefix == "/" ? std::string() : prefix) + "/share/kelto/languages", true});
    }
    const std::string dataHome = GetDataHomePath();
    if (!dataHome.empty()) candidates.push_back({dataHome + "/kelto/languages", false});

    std::vector<LanguageFolder> folders;
    std::vector<std::string> seen;
    for (const LanguageFolder& c : candidates) {
        const std::string resolved = ResolvePath(c.path);
        // Folders are compared by resolved path, and the first one wins, in the order program
        // folder, installed folder, data home. A folder that does not resolve is kept without any
        // check for duplicates.
        if (!resolved.empty()) {
            if (std::find(seen.begin(), seen.end(), resolved) != seen.end()) continue;
            seen.push_back(resolved);
        }
        folders.push_back(c);
    }
    return folders;
}

bool ReadLanguageName(const std::string& path, std::string& name) {
    CFile file;
    if (!file.Open(path, CFile::modeRead)) return false;
    // Read piece by piece: the name is near the top, the file may be large.
    std::string pending;
    char buffer[16384];
    try {
        for (;;) {
            // got == 0 marks the end of the file, after which the text still in pending is
            // examined as the last line.
            const size_t got = file.Read(buffer, sizeof buffer);
            pending.append(buffer, got);
            size_t start = 0;
            for (;;) {
                size_t end = pending.find_first_of("\r\n", start);
                if (end == std::string::npos) {
                    // The line may continue in the next block, so it stays in pending.
                    if (got != 0) break;
                    if (start >= pending.size()) return false;
                    end = pending.size();  // the last line, without a line end
                }
                const LineVerdict v = ExamineLine(pending.substr(start, end - start), name);
                if (v != LineVerdict::Other) return v == LineVerdict::Named;
                // A "\r\n" pair leaves an empty line between its two characters, and ExamineLine
                // treats that as Other.
                start = end + 1;
                if (got == 0 && start >= pending.size()) return false;
            }
            // Lines already examined are dropped; the unfinished line stays at the front of
            // pending.
            pending.erase(0, start);
        }
    } catch (const CFileException&) {
        return false;
    }
}

bool IsRememberedOffer(const std::string& path) {
    CUserStoreKey key;
    StoreValue value;
    std::string stamp;
    if (!key.Create(kOfferedKey) || !key.QueryValue(path, value) || !ModificationStamp(path, stamp)) return false;
    // The stored data ends in a NUL, just as SetAsideLanguageFile writes it. A missing key, a
    // missing value or a file that is gone all count as not offered.
    return value.data == stamp + '\0';
}

void ReportFileError(QWidget* parent, const std::string& path, const std::string& reason) {
    QMessageBox box(QMessageBox::Warning, QString::fromUtf8(GetText("kelto_name")),
                    QString::fromUtf8(path) + QStringLiteral("\n") + QString::fromUtf8(reason), QMessageBox::Ok,
                    parent);
    box.setObjectName(QStringLiteral("kelto_file_error"));
    box.exec();
}

bool SetAsideLanguageFile(QWidget* parent, const std::string& path, bool renamable, std::string* now) {
    // The caller sees the unchanged path whenever the file is not moved.
    if (now) *now = path;
    if (!renamable) {
        std::string stamp;
        if (!ModificationStamp(path, stamp)) return false;  // gone meanwhile: nothing left to offer
        CUserStoreKey key;
        // The value name is the file's path and the data its stamp, the pair that
        // IsRememberedOffer checks.
        if (key.Create(kOfferedKey) && key.SetValue(path, {REG_SZ, stamp + '\0'})) return true;
        // Not remembered: the file will be offered again, and the user should know why.
        ReportFileError(parent, CUserStoreKey::StoreFilePath(), FileErrorTextOf(CFileException::accessDenied));
        return false;
    }
    const std::string target = path + ".old";
    // If the move fails without setting errno, the cause maps to none and is reported as access
    // denied.
    errno = 0;
    if (MoveFileNoReplace(path, target)) {
        if (now) *now = target;
        return true;
    }
    const int err = errno;
    FindEntry existing;
    std::string reason;
    // A file that already has the ".old" name is the usual reason the move was refused, so it gets
    // the same-file-name message.
    if (LookupEntry(target, existing)) {
        reason = GetText("error_same_filename");
    } else {
        int cause = CFileException::CauseFromErrno(err);
        if (cause == CFileException::none) cause = CFileException::accessDenied;
        reason = FileErrorTextOf(cause);
    }
    ReportFileError(parent, path, reason);
    return false;
}

}  // namespace kelto::ui
