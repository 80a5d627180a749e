// PC keys by name: the codes of extended keys (ReadKey gives the character 0,
// then one of these), the characters of the ordinary keys the program acts
// on, and the bits of the PC shift state.
#pragma once

#include <cstdint>

// The second character of an extended key.
enum PcKeyCode : uint8_t {
    keyBackTab = 15,   // Shift+Tab
    keyF1 = 59,        // F1 to F10 are 59 to 68
    keyF10 = 68,
    keyHome = 71,
    keyUp = 72,
    keyPageUp = 73,
    keyLeft = 75,
    keyRight = 77,
    keyEnd = 79,
    keyDown = 80,
    keyPageDown = 81,
    keyInsert = 82,
    keyDelete = 83,
    keyF11 = 133,
    keyF12 = 134,
};

// Characters of ordinary keys.
enum PcKeyCharacter : uint8_t {
    characterBackspace = 8,
    characterTab = 9,
    characterEnter = 13,
    characterEscape = 27,
};

// PC shift-state bits of a key event.
constexpr uint8_t shiftRight = 0x01;
constexpr uint8_t shiftLeft = 0x02;
constexpr uint8_t shiftCtrl = 0x04;
constexpr uint8_t shiftAlt = 0x08;
