// The store file, one line each:
//
//   # comment
//   [Software\Tessaron\Kelto]              a key (path as given, "\" between parts)
//   @ = sz "text"                          the key's unnamed value
//   "Zero" = dword 1                       a 4-byte REG_DWORD, in decimal
//   "Name" = expand_sz "text"              a string value ending in one NUL (not shown)
//   "HashValue" = binary hex:00ff...       any type, raw bytes in hex
//   "Odd" = type9 hex:...                  a type number of no known name
//
// Names, key paths and strings escape "%", quotes, brackets, control bytes
// and bytes that are not valid UTF-8 as %HH, so any byte string round-trips
// and the rest stays readable. Lines that do not parse are skipped (and
// dropped by the next write); values before the first key are skipped too.
#include "platform/user_store.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <utility>

#include "platform/fault.h"

namespace kelto {
namespace {

// One key of the in-memory model: its normalised path and its values in file order. Parse makes
// names unique within a key by replacing a repeated name in place.
struct Key {
    std::string path;  // normalised
    std::vector<std::pair<std::string, StoreValue>> values;
};

// The whole store file as parsed. Keys stay in the order of their first header, and Format writes
// them back in that order. Lookups are linear scans.
struct Model {
    std::vector<Key> keys;

    Key* Find(const std::string& path) {
        for (Key& k : keys)
            if (k.path == path) return &k;
        return nullptr;
    }
    // Returns the existing key or appends an empty one. Because keys is a vector, a pointer or
    // reference from it is only good until the next key is appended. Parse takes a fresh pointer
    // on every header, so it never keeps an old one.
    Key& Get(const std::string& path) {
        if (Key* k = Find(path)) return *k;
        keys.push_back({path, {}});
        return keys.back();
    }
};

// Drops empty parts, so "A\\B", "\\A\\B\\" and "A\\\\B" name one key.
std::string NormaliseKeyPath(const std::string& path) {
    // flush adds a non-empty part with a single backslash in front when something precedes it. For
    // example "\A\\B\" gives the parts "A" and "B", which become "A\B".
    std::string out, part;
    auto flush = [&] {
        if (part.empty()) return;
        if (!out.empty()) out += '\\';
        out += part;
        part.clear();
    };
    for (char c : path) {
        if (c == '\\') flush();
        else part += c;
    }
    flush();
    return out;
}

// Both paths must already be normalised. "A\B" and "A" are at or below "A", but "AB" is not,
// because the next character must be a backslash.
bool IsBelowOrSame(const std::string& path, const std::string& root) {
    if (path.size() < root.size() || path.compare(0, root.size(), root) != 0) return false;
    return path.size() == root.size() || path[root.size()] == '\\';
}

// ---- escaping ----

// Length of the valid UTF-8 sequence at s[i], or 0.
size_t Utf8Length(const std::string& s, size_t i) {
    // Lead bytes C2–DF start two-byte sequences (C0 and C1 could only be overlong), E0–EF
    // three-byte ones and F0–F4 four-byte ones. Each continuation byte must match 10xxxxxx. The
    // check after the loop rejects overlong three- and four-byte forms, code points above 0x10FFFF
    // and surrogates. For example ED A0 80 decodes to 0xD800 and gives 0.
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    size_t n;
    unsigned cp;
    if (c >= 0xC2 && c <= 0xDF) { n = 2; cp = c & 0x1F; }
    else if (c >= 0xE0 && c <= 0xEF) { n = 3; cp = c & 0x0F; }
    else if (c >= 0xF0 && c <= 0xF4) { n = 4; cp = c & 0x07; }
    else return 0;
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

const char kHex[] = "0123456789abcdef";

// Quotes and brackets are always escaped, so ParseQuoted and the header parser can find the
// closing character with a plain find. Escaped bytes come out as lowercase %hh, for example a lone
// 0xFF becomes "%ff".
std::string Escape(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            if (size_t n = Utf8Length(s, i)) {
                out.append(s, i, n);
                i += n;
                continue;
            }
        } else if (c >= 0x20 && c != 0x7F && c != '%' && c != '"' && c != '[' && c != ']') {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        // This is reached for an ASCII byte that must be escaped and for a high byte that does not
        // start valid UTF-8. Only that one byte is escaped, and the next byte is examined afresh.
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 15];
        ++i;
    }
    return out;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decoding is a single pass, so "%2541" becomes "%41" and not "A". A "%" without two hex digits
// after it, in either case, fails the whole string, for example "%4" at the end or "%zz". On
// failure, out holds a partial result.
bool Unescape(const std::string& s, std::string& out) {
    out.clear();
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        int hi = i + 1 < s.size() ? HexDigit(s[i + 1]) : -1;
        int lo = i + 2 < s.size() ? HexDigit(s[i + 2]) : -1;
        if (hi < 0 || lo < 0) return false;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return true;
}

// ---- lines ----

std::string TypeName(int type) {
    // Unknown types are written as "type" plus the decimal number, which ParseTypeName reads back,
    // so any int round-trips, negative ones included.
    switch (type) {
        case REG_SZ: return "sz";
        case REG_EXPAND_SZ: return "expand_sz";
        case REG_BINARY: return "binary";
        case REG_DWORD: return "dword";
        default: return "type" + std::to_string(type);
    }
}

// "type" alone is rejected by the size check. When the text is rejected, type keeps its old value.
bool ParseTypeName(const std::string& s, int& type) {
    if (s == "sz") type = REG_SZ;
    else if (s == "expand_sz") type = REG_EXPAND_SZ;
    else if (s == "binary") type = REG_BINARY;
    else if (s == "dword") type = REG_DWORD;
    else if (s.size() > 4 && s.compare(0, 4, "type") == 0) {
        char* end = nullptr;
        errno = 0;
        long v = std::strtol(s.c_str() + 4, &end, 10);
        // errno catches overflow of long itself. The explicit bounds reject values that fit a long
        // but not a 32-bit int.
        if (errno != 0 || *end != '\0' || v < -2147483647L - 1 || v > 2147483647L) return false;
        type = static_cast<int>(v);
    } else {
        return false;
    }
    return true;
}

// An empty name is written as "@". A string type ending in a NUL is shown quoted without that NUL,
// and ParseValueLine adds it back. A string without a final NUL, or a dword that is not exactly 4
// bytes, falls through to hex, so its bytes are kept exactly.
std::string FormatValue(const std::string& name, const StoreValue& v) {
    std::string line = name.empty() ? "@" : "\"" + Escape(name) + "\"";
    line += " = " + TypeName(v.type) + " ";
    const std::string& d = v.data;
    // Only the last NUL is stripped, so "ab" followed by two NULs is written as "ab%00" and reads
    // back the same.
    if ((v.type == REG_SZ || v.type == REG_EXPAND_SZ) && !d.empty() && d.back() == '\0') {
        line += "\"" + Escape(d.substr(0, d.size() - 1)) + "\"";
    } else if (v.type == REG_DWORD && d.size() == 4) {
        uint32_t n = 0;
        // The bytes are little-endian: 2c 01 00 00 gives 300.
        for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(d[i]);
        line += std::to_string(n);
    } else {
        line += "hex:";
        for (unsigned char c : d) {
            line += kHex[c >> 4];
            line += kHex[c & 15];
        }
    }
    return line;
}

// Comments and lines that did not parse are not kept, and Format writes only its own header line.
// Otherwise, keys and values come back in the order they were read.
std::string Format(const Model& m) {
    std::string out = "# Kelto per-user settings. Rewritten whole by the program on every change.\n";
    for (const Key& k : m.keys) {
        out += "\n[" + Escape(k.path) + "]\n";
        for (const auto& [name, v] : k.values) out += FormatValue(name, v) + "\n";
    }
    return out;
}

void SkipBlanks(const std::string& s, size_t& i) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
}

// A quoted, escaped string starting at s[i] == '"'.
bool ParseQuoted(const std::string& s, size_t& i, std::string& out) {
    // The next quote is the closing one because Escape always escapes quotes. On success i is just
    // past it; on failure i is unchanged.
    if (i >= s.size() || s[i] != '"') return false;
    size_t end = s.find('"', i + 1);
    if (end == std::string::npos) return false;
    if (!Unescape(s.substr(i + 1, end - i - 1), out)) return false;
    i = end + 1;
    return true;
}

// The line has the form: name ("@" or quoted), "=", type, data, with blanks allowed between parts.
// The data is quoted text (string types only), "hex:" (any type) or a decimal number (dword only).
// Nothing but blanks may follow the data.
bool ParseValueLine(const std::string& s, std::string& name, StoreValue& v) {
    size_t i = 0;
    SkipBlanks(s, i);
    if (i < s.size() && s[i] == '@') {
        name.clear();
        ++i;
    } else if (!ParseQuoted(s, i, name)) {
        return false;
    }
    SkipBlanks(s, i);
    if (i >= s.size() || s[i] != '=') return false;
    ++i;
    SkipBlanks(s, i);
    // The type token runs to the next blank, so a line like @ = sz"x" takes sz"x" as the type and
    // is rejected.
    size_t t = i;
    while (i < s.size() && s[i] != ' ' && s[i] != '\t') ++i;
    if (!ParseTypeName(s.substr(t, i - t), v.type)) return false;
    SkipBlanks(s, i);
    v.data.clear();
    if (i < s.size() && s[i] == '"') {
        if (v.type != REG_SZ && v.type != REG_EXPAND_SZ) return false;
        if (!ParseQuoted(s, i, v.data)) return false;
        // This adds back the terminator that FormatValue strips.
        v.data += '\0';
    } else if (s.compare(i, 4, "hex:") == 0) {
        i += 4;
        while (i < s.size() && HexDigit(s[i]) >= 0) {
            if (i + 1 >= s.size() || HexDigit(s[i + 1]) < 0) return false;
            v.data += static_cast<char>(HexDigit(s[i]) * 16 + HexDigit(s[i + 1]));
            i += 2;
        }
    } else if (v.type == REG_DWORD) {
        size_t d = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        // Ten digits at most means strtoull cannot overflow. The bound check then keeps the value
        // to 32 bits, and it is stored little-endian, so 300 becomes 2c 01 00 00.
        if (i == d || i - d > 10) return false;
        unsigned long long n = std::strtoull(s.substr(d, i - d).c_str(), nullptr, 10);
        if (n > 0xFFFFFFFFull) return false;
        for (int k = 0; k < 4; ++k) v.data += static_cast<char>((n >> (8 * k)) & 0xFF);
    } else {
        return false;
    }
    SkipBlanks(s, i);
    return i == s.size();
}

// The text is split on "\n". Several headers with the same normalised path feed one key through
// Get. A value line with no valid key before it is skipped.
Model Parse(const std::string& text) {
    Model m;
    Key* current = nullptr;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size();
        std::string line = text.substr(pos, nl - pos);
        pos = nl + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();  // edited elsewhere
        size_t i = 0;
        SkipBlanks(line, i);
        // A "#" marks a comment only as the first non-blank character of a line.
        if (i == line.size() || line[i] == '#') continue;
        if (line[i] == '[') {
            size_t end = line.find(']', i + 1);
            std::string path;
            size_t after = end + 1;
            // A header must close, have only blanks after "]" and unescape cleanly. Otherwise
            // current is cleared.
            if (end == std::string::npos || (SkipBlanks(line, after), after != line.size()) ||
                !Unescape(line.substr(i + 1, end - i - 1), path)) {
                current = nullptr;  // values of a broken header are not given to another key
                continue;
            }
            current = &m.Get(NormaliseKeyPath(path));
            continue;
        }
        std::string name;
        StoreValue v;
        if (!current || !ParseValueLine(line, name, v)) continue;
        // A repeated name overwrites the earlier value in place, so the last line wins while the
        // value keeps the first line's position.
        bool replaced = false;
        for (auto& [n, old] : current->values)
            if (n == name) { old = v; replaced = true; }
        if (!replaced) current->values.emplace_back(std::move(name), std::move(v));
    }
    return m;
}

// ---- the file ----

std::string ConfigHome() {
    // The folder is chosen in this order: the fault override, an absolute XDG_CONFIG_HOME, an
    // absolute HOME plus "/.config", then the passwd entry's home. When all fail it is empty, so
    // StoreFilePath is empty and every store operation fails.
    std::string folder;
    if (fault::OverrideConfigHome(folder)) return folder;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/') return xdg;  // relative values are to be ignored
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::string(home) + "/.config";
    struct passwd pw, *res = nullptr;
    char buf[4096];
    // If the passwd entry is missing or does not fit the 4096-byte buffer, the lookup falls
    // through to the empty result.
    if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &res) == 0 && res && res->pw_dir && res->pw_dir[0] == '/')
        return std::string(res->pw_dir) + "/.config";
    return {};
}

// This gives the text before the last slash, so "/kelto/store" gives "/kelto".
std::string FolderOf(const std::string& file) { return file.substr(0, file.rfind('/')); }

// An existing path counts only if it is a directory. Otherwise the parent is made first, then this
// folder with mode 0700. EEXIST is accepted in case another process made the folder in between.
// Recursion stops at a slash in position 0, so "/a" is made directly.
bool MakeFolders(const std::string& folder) {
    struct stat st;
    if (stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    size_t slash = folder.rfind('/');
    if (slash != std::string::npos && slash > 0 && !MakeFolders(folder.substr(0, slash))) return false;
    return mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

// Holds a flock on the lock file beside the store for its lifetime.
class FileLock {
public:
    // Opens or creates "<store>.lock" with mode 0600 without following a link, and retries flock
    // when a signal interrupts it. Any other failure closes the descriptor, so Held() is false.
    FileLock(const std::string& storePath, int how) {
        m_fd = open((storePath + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (m_fd < 0) return;
        while (flock(m_fd, how) != 0) {
            if (errno != EINTR) {
                close(m_fd);
                m_fd = -1;
                return;
            }
        }
    }
    ~FileLock() {
        if (m_fd >= 0) close(m_fd);  // closing releases the lock
    }
    bool Held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// false when the file exists but cannot be read; a missing file is empty.
bool ReadWhole(const std::string& path, std::string& out) {
    out.clear();
    // Only ENOENT counts as an empty store. Any other open or read error returns false, which
    // stops Transact from rewriting a file it could not read.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT;
    char buf[16384];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            close(fd);
            return false;
        }
    }
    close(fd);
    return true;
}

// Loops over partial writes and retries writes interrupted by a signal.
bool WriteAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Syncing the directory makes the rename itself survive a crash, not just the file contents.
bool SyncFolder(const std::string& folder) {
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = fsync(fd) == 0;
    close(fd);
    return ok;
}

// Lock.Held() is not checked, so the read goes ahead even without the lock file. A missing store
// file yields an empty model and true.
bool ReadModel(Model& m) {
    std::string path = CUserStoreKey::StoreFilePath();
    if (path.empty()) return false;
    // Writers replace the file whole, so a read without the lock (no lock
    // file to be had) still sees one complete version.
    FileLock lock(path, LOCK_SH);
    std::string text;
    if (!ReadWhole(path, text)) return false;
    m = Parse(text);
    return true;
}

// One change, carried out under the exclusive lock on the file as it is now.
// `change` returns false when it left the model as it was.
bool Transact(const std::function<bool(Model&)>& change) {
    // The steps are: fault check, folders, exclusive lock, a fresh read and parse, the change,
    // then a temporary file that is written, synced and renamed over the store while the lock is
    // still held. The result is true both after a rewrite and when the change left the model as it
    // was.
    std::string path = CUserStoreKey::StoreFilePath();
    // Before the lock: a test's hook may use the store itself.
    if (path.empty() || fault::Check(fault::Op::StoreWrite, path) != 0) return false;
    std::string folder = FolderOf(path);
    if (!MakeFolders(folder)) return false;
    FileLock lock(path, LOCK_EX);
    if (!lock.Held()) return false;
    std::string text;
    if (!ReadWhole(path, text)) return false;  // never replace what could not be read
    Model m = Parse(text);
    // An unchanged model counts as success and the file is not touched.
    if (!change(m)) return true;

    std::string tmp = path + ".tmp";  // only the lock holder uses it
    // Removes any temporary file left behind by an interrupted run, so the O_EXCL open can
    // succeed.
    unlink(tmp.c_str());
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    // The fsync comes before the rename, so the store name never points at data that has not
    // reached the disk.
    bool ok = WriteAll(fd, Format(m)) && fsync(fd) == 0;
    // close runs even when the write failed, and its own failure also fails the write.
    ok = close(fd) == 0 && ok;
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
        unlink(tmp.c_str());
        return false;
    }
    SyncFolder(folder);  // the rename is done; a failed folder sync cannot undo it
    return true;
}

}  // namespace

// Trailing slashes are trimmed, so "/home/u/.config/" gives "/home/u/.config/kelto/store". A bare
// "/" becomes empty to avoid "//kelto/store".
std::string CUserStoreKey::StoreFilePath() {
    std::string home = ConfigHome();
    if (home.empty()) return {};
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    if (home == "/") home.clear();
    return home + "/kelto/store";
}

// First tries a read under the shared lock and opens an existing key without writing. Only when
// the key is missing, or the read failed, does it run a transaction. That transaction checks
// again, because another process may have created the key in between. Close runs first, so a
// failure leaves this object closed.
bool CUserStoreKey::Create(const std::string& keyPath) {
    Close();
    std::string path = StoreFilePath();
    if (path.empty() || fault::Check(fault::Op::StoreOpen, path) != 0) return false;
    std::string norm = NormaliseKeyPath(keyPath);
    if (norm.empty()) return false;
    Model current;
    Values values;
    bool ok = false;
    if (ReadModel(current)) {
        if (const Key* k = current.Find(norm)) {
            values = k->values;
            ok = true;
        }
    }
    if (!ok) {
        ok = Transact([&](Model& m) {
            if (const Key* k = m.Find(norm)) {
                values = k->values;
                return false;
            }
            m.Get(norm);
            return true;
        });
    }
    if (!ok) return false;
    m_keyPath = norm;
    m_values = std::move(values);
    m_open = true;
    return true;
}

// Drops any batch that was not committed, without writing it.
void CUserStoreKey::Close() {
    m_open = false;
    m_keyPath.clear();
    m_values.clear();
    m_batch = false;
    m_pending.clear();
}

namespace {

// Applies one change to a key's values; false when it changes nothing.
bool ApplyChange(std::vector<std::pair<std::string, StoreValue>>& values, const std::string& name, bool remove,
                 const StoreValue& value) {
    // Names are unique within a key, so only the first match matters. Setting the same type and
    // bytes counts as no change, which lets Transact skip the rewrite. A new name is appended at
    // the end, and removing an absent name changes nothing.
    for (auto it = values.begin(); it != values.end(); ++it) {
        if (it->first != name) continue;
        if (remove) {
            values.erase(it);
            return true;
        }
        if (it->second.type == value.type && it->second.data == value.data) return false;
        it->second = value;
        return true;
    }
    if (remove) return false;
    values.emplace_back(name, value);
    return true;
}

}  // namespace

// Answers only from m_values. Changes that other processes make after the key was opened show up
// only once one of this key's own writes refreshes m_values.
bool CUserStoreKey::QueryValue(const std::string& name, StoreValue& value) const {
    if (!m_open) return false;
    for (const auto& [n, v] : m_values) {
        if (n == name) {
            value = v;
            return true;
        }
    }
    return false;
}

// Inside a batch, the change is recorded and also applied to m_values so queries see it at once.
// Otherwise it is applied to the file as it is now, creating the key again through Get if it was
// deleted. m_values then becomes the key's full values as written.
bool CUserStoreKey::SetValue(const std::string& name, const StoreValue& value) {
    if (!m_open) return false;
    if (m_batch) {
        m_pending.push_back({name, false, value});
        ApplyChange(m_values, name, false, value);
        return true;
    }
    Values after;
    bool ok = Transact([&](Model& m) {
        Key& k = m.Get(m_keyPath);
        const bool changed = ApplyChange(k.values, name, false, value);
        after = k.values;
        return changed;
    });
    if (ok) m_values = std::move(after);
    else ReloadValues();
    return ok;
}

// True only when the value existed and was removed. When the key is gone from the file, nothing is
// written. Unlike SetValue, a failed write does not reload m_values.
bool CUserStoreKey::DeleteValue(const std::string& name) {
    if (!m_open) return false;
    if (m_batch) {
        m_pending.push_back({name, true, {}});
        ApplyChange(m_values, name, true, {});
        return true;
    }
    bool found = false;
    Values after;
    bool ok = Transact([&](Model& m) {
        Key* k = m.Find(m_keyPath);
        if (!k) return false;
        found = ApplyChange(k->values, name, true, {});
        after = k->values;
        return found;
    });
    if (ok) m_values = std::move(after);
    return ok && found;
}

void CUserStoreKey::ReloadValues() {
    // Nothing was written: answer from the file again, not from the batch.
    Model m;
    // If the file cannot be read or the key is gone, the values become empty.
    const Key* k = ReadModel(m) ? m.Find(m_keyPath) : nullptr;
    m_values = k ? k->values : Values{};
}

// Ignored on a closed key. A second call keeps the changes already pending.
void CUserStoreKey::BeginBatch() {
    if (m_open) m_batch = true;
}

// m_batch is cleared before writing, so a failed commit also ends the batch and its changes are
// dropped. An empty batch returns true without touching the file.
bool CUserStoreKey::CommitBatch() {
    if (!m_open || !m_batch) return false;
    m_batch = false;
    std::vector<Change> pending = std::move(m_pending);
    m_pending.clear();
    if (pending.empty()) return true;
    Values after;
    bool ok = Transact([&](Model& m) {
        // Onto the file as it is now: values other copies wrote meanwhile stay.
        Key& k = m.Get(m_keyPath);
        bool changed = false;
        // ApplyChange is on the left of "||", so it runs for every pending change even after one
        // has already changed something.
        for (const Change& c : pending) changed = ApplyChange(k.values, c.name, c.remove, c.value) || changed;
        after = k.values;
        return changed;
    });
    if (ok) m_values = std::move(after);
    else ReloadValues();
    return ok;
}

// Removes the key and every key below it from the file. Open CUserStoreKey objects keep their
// values, and a later SetValue on one recreates its key. The result is also true when no key
// matched, since Transact treats an unchanged model as success.
bool CUserStoreKey::DeleteKey(const std::string& keyPath) {
    std::string norm = NormaliseKeyPath(keyPath);
    if (norm.empty()) return false;  // never the whole store
    return Transact([&](Model& m) {
        size_t before = m.keys.size();
        std::erase_if(m.keys, [&](const Key& k) { return IsBelowOrSame(k.path, norm); });
        return m.keys.size() != before;
    });
}

}  // namespace kelto
