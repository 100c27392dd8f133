/*
 * Holds the static rows that describe every stored option and the choices that group some of its
 * flags, and derives the record's defaults from them. OptionRows and OptionChoices expose both
 * arrays as spans. SetOptionDefaults walks the rows and writes each default through the row's
 * member pointer, a flag row setting its number to def and a byte row setting its string to def
 * zero bytes. The Settings constructor calls it, so every record starts at the table's defaults.
 */
#include "base/option_table.h"

namespace kelto {
namespace {

constexpr unsigned kAll = kCliAllCommands;
// The switches that concern only writing .cpy files, such as random-name and windows-compatible.
constexpr unsigned kEncryptAuto = kCliEncrypt | kCliAuto;

// For on-clash, "refuse" stands for AliasWrite and OverWrite both off; the exit choice has no
// switch, and its none button stands for AutoExit and AlwayExit both off. Rank 6 places --on-clash
// between --verify (5) and --read-only (7) in the help.
const OptionChoice kChoices[] = {
    // What a decryption does when its file's name is taken.
    {"on-clash", "refuse",
     "when a decrypted file's name is taken: keep the .cpy file and report it (refuse), use NAME~N (alias) "
     "or replace the file (overwrite); stored setting, refuse unless changed",
     kCliDecrypt | kCliAuto, 6, "decrypt>overwrite_no", "set_overwrite_no"},
    // When the window closes itself after a run.
    {nullptr, nullptr, nullptr, 0, 0, "exit>stop", "set_exit_stop"},
};
// The rows point at these elements by position, so reordering kChoices would attach AliasWrite,
// OverWrite, AutoExit and AlwayExit to the wrong choice.
const OptionChoice* const kClash = &kChoices[0];
const OptionChoice* const kExit = &kChoices[1];

using S = Settings;

// Fields in order: stored name, flag or byte field, default, choice, switch name, help, commands,
// help rank, sheet id, label key, label text, sheet rank. Choice members such as AliasWrite carry
// a switch name but no help, since their name is a value of the choice's switch.
const OptionRow kRows[] = {
    {"Zero", &S::Zero, nullptr, 1, nullptr, "zero",
     "overwrite with zeros each file that is deleted: the originals, and the plaintext copies a decryption "
     "through the temporary folder leaves (stored setting, on unless changed)",
     kAll, 1, "crypt>zero", "set_zero", nullptr, 1},
    {"Rand", &S::Rand, nullptr, 0, nullptr, "rand",
     "overwrite with random bytes each file that is deleted, as --zero says (stored setting, off unless changed)",
     kAll, 2, "crypt>rand", "set_rand", nullptr, 2},
    {"Confirm", &S::Confirm, nullptr, 1, nullptr, nullptr, nullptr, 0, 0,
     "pass>again", "menu_again_password", nullptr, 10},
    {"PasswordMask", &S::PasswordMask, nullptr, 1, nullptr, nullptr, nullptr, 0, 0,
     "pass>mask", "menu_password_mask", nullptr, 11},
    {"WriteReadOnly", &S::WriteReadOnly, nullptr, 1, nullptr, "read-only",
     "work on read-only files too (stored setting, on unless changed)",
     kAll, 7, "crypt>readonly", "set_read_only", nullptr, 3},
    {"AutoExit", &S::AutoExit, nullptr, 0, kExit, nullptr, nullptr, 0, 0,
     "exit>auto", "set_auto_exit", nullptr, 14},
    {"HashCheck", &S::HashCheck, nullptr, 1, nullptr, nullptr, nullptr, 0, 0,
     "pass>hash", "menu_password_hash", nullptr, 12},
    // The digest of the password used last; 20 zero bytes before the first.
    {"HashValue", nullptr, &S::HashValue, 20, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, 0},
    {"RandomeName", &S::RandomeName, nullptr, 1, nullptr, "random-name",
     "give each encrypted file a random name instead of NAME.cpy; the real name is stored inside (stored "
     "setting, on unless changed)",
     kEncryptAuto, 3, "crypt>randomname", "set_random_name", nullptr, 4},
    {"AlwayExit", &S::AlwayExit, nullptr, 0, kExit, nullptr, nullptr, 0, 0,
     "exit>alway", "set_alway_exit", nullptr, 15},
    {"UsePassword", &S::UsePassword, nullptr, 0, nullptr, nullptr, nullptr, 0, 0,
     "pass>use", "set_use_password", nullptr, 13},
    {"ShellExcute", &S::ShellExcute, nullptr, 1, nullptr, nullptr, nullptr, 0, 0,
     "exit>shell", "set_shell_execute", nullptr, 16},
    {"AliasWrite", &S::AliasWrite, nullptr, 0, kClash, "alias", nullptr, 0, 0,
     "decrypt>overwrite_alias", "set_alias_write", nullptr, 8},
    {"OverWrite", &S::OverWrite, nullptr, 0, kClash, "overwrite", nullptr, 0, 0,
     "decrypt>overwrite_alway", "set_overwrite", nullptr, 9},
    {"RamTemp", &S::RamTemp, nullptr, 1, nullptr, "ram-temp",
     "on removable and RAM drives, work through the temporary folder (stored setting, on unless changed)",
     kAll, 8, "crypt>ramtemp", "set_ram_temp", nullptr, 5},
    {"WindowsCompatible", &S::WindowsCompatible, nullptr, 0, nullptr, "windows-compatible",
     "write files that the Windows program opens: the stored name and the password in CP932; a name or password "
     "that CP932 cannot hold is refused and its file left as it is (stored setting, off unless changed)",
     kEncryptAuto, 4, "crypt>windows_compatible", "menu_windows_compatible", nullptr, 6},
    {"Verify", &S::Verify, nullptr, 0, nullptr, "verify",
     "read each result back from the disk and check it before its source is removed: a .cpy file must decrypt "
     "to exactly the original, a decrypted file must equal a fresh decryption; a file that fails keeps its "
     "source (stored setting, off unless changed)",
     kAll, 5, "crypt>verify", "menu_verify", nullptr, 7},
    // kelto-cli has -v for the same lines.
    {"LogEachFile", &S::LogEachFile, nullptr, 0, nullptr, nullptr, nullptr, 0, 0,
     "view>log_each_file", "menu_log_each_file", nullptr, 17},
};

}  // namespace

std::span<const OptionRow> OptionRows() { return kRows; }

std::span<const OptionChoice> OptionChoices() { return kChoices; }

void SetOptionDefaults(Settings& s) {
    for (const OptionRow& r : kRows) {
        if (r.flag) {
            s.*r.flag = r.def;
        } else {
            // def counts zero bytes here: HashValue starts as 20 NUL bytes, an all-zero value for
            // which CheckPasswordDigest asks nothing before the first encryption.
            s.*r.bytes = std::string(r.def, '\0');
        }
    }
}

// KeepSource has no row and keeps its in-class 0; every other field takes its default from the
// table.
Settings::Settings() { SetOptionDefaults(*this); }

}  // namespace kelto
