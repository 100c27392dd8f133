// kelto-cli killed (SIGKILL) at chosen file operations of encrypt and
// decrypt runs, on the direct route and through the temporary folder (on a
// RAM disk the test mounts when it may), with and without room for both
// copies. After each kill no final name holds a partial file; after a second
// run every original's bytes are there under its own name, in a ".cpy" that
// decrypts to them exactly, or on the desktop, and every leftover of the
// program's own was reported, and none of it is an exact copy of an original.
//
// KELTO_CRASH_POINTS=N kills at N points of each run instead of a few;
// KELTO_CRASH_POINTS=all at every one.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/file_helpers.h"
#include "format/stream_crypt.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "test_util.h"

namespace kelto::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPassword = "crash harness";

struct Scenario {
    const char* name;
    bool decrypt;
    bool ramDisk;  // the files on a mounted RAM disk, through the temporary folder
    std::vector<std::pair<std::string, size_t>> files;
};

class CrashHarness : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::string(KELTO_CLI_PATH).empty() || std::string(KELTO_CRASHPOINT_PATH).empty())
            GTEST_SKIP() << "kelto-cli or the crash preload is not built";
        for (const char* d : {"home", "config", "tmp", "work", "ram"}) fs::create_directories(m_dir / d);
        WriteFile(m_dir / "pw", std::string(kPassword) + "\n");
        m_stream.SetKey(kPassword);
    }
    void TearDown() override {
        if (m_mounted) std::system(("umount '" + (m_dir / "ram") + "'").c_str());
    }

    bool MountRamDisk() {
        if (::geteuid() != 0) return false;
        const std::string ram = m_dir / "ram";
        if (std::system(("mount -t tmpfs -o size=8m tmpfs '" + ram + "' 2>/dev/null").c_str()) != 0) return false;
        m_mounted = true;
        return GetDriveTypeOf(ram) == DRIVE_RAMDISK;
    }

    // Runs kelto-cli over `folder`; a kill point of 0 runs it whole. Returns
    // what it printed; `count` gets the number of file operations.
    std::string Run(const Scenario& s, const std::string& folder, long killAt, long* count = nullptr) {
        std::string env = "XDG_CONFIG_HOME='" + (m_dir / "config") + "' TMPDIR='" + (m_dir / "tmp") + "' HOME='" +
                          (m_dir / "home") + "' LD_PRELOAD='" + KELTO_CRASHPOINT_PATH + "'";
        if (killAt > 0) env += " KELTO_CRASH_AT=" + std::to_string(killAt);
        if (count) env += " KELTO_CRASH_COUNT_FILE='" + (m_dir / "count") + "'";
        const std::string cmd = env + " '" + KELTO_CLI_PATH + "' " + (s.decrypt ? "decrypt" : "encrypt") +
                                " --password-file '" + (m_dir / "pw") + "' " + (s.decrypt ? "" : "--yes ") + "--zero " +
                                (s.ramDisk ? "--ram-temp" : "--no-ram-temp") + " '" + folder + "' >'" +
                                (m_dir / "out") + "' 2>&1 </dev/null";
        std::system(cmd.c_str());
        if (count) *count = std::atol(ReadFile(m_dir / "count").c_str());
        return ReadFile(m_dir / "out");
    }

    static void Clear(const std::string& folder) {
        if (!fs::exists(folder)) return;
        for (const auto& e : fs::directory_iterator(folder)) fs::remove_all(e.path());
    }

    // Decrypts a ".cpy" in memory terms: its stored name and plaintext.
    bool Decrypt(const std::string& path, std::string& name, std::string& plain) {
        const std::string out = m_dir / "check.plain";
        fs::remove(out);
        CFile in, o;
        if (!in.Open(path, CFile::modeRead | CFile::typeBinary)) return false;
        if (!o.Open(out, CFile::modeCreate | CFile::modeReadWrite | CFile::typeBinary)) return false;
        const bool ok = m_stream.DecryptStream(in, o);
        in.Abort();
        o.Abort();
        name = m_stream.m_storedName;
        plain = ReadFile(out);
        return ok;
    }

    // Every file of `folders` that carries a final name is whole: an original
    // byte for byte, or a ".cpy" that decrypts to one. Fills `found` with the
    // originals seen.
    void CheckFinalNames(const std::vector<std::string>& folders, const std::map<std::string, std::string>& originals,
                         std::map<std::string, bool>& found, const std::string& when) {
        for (const std::string& folder : folders) {
            for (const auto& e : fs::directory_iterator(folder)) {
                const std::string path = e.path().string();
                const std::string name = e.path().filename().string();
                if (!e.is_regular_file() || IsWorkName(path)) continue;
                if (name.size() > 4 && name.substr(name.size() - 4) == ".cpy") {
                    std::string stored, plain;
                    ASSERT_TRUE(Decrypt(path, stored, plain)) << when << ": " << path << " does not decrypt";
                    auto it = originals.find(stored);
                    ASSERT_TRUE(it != originals.end()) << when << ": " << path << " holds " << stored;
                    EXPECT_TRUE(plain == it->second) << when << ": " << path << " decrypts to a partial " << stored;
                    if (plain == it->second) found[stored] = true;
                } else {
                    // A rescued file on the desktop may carry an alias.
                    std::string original = name;
                    if (!originals.count(original)) {
                        const size_t tilde = name.find('~');
                        if (tilde != std::string::npos) original = name.substr(0, tilde) + name.substr(name.find('.', tilde));
                    }
                    auto it = originals.find(original);
                    ASSERT_TRUE(it != originals.end()) << when << ": unknown file " << path;
                    EXPECT_TRUE(ReadFile(path) == it->second) << when << ": partial file under a final name " << path;
                    if (ReadFile(path) == it->second) found[original] = true;
                }
            }
        }
    }

    ScratchDir m_dir;
    CStreamCrypt m_stream;
    bool m_mounted = false;
};

TEST_F(CrashHarness, EveryOriginalSurvivesAKillAnywhere) {
    long points = 6;
    bool everyPoint = false;
    if (const char* env = std::getenv("KELTO_CRASH_POINTS")) {
        if (std::string(env) == "all")
            everyPoint = true;
        else if (std::atol(env) > 1)
            points = std::atol(env);
    }
    const std::vector<std::pair<std::string, size_t>> small = {{"empty.txt", 0}, {"small.txt", 5}, {"mid.bin", 1048583}};
    // On the 8 MiB RAM disk the big file leaves no room for a second copy.
    const std::vector<std::pair<std::string, size_t>> tight = {{"small.txt", 5}, {"big.bin", 5 * 1048576 + 3}};
    const Scenario scenarios[] = {
        {"encrypt, direct", false, false, small},
        {"decrypt, direct", true, false, small},
        {"encrypt, temporary folder", false, true, small},
        {"decrypt, temporary folder", true, true, small},
        {"encrypt, temporary folder, no room", false, true, tight},
        {"decrypt, temporary folder, no room", true, true, tight},
    };
    const bool ram = MountRamDisk();
    const std::string desk = m_dir / "home/Desktop";
    int kills = 0;
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        if (s.ramDisk && !ram) {
            std::printf("skipped (no RAM disk could be mounted): %s\n", s.name);
            continue;
        }
        const std::string work = s.ramDisk ? m_dir / "ram/work" : m_dir / "work";
        const std::string snapshot = m_dir / "snapshot";
        std::map<std::string, std::string> originals;
        uint32_t seed = 1;
        for (const auto& [name, size] : s.files) originals[name] = PatternBytes(size, seed++);

        // The state a run starts from: the originals, or their ".cpy" files.
        Clear(work);
        Clear(snapshot);
        fs::create_directories(work);
        fs::create_directories(snapshot);
        for (const auto& [name, bytes] : originals) WriteFile(work + "/" + name, bytes);
        if (s.decrypt) {
            Scenario enc = s;
            enc.decrypt = false;
            Run(enc, work, 0);
        }
        for (const auto& e : fs::directory_iterator(work)) fs::copy_file(e.path(), snapshot + "/" + e.path().filename().string());
        auto reset = [&] {
            Clear(work);
            Clear(m_dir / "tmp");
            Clear(desk);
            for (const auto& e : fs::directory_iterator(snapshot)) fs::copy_file(e.path(), work + "/" + e.path().filename().string());
        };

        reset();
        long total = 0;
        Run(s, work, 0, &total);
        ASSERT_GT(total, 1);
        std::vector<long> at;
        if (everyPoint) {
            for (long n = 1; n <= total; ++n) at.push_back(n);
        } else {
            for (long i = 0; i < points; ++i) at.push_back(1 + i * (total - 1) / (points - 1));
        }
        for (long n : at) {
            const std::string when = std::string(s.name) + ", killed at " + std::to_string(n) + "/" + std::to_string(total);
            reset();
            fs::create_directories(desk);
            Run(s, work, n);
            ++kills;
            std::map<std::string, bool> found;
            CheckFinalNames({work, desk}, originals, found, when + " (after the kill)");

            const std::string second = Run(s, work, 0);
            found.clear();
            CheckFinalNames({work, desk}, originals, found, when + " (after a second run)");
            for (const auto& [name, bytes] : originals) EXPECT_TRUE(found[name]) << when << ": " << name << " is lost";
            // Whatever of the program's own is left was reported, and none
            // of it is an exact copy of an original: the start finished or
            // rolled back the job.
            for (const std::string& folder : {work, m_dir / "tmp"})
                for (const auto& e : fs::directory_iterator(folder))
                    if (IsWorkName(e.path().string())) {
                        EXPECT_NE(second.find(e.path().string()), std::string::npos)
                            << when << ": leftover not reported: " << e.path() << "\n" << second;
                        const std::string bytes = ReadFile(e.path().string());
                        for (const auto& [name, original] : originals)
                            EXPECT_TRUE(original.empty() || bytes != original)
                                << when << ": plaintext of " << name << " left as " << e.path();
                    }
            if (HasFatalFailure() || HasFailure()) return;
        }
    }
    std::printf("%d kills\n", kills);
}

}  // namespace
}  // namespace kelto::test
