/*
 * Replays a trace of file system calls, one tab-separated line per call, to check that no source
 * file is changed before its result would survive a crash. A Replay maps each path to a file node,
 * tracks which nodes have data not yet flushed, and tracks which names have changed in each folder
 * since that folder was last flushed. CheckDurability feeds the lines to Replay::Apply in order.
 * The first change to a source's node triggers Destroy, which demands that the paired result
 * exists, has flushed data, and has every name on its path flushed. The first violation stops the
 * replay and is reported with its line; otherwise the counted flushes are returned.
 */
#include "cli/durability_checker.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <unordered_map>

namespace kelto::test {
namespace {

constexpr unsigned kRenameExchange = 2;  // RENAME_EXCHANGE
constexpr unsigned kOpenTruncate = 01000;  // O_TRUNC
// This suffix on a descriptor's reported path marks a file that has already been unlinked, so the
// path no longer names it.
constexpr const char* kDeleted = " (deleted)";

// The path is normalized lexically, with trailing slashes removed except for the root, so
// "/a/./b/" becomes "/a/b". Symbolic links are not resolved, so two spellings through a link stay
// two names.
std::string Normal(const std::string& path) {
    std::string p = std::filesystem::path(path).lexically_normal().string();
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

// Gives "/a/b" -> "/a", "/a" -> "/" and "a" -> ".".
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Splits on each tab and keeps empty fields, so "a\t\tb" gives "a", "", "b", and a line without a
// tab gives one field.
std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> out;
    size_t pos = 0;
    for (;;) {
        const size_t tab = line.find('\t', pos);
        out.push_back(line.substr(pos, tab == std::string::npos ? std::string::npos : tab - pos));
        if (tab == std::string::npos) return out;
        pos = tab + 1;
    }
}

struct Violation {
    std::string text;
};

class Replay {
public:
    // Each source path gets a node tagged with its pair index before any trace line is read. That
    // node starts safe, since the file existed before the trace. If two pairs share a source, the
    // later index wins.
    explicit Replay(const std::vector<DurabilityPair>& pairs) : m_pairs(pairs), m_gone(pairs.size(), false) {
        for (size_t i = 0; i < pairs.size(); ++i) m_nodes[NodeAt(Normal(pairs[i].source))].source = static_cast<int>(i);
    }

    // Throws Violation when the line breaks a rule.
    void Apply(const std::vector<std::string>& f) {
        const std::string& op = f[0];
        if (op == "open") {
            Need(f, 7);
            const int fd = Int(f[1]);
            // Base 0 accepts the flags in decimal, octal or hex.
            const unsigned flags = static_cast<unsigned>(std::strtoul(f[2].c_str(), nullptr, 0));
            const std::string& kind = f[4];
            const std::string path = Normal(f[6]);
            int node;
            // A "1" in the fourth field means a new file: a fresh node replaces whatever the path
            // named before, and the name becomes dirty in its folder. Otherwise an existing node
            // is reused, and O_TRUNC on a regular file counts as a write.
            if (f[3] == "1") {
                node = NewNode(kind == "d");
                m_names[path] = node;
                Touch(path);
            } else {
                node = NodeAt(path, kind == "d");
                if ((flags & kOpenTruncate) && kind == "f") Write(node, "truncated by open");
            }
            Learn(node, path, kind, Device(f[5]));
            m_fds[fd] = {node, path};
        } else if (op == "close") {
            Need(f, 2);
            m_fds.erase(Int(f[1]));
        } else if (op == "write" || op == "ftruncate" || op == "fallocate") {
            Need(f, 5);
            // Writes through descriptors of any other kind than "f" change nothing the replay
            // tracks.
            if (f[2] != "f") return;
            Write(FdNode(f), op == "write" ? "written" : "truncated");
        } else if (op == "sync_file_range") {
            Need(f, 5);
            // Only checks that the descriptor agrees with the replay; it marks nothing safe.
            FdNode(f);
        } else if (op == "fsync" || op == "fdatasync") {
            Need(f, 5);
            const int node = FdNode(f);
            // A folder flush clears that folder's dirty names. It uses the path the folder was
            // opened as when the descriptor is known, and the reported path otherwise.
            if (f[2] == "d") {
                auto it = m_fds.find(Int(f[1]));
                const std::string folder = it != m_fds.end() ? it->second.path : Normal(f[4]);
                m_dirty.erase(folder);
                ++m_verdict.folderFlushes;
            } else {
                ++m_verdict.fileFlushes;
            }
            if (node >= 0) m_nodes[node].safe = true;
        } else if (op == "syncfs") {
            // Only the file system of that descriptor.
            Need(f, 5);
            FdNode(f);
            // Folders whose device was never learned stay dirty even when their file system is
            // flushed.
            const unsigned long long device = Device(f[3]);
            for (Node& n : m_nodes)
                if (n.device == device) n.safe = true;
            for (auto it = m_dirty.begin(); it != m_dirty.end();) {
                auto known = m_folderDevice.find(it->first);
                if (known != m_folderDevice.end() && known->second == device)
                    it = m_dirty.erase(it);
                else
                    ++it;
            }
            ++m_verdict.fsFlushes;
        } else if (op == "sync") {
            for (Node& n : m_nodes) n.safe = true;
            m_dirty.clear();
            ++m_verdict.fsFlushes;
        } else if (op == "rename") {
            Need(f, 5);
            if (f[1] != "0") return;
            const unsigned flags = static_cast<unsigned>(std::strtoul(f[2].c_str(), nullptr, 0));
            const std::string from = Normal(f[3]), to = Normal(f[4]);
            const int node = NodeAt(from);
            // A renamed source counts as changed, and this is checked before any name moves.
            Destroy(node, "renamed to " + to);
            if (flags & kRenameExchange) {
                const int other = NodeAt(to);
                Destroy(other, "exchanged with " + from);
                // The swap uses a key with a trailing newline to hold one tree aside. For /a and
                // /b: /a goes to "/b\n", /b goes to /a, then "/b\n" goes to /b.
                Move(from, to + "\n");
                Move(to, from);
                Move(to + "\n", to);
            } else {
                // A source overwritten by the rename counts as changed too.
                if (auto it = m_names.find(to); it != m_names.end()) Destroy(it->second, "replaced by " + from);
                Move(from, to);
            }
            Touch(from);
            Touch(to);
        } else if (op == "link") {
            Need(f, 5);
            if (f[1] != "0") return;
            const std::string to = Normal(f[4]);
            // The new name shares the node of the old name; no data is copied.
            m_names[to] = NodeAt(Normal(f[3]));
            Touch(to);
        } else if (op == "unlink" || op == "rmdir") {
            Need(f, 3);
            if (f[1] != "0") return;
            const std::string path = Normal(f[2]);
            const int node = NodeAt(path);
            // Destroy checks the result first. Then the source's own node must be safe, so any
            // data written over it has reached the disk before the name goes. The node itself
            // outlives the erased name.
            Destroy(node, "deleted");
            const Node& n = m_nodes[node];
            if (n.source >= 0 && !n.safe)
                throw Violation{"the file of source " + m_pairs[n.source].source + " is deleted as " + path +
                                " before what was written over it reached the disk"};
            m_names.erase(path);
            Touch(path);
        } else if (op == "mkdir") {
            Need(f, 3);
            if (f[1] != "0") return;
            const std::string path = Normal(f[2]);
            m_names[path] = NewNode(true);
            Touch(path);
        } else if (op == "truncate") {
            Need(f, 3);
            if (f[1] != "0") return;
            Write(NodeAt(Normal(f[2])), "truncated");
        } else {
            // Any other call fails the check, so a trace with calls the replay does not know
            // cannot pass unnoticed.
            throw Violation{"unknown call in the trace"};
        }
    }

    DurabilityVerdict& Verdict() { return m_verdict; }

private:
    struct Node {
        // false once written or truncated, until an fsync, fdatasync, a matching syncfs or a sync.
        bool safe = true;  // data on the disk
        bool folder = false;
        int source = -1;   // index of the pair whose source this file is
        unsigned long long device = 0;  // 0 until an open tells
    };
    struct Open {
        int node;
        std::string path;  // as opened
    };

    static int Int(const std::string& s) { return std::atoi(s.c_str()); }
    static void Need(const std::vector<std::string>& f, size_t n) {
        if (f.size() < n) throw Violation{"malformed line"};
    }

    int NewNode(bool folder) {
        m_nodes.push_back({true, folder, -1, 0});
        return static_cast<int>(m_nodes.size() - 1);
    }
    // What a path names now; a name not seen yet was there, safe, before the trace.
    int NodeAt(const std::string& path, bool folder = false) {
        auto it = m_names.find(path);
        if (it != m_names.end()) return it->second;
        const int node = NewNode(folder);
        m_names[path] = node;
        return node;
    }
    // The file a descriptor line is about: by descriptor when its open was
    // seen, else by the path the process reported. A descriptor whose path
    // disagrees with the replay means calls the trace missed.
    int FdNode(const std::vector<std::string>& f) {
        // The fifth field holds the path the process reports. With no open seen for the
        // descriptor, a deleted or relative path cannot be resolved and gives -1. Descriptors of
        // kind "o" skip the consistency check.
        const std::string& reported = f[4];
        const size_t tail = std::strlen(kDeleted);
        const bool deleted = reported.size() >= tail && reported.compare(reported.size() - tail, tail, kDeleted) == 0;
        auto it = m_fds.find(Int(f[1]));
        if (it == m_fds.end()) {
            if (deleted || reported.empty() || reported[0] != '/') return -1;
            const int node = NodeAt(Normal(reported), f[2] == "d");
            Learn(node, Normal(reported), f[2], Device(f[3]));
            return node;
        }
        if (!deleted && !reported.empty() && reported[0] == '/' && f[2] != "o") {
            auto named = m_names.find(Normal(reported));
            if (named == m_names.end() || named->second != it->second.node)
                throw Violation{"the trace is out of step: descriptor " + f[1] + " is " + reported +
                                " in the process, not in the replay (a call was not traced)"};
        }
        return it->second.node;
    }

    static unsigned long long Device(const std::string& s) { return std::strtoull(s.c_str(), nullptr, 10); }

    // A file lies on the device of its folder; a syncfs there covers both.
    void Learn(int node, const std::string& path, const std::string& kind, unsigned long long device) {
        // A folder's device overwrites any known one. A file only fills in its folder's device
        // when that device is still unknown.
        if (device == 0 || (kind != "f" && kind != "d")) return;
        m_nodes[node].device = device;
        if (kind == "d")
            m_folderDevice[path] = device;
        else
            m_folderDevice.emplace(FolderOf(path), device);
    }

    void Touch(const std::string& path) { m_dirty[FolderOf(path)].insert(path); }
    bool NameSafe(const std::string& path) const {
        auto it = m_dirty.find(FolderOf(path));
        return it == m_dirty.end() || it->second.count(path) == 0;
    }

    // Destroy runs before the node is marked unsafe, so the first write to a source is judged by
    // the state before it.
    void Write(int node, const std::string& how) {
        if (node < 0) return;
        Destroy(node, how);
        m_nodes[node].safe = false;
    }

    // Moves a name, and every name below it when it is a folder.
    void Move(const std::string& from, const std::string& to) {
        // Matches are collected first and changed after, because erasing during the scan would
        // invalidate the iterator. A name moves only when it equals from or continues with '/', so
        // "/a" carries "/a/x" but not "/ab".
        std::vector<std::pair<std::string, int>> moved;
        for (auto it = m_names.lower_bound(from); it != m_names.end(); ++it) {
            const std::string& p = it->first;
            // Names sharing the prefix, such as "/a-x", sort between "/a" and "/a/x", so the scan
            // stops only at the first name without the prefix.
            if (p.compare(0, from.size(), from) != 0) break;
            if (p.size() == from.size() || p[from.size()] == '/') moved.emplace_back(p, it->second);
        }
        for (const auto& [p, node] : moved) m_names.erase(p);
        for (const auto& [p, node] : moved) m_names[to + p.substr(from.size())] = node;
    }

    // The first change to a source: its result must already survive a crash.
    void Destroy(int node, const std::string& how) {
        const int i = m_nodes[node].source;
        if (i < 0 || m_gone[i]) return;
        m_gone[i] = true;
        ++m_verdict.sourcesGone;
        const std::string& source = m_pairs[i].source;
        const std::string result = Normal(m_pairs[i].result);
        const std::string head = "source " + source + " " + how + " while its result " + result;
        auto it = m_names.find(result);
        if (it == m_names.end()) throw Violation{head + " does not exist"};
        if (!m_nodes[it->second].safe) throw Violation{head + " has data not flushed to the disk"};
        for (std::string p = result; p != "/" && p != "."; p = FolderOf(p))
            if (!NameSafe(p)) throw Violation{head + " is not safe: the name " + p + " is not flushed to its folder"};
    }

    // A reference, so the pairs passed in must outlive the Replay.
    const std::vector<DurabilityPair>& m_pairs;
    std::vector<bool> m_gone;
    std::vector<Node> m_nodes;
    std::map<std::string, int> m_names;  // ordered: a folder's names follow it
    std::unordered_map<std::string, std::set<std::string>> m_dirty;  // folder -> names changed since its flush
    std::unordered_map<int, Open> m_fds;
    std::unordered_map<std::string, unsigned long long> m_folderDevice;
    DurabilityVerdict m_verdict;
};

}  // namespace

DurabilityVerdict CheckDurability(const std::string& trace, const std::vector<DurabilityPair>& pairs) {
    Replay replay(pairs);
    size_t number = 0;
    // Lines are numbered from 1. Empty lines are counted but skipped, so the reported number
    // matches the position in the trace.
    for (size_t pos = 0; pos < trace.size();) {
        size_t eol = trace.find('\n', pos);
        if (eol == std::string::npos) eol = trace.size();
        const std::string line = trace.substr(pos, eol - pos);
        pos = eol + 1;
        ++number;
        if (line.empty()) continue;
        try {
            replay.Apply(Fields(line));
        } catch (const Violation& v) {
            // The failing verdict keeps the counts gathered up to that line and quotes the
            // offending line after the message.
            DurabilityVerdict verdict = replay.Verdict();
            verdict.ok = false;
            verdict.line = number;
            verdict.problem = "line " + std::to_string(number) + ": " + v.text + "\n  " + line;
            return verdict;
        }
    }
    return replay.Verdict();
}

}  // namespace kelto::test
