// The options record; each field is named after its stored value. Their
// defaults, stored names and switches are in base/option_table.cpp.
#pragma once

#include <cstdint>
#include <string>

namespace kelto {

struct Settings {
    Settings();  // every value at its default

    uint32_t Zero;
    uint32_t Rand;
    uint32_t Confirm;
    uint32_t PasswordMask;
    uint32_t WriteReadOnly;
    uint32_t AutoExit;
    uint32_t HashCheck;
    std::string HashValue;
    uint32_t RandomeName;
    uint32_t AlwayExit;
    uint32_t UsePassword;
    uint32_t ShellExcute;
    uint32_t AliasWrite;
    uint32_t OverWrite;
    uint32_t RamTemp;
    // Files written so that the Windows program opens them: the stored name
    // and the password's key bytes in CP932.
    uint32_t WindowsCompatible;
    // Each result is read back from the disk and checked against its source
    // before the source is wiped or removed.
    uint32_t Verify;
    // For one run only, never stored (kelto-cli --keep): every source stays
    // as it is, an original neither wiped nor deleted, a .cpy file kept.
    uint32_t KeepSource = 0;
    // The window's log gets a line for each file a run finished: the source
    // and, as its link, the file it became.
    uint32_t LogEachFile;
};

}  // namespace kelto
