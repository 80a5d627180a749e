// The built-in command table text and its loader.
#pragma once

#include <string>

#include "core/commands.h"

// 22 quoted label, code pairs, one a line, each line ended by CR, then an
// empty pair and the end byte 0x1A.
extern const std::string CommandTableText;

// The user's own commands, set at start-up from their table file: entries 1
// to userCommandCount (at most commandLimit - 2), labels as written, codes as
// the sender takes them (">" still a marker). -1 while the built-in table is
// used.
extern CommandStrings userCommandLabels;
extern CommandStrings userCommandCodes;
extern int16_t userCommandCount;

// Fills commandLabels, commandCodes and commandCount from CommandTableText,
// from its first byte every time. Error 4 when the text ends before its
// empty terminating label. With the user's own commands set, the table is
// theirs followed by the built-in table's last two entries, the pop-up's own.
void LoadCommandTable();
// The same reading rules over any table text.
void LoadCommandTableFrom(const std::string& text);
