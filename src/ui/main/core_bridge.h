// The shared front-end helpers of the core (password rules, digest check,
// single-file mode, progress texts, command-line scan), declared here until
// the core carries them itself.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/crypt_worker.h"

namespace kelto {

// Where the dialog puts the focus after a refusal: LOWER sends it to the confirmation box, while
// NONE and UPPER send it to the first box.
inline constexpr int PASSWORD_FOCUS_NONE = 0;
inline constexpr int PASSWORD_FOCUS_UPPER = 1;
inline constexpr int PASSWORD_FOCUS_LOWER = 2;

// When accepted, the dialog moves password out of the verdict; a non-empty notice goes to the log
// whether or not the password was accepted.
struct PasswordVerdict {
    bool accepted = false;
    std::string password;
    std::string notice;
    int focus = PASSWORD_FOCUS_NONE;
};

PasswordVerdict CheckPassword(int runMode, bool confirm, bool usePassword, const std::string& upper,
                              const std::string& lower);
// The dialog calls this only when the run may encrypt and the digest check is on. askGoOn returns
// true only on a Yes answer, and hashValue may be rewritten.
bool CheckPasswordDigest(std::string& hashValue, const std::string& password, const std::function<bool()>& askGoOn);

struct SingleFileChoice {
    int singleFileJob = 0;
    int runMode = 0;
};
// The dialog takes singleFileJob before each run, but runMode only when singleFileJob is 1 and the
// mode is still 0.
SingleFileChoice ChooseSingleFileMode(const CCryptWorker& worker, int runMode);

std::string PercentText(uint64_t done, uint64_t total);
std::string KilobyteText(uint64_t doneBytes, uint64_t totalBytes);
std::string ShortFileText(const std::string& path);
std::string PhaseText(int phase);

struct CommandLine {
    int runMode = 0;
    bool autoStart = false;
    bool autoExit = false;
    bool alwayExit = false;
    // Only when this is set does the dialog put password into the boxes, and into both of them
    // under Confirm.
    bool hasPassword = false;
    std::string password;
    std::vector<std::string> files;
    std::vector<std::string> ignoredSwitches;
};
CommandLine ScanCommandLine(const std::string& text);
std::string JoinArguments(const std::vector<std::string>& arguments);

}  // namespace kelto
