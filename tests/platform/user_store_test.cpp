/*
 * Tests a per-user key and value store kept as one text file under the config home, with keys
 * named by backslash paths and each value holding a type number and raw bytes. Each test first
 * makes a ScratchDir, and the store path then lies under it, as the first test checks.
 * CUserStoreKey::Create opens or makes a key, and SetValue, QueryValue and DeleteValue act on it
 * until Close, either one write at a time or gathered between BeginBatch and CommitBatch. The
 * tests cover byte-exact round trips, reading around damaged lines, failures forced through the
 * fault seam, batches, parallel writers and writers killed mid-save.
 */
#include "platform/user_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "test_util.h"

namespace kelto {
namespace {

// Key path shared by most tests; backslashes separate its levels, as DeleteKeyTakesSubkeysOnly
// shows.
constexpr const char* kKey = "Software\\Tessaron\\Kelto";

// Returns the byte values 0 through 255 in order, used both as value data and as a value name, so
// that every byte, NUL and control bytes included, has to survive the text format.
std::string AllBytes() {
    std::string s;
    for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
    return s;
}

// Builds a StoreValue from a type number and raw data with no check of either, so OddType can pass
// -7 and ShortDword can give a dword only two bytes.
StoreValue Val(int type, const std::string& data) {
    StoreValue v;
    v.type = type;
    v.data = data;
    return v;
}

// Opens a fresh key for each read, so the answer comes from the file and not from another key's
// pending batch; if Create fails, QueryValue is never called and the result is false.
bool Query(const std::string& keyPath, const std::string& name, StoreValue& v) {
    CUserStoreKey key;
    return key.Create(keyPath) && key.QueryValue(name, v);
}

// The store file is config/kelto/store under the config home, and its folder gets mode 0700; the
// mask keeps only the permission bits of st_mode.
TEST(UserStore, LivesInConfigHomeWithPrivateFolder) {
    test::ScratchDir dir;
    EXPECT_EQ(CUserStoreKey::StoreFilePath(), dir / "config/kelto/store");
    CUserStoreKey key;
    ASSERT_TRUE(key.Create(kKey));
    EXPECT_TRUE(test::Exists(dir / "config/kelto/store"));
    struct stat st;
    ASSERT_EQ(stat((dir / "config/kelto").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Config home itself missing: created too.
    fault::SetConfigHome(dir / "deep/er/config");
    // None of deep/er/config exists yet, so Create must make every missing parent folder before it
    // can write the store.
    CUserStoreKey other;
    EXPECT_TRUE(other.Create(kKey));
    EXPECT_TRUE(test::Exists(dir / "deep/er/config/kelto/store"));
}

// Each value, set under three key paths, must read back with the same type and the same bytes. The
// names include the empty name, a literal @, all 256 bytes, quotes, brackets, percent signs and
// invalid UTF-8, so none of them may clash with the file's own syntax.
TEST(UserStore, AnyBytesRoundTrip) {
    test::ScratchDir dir;
    const std::string all = AllBytes();
    struct Case {
        std::string name;
        StoreValue value;
    } cases[] = {
        {"Binary", Val(REG_BINARY, all)},
        {"String", Val(REG_SZ, all + all + std::string(1, '\0'))},
        {"Unterminated", Val(REG_SZ, "no NUL")},
        {"Expand", Val(REG_EXPAND_SZ, std::string("%PATH%\\x\0", 9))},
        {"Dword", Val(REG_DWORD, std::string("\x07\x00\xff\x80", 4))},
        {"ShortDword", Val(REG_DWORD, "ab")},
        {"Empty", Val(REG_BINARY, "")},
        {"EmptyString", Val(REG_SZ, std::string(1, '\0'))},
        {"OddType", Val(-7, "x")},
        {"", Val(REG_SZ, std::string("default\0", 8))},
        {"@", Val(REG_SZ, std::string("not the default\0", 16))},
        {all, Val(REG_SZ, std::string("name of every byte\0", 19))},
        {"日本語 = \"quoted\" [x] %41", Val(REG_SZ, std::string("テキスト\r\n\0", 15))},
        {"\xff\xfe broken \xe6\x9a", Val(REG_BINARY, "\xe6\x9a")},
    };
    const std::string keyPaths[] = {kKey, std::string(kKey) + "\\Zen", "Odd [\"%\x01\xff" + std::string("] key")};
    for (const std::string& kp : keyPaths) {
        CUserStoreKey key;
        ASSERT_TRUE(key.Create(kp));
        // All values go in before any is read, so each later SetValue that rewrites the file must
        // keep everything the earlier ones stored.
        for (const Case& c : cases) ASSERT_TRUE(key.SetValue(c.name, c.value)) << c.name;
    }
    for (const std::string& kp : keyPaths) {
        for (const Case& c : cases) {
            StoreValue got;
            // Query reads through a fresh key, so this checks the file's contents and not what the
            // writing key holds in memory.
            ASSERT_TRUE(Query(kp, c.name, got)) << c.name;
            EXPECT_EQ(got.type, c.value.type) << c.name;
            EXPECT_EQ(got.data, c.value.data) << c.name;
        }
    }
    // Readable: one value a line, no control bytes, the usual values as words.
    std::string text = test::ReadFile(CUserStoreKey::StoreFilePath());
    // Every byte of the file is a line end or printable (0x20 and up, except 0x7F), so control
    // bytes in names and data have to be escaped in the text.
    for (unsigned char c : text) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c != 0x7F));
    EXPECT_NE(text.find("[Software\\Tessaron\\Kelto]\n"), std::string::npos);
    // The Dword bytes 07 00 FF 80 read little-endian give 0x80FF0007, which is 2164195335, so a
    // dword is written as one unsigned decimal number.
    EXPECT_NE(text.find("\"Dword\" = dword 2164195335\n"), std::string::npos);
    // The empty name is written as a bare @, so the value really named @ must be spelled some
    // other way to stay distinct; the trailing NUL of the data does not show between the quotes.
    EXPECT_NE(text.find("@ = sz \"default\"\n"), std::string::npos);
}

// A second SetValue on the same name replaces both type and data; DeleteValue returns true only
// when something was removed, and once the key is closed every call on it fails.
TEST(UserStore, SetReplacesAndDeleteValueRemoves) {
    test::ScratchDir dir;
    CUserStoreKey key;
    ASSERT_TRUE(key.Create(kKey));
    ASSERT_TRUE(key.SetValue("A", Val(REG_SZ, std::string("1\0", 2))));
    ASSERT_TRUE(key.SetValue("A", Val(REG_DWORD, std::string(4, '\2'))));
    StoreValue v;
    ASSERT_TRUE(key.QueryValue("A", v));
    EXPECT_EQ(v.type, REG_DWORD);
    EXPECT_TRUE(key.DeleteValue("A"));
    EXPECT_FALSE(key.QueryValue("A", v));
    EXPECT_FALSE(key.DeleteValue("A"));
    key.Close();
    EXPECT_FALSE(key.QueryValue("A", v));
    EXPECT_FALSE(key.SetValue("A", v));
}

// DeleteKey removes a key and all keys below it by whole path levels, not by string prefix: S\KZen
// begins with S\K yet survives, and the parent S keeps its value.
TEST(UserStore, DeleteKeyTakesSubkeysOnly) {
    test::ScratchDir dir;
    const char* paths[] = {"S\\K", "S\\K\\Zen", "S\\K\\Zen\\Deeper", "S\\KZen", "S"};
    for (const char* p : paths) {
        CUserStoreKey key;
        ASSERT_TRUE(key.Create(p));
        ASSERT_TRUE(key.SetValue("v", Val(REG_SZ, std::string(p) + '\0')));
    }
    EXPECT_TRUE(CUserStoreKey::DeleteKey("S\\K\\"));  // spelling of the path does not matter
    struct {
        const char* path;
        bool kept;
    } expect[] = {{"S\\K", false}, {"S\\K\\Zen", false}, {"S\\K\\Zen\\Deeper", false}, {"S\\KZen", true}, {"S", true}};
    for (const auto& e : expect) {
        StoreValue v;
        EXPECT_EQ(Query(e.path, "v", v), e.kept) << e.path;
    }
    EXPECT_FALSE(CUserStoreKey::DeleteKey(""));
}

// A damaged file is read line by line: a line that fails to parse is dropped alone, values before
// any header or under an unclosed header are not found, CRLF endings and trailing spaces are
// accepted, and a name given twice takes its later line.
TEST(UserStore, DamagedFileIsReadAroundAndNeverCrashes) {
    test::ScratchDir dir;
    std::filesystem::create_directories(dir / "config/kelto");
    const std::string path = dir / "config/kelto/store";
    test::WriteFile(path,
                    "\"Orphan\" = sz \"before any key\"\n"
                    "[Software\\Tessaron\\Kelto]\r\n"
                    "\"Good\" = dword 5\r\n"
                    "\"BadType\" = word 5\n"
                    "\"BadHex\" = binary hex:0g\n"
                    "\"BadEscape\" = sz \"%zz\"\n"
                    "\"Unclosed = sz \"x\"\n"
                    "\"TooBig\" = dword 4294967296\n"
                    "garbage line\n"
                    "[Broken\n"
                    "\"InBroken\" = dword 1\n"
                    "[Software\\Tessaron\\Kelto]\n"
                    "\"Later\" = sz \"ok\"   \n"
                    "\"Good\" = dword 6");  // no final line end; the later line wins
    // TooBig is one past the largest 32-bit number, and InBroken sits under the unclosed [Broken
    // header, so neither is found.
    struct {
        const char* name;
        bool present;
    } expect[] = {{"Good", true},     {"Later", true},   {"Orphan", false},  {"BadType", false},
                  {"BadHex", false},  {"BadEscape", false}, {"Unclosed", false}, {"TooBig", false},
                  {"InBroken", false}};
    CUserStoreKey key;
    ASSERT_TRUE(key.Create(kKey));
    for (const auto& e : expect) {
        StoreValue v;
        EXPECT_EQ(key.QueryValue(e.name, v), e.present) << e.name;
    }
    StoreValue v;
    ASSERT_TRUE(key.QueryValue("Good", v));
    // The value 6 comes back as four little-endian bytes, so the last Good line replaced the first
    // one's 5.
    EXPECT_EQ(v.data, std::string("\6\0\0\0", 4));
    // A write after reading the damaged file must succeed and still keep the readable values, as
    // the query of Later right after shows.
    ASSERT_TRUE(key.SetValue("New", Val(REG_BINARY, "x")));
    EXPECT_TRUE(key.QueryValue("Later", v));

    // Random bytes: whatever is read, nothing breaks and writes still work.
    std::mt19937 rng(7);
    // Fifty rounds of 400 bytes; three bytes in four come from the format's own punctuation and
    // words so that near-valid lines turn up often, and the fixed seed gives every run the same
    // input.
    for (int round = 0; round < 50; ++round) {
        std::string junk;
        for (int i = 0; i < 400; ++i) junk += static_cast<char>(rng() % 4 ? "[]\"=@% \n\\hex:sz"[rng() % 16] : rng());
        test::WriteFile(path, junk);
        // The result is not checked: reading junk only has to return, and the SetValue that
        // follows must still rewrite the file so that After reads back.
        key.QueryValue("Good", v);
        ASSERT_TRUE(key.SetValue("After", Val(REG_SZ, std::string("z\0", 2))));
        ASSERT_TRUE(key.QueryValue("After", v));
    }
}

// A fault injected for an operation on the store path makes it fail. A failed open leaves the key
// closed and creates no file; a failed write makes each changing call return false and leaves the
// file byte for byte as it was.
TEST(UserStore, FaultSeamFailsOpenAndWrite) {
    test::ScratchDir dir;
    const std::string path = CUserStoreKey::StoreFilePath();
    {
        fault::Inject(fault::Op::StoreOpen, path);
        CUserStoreKey key;
        EXPECT_FALSE(key.Create(kKey));
        EXPECT_FALSE(key.IsOpen());
        EXPECT_FALSE(test::Exists(path));
    }
    fault::ClearAll();
    fault::SetConfigHome(dir / "config");
    CUserStoreKey key;
    ASSERT_TRUE(key.Create(kKey));
    ASSERT_TRUE(key.SetValue("A", Val(REG_BINARY, "old")));
    const std::string before = test::ReadFile(path);
    fault::Inject(fault::Op::StoreWrite, path);
    EXPECT_FALSE(key.SetValue("A", Val(REG_BINARY, "new")));
    EXPECT_FALSE(key.DeleteValue("A"));
    EXPECT_FALSE(CUserStoreKey::DeleteKey(kKey));
    EXPECT_TRUE(key.Create(kKey));  // an existing key needs no write
    // A key that is not yet in the file has to be written to exist, so with writes failing Create
    // on Other returns false.
    EXPECT_FALSE(CUserStoreKey().Create("Other"));
    EXPECT_EQ(test::ReadFile(path), before);

    // No config home to be had: no store.
    fault::SetConfigHome("");
    // An empty config home yields an empty store path, and Create then fails.
    EXPECT_EQ(CUserStoreKey::StoreFilePath(), "");
    EXPECT_FALSE(CUserStoreKey().Create(kKey));
}

// Callback for fault::OnOperation; counts each matching operation in the int that user points to.
void CountCall(const std::string&, void* user) { ++*static_cast<int*>(user); }

// A batch reaches the file in one rewrite, on top of what others wrote
// meanwhile; a failed or dropped batch writes nothing.
TEST(UserStore, BatchIsOneRewrite) {
    test::ScratchDir dir;
    const std::string path = CUserStoreKey::StoreFilePath();
    CUserStoreKey key;
    ASSERT_TRUE(key.Create(kKey));
    ASSERT_TRUE(key.SetValue("Gone", Val(REG_BINARY, "g")));
    ASSERT_TRUE(key.SetValue("Same", Val(REG_BINARY, "s")));
    int writes = 0;
    // From here every write of the store file increments writes, which lets the test count
    // rewrites.
    fault::OnOperation(fault::Op::StoreWrite, path, CountCall, &writes);

    // Between BeginBatch and CommitBatch the changes stay with this key: its own queries see them,
    // while a fresh key reading the file does not.
    key.BeginBatch();
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(key.SetValue("V" + std::to_string(i), Val(REG_DWORD, std::string(4, 'a' + i))));
    EXPECT_TRUE(key.DeleteValue("Gone"));
    StoreValue v;
    EXPECT_TRUE(key.QueryValue("V3", v));  // the batch answers for itself
    EXPECT_FALSE(key.QueryValue("Gone", v));
    EXPECT_FALSE(Query(kKey, "V3", v));    // but the file is as it was
    ASSERT_TRUE(Query(kKey, "Gone", v));
    {
        // Theirs is written to the file while the batch is open; the commit must build on the file
        // as it now is, so Theirs survives alongside the batch.
        CUserStoreKey other;  // another copy writes meanwhile
        ASSERT_TRUE(other.Create(kKey));
        ASSERT_TRUE(other.SetValue("Theirs", Val(REG_BINARY, "t")));
    }
    // Reset just before the commit so that only its own writes count: 20 sets and one delete must
    // make exactly one rewrite.
    writes = 0;
    EXPECT_TRUE(key.CommitBatch());
    EXPECT_EQ(writes, 1);
    ASSERT_TRUE(Query(kKey, "V19", v));
    EXPECT_EQ(v.data, std::string(4, 'a' + 19));
    EXPECT_FALSE(Query(kKey, "Gone", v));
    EXPECT_TRUE(Query(kKey, "Theirs", v));
    EXPECT_TRUE(Query(kKey, "Same", v));

    // A batch of no change leaves the file alone.
    const std::string before = test::ReadFile(path);
    // An equal inode number before and after shows the file was not replaced by a new one; setting
    // Same to the data it already holds is no change.
    struct stat st1, st2;
    ASSERT_EQ(stat(path.c_str(), &st1), 0);
    key.BeginBatch();
    key.SetValue("Same", Val(REG_BINARY, "s"));
    EXPECT_TRUE(key.CommitBatch());
    ASSERT_EQ(stat(path.c_str(), &st2), 0);
    EXPECT_EQ(st1.st_ino, st2.st_ino);

    // A failed commit changes nothing at all, and the key answers from the file again.
    fault::Inject(fault::Op::StoreWrite, path);
    key.BeginBatch();
    key.SetValue("V0", Val(REG_BINARY, "new"));
    key.SetValue("V1", Val(REG_BINARY, "new"));
    EXPECT_FALSE(key.CommitBatch());
    EXPECT_EQ(test::ReadFile(path), before);
    ASSERT_TRUE(key.QueryValue("V0", v));
    EXPECT_EQ(v.data, std::string(4, 'a'));

    // Closing drops a batch that was not committed.
    key.BeginBatch();
    key.SetValue("V0", Val(REG_BINARY, "dropped"));
    key.Close();
    EXPECT_EQ(test::ReadFile(path), before);
}

// Writers in parallel, each with values of its own: nothing is lost.
void WriteMany(const std::string& prefix, int count) {
    CUserStoreKey key;
    // A writer that cannot open the key just returns, and the check afterwards then finds its
    // values missing.
    if (!key.Create(kKey)) return;
    // Each SetValue is a separate save of the file and the writers' names never overlap, so any
    // missing value means one writer's save undid another's.
    for (int i = 0; i < count; ++i) key.SetValue(prefix + std::to_string(i), Val(REG_BINARY, prefix));
}

// Runs three writers first as threads and then as forked processes, with t and p prefixes so the
// second run's names are new; at the end all 45 values of each run must be there with their
// writer's prefix as data.
TEST(UserStore, ParallelWritersLoseNothing) {
    test::ScratchDir dir;
    constexpr int kWriters = 3, kValues = 15;
    for (bool processes : {false, true}) {
        std::vector<std::string> prefixes;
        for (int w = 0; w < kWriters; ++w) prefixes.push_back((processes ? "p" : "t") + std::to_string(w) + "_");
        if (processes) {
            std::vector<pid_t> children;
            for (const std::string& p : prefixes) {
                pid_t pid = fork();
                ASSERT_GE(pid, 0);
                // The child leaves through _exit so that it runs none of the test program's exit
                // handlers and flushes no stdio buffers it inherited.
                if (pid == 0) {
                    WriteMany(p, kValues);
                    _exit(0);
                }
                children.push_back(pid);
            }
            for (pid_t pid : children) {
                int status = 0;
                ASSERT_EQ(waitpid(pid, &status, 0), pid);
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            }
        } else {
            std::vector<std::thread> threads;
            for (const std::string& p : prefixes) threads.emplace_back(WriteMany, p, kValues);
            for (auto& t : threads) t.join();
        }
        CUserStoreKey key;
        ASSERT_TRUE(key.Create(kKey));
        for (const std::string& p : prefixes) {
            for (int i = 0; i < kValues; ++i) {
                StoreValue v;
                ASSERT_TRUE(key.QueryValue(p + std::to_string(i), v)) << p << i;
                EXPECT_EQ(v.data, p);
            }
        }
    }
}

// A writer killed at any moment leaves the file of its last complete write.
// Child r writes "r:k" into V0, V1, ... in turn for k = 0, 1, ...; so what
// is read afterwards is (r, k) for a first run of values and, after it,
// (r, k - 1), or for k = 0 whatever the child before left.
TEST(UserStore, WriterKilledMidSaveLeavesOldOrNew) {
    test::ScratchDir dir;
    constexpr int kValues = 8;
    using Mark = std::pair<int, int>;
    auto name = [](int i) { return "V" + std::to_string(i); };
    // Each value is "r:k" followed by a NUL, as REG_SZ data; the mark -1:-1 stands for the values
    // written before any child ran.
    auto text = [](Mark m) { return std::to_string(m.first) + ":" + std::to_string(m.second) + '\0'; };
    std::vector<Mark> last(kValues, Mark{-1, -1});
    {
        CUserStoreKey key;
        ASSERT_TRUE(key.Create(kKey));
        for (int i = 0; i < kValues; ++i) ASSERT_TRUE(key.SetValue(name(i), Val(REG_SZ, text(last[i]))));
    }
    std::mt19937 rng(12345);
    int interrupted = 0;
    // Forty rounds, each with a child that rewrites V0 to V7 endlessly and is killed after a
    // random delay under 20 ms.
    for (int r = 0; r < 40; ++r) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            CUserStoreKey key;
            if (!key.Create(kKey)) _exit(1);
            // The child never stops by itself; only SIGKILL ends this loop.
            for (int k = 0;; ++k)
                for (int i = 0; i < kValues; ++i) key.SetValue(name(i), Val(REG_SZ, text({r, k})));
        }
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20000));
        kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status));

        CUserStoreKey key;
        ASSERT_TRUE(key.Create(kKey));
        std::vector<Mark> got;
        for (int i = 0; i < kValues; ++i) {
            StoreValue v;
            ASSERT_TRUE(key.QueryValue(name(i), v)) << "round " << r << ", value " << i;
            Mark m{-2, -2};
            // Every value must still parse as two numbers, so a kill never leaves a half-written
            // value behind.
            ASSERT_EQ(std::sscanf(v.data.c_str(), "%d:%d", &m.first, &m.second), 2) << v.data;
            got.push_back(m);
        }
        // If V0 carries this round, its mark gives the child's current k; the run of equal marks
        // ends where the kill landed, and every later value must hold k - 1, or for k = 0 the
        // previous round's mark. For example, killed after V0 to V2 of k = 5, V3 to V7 read r:4.
        if (got[0].first == r) {
            const Mark now = got[0];
            int j = 1;
            while (j < kValues && got[j] == now) ++j;
            // A run shorter than all eight values means the kill fell inside a pass, which
            // interrupted counts.
            if (j < kValues) ++interrupted;
            for (int i = j; i < kValues; ++i) {
                Mark older = now.second > 0 ? Mark{r, now.second - 1} : last[i];
                ASSERT_EQ(got[i], older) << "round " << r << ", value " << i;
            }
        } else {
            ASSERT_EQ(got, last) << "round " << r;  // killed before its first write
        }
        // This round's reading becomes the reference for what the next child's k = 0 pass
        // overwrites.
        last = got;
    }
    EXPECT_GT(interrupted, 0);  // the kills did land between writes
}

}  // namespace
}  // namespace kelto
