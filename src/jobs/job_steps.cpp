/*
 * Helpers shared by the file jobs: the recovery record's text form and file, a byte-for-byte check
 * of a placed copy, verification of a cipher pass against its source, the choice made when a
 * destination name is taken, and the moving of a source's status and read-only mark onto its
 * result. A record is a run of parts, each a header line, fixed fields and an "end" line.
 * CRecoveryRecord appends parts to one work file and flushes on Write. ParseRecoveryRecord demands
 * that every part be valid, while ParseRecoveryRecords keeps what parses up to the first bad part.
 * SourceMarks::Take clears the source's read-only mark and arms a CReadOnlyGuard, which puts the
 * mark back when it is destroyed; PutOn copies the saved status and attributes onto the result.
 */
#include "jobs/job_steps.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "base/settings.h"
#include "base/text_table.h"
#include "engine/copy_wipe.h"
#include "format/cpy_format.h"
#include "jobs/crypt_worker.h"
#include "jobs/stream_text.h"

namespace kelto::jobs {
namespace {

// Paths may hold any byte but NUL; a line feed or a backslash is escaped so
// that every path stays on its own line.
std::string Escape(const std::string& s) {
    // Each backslash is doubled and each line feed becomes a backslash and an n, so a path can
    // never break a record's line structure.
    std::string out;
    for (char c : s) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

// This is the inverse of Escape. A backslash followed by anything but a backslash or n makes the
// whole field fail, so only text Escape could have written is read.
bool Unescape(std::string_view s, std::string& out) {
    out.clear();
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\') {
            out += s[i];
            continue;
        }
        // A backslash as the last character is an escape cut short, and the field fails.
        if (++i >= s.size()) return false;
        if (s[i] == '\\') out += '\\';
        else if (s[i] == 'n') out += '\n';
        else return false;
    }
    return true;
}

// An old part has 8 lines (no id, route, wipe names, size or identity); a current part has 14.
constexpr const char* kRecordHeaderOld = "kelto recovery record 1";
constexpr const char* kRecordHeader = "kelto recovery record 2";

// A copy of a checked work file, read back from the disk, holds the same
// bytes: the result checked is the result placed.
bool SameBytesOnDisk(const std::string& checked, const std::string& copy) {
    // Fills a 64 KiB block from `checked`, then asks the copy for exactly that many bytes. An open
    // failure, a length difference, a short read, a mismatch or a file exception all give false.
    constexpr size_t kBlock = 65536;
    CFile a, b;
    if (!a.Open(checked, CFile::modeRead | CFile::typeBinary) || !b.Open(copy, CFile::modeRead | CFile::typeBinary))
        return false;
    // The copy's cached pages are dropped so that its bytes are read from the disk, not from
    // memory left by the write.
    b.DropCachedPages();
    std::unique_ptr<uint8_t[]> x(new uint8_t[kBlock]), y(new uint8_t[kBlock]);
    try {
        if (a.GetLength() != b.GetLength()) return false;
        for (;;) {
            size_t n = 0, m = 0;
            // A read may return fewer bytes than asked, so each block is filled in a loop until it
            // is full or a read returns 0.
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
            // A short block means `checked` has ended, so the copy must end there too: one more
            // read from it must return 0.
            if (n < kBlock) return b.Read(y.get(), 1) == 0;
        }
    } catch (const CFileException&) {
        return false;
    }
}

}  // namespace

// Replaced and Linked have their own texts; every other change gets the general one.
std::string SourceChangeText(FileChange change) {
    switch (change) {
        case FileChange::Replaced: return GetText("error_source_replaced");
        case FileChange::Linked: return GetText("error_source_hard_links");
        default: return GetText("error_source_changed");
    }
}

// A path whose state cannot be read counts as replaced. The file is deleted only when its state is
// unchanged since `read`, and true means the delete was done.
bool DeleteReadFile(const std::string& path, const FileState& read, FileChange& change) {
    FileState now;
    change = GetFileState(path, now) ? CompareFileState(read, now) : FileChange::Replaced;
    return change == FileChange::None && DeleteFilePath(path);
}

// The result is removed only while the path still names the file that was written, so a file
// someone else put there stays. A plaintext result is wiped rather than only deleted.
void RemoveOwnResult(CRunState& worker, const std::string& path, const FileIdentity& written, bool plaintext) {
    FileIdentity now;
    if (!GetFileIdentity(path, now) || !(now == written)) return;
    if (plaintext) WipeFile(worker, path, false);
    else DeleteFilePath(path);
}

// True when the change leaves the result standing. Otherwise the job's own result is removed and
// false is returned.
bool SettleChangedSource(CRunState& worker, const std::string& result, const FileIdentity& written, bool plaintext,
                         FileChange change) {
    if (ResultOutlivesChange(change)) return true;
    RemoveOwnResult(worker, result, written, plaintext);
    return false;
}

// An empty path or a missing file does nothing.
void WipeIfExists(CRunState& worker, const std::string& path, const std::string& wipeName) {
    if (!path.empty() && IsExistingFile(path)) WipeFile(worker, path, false, wipeName);
}

bool PlaceCopy(CRunState& worker, const std::string& from, const std::string& final, const std::string& staging,
               bool plaintext, bool& durable) {
    // The copy goes to `staging` and is checked from the disk when Verify is on. It then moves to
    // `final` without replacing anything. Any failure removes the staging copy and returns false.
    durable = false;
    if (!CopyFileWithProgress(worker, from, staging) || (worker.RunSettings().Verify && !SameBytesOnDisk(from, staging)) ||
        !MoveFileNoReplace(staging, final)) {
        // Should the wipe fail part way, the copy still goes.
        if (plaintext) WipeIfExists(worker, staging, staging);
        DeleteIfExists(staging);
        return false;
    }
    // Success does not depend on the folder flush: true with `durable` false means the file has
    // its final name, but that name may not yet be on the disk.
    durable = FlushFolderOf(final);
    return true;
}

void VerifyEncryptedOrFail(CRunState& worker, const std::string& cpyPath, CFile& plain, const std::string& source,
                           const std::string& storedName) {
    // Without Verify nothing is checked. Otherwise any unreadable file or any mismatch throws
    // through Fail.
    if (!worker.RunSettings().Verify) return;
    CFile cpy, other;
    if (!cpy.Open(cpyPath, CFile::modeRead | CFile::typeBinary)) Fail(GetText("error_verify_read"));
    // A temporary copy was encrypted: the check is against the user's own file.
    CFile* original = &plain;
    // When the open plaintext is not at the source's path, the check reads the source itself.
    if (plain.GetFilePath() != source) {
        if (!other.Open(source, CFile::modeRead | CFile::typeBinary)) Fail(GetText("error_verify_read"));
        original = &other;
    }
    cpy.DropCachedPages();
    if (!worker.Stream().VerifyStream(cpy, *original, storedName, false)) Fail(StreamFailureText(worker.Stream().m_failure));
}

void VerifyDecryptedOrFail(CRunState& worker, const std::string& cpyPath, const std::string& plainPath) {
    // The check uses the stored name the stream kept from the decryption pass.
    if (!worker.RunSettings().Verify) return;
    CFile cpy, plain;
    if (!cpy.Open(cpyPath, CFile::modeRead | CFile::typeBinary) ||
        !plain.Open(plainPath, CFile::modeRead | CFile::typeBinary))
        Fail(GetText("error_verify_read"));
    plain.DropCachedPages();
    CStreamCrypt& stream = worker.Stream();
    if (!stream.VerifyStream(cpy, plain, stream.m_storedName, true)) Fail(StreamFailureText(stream.m_failure));
}

CReadOnlyGuard::~CReadOnlyGuard() {
    if (!m_armed) return;
    FileIdentity now;
    // The mark goes back only if the path still names the file that was armed. It is added to that
    // file's current attributes, which are otherwise kept.
    if (GetFileIdentity(m_path, now) && now == m_id) {
        const int64_t attributes = GetFileAttributesOf(m_path);
        if (attributes >= 0) SetFileAttributesOf(m_path, static_cast<uint32_t>(attributes) | FILE_ATTRIBUTE_READONLY);
    }
}

void CReadOnlyGuard::Arm(const std::string& path, int64_t savedAttributes) {
    // The guard arms only when the saved attributes were read and carried the read-only mark. It
    // stays disarmed if the file's identity cannot be read.
    if (savedAttributes < 0 || !(savedAttributes & FILE_ATTRIBUTE_READONLY)) return;
    m_armed = GetFileIdentity(path, m_id);
    m_path = path;
}

std::string FormatRecoveryRecord(const RecoveryPaths& p) {
    // Writes fourteen lines in the order ParsePart expects: header, id, kind, route, seven escaped
    // paths, plain size, "device inode", end.
    std::string text = std::string(kRecordHeader) + "\n" + std::to_string(p.id) + "\n";
    text += p.kind == JobKind::Encrypt ? "encrypt\n" : "decrypt\n";
    text += p.direct ? "direct\n" : "temporary\n";
    for (const std::string* s : {&p.anchor, &p.anchorTemp, &p.otherTemp, &p.other, &p.staging, &p.sourceWipe, &p.plainWipe})
        text += Escape(*s) + "\n";
    text += std::to_string(p.plainSize) + "\n";
    text += std::to_string(p.written.device) + " " + std::to_string(p.written.inode) + "\n";
    text += "end\n";
    return text;
}

namespace {

bool ParseNumber(std::string_view s, int64_t& out) {
    // An empty field or one over 20 characters fails. The whole field must convert, and an
    // out-of-range value fails through errno.
    if (s.empty() || s.size() > 20) return false;
    const std::string t(s);
    char* end = nullptr;
    errno = 0;
    out = std::strtoll(t.c_str(), &end, 10);
    return errno == 0 && end == t.c_str() + t.size();
}

// One part of a record from `lines` at `at`; advances `at` past it.
bool ParsePart(const std::vector<std::string_view>& lines, size_t& at, RecoveryPaths& p) {
    // `p` is reset first, so an old part leaves id 0, the temporary route, empty wipe names and
    // the default size and identity.
    p = RecoveryPaths{};
    const size_t left = lines.size() - at;
    const std::string_view* l = lines.data() + at;
    std::string* fields[] = {&p.anchor, &p.anchorTemp, &p.otherTemp, &p.other, &p.staging, &p.sourceWipe, &p.plainWipe};
    auto kind = [&](std::string_view s) {
        if (s == "encrypt") p.kind = JobKind::Encrypt;
        else if (s == "decrypt") p.kind = JobKind::Decrypt;
        else return false;
        return true;
    };
    // Old layout: header, kind, five paths, end.
    if (left >= 8 && l[0] == kRecordHeaderOld && l[7] == "end") {
        // Written before the wipe names were recorded: one job on the
        // temporary route.
        if (!kind(l[1])) return false;
        for (int i = 0; i < 5; ++i)
            if (!Unescape(l[2 + i], *fields[i])) return false;
        at += 8;
        return !p.anchor.empty() && !p.anchorTemp.empty() && !p.otherTemp.empty() && !p.other.empty();
    }
    // The id must be in 0..1000000 and the size at least -1.
    if (left < 14 || l[0] != kRecordHeader || l[13] != "end") return false;
    int64_t id = 0, size = 0;
    if (!ParseNumber(l[1], id) || id < 0 || id > 1000000 || !kind(l[2])) return false;
    p.id = static_cast<int>(id);
    if (l[3] == "direct") p.direct = true;
    else if (l[3] != "temporary") return false;
    for (int i = 0; i < 7; ++i)
        if (!Unescape(l[4 + i], *fields[i])) return false;
    if (!ParseNumber(l[11], size) || size < -1) return false;
    p.plainSize = size;
    // Device and inode are split at the first space on their line.
    const size_t space = l[12].find(' ');
    int64_t device = 0, inode = 0;
    if (space == std::string_view::npos || !ParseNumber(l[12].substr(0, space), device) ||
        !ParseNumber(l[12].substr(space + 1), inode))
        return false;
    p.written = {static_cast<uint64_t>(device), static_cast<uint64_t>(inode)};
    at += 14;
    // Each role the route has names a file; decrypting on the temporary
    // route, the final name is not known before the cipher pass.
    if (p.direct)
        return p.kind == JobKind::Encrypt ? !p.anchor.empty() && !p.other.empty() && !p.staging.empty()
                                          : !p.anchorTemp.empty() && !p.other.empty();
    return !p.anchorTemp.empty() && !p.otherTemp.empty() && !p.other.empty() &&
           (p.kind == JobKind::Decrypt || !p.anchor.empty());
}

std::vector<std::string_view> WholeLines(const std::string& text) {
    // Only lines ended by a line feed are kept, so a last line cut short by a crash is dropped.
    std::vector<std::string_view> lines;
    for (size_t pos = 0; pos < text.size();) {
        const size_t eol = text.find('\n', pos);
        if (eol == std::string::npos) break;  // cut short
        lines.emplace_back(text.data() + pos, eol - pos);
        pos = eol + 1;
    }
    return lines;
}

}  // namespace

bool ParseRecoveryRecord(const std::string& text, RecoveryPaths& p) {
    // Strict: every part must be valid and at least one must exist. `p` holds the last part read.
    if (text.empty() || text.back() != '\n') return false;  // a record always ends in a line feed
    const std::vector<std::string_view> lines = WholeLines(text);
    size_t at = 0;
    bool any = false;
    while (at < lines.size()) {
        if (!ParsePart(lines, at, p)) return false;
        any = true;
    }
    return any;
}

bool ParseRecoveryRecords(const std::string& text, std::vector<RecoveryPaths>& jobs) {
    // Lenient: parsing stops at the first invalid part and keeps every part before it. A later
    // part with an id already seen replaces the earlier one, so all old parts (id 0) fold into the
    // last of them.
    jobs.clear();
    const std::vector<std::string_view> lines = WholeLines(text);
    size_t at = 0;
    RecoveryPaths p;
    bool any = false;
    while (at < lines.size() && ParsePart(lines, at, p)) {
        any = true;
        auto same = std::find_if(jobs.begin(), jobs.end(), [&](const RecoveryPaths& j) { return j.id == p.id; });
        if (same != jobs.end()) *same = p;
        else jobs.push_back(p);
    }
    return any;
}

bool CRecoveryRecord::Append(const std::string& folder, const RecoveryPaths& paths) {
    // The first Append creates the record under a work name in `folder`. If that open fails, the
    // path is cleared so that a later Append tries again. Append never flushes.
    if (m_path.empty()) {
        MakeWorkName(m_path, folder, kRecordExtension);
        if (!m_file.Open(m_path, kCreateOutput)) {
            m_path.clear();
            return false;
        }
    }
    const std::string text = FormatRecoveryRecord(paths);
    try {
        m_file.Write(text.data(), text.size());
    } catch (const CFileException&) {
        return false;
    }
    return true;
}

bool CRecoveryRecord::Write(const std::string& folder, const RecoveryPaths& paths) {
    // Write flushes the record after appending. When this call created the record, the folder is
    // flushed as well: a first Write flushes file and folder, later Writes flush only the file.
    const bool fresh = m_path.empty();
    if (!Append(folder, paths)) return false;
    try {
        m_file.Flush();
    } catch (const CFileException&) {
        return false;
    }
    // A new record's name must be on the disk too.
    return !fresh || FlushFolderOf(m_path);
}

void CRecoveryRecord::Remove() {
    // The file is deleted by its path, then the handle is let go. Clearing the path makes the next
    // Append start a new record.
    if (m_path.empty()) return;
    DeleteFilePath(m_path);
    m_file.Abort();
    m_path.clear();
}

void CRecoveryRecord::Keep() {
    // The record stays on the disk for a later start; only the handle and path are let go.
    if (m_path.empty()) return;
    m_file.Abort();
    m_path.clear();
}

void SettleNameClash(const Settings& settings, const std::string& source, std::string& final,
                     const std::function<bool(const FileIdentity&)>& stillNeeded) {
    // A free name is left alone. Overwrite applies only when the taken file is neither the source
    // nor still needed, and it refuses a read-only or unreadable file. Otherwise AliasWrite picks
    // a new name, and without it Fail reports the reason.
    if (!IsExistingFile(final)) return;
    // The encrypted file itself (by another spelling, a link, or a name that
    // case-blind file systems take as the same) is never the file to replace.
    const bool self = IsSameFile(final, source);
    // Nor is a file the run has still to work on.
    FileIdentity taken;
    const bool needed = !self && GetFileIdentity(final, taken) && stillNeeded(taken);
    if (settings.OverWrite && !self && !needed) {
        const int64_t attributes = GetFileAttributesOf(final);
        if (attributes < 0 || (attributes & FILE_ATTRIBUTE_READONLY) || !DeleteFilePath(final))
            Fail(GetText("error_overwrite_remove"), true);
    } else if (settings.AliasWrite) {
        std::string alias;
        if (!MakeAliasName(final, alias)) Fail(GetText("error_alias_name"), true);
        final = alias;
    } else {
        Fail(self     ? GetText("error_same_file_as_source")
             : needed ? GetText("error_clash_still_needed")
                      : GetText("error_same_name_exists"),
             true);
    }
}

const char* EncryptRefusal(const Settings& settings, const std::string& source, std::string& storedName) {
    CFileStatus status;
    // When the source's status cannot be read, the hard-link check is skipped.
    return EncryptRefusal(settings, source, storedName, CFile::GetStatus(source, status) ? &status : nullptr);
}

const char* EncryptRefusal(const Settings& settings, const std::string& source, std::string& storedName,
                           const CFileStatus* status) {
    // A refused stored name takes precedence; then a non-folder with more than one link is
    // refused.
    if (const char* refusal = MakeStoredName(FileNamePartOf(source), settings.WindowsCompatible != 0, storedName))
        return refusal;
    // A folder's links are its subfolders; it fails at the open instead.
    if (status && !(status->m_attribute & FILE_ATTRIBUTE_DIRECTORY) && status->m_links > 1)
        return "error_source_hard_links";
    return nullptr;
}

void MakeEncryptedDestination(const Settings& settings, const std::string& source, std::string& destination) {
    // RandomeName takes a random name built with "cpy"; otherwise the name comes from the
    // source's.
    if (settings.RandomeName)
        MakeRandomName(destination, source, "cpy");
    else
        MakeEncryptedName(destination, source);
}

void SourceMarks::Take(const Settings& settings, const std::string& source) {
    CFileStatus taken;
    Take(settings, source, CFile::GetStatus(source, taken) ? &taken : nullptr);
}

void SourceMarks::Take(const Settings& settings, const std::string& source, const CFileStatus* taken) {
    // The status is kept for the result. With WriteReadOnly, the source's mark comes off, the old
    // attributes are saved, and the guard is armed to put the mark back later.
    haveStatus = taken != nullptr;
    if (taken) status = *taken;
    if (!settings.WriteReadOnly) return;
    savedAttributes = ClearReadOnly(source, taken ? taken->m_attribute : -1);
    // The status the result takes is the one after the mark came off.
    if (savedAttributes >= 0 && (savedAttributes & FILE_ATTRIBUTE_READONLY)) haveStatus = CFile::GetStatus(source, status);
    readOnly.Arm(source, savedAttributes);
}

void SourceMarks::PutOn(const Settings& settings, const std::string& result) const {
    // The status goes on first and the saved attributes last, so a read-only mark on the result is
    // not undone by the status.
    if (haveStatus) CFile::SetStatus(result, status);
    if (settings.WriteReadOnly && savedAttributes >= 0)
        SetFileAttributesOf(result, static_cast<uint32_t>(savedAttributes));
}

}  // namespace kelto::jobs
