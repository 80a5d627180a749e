// Start-up and installation: the program's entry, the swap file path and the
// flag that guards the window library's start-up.
#pragma once

#include <cstdint>
#include <string>

// 1 once InitTextWindows has run.
extern int16_t textWindowsInitialised;
// The swap file in the root of the drive current at start-up.
extern std::string swapFilePath;

// The banner's two credit lines, 38 characters each between its bars.
extern const std::string bannerCreditLines[2];

// Prepares the window library, registers the hot key and the multiplex
// identity, turns a second copy away, refuses floppy drives, chooses the swap
// file and the printer port, prints the banner and goes resident. Returns
// only through the pop-up cycle, which never returns. Before the program is
// resident a RuntimeError propagates to the caller.
void StartUp();
