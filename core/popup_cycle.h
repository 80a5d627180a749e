// The pop-up cycle: serving every wake-up of the resident program (the hot
// key's pop-up, a second copy's notice), removal, and the pop-up's error
// report.
#pragma once

#include <cstdint>
#include <string>

#include "platform/runtime_error.h"

// The interrupted program's cursor and screen, taken at each wake-up.
extern int16_t savedCursorRow;
extern int16_t savedCursorColumn;
extern std::string savedScreen;

// The panel's credit line (its second row).
extern const std::string panelCreditLine;

// Serves the wake-up that has just come, sleeps, and again, for ever; only
// EndProgram ends it.
[[noreturn]] void RunPopupCycle();

// Closes the printer channel, prints "Error  n  at  a " where the cursor
// stands and waits for a key.
void ReportPopupError(const RuntimeError& error);
