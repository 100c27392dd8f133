/*
 * Checks how ChooseSingleFileMode settles a run from its queued targets: each case fills a fresh
 * CCryptWorker inside a scratch folder and compares the returned singleFileJob flag and run mode.
 * A single target, even a missing one, makes a single-file job. With no action on the target and
 * no mode passed in, it decrypts a name ending in .cpy, in any letter case, and encrypts any other
 * name. A folder, two targets or none give 0 and leave the passed mode as it was.
 */
#include "app/run_request.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "test_util.h"

namespace kelto {
namespace {

// One row: the target names, the first target's action, the mode passed in, then the expected flag
// and mode.
struct ChoiceCase {
    const char* name;
    std::vector<std::string> targets;  // relative to the scratch folder
    int action;                        // of the first target
    int runMode;
    int singleFileJob;
    int chosenMode;
};

TEST(RunRequest, SingleFileChoosesTheMode) {
    test::ScratchDir dir;
    std::filesystem::create_directories(dir / "folder.cpy");
    test::WriteFile(dir / "a.cpy", "x");
    test::WriteFile(dir / "a.CPY", "x");
    test::WriteFile(dir / "b.txt", "x");
    const ChoiceCase cases[] = {
        {"one .cpy file, automatic", {"a.cpy"}, 0, 0, 1, ACTION_DECRYPT},
        {"case does not count, as in the walk", {"a.CPY"}, 0, 0, 1, ACTION_DECRYPT},
        {"other file", {"b.txt"}, 0, 0, 1, ACTION_ENCRYPT},
        {"missing name counts as a file", {"gone.cpy"}, 0, 0, 1, ACTION_DECRYPT},
        {"the target's own action first", {"a.cpy"}, ACTION_ENCRYPT, 0, 1, ACTION_ENCRYPT},
        {"a chosen mode stays", {"a.cpy"}, 0, ACTION_ENCRYPT, 1, ACTION_ENCRYPT},
        {"folder", {"folder.cpy"}, 0, 0, 0, 0},
        {"two files", {"a.cpy", "b.txt"}, 0, 0, 0, 0},
        {"nothing queued", {}, 0, ACTION_DECRYPT, 0, ACTION_DECRYPT},
    };
    for (const ChoiceCase& c : cases) {
        SCOPED_TRACE(c.name);
        CCryptWorker worker;
        for (size_t i = 0; i < c.targets.size(); ++i) {
            CryptItem item;
            item.path = dir / c.targets[i];
            // Only the first target gets the row's action; any later one keeps CryptItem's
            // default.
            if (i == 0) item.action = c.action;
            worker.AddTarget(item);
        }
        const SingleFileChoice choice = ChooseSingleFileMode(worker, c.runMode);
        EXPECT_EQ(choice.singleFileJob, c.singleFileJob);
        EXPECT_EQ(choice.runMode, c.chosenMode);
    }
}

}  // namespace
}  // namespace kelto
