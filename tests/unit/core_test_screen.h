// Helpers shared by the core tests: reading cells of a 4000-byte screen copy
// and filling the screen with a varied pattern.
#pragma once

#include <cstdint>
#include <string>

#include "platform/console.h"

inline uint8_t CharAt(const std::string& screen, int row, int column) {
    return static_cast<uint8_t>(screen[2 * ((row - 1) * 80 + (column - 1))]);
}
inline uint8_t AttrAt(const std::string& screen, int row, int column) {
    return static_cast<uint8_t>(screen[2 * ((row - 1) * 80 + (column - 1)) + 1]);
}
inline std::string TextAt(const std::string& screen, int row, int column, int length) {
    std::string text;
    for (int c = column; c < column + length; ++c) text += static_cast<char>(CharAt(screen, row, c));
    return text;
}
inline std::string Screen() { return ReadScreenMemory(0, screenBytes); }

// Every cell a different character and attribute.
inline std::string FillPattern() {
    std::string pattern(screenBytes, '\0');
    for (int i = 0; i < screenBytes / 2; ++i) {
        pattern[2 * i] = static_cast<char>((i * 7 + 3) % 256);
        pattern[2 * i + 1] = static_cast<char>((i * 13 + 5) % 256);
    }
    WriteScreenMemory(0, pattern);
    return pattern;
}
