// The command table as program-wide data: the labels and codes of the
// printer commands, the number loaded, the entry that crosses between the
// pop-up cycle, the command menu and the picker, and the printer port.
#pragma once

#include <array>
#include <cstdint>
#include <string>

// Index 0 to 50: element 0 is the loader's reading buffer, entries 1 to
// commandCount hold the table.
constexpr int16_t commandSlots = 51;
constexpr int16_t commandLimit = 50;
constexpr int16_t labelWidth = 29;

using CommandStrings = std::array<std::string, commandSlots>;

// Each label exactly labelWidth characters: padded with spaces, cut if longer.
extern CommandStrings commandLabels;
// The code items as read; the sender rewrites an entry in place when it sends it.
extern CommandStrings commandCodes;
// Entries loaded, 0 to 50. The last two are the pop-up's own commands
// (remove, exit), recognised by position alone.
extern int16_t commandCount;
// The entry the picker highlights first and its answer (0 after Esc).
extern int16_t selectedCommand;
// "LPT1:" or "LPT2:", chosen at start-up.
extern std::string printerPortName;
