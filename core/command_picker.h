// The command picker: the labels as a grid in a window of their own, a
// highlight bar moved with the cursor keys or by first character, Enter to
// choose and Esc to leave.
#pragma once

#include <array>
#include <cstdint>

#include "core/commands.h"

// The screen column at which each entry was last written.
extern std::array<int16_t, commandSlots> entryColumns;

// Opens the window, lets the user move the bar over entries 1 to count and
// closes the window again. `selection` is read (the entry highlighted
// first) and written (the entry chosen with Enter, or 0 after Esc).
void PickCommand(int16_t top, int16_t left, int16_t height, int16_t width, int16_t textAttr,
                 int16_t frameAttr, const CommandStrings& labels, int16_t count,
                 int16_t& selection);
// Writes the page from firstVisible of the running PickCommand.
void DrawCommandPage();
