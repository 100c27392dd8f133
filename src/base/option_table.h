// Every stored option in one row: its stored name, its field of the record
// and its default, its kelto-cli switch and its row on the settings sheet.
// The store, kelto-cli's parser, help and manual page, and the sheet are all
// made from these rows, so an option cannot be missing from one of them.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/settings.h"

namespace kelto {

// kelto-cli's commands as bits, so that a switch can name those it applies to.
inline constexpr unsigned kCliEncrypt = 1;
inline constexpr unsigned kCliDecrypt = 2;
inline constexpr unsigned kCliAuto = 4;
inline constexpr unsigned kCliAllCommands = kCliEncrypt | kCliDecrypt | kCliAuto;  // those that change files
// The commands that only read .cpy files.
inline constexpr unsigned kCliList = 8;
inline constexpr unsigned kCliTest = 16;
inline constexpr unsigned kCliEveryCommand = kCliAllCommands | kCliList | kCliTest;

// Flags of which one at most is meant to be on, offered as one choice:
// kelto-cli's --NAME=VALUE and a group of radio buttons on the sheet. Its
// "none" value and first button stand for every flag off.
struct OptionChoice {
    const char* cliName;  // nullptr: no switch
    const char* cliNone;
    const char* cliHelp;
    unsigned cliCommands;
    int cliRank;
    const char* sheetNoneId;
    const char* sheetNoneTextKey;
};

struct OptionRow {
    // The stored value's name; the rows are in the order the store's file
    // keeps them.
    const char* stored;
    uint32_t Settings::*flag;       // nullptr: the byte string below
    std::string Settings::*bytes;
    uint32_t def;                   // a flag's default; a byte string's count of zero bytes
    const OptionChoice* choice;     // the choice the flag belongs to, or nullptr

    // kelto-cli: a switch pair --NAME and --no-NAME, or for a member of a
    // choice the value NAME of the choice's switch; nullptr: no switch.
    // The rank orders the switches and choices in the help.
    const char* cliName;
    const char* cliHelp;
    unsigned cliCommands;
    int cliRank;

    // The sheet: "group>row", the label as a key of the text table or as
    // the text itself, and the row's place on the sheet; nullptr: no row.
    const char* sheetId;
    const char* sheetTextKey;
    const char* sheetLabel;
    int sheetRank;
};

std::span<const OptionRow> OptionRows();
std::span<const OptionChoice> OptionChoices();

// Every value as a first start has it.
void SetOptionDefaults(Settings& s);

}  // namespace kelto
