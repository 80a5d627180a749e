// The built-in command table text and its loader.
#pragma once

#include <string>

#include "core/commands.h"

// 22 quoted label, code pairs, one a line, each line ended by CR, then an
// empty pair and the end byte 0x1A.
extern const std::string CommandTableText;

// Fills commandLabels, commandCodes and commandCount from CommandTableText,
// from its first byte every time. Error 4 when the text ends before its
// empty terminating label.
void LoadCommandTable();
// The same reading rules over any table text.
void LoadCommandTableFrom(const std::string& text);
