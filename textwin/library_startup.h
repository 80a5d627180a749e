// The text window library's start-up: the three box styles, the opening
// animation's pause count, and InitTextWindows, which sets them and empties
// the window stack.
#pragma once

#include <array>
#include <cstdint>
#include <string>

extern std::array<std::string, 3> BoxStyles;
extern uint16_t ExplodeDelay;

void InitTextWindows();
