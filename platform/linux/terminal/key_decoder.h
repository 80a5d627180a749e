// Decodes terminal input into PC keys: an ordinary key is its character; an
// extended key is the character 0 then the PC scan code. The xterm, VT220,
// rxvt and linux-console encodings are recognised; mouse reports and unknown
// sequences are consumed whole and give no key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/pc_keys.h"

struct KeyEvent {
    size_t length = 0;     // bytes consumed from the input; 0: incomplete, more needed
    std::string key;       // the PC key; "" when the bytes give no key
    uint8_t scanCode = 0;  // the PC scan code of the key pressed (0x17 for I), 0 if none
    uint8_t shiftState = 0;// shift-state bits held with it (shiftAlt for Alt+I)
    // Alt given as ESC before the key (ESC i, ESC ESC [ A): to a reader that
    // cannot tell it from Esc typed just before the key, it is those two.
    bool escapePrefixed = false;
};

// Decodes the key at the start of `input` (not empty). When the input may
// continue (`final` false), a prefix of a longer sequence, a lone ESC
// included, is incomplete (length 0). With `final` true every byte is
// decoded: a lone ESC is the Esc key.
KeyEvent DecodeKey(std::string_view input, bool final);
