// Bytes written out for a fuzz target's report: escapes and bytes beyond
// ASCII as \e and \xNN.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

inline std::string Visible(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        char hex[8];
        if (c == 0x1B) {
            out += "\\e";
        } else if (c < 0x20 || c >= 0x7F) {
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}
