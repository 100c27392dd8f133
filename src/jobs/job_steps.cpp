#include "jobs/job_steps.h"

#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "app/main_app.h"
#include "app/text_table.h"
#include "engine/copy_wipe.h"
#include "engine/crypt_worker.h"

namespace kelto::jobs {
namespace {

// Paths may hold any byte but NUL; a line feed or a backslash is escaped so
// that every path stays on its own line.
std::string Escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

bool Unescape(std::string_view s, std::string& out) {
    out.clear();
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\') {
            out += s[i];
            continue;
        }
        if (++i >= s.size()) return false;
        if (s[i] == '\\') out += '\\';
        else if (s[i] == 'n') out += '\n';
        else return false;
    }
    return true;
}

constexpr const char* kRecordHeader = "kelto recovery record 1";

// A copy of a checked work file, read back from the disk, holds the same
// bytes: the result checked is the result placed.
bool SameBytesOnDisk(const std::string& checked, const std::string& copy) {
    constexpr size_t kBlock = 65536;
    CFile a, b;
    if (!a.Open(checked, CFile::modeRead | CFile::typeBinary) || !b.Open(copy, CFile::modeRead | CFile::typeBinary))
        return false;
    b.DropCachedPages();
    std::unique_ptr<uint8_t[]> x(new uint8_t[kBlock]), y(new uint8_t[kBlock]);
    try {
        if (a.GetLength() != b.GetLength()) return false;
        for (;;) {
            size_t n = 0, m = 0;
            while (n < kBlock) {
                const size_t got = a.Read(x.get() + n, kBlock - n);
                if (got == 0) break;
                n += got;
            }
            while (m < n) {
                const size_t got = b.Read(y.get() + m, n - m);
                if (got == 0) break;
                m += got;
            }
            if (m != n || std::memcmp(x.get(), y.get(), n) != 0) return false;
            if (n < kBlock) return b.Read(y.get(), 1) == 0;
        }
    } catch (const CFileException&) {
        return false;
    }
}

}  // namespace

std::string SourceChangeText(FileChange change) {
    switch (change) {
        case FileChange::Replaced: return GetText("error_source_replaced");
        case FileChange::Linked: return GetText("error_source_hard_links");
        default: return GetText("error_source_changed");
    }
}

bool DeleteReadFile(const std::string& path, const FileState& read, FileChange& change) {
    FileState now;
    change = GetFileState(path, now) ? CompareFileState(read, now) : FileChange::Replaced;
    return change == FileChange::None && DeleteFilePath(path);
}

void RemoveOwnResult(CRunState& worker, const std::string& path, const FileIdentity& written, bool plaintext) {
    FileIdentity now;
    if (!GetFileIdentity(path, now) || !(now == written)) return;
    if (plaintext) WipeFile(worker, path, false);
    else DeleteFilePath(path);
}

void WipeIfExists(CRunState& worker, const std::string& path) {
    if (!path.empty() && IsExistingFile(path)) WipeFile(worker, path, false);
}

bool PlaceCopy(CRunState& worker, const std::string& from, const std::string& final, const std::string& staging,
               bool& durable) {
    durable = false;
    if (!CopyFileWithProgress(worker, from, staging) || (AppSettings().Verify && !SameBytesOnDisk(from, staging)) ||
        !MoveFileNoReplace(staging, final)) {
        DeleteIfExists(staging);
        return false;
    }
    durable = FlushFolderOf(final);
    return true;
}

void VerifyEncryptedOrFail(CRunState& worker, const std::string& cpyPath, CFile& plain, const std::string& source,
                           const std::string& storedName) {
    if (!AppSettings().Verify) return;
    CFile cpy, other;
    if (!cpy.Open(cpyPath, CFile::modeRead | CFile::typeBinary)) Fail(GetText("error_verify_read"));
    // A temporary copy was encrypted: the check is against the user's own file.
    CFile* original = &plain;
    if (plain.GetFilePath() != source) {
        if (!other.Open(source, CFile::modeRead | CFile::typeBinary)) Fail(GetText("error_verify_read"));
        original = &other;
    }
    cpy.DropCachedPages();
    if (!worker.Stream().VerifyStream(cpy, *original, storedName, false)) Fail(worker.Stream().m_lastError);
}

void VerifyDecryptedOrFail(CRunState& worker, const std::string& cpyPath, const std::string& plainPath) {
    if (!AppSettings().Verify) return;
    CFile cpy, plain;
    if (!cpy.Open(cpyPath, CFile::modeRead | CFile::typeBinary) ||
        !plain.Open(plainPath, CFile::modeRead | CFile::typeBinary))
        Fail(GetText("error_verify_read"));
    plain.DropCachedPages();
    CStreamCrypt& stream = worker.Stream();
    if (!stream.VerifyStream(cpy, plain, stream.m_storedName, true)) Fail(stream.m_lastError);
}

CReadOnlyGuard::~CReadOnlyGuard() {
    if (!m_armed) return;
    FileIdentity now;
    if (GetFileIdentity(m_path, now) && now == m_id) {
        const int64_t attributes = GetFileAttributesOf(m_path);
        if (attributes >= 0) SetFileAttributesOf(m_path, static_cast<uint32_t>(attributes) | FILE_ATTRIBUTE_READONLY);
    }
}

void CReadOnlyGuard::Arm(const std::string& path, int64_t savedAttributes) {
    if (savedAttributes < 0 || !(savedAttributes & FILE_ATTRIBUTE_READONLY)) return;
    m_armed = GetFileIdentity(path, m_id);
    m_path = path;
}

std::string FormatRecoveryRecord(const RecoveryPaths& p) {
    std::string text = std::string(kRecordHeader) + "\n";
    text += p.kind == JobKind::Encrypt ? "encrypt\n" : "decrypt\n";
    for (const std::string* s : {&p.anchor, &p.anchorTemp, &p.otherTemp, &p.other, &p.staging})
        text += Escape(*s) + "\n";
    text += "end\n";
    return text;
}

bool ParseRecoveryRecord(const std::string& text, RecoveryPaths& p) {
    std::vector<std::string_view> lines;
    for (size_t pos = 0; pos < text.size();) {
        const size_t eol = text.find('\n', pos);
        if (eol == std::string::npos) return false;  // a record always ends in a line feed
        lines.emplace_back(text.data() + pos, eol - pos);
        pos = eol + 1;
    }
    if (lines.size() != 8 || lines[0] != kRecordHeader || lines[7] != "end") return false;
    if (lines[1] == "encrypt") p.kind = JobKind::Encrypt;
    else if (lines[1] == "decrypt") p.kind = JobKind::Decrypt;
    else return false;
    std::string* fields[] = {&p.anchor, &p.anchorTemp, &p.otherTemp, &p.other, &p.staging};
    for (int i = 0; i < 5; ++i)
        if (!Unescape(lines[2 + i], *fields[i])) return false;
    // The four roles name files; only the staging name may be absent.
    return !p.anchor.empty() && !p.anchorTemp.empty() && !p.otherTemp.empty() && !p.other.empty();
}

bool CRecoveryRecord::Write(const std::string& folder, const RecoveryPaths& paths) {
    Remove();
    MakeWorkName(m_path, folder, kRecordExtension);
    if (!m_file.Open(m_path, kCreateOutput)) {
        m_path.clear();
        return false;
    }
    const std::string text = FormatRecoveryRecord(paths);
    try {
        m_file.Write(text.data(), text.size());
        m_file.Flush();
    } catch (const CFileException&) {
        Remove();
        return false;
    }
    if (!FlushFolderOf(m_path)) {
        Remove();
        return false;
    }
    return true;
}

void CRecoveryRecord::Remove() {
    if (m_path.empty()) return;
    DeleteFilePath(m_path);
    FlushFolderOf(m_path);
    m_file.Abort();
    m_path.clear();
}

}  // namespace kelto::jobs
