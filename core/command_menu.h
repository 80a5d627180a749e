// The command menu of one pop-up: load the table, pick, send, until Esc or
// one of the pop-up's own commands; with the picker's window values.
#pragma once

#include <cstdint>

// The picker's window, set by the pop-up cycle before each menu.
extern int16_t pickerTop;
extern int16_t pickerLeft;
extern int16_t pickerHeight;
extern int16_t pickerWidth;
extern int16_t pickerTextAttr;
extern int16_t pickerFrameAttr;

// Leaves selectedCommand at 0 (Esc), commandCount - 1 (remove) or
// commandCount (exit).
void RunCommandMenu();
