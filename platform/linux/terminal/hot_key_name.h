// Hot-key names as people write them ("alt+i", "ctrl+alt+p", "f12",
// "shift+f12"): the PC key event they stand for, as SetHotKey takes it
// (shift state, scan code, ignore mask), and the name the banner shows.
#pragma once

#include <cstdint>
#include <string>

struct HotKeyName {
    uint8_t shiftState = 0;   // the PC shift-state bits named
    uint8_t scanCode = 0;     // the key's PC scan code
    uint8_t ignoreMask = 0;   // every bit but the ones named
    std::string shown;        // "CTRL+ALT+P"
};

// Modifiers (ctrl, alt, shift; control and meta too) and one key, joined by
// "+", in any case and order. The modifiers named must be held; the others
// and the lock keys do not matter, as with the default Alt+I. Returns ""
// with `key` filled, or what is wrong with the name, as words that follow
// the quoted value in a message ("names no key").
std::string ParseHotKeyName(const std::string& text, HotKeyName& key);

// The same as a check of the value alone.
std::string CheckHotKeyName(const std::string& text);
