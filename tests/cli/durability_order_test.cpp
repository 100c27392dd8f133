// A killed process keeps the page cache, so no kill test sees a flush that
// is missing. Here kelto-cli runs under the trace preload, and the trace is
// replayed against a crash that loses everything not flushed: no source may
// go before its result would survive (durability_checker.h says how), with
// and without the wipe pass, with read-back checks, over two file systems,
// and with flushes made to fail (no barrier then: every source stays); and
// no source may go before the recovery record that covers it is on the
// disk. The
// checker is first shown to catch each missing barrier on small hand-written
// traces, and the preload to see each kind of barrier from plain programs.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli/durability_checker.h"
#include "test_util.h"

namespace kelto::test {
namespace {

namespace fs = std::filesystem;

// ---- the checker on hand-written traces ----

struct TraceCase {
    const char* name;
    const char* trace;  // fields separated by single spaces here
    std::vector<DurabilityPair> pairs;
    // A nonzero badLine is the 1-based trace line the verdict must name, and the verdict's problem
    // text must then contain `problem`; with 0, the verdict must be ok and every pair's source
    // removal must have been counted.
    size_t badLine;  // 0: the trace keeps every rule
    const char* problem;
};

// One file /d/a encrypted in place to /d/a.cpy; most hand-written cases reuse this pair.
const std::vector<DurabilityPair> kEncryptA = {{"/d/a", "/d/a.cpy"}};
// The reverse pair, where /d/a.cpy is the source and the plaintext /d/a is the result.
const std::vector<DurabilityPair> kDecryptA = {{"/d/a.cpy", "/d/a"}};

// Each failing case's badLine is the first removal of the source. For example, in "result never
// flushed" the eighth trace line, unlink /d/a, is the first touch of the source, and the written
// temporary file had no fsync before it was renamed to /d/a.cpy.
const TraceCase kTraceCases[] = {
    {"result flushed, named and its folder flushed; wipe pass flushed",
     "open 4 0xc1 1 f 1 /d/kelto~w.tmpcpy\n"
     "write 4 f 1 /d/kelto~w.tmpcpy\n"
     "fsync 4 f 1 /d/kelto~w.tmpcpy\n"
     "close 4\n"
     "rename 0 0x1 /d/kelto~w.tmpcpy /d/a.cpy\n"
     "open 4 0x10000 0 d 1 /d\n"
     "fsync 4 d 1 /d\n"
     "close 4\n"
     "rename 0 0x1 /d/a /d/kelto~x\n"
     "open 4 0x2 0 f 1 /d/kelto~x\n"
     "write 4 f 1 /d/kelto~x\n"
     "fsync 4 f 1 /d/kelto~x\n"
     "close 4\n"
     "unlink 0 /d/kelto~x\n",
     kEncryptA, 0, ""},
    {"result never flushed",
     "open 4 0xc1 1 f 1 /d/kelto~w.tmpcpy\n"
     "write 4 f 1 /d/kelto~w.tmpcpy\n"
     "close 4\n"
     "rename 0 0x1 /d/kelto~w.tmpcpy /d/a.cpy\n"
     "open 4 0x10000 0 d 1 /d\n"
     "fsync 4 d 1 /d\n"
     "close 4\n"
     "unlink 0 /d/a\n",
     kEncryptA, 8, "has data not flushed"},
    {"written again after its flush",
     "open 4 0xc1 1 f 1 /d/kelto~w.tmpcpy\n"
     "write 4 f 1 /d/kelto~w.tmpcpy\n"
     "fsync 4 f 1 /d/kelto~w.tmpcpy\n"
     "write 4 f 1 /d/kelto~w.tmpcpy\n"
     "close 4\n"
     "rename 0 0x1 /d/kelto~w.tmpcpy /d/a.cpy\n"
     "open 4 0x10000 0 d 1 /d\n"
     "fsync 4 d 1 /d\n"
     "close 4\n"
     "rename 0 0x1 /d/a /d/kelto~x\n",
     kEncryptA, 10, "has data not flushed"},
    {"sync_file_range is no flush",
     "open 4 0xc1 1 f 1 /d/kelto~w.tmpcpy\n"
     "write 4 f 1 /d/kelto~w.tmpcpy\n"
     "sync_file_range 4 f 1 /d/kelto~w.tmpcpy\n"
     "close 4\n"
     "rename 0 0x1 /d/kelto~w.tmpcpy /d/a.cpy\n"
     "open 4 0x10000 0 d 1 /d\n"
     "fsync 4 d 1 /d\n"
     "close 4\n"
     "rename 0 0x1 /d/a /d/kelto~x\n",
     kEncryptA, 9, "has data not flushed"},
    {"no folder flush after the result's rename",
     "open 4 0xc1 1 f 1 /d/kelto~w.tmpcpy\n"
     "write 4 f 1 /d/kelto~w.tmpcpy\n"
     "fsync 4 f 1 /d/kelto~w.tmpcpy\n"
     "close 4\n"
     "open 4 0x10000 0 d 1 /d\n"
     "fsync 4 d 1 /d\n"
     "close 4\n"
     "rename 0 0x1 /d/kelto~w.tmpcpy /d/a.cpy\n"
     "rename 0 0x1 /d/a /d/kelto~x\n",
     kEncryptA, 9, "the name /d/a.cpy is not flushed"},
    {"another folder flushed",
     "open 4 0xc1 1 f 1 /d/kelto~w.tmpcpy\n"
     "write 4 f 1 /d/kelto~w.tmpcpy\n"
     "fsync 4 f 1 /d/kelto~w.tmpcpy\n"
     "close 4\n"
     "rename 0 0x1 /d/kelto~w.tmpcpy /d/a.cpy\n"
     "open 4 0x10000 0 d 1 /e\n"
     "fsync 4 d 1 /e\n"
     "close 4\n"
     "unlink 0 /d/a\n",
     kEncryptA, 9, "the name /d/a.cpy is not flushed"},
    {"a new folder above the result is not flushed to its own folder",
     "mkdir 0 /d/n\n"
     "open 4 0xc1 1 f 1 /d/n/kelto~w.tmpcpy\n"
     "write 4 f 1 /d/n/kelto~w.tmpcpy\n"
     "fsync 4 f 1 /d/n/kelto~w.tmpcpy\n"
     "close 4\n"
     "rename 0 0x1 /d/n/kelto~w.tmpcpy /d/n/a.cpy\n"
     "open 4 0x10000 0 d 1 /d/n\n"
     "fsync 4 d 1 /d/n\n"
     "close 4\n"
     "unlink 0 /d/a\n",
     {{"/d/a", "/d/n/a.cpy"}}, 10, "the name /d/n is not flushed"},
    {"one syncfs after the writes and the renames covers both",
     "open 4 0xc1 1 f 1 /d/kelto~w.tmpcpy\n"
     "write 4 f 1 /d/kelto~w.tmpcpy\n"
     "close 4\n"
     "rename 0 0x1 /d/kelto~w.tmpcpy /d/a.cpy\n"
     "open 4 0x10000 0 d 1 /d\n"
     "syncfs 4 d 1 /d\n"
     "close 4\n"
     "rename 0 0x1 /d/a /d/kelto~x\n"
     "open 4 0x2 0 f 1 /d/kelto~x\n"
     "write 4 f 1 /d/kelto~x\n"
     "close 4\n"
     "sync\n"
     "unlink 0 /d/kelto~x\n",
     kEncryptA, 0, ""},
    {"a syncfs of another file system covers nothing here",
     "open 4 0xc1 1 f 1 /d/kelto~w.tmpcpy\n"
     "write 4 f 1 /d/kelto~w.tmpcpy\n"
     "close 4\n"
     "rename 0 0x1 /d/kelto~w.tmpcpy /d/a.cpy\n"
     "open 4 0x10000 0 d 2 /m\n"
     "syncfs 4 d 2 /m\n"
     "close 4\n"
     "rename 0 0x1 /d/a /d/kelto~x\n",
     kEncryptA, 8, "has data not flushed"},
    {"wipe pass not flushed before the unlink",
     "open 4 0xc1 1 f 1 /d/kelto~w.tmpcpy\n"
     "write 4 f 1 /d/kelto~w.tmpcpy\n"
     "fsync 4 f 1 /d/kelto~w.tmpcpy\n"
     "close 4\n"
     "rename 0 0x1 /d/kelto~w.tmpcpy /d/a.cpy\n"
     "open 4 0x10000 0 d 1 /d\n"
     "fsync 4 d 1 /d\n"
     "close 4\n"
     "rename 0 0x1 /d/a /d/kelto~x\n"
     "open 4 0x2 0 f 1 /d/kelto~x\n"
     "write 4 f 1 /d/kelto~x\n"
     "sync_file_range 4 f 1 /d/kelto~x\n"
     "close 4\n"
     "unlink 0 /d/kelto~x\n",
     kEncryptA, 14, "before what was written over it reached the disk"},
    {"a reused descriptor number: the flush is of the new file",
     "open 4 0xc1 1 f 1 /d/kelto~w.tmpcpy\n"
     "write 4 f 1 /d/kelto~w.tmpcpy\n"
     "close 4\n"
     "open 4 0 0 f 1 /d/b\n"
     "fsync 4 f 1 /d/b\n"
     "close 4\n"
     "rename 0 0x1 /d/kelto~w.tmpcpy /d/a.cpy\n"
     "open 4 0x10000 0 d 1 /d\n"
     "fsync 4 d 1 /d\n"
     "close 4\n"
     "rename 0 0x1 /d/a /d/kelto~x\n",
     kEncryptA, 11, "has data not flushed"},
    {"a failed rename places nothing",
     "open 4 0xc1 1 f 1 /d/kelto~w.tmpcpy\n"
     "write 4 f 1 /d/kelto~w.tmpcpy\n"
     "fsync 4 f 1 /d/kelto~w.tmpcpy\n"
     "close 4\n"
     "rename 17 0x1 /d/kelto~w.tmpcpy /d/a.cpy\n"
     "open 4 0x10000 0 d 1 /d\n"
     "fsync 4 d 1 /d\n"
     "close 4\n"
     "unlink 0 /d/a\n",
     kEncryptA, 9, "does not exist"},
    {"a rename the trace missed puts it out of step",
     "open 4 0xc1 1 f 1 /d/kelto~w.tmpcpy\n"
     "write 4 f 1 /d/kelto~w.tmpcpy\n"
     "fsync 4 f 1 /d/a.cpy\n",
     kEncryptA, 3, "out of step"},
    {"decrypt: plaintext flushed and named before the encrypted file goes",
     "open 5 0xc1 1 f 1 /d/kelto~p.tmp\n"
     "write 5 f 1 /d/kelto~p.tmp\n"
     "fdatasync 5 f 1 /d/kelto~p.tmp\n"
     "close 5\n"
     "rename 0 0x1 /d/kelto~p.tmp /d/a\n"
     "open 5 0x10000 0 d 1 /d\n"
     "fsync 5 d 1 /d\n"
     "close 5\n"
     "unlink 0 /d/a.cpy\n",
     kDecryptA, 0, ""},
    {"decrypt: encrypted file deleted before the plaintext's name is flushed",
     "open 5 0xc1 1 f 1 /d/kelto~p.tmp\n"
     "write 5 f 1 /d/kelto~p.tmp\n"
     "fsync 5 f 1 /d/kelto~p.tmp\n"
     "close 5\n"
     "open 5 0x10000 0 d 1 /d\n"
     "fsync 5 d 1 /d\n"
     "close 5\n"
     "rename 0 0x1 /d/kelto~p.tmp /d/a\n"
     "unlink 0 /d/a.cpy\n",
     kDecryptA, 9, "the name /d/a is not flushed"},
};

// Runs every hand-written case against the checker alone, with no process traced, so each missing
// barrier is shown to be caught on its own.
TEST(DurabilityOrderChecker, CatchesEachMissingBarrier) {
    for (const TraceCase& c : kTraceCases) {
        SCOPED_TRACE(c.name);
        std::string trace = c.trace;
        // The cases are written with spaces for readability, but real traces are tab-separated
        // (ExpectRecordedFirst splits on '\t'); this only works because no path in the cases
        // contains a space.
        std::replace(trace.begin(), trace.end(), ' ', '\t');
        const DurabilityVerdict v = CheckDurability(trace, c.pairs);
        if (c.badLine == 0) {
            EXPECT_TRUE(v.ok) << v.problem;
            // A clean case must still reach every source's removal; otherwise an ok verdict could
            // come from a trace that never removed anything.
            EXPECT_EQ(v.sourcesGone, c.pairs.size());
        } else {
            EXPECT_FALSE(v.ok);
            EXPECT_EQ(v.line, c.badLine) << v.problem;
            // Matching a substring of the problem, not only the line, makes sure the case fails
            // for the intended reason.
            EXPECT_NE(v.problem.find(c.problem), std::string::npos) << v.problem;
        }
    }
}

// ---- kelto-cli under the trace ----

constexpr const char* kPassword = "durability order";

// encryptOptions follows "--yes" on the encrypt command line. randomNames says that result paths
// must be read from the verbose output instead of being taken as the source plus ".cpy".
struct Mode {
    const char* encryptOptions;
    bool randomNames;
};

class DurabilityOrder : public ::testing::Test {
protected:
    // Every test runs in a fresh scratch folder, with its own home, config and temp folders, so no
    // user setting or earlier run leaks in.
    void SetUp() override {
        // The preload is not built with the sanitizers, whose run-time must
        // come first in a process.
        if (std::string(KELTO_CLI_PATH).empty() || std::string(KELTO_CRASHPOINT_PATH).empty())
            GTEST_SKIP() << "kelto-cli or the trace preload is not built";
        // Real paths, as the process reports its descriptors.
        m_root = fs::canonical(m_dir.path()).string();
        // home, config and tmp are later given as HOME, XDG_CONFIG_HOME and TMPDIR; work is the
        // default target.
        for (const char* d : {"home", "config", "tmp", "work"}) fs::create_directories(m_root + "/" + d);
        // The password file holds the password followed by a newline, and is passed by
        // --password-file on each run.
        WriteFile(m_root + "/pw", std::string(kPassword) + "\n");
        m_targets = {m_root + "/work"};
    }
    void TearDown() override {
        // Unmounts the tmpfs only if this test mounted it; the command's status is ignored.
        if (m_mounted) std::system(("umount '" + m_root + "/ram'").c_str());
    }

    // Needs root to mount; on any failure it returns false, and the calling test skips instead of
    // failing.
    bool MountRamDisk() {
        if (::geteuid() != 0) return false;
        const std::string ram = m_root + "/ram";
        fs::create_directories(ram);
        if (std::system(("mount -t tmpfs -o size=64m tmpfs '" + ram + "' 2>/dev/null").c_str()) != 0) return false;
        m_mounted = true;
        return true;
    }

    // Files of many small sizes, and one past the stream engine's window of
    // unflushed data, in a few folders.
    void MakeOriginals(int count = 300, bool big = true) {
        // File i goes into folders[i % 4], so the files rotate through the target's top level and
        // three subfolders.
        const char* folders[] = {"", "/a", "/a/b", "/c"};
        for (const std::string& t : m_targets)
            for (const char* f : folders) fs::create_directories(t + f);
        // Sizes cycle through this list by i % 8, covering empty, one-byte and non-round sizes.
        const size_t sizes[] = {0, 1, 1024, 100, 4099, 17, 1023, 3000};
        for (int i = 0; i < count; ++i) {
            // Every sixtieth file (i = 59, 119, ...) is 64 KiB instead; with the default 300 files
            // that is five such files.
            const size_t size = i % 60 == 59 ? 65536 : sizes[i % 8];
            char name[32];
            std::snprintf(name, sizeof name, "/f%03d.dat", i);
            // Files go to targets in runs of four, so with two targets files 0-3 go to the first,
            // 4-7 to the second, and so on. For example, i = 5 gives m_targets[1] + "/a/f005.dat"
            // with 17 bytes.
            const std::string& target = m_targets[(i / 4) % m_targets.size()];
            // The seed i + 1 gives every file distinct content, so a mix-up between files would
            // fail the round-trip check.
            m_originals[target + folders[i % 4] + name] = PatternBytes(size, static_cast<uint32_t>(i + 1));
        }
        // The one large file, 17 MiB plus 123 bytes, always goes to the first target's /c folder.
        if (big) m_originals[m_targets[0] + "/c/big.bin"] = PatternBytes(17 * 1048576 + 123, 7);
        for (const auto& [path, bytes] : m_originals) WriteFile(path, bytes);
    }

    // Runs kelto-cli under the trace; returns its exit status, and its
    // output in `out`.
    int Run(const std::string& command, const std::string& options, const std::string& trace, std::string& out,
            const std::string& env = "") {
        // Removing the old trace keeps a stale one from an earlier run from being read if this run
        // writes none.
        fs::remove(trace);
        // The extra environment comes first in the command, so a variable such as KELTO_FAIL_FLUSH
        // reaches the process. stdin is /dev/null so nothing can wait on input, and stdout and
        // stderr both go to the out file.
        const std::string cmd = "cd '" + m_root + "' && " + env + " XDG_CONFIG_HOME='" + m_root +
                                "/config' TMPDIR='" + m_root + "/tmp' HOME='" + m_root + "/home' LD_PRELOAD='" +
                                KELTO_CRASHPOINT_PATH + "' KELTO_TRACE_FILE='" + trace + "' '" + KELTO_CLI_PATH +
                                "' " + command + " --password-file '" + m_root + "/pw' " + m_route + " -v " + options +
                                Targets() + " >'" + m_root + "/out' 2>&1 </dev/null";
        const int status = std::system(cmd.c_str());
        out = ReadFile(m_root + "/out");
        // A process ended by a signal gives -1, which never equals an expected exit status of 0.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Each target is single-quoted with a leading space, ready to append to the command.
    std::string Targets() const {
        std::string out;
        for (const std::string& t : m_targets) out += " '" + t + "'";
        return out;
    }

    // "SOURCE → RESULT" lines of a verbose run, relative to the folder it ran in.
    std::map<std::string, std::string> Reported(const std::string& out) {
        // Keyed by absolute source path; if a source were reported twice, the later line wins.
        std::map<std::string, std::string> done;
        std::istringstream lines(out);
        const std::string arrow = " \xE2\x86\x92 ";
        for (std::string line; std::getline(lines, line);) {
            const size_t at = line.find(arrow);
            if (at == std::string::npos) continue;
            // Relative paths are resolved against m_root because Run cds there before starting
            // kelto-cli.
            auto absolute = [&](std::string p) { return p[0] == '/' ? p : m_root + "/" + p; };
            done[absolute(line.substr(0, at))] = absolute(line.substr(at + arrow.size()));
        }
        return done;
    }

    static void ExpectSafe(const std::string& traceFile, const std::vector<DurabilityPair>& pairs, const char* run) {
        const std::string trace = ReadFile(traceFile);
        const DurabilityVerdict v = CheckDurability(trace, pairs);
        // On failure it prints up to 30 trace lines ending at the one that broke a rule, so the
        // missing barrier can be seen in context.
        EXPECT_TRUE(v.ok) << run << ", " << v.problem << "\nthe calls before it:\n" << LinesBefore(trace, v.line, 30);
        // Each removal was seen: the trace missed none of the calls that matter.
        EXPECT_EQ(v.sourcesGone, pairs.size()) << run;
        // At least one file or file-system flush must appear; with none, the trace could not show
        // any result as safe.
        EXPECT_GT(v.fileFlushes + v.fsFlushes, 0u) << run;
    }

    // Each source goes only once the recovery record that names what its
    // removal leaves behind (the last record made before it) is on the disk,
    // its data and its name.
    static void ExpectRecordedFirst(const std::string& traceFile, const std::vector<std::string>& sources, const char* run) {
        // Walks the trace in order, pairing each source's first successful removal with the last
        // ".rec" file opened before it. The checker then requires that record to be safe in data
        // and name, just as a result would be.
        const std::string trace = ReadFile(traceFile);
        std::map<std::string, bool> pending;
        for (const std::string& source : sources) pending[source] = true;
        std::vector<DurabilityPair> pairs;
        std::string record;
        std::istringstream lines(trace);
        for (std::string line; std::getline(lines, line);) {
            std::vector<std::string> f;
            std::istringstream fields(line);
            for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
            // Only seven-field open lines whose fourth field is "1" count; on the hand-written
            // traces that field is 1 on the opens that make a new file.
            if (f.size() == 7 && f[0] == "open" && f[3] == "1" && f[6].size() > 4 &&
                f[6].compare(f[6].size() - 4, 4, ".rec") == 0)
                record = f[6];
            std::string gone;
            // A rename line has five fields and an unlink line three; the second field is the
            // call's error code, and 0 means it succeeded.
            if (f.size() == 5 && f[0] == "rename" && f[1] == "0") gone = f[3];
            if (f.size() == 3 && f[0] == "unlink" && f[1] == "0") gone = f[2];
            // operator[] inserts false for any path that is not a source, so only the first
            // removal of each listed source is paired.
            if (!gone.empty() && pending[gone]) {
                pending[gone] = false;
                // A source removed before any record exists is paired with a path that never
                // exists, so the checker reports it instead of passing it silently.
                pairs.push_back({gone, record.empty() ? "(no record)" : record});
            }
        }
        // Each source must have been seen leaving exactly once; fewer means the trace missed a
        // removal.
        EXPECT_EQ(pairs.size(), sources.size()) << run;
        const DurabilityVerdict v = CheckDurability(trace, pairs);
        EXPECT_TRUE(v.ok) << run << ", the record: " << v.problem << "\nthe calls before it:\n" << LinesBefore(trace, v.line, 30);
        EXPECT_EQ(v.sourcesGone, pairs.size()) << run;
    }

    static std::string LinesBefore(const std::string& text, size_t line, size_t count) {
        std::istringstream in(text);
        std::vector<std::string> kept;
        size_t n = 0;
        for (std::string l; n < line && std::getline(in, l);) {
            if (++n + count > line) kept.push_back(std::to_string(n) + ": " + l);
        }
        std::string out;
        for (const std::string& l : kept) out += l + "\n";
        return out;
    }

    void EncryptThenDecrypt(const Mode& mode) {
        MakeOriginals();
        std::string out;
        const std::string encTrace = m_root + "/encrypt.trace", decTrace = m_root + "/decrypt.trace";
        // Encryption must succeed outright, since every later check depends on its results.
        ASSERT_EQ(Run("encrypt", std::string("--yes ") + mode.encryptOptions, encTrace, out), 0) << out;

        std::vector<DurabilityPair> encrypted;
        const std::map<std::string, std::string> reported = Reported(out);
        for (const auto& [path, bytes] : m_originals) {
            // Every original must be gone; otherwise sourcesGone could not match and the removal
            // rule would go unchecked for it.
            EXPECT_FALSE(Exists(path)) << path << " is still there";
            std::string result = path + ".cpy";
            if (mode.randomNames) {
                auto it = reported.find(path);
                ASSERT_TRUE(it != reported.end()) << path << " not reported:\n" << out;
                result = it->second;
            }
            EXPECT_TRUE(Exists(result)) << result;
            encrypted.push_back({path, result});
        }
        // Checks the encrypt trace twice: once against the results, then against the recovery
        // records.
        ExpectSafe(encTrace, encrypted, "encrypt");
        std::vector<std::string> sources;
        for (const DurabilityPair& p : encrypted) sources.push_back(p.source);
        ExpectRecordedFirst(encTrace, sources, "encrypt");

        // Decryption uses the same verification choice as encryption did.
        const std::string verify = std::string(mode.encryptOptions).find("--verify") != std::string::npos
                                       ? "--verify" : "--no-verify";
        ASSERT_EQ(Run("decrypt", verify, decTrace, out), 0) << out;
        std::vector<DurabilityPair> decrypted;
        // Decryption reverses each pair: the encrypted file is now the source and the original
        // path is the result.
        for (const DurabilityPair& p : encrypted) decrypted.push_back({p.result, p.source});
        ExpectSafe(decTrace, decrypted, "decrypt");
        sources.clear();
        for (const DurabilityPair& p : decrypted) sources.push_back(p.source);
        ExpectRecordedFirst(decTrace, sources, "decrypt");

        // Round trip: the originals and nothing else.
        size_t files = 0;
        // Every regular file left under the targets must be an original with its exact bytes, and
        // the count must match, so no leftover temporary or ".cpy" file passes.
        for (const std::string& t : m_targets)
            for (const auto& e : fs::recursive_directory_iterator(t)) {
                if (!e.is_regular_file()) continue;
                ++files;
                auto it = m_originals.find(e.path().string());
                ASSERT_TRUE(it != m_originals.end()) << "left behind: " << e.path();
                EXPECT_TRUE(ReadFile(it->first) == it->second) << it->first << " does not round-trip";
            }
        EXPECT_EQ(files, m_originals.size());
    }

    // With every flush of one kind failing, no source may go (the checker
    // sees no barrier at all), and the run reports failure.
    void FailedFlushKeepsEverySource(const char* kind) {
        // Twelve small files and no large one keep the failing runs short.
        MakeOriginals(12, false);
        std::string out;
        const std::string trace = m_root + "/run.trace", fail = std::string("KELTO_FAIL_FLUSH=") + kind;
        // Fixed ".cpy" names let the pairs be built before running, with no need to parse output.
        const std::string options = "--zero --no-verify --no-random-name";
        std::vector<DurabilityPair> encrypted, decrypted;
        for (const auto& [path, bytes] : m_originals) {
            encrypted.push_back({path, path + ".cpy"});
            decrypted.push_back({path + ".cpy", path});
        }

        // With flushes failing, the run must report failure.
        EXPECT_NE(Run("encrypt", "--yes " + options, trace, out, fail), 0) << out;
        // The verdict must still be ok: any removal that happened had to follow a barrier, and the
        // failing kind gives none. The originals are then compared byte for byte.
        DurabilityVerdict v = CheckDurability(ReadFile(trace), encrypted);
        EXPECT_TRUE(v.ok) << "encrypt, " << v.problem;
        for (const auto& [path, bytes] : m_originals) EXPECT_TRUE(ReadFile(path) == bytes) << path << " went with no safe result";

        // Once encrypted for good, the ".cpy" files must stay the same way.
        std::vector<fs::path> others;
        // Clears every non-original file from the targets and the temp folder, so the clean
        // encrypt that follows starts from the originals alone.
        for (const std::string& t : m_targets)
            for (const auto& e : fs::recursive_directory_iterator(t))
                if (e.is_regular_file() && !m_originals.count(e.path().string())) others.push_back(e.path());
        for (const auto& e : fs::directory_iterator(m_root + "/tmp")) others.push_back(e.path());
        for (const fs::path& p : others) fs::remove(p);
        ASSERT_EQ(Run("encrypt", "--yes " + options, trace, out), 0) << out;
        std::map<std::string, std::string> sealed;
        // Records the encrypted bytes before the failing decrypt, so any change to them is caught.
        for (const DurabilityPair& p : decrypted) sealed[p.source] = ReadFile(p.source);
        EXPECT_NE(Run("decrypt", "--no-verify", trace, out, fail), 0) << out;
        v = CheckDurability(ReadFile(trace), decrypted);
        EXPECT_TRUE(v.ok) << "decrypt, " << v.problem;
        for (const auto& [path, bytes] : sealed) EXPECT_TRUE(ReadFile(path) == bytes) << path << " went with no safe result";
    }

    ScratchDir m_dir;
    std::string m_root;
    std::vector<std::string> m_targets;  // the folders kelto-cli is given
    // The default route keeps files in place; the temporary-folder tests switch it to --ram-temp.
    std::string m_route = "--no-ram-temp";
    // Maps each original's absolute path to its bytes; the ordered map gives a fixed order for the
    // pair lists.
    std::map<std::string, std::string> m_originals;
    bool m_mounted = false;
};

TEST_F(DurabilityOrder, ZeroPass) { EncryptThenDecrypt({"--zero --no-verify --no-random-name", false}); }

TEST_F(DurabilityOrder, NoZeroPass) { EncryptThenDecrypt({"--no-zero --no-verify --no-random-name", false}); }

TEST_F(DurabilityOrder, VerifyWithRandomNames) { EncryptThenDecrypt({"--zero --verify --random-name", true}); }

// Files on two file systems in one run: a syncfs covers only its own.
TEST_F(DurabilityOrder, TwoFileSystems) {
    // Needs root for the tmpfs mount; without it, the test skips.
    if (!MountRamDisk()) GTEST_SKIP() << "no second file system could be mounted";
    // The second target sits on the tmpfs, and MakeOriginals creates its folders. Files alternate
    // between the two file systems in runs of four, so a syncfs of one must not count for the
    // other.
    m_targets.push_back(m_root + "/ram/work");
    EncryptThenDecrypt({"--zero --no-verify --no-random-name", false});
}

// A RAM drive's files go through the temporary folder and come back as copies.
TEST_F(DurabilityOrder, TemporaryFolderRoute) {
    // Here the only target is on the RAM disk, so every file takes the temporary-folder route.
    if (!MountRamDisk()) GTEST_SKIP() << "no RAM disk could be mounted";
    m_targets = {m_root + "/ram/work"};
    m_route = "--ram-temp";
    EncryptThenDecrypt({"--zero --no-verify --no-random-name", false});
}

TEST_F(DurabilityOrder, FailedFileFlushKeepsEverySource) { FailedFlushKeepsEverySource("file"); }

// The preload sees each kind of barrier as the C library makes it, from
// plain programs: a source replaced by a copy, flushed one way or another.
TEST_F(DurabilityOrder, PreloadSeesEveryBarrierKind) {
    // Each case puts different coreutils sync calls between copying a to w, renaming w to a.cpy
    // without overwriting, and removing a.
    struct Case {
        const char* name;
        // "sync FILE" fsyncs that file or folder, "-d" uses fdatasync, "-f" uses syncfs, and a
        // bare "sync" syncs everything.
        const char* flushes;  // between "cp a w", "mv -n w a.cpy" and "rm a"
        bool ok;
        const char* problem;
    } cases[] = {
        {"fsync of the file, then of the folder", "sync w; mv -n w a.cpy; sync .", true, ""},
        {"fdatasync of the file, then syncfs", "sync -d w; mv -n w a.cpy; sync -f .", true, ""},
        {"one syncfs after both", "mv -n w a.cpy; sync -f a.cpy", true, ""},
        {"one sync after both", "mv -n w a.cpy; sync", true, ""},
        {"only the folder flushed", "mv -n w a.cpy; sync .", false, "has data not flushed"},
        {"folder flushed before the rename", "sync w; sync .; mv -n w a.cpy", false, "is not flushed to its folder"},
    };
    const std::string dir = m_root + "/work", trace = m_root + "/run.trace";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(trace);
        // Empties the work folder before each case, so an a.cpy from the previous case cannot make
        // "mv -n" refuse.
        for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
        WriteFile(dir + "/a", "plain");
        const std::string cmd = "cd '" + dir + "' && KELTO_TRACE_FILE='" + trace + "' LD_PRELOAD='" +
                                KELTO_CRASHPOINT_PATH + "' sh -c 'cp --reflink=never a w; " + c.flushes +
                                "; rm a' 2>&1";
        // Every command must succeed, so the trace holds a full copy, rename and removal.
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        ASSERT_FALSE(Exists(dir + "/a"));
        const DurabilityVerdict v = CheckDurability(ReadFile(trace), {{dir + "/a", dir + "/a.cpy"}});
        // The single removal of a must be seen, so the preload caught the rm's unlink.
        EXPECT_EQ(v.sourcesGone, 1u) << ReadFile(trace);
        EXPECT_EQ(v.ok, c.ok) << v.problem << "\n" << ReadFile(trace);
        // For the ok cases, problem is empty, and find of an empty string always matches.
        EXPECT_NE(v.problem.find(c.problem), std::string::npos) << v.problem;
    }
}

// Same as the failed-file-flush test, but with every folder flush failing.
TEST_F(DurabilityOrder, FailedFolderFlushKeepsEverySource) { FailedFlushKeepsEverySource("folder"); }

// Failing file flushes, with the files going through the temporary folder from a RAM disk target.
TEST_F(DurabilityOrder, TemporaryFolderRouteFailedFileFlushKeepsEverySource) {
    if (!MountRamDisk()) GTEST_SKIP() << "no RAM disk could be mounted";
    m_targets = {m_root + "/ram/work"};
    m_route = "--ram-temp";
    FailedFlushKeepsEverySource("file");
}

// Failing folder flushes on the temporary-folder route; it skips when no RAM disk can be mounted.
TEST_F(DurabilityOrder, TemporaryFolderRouteFailedFolderFlushKeepsEverySource) {
    if (!MountRamDisk()) GTEST_SKIP() << "no RAM disk could be mounted";
    m_targets = {m_root + "/ram/work"};
    m_route = "--ram-temp";
    FailedFlushKeepsEverySource("folder");
}

}  // namespace
}  // namespace kelto::test

