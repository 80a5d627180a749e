// Helpers for the text window library's tests: reading cells of the shared
// cell array, and a patterned screen whose every cell can be told from its
// neighbours, so that a kept, moved or restored cell shows.
#pragma once

#include <cstdint>
#include <string>

#include "platform/console.h"

namespace textwin_test {

inline int CellIndex(int row, int column) { return (row - 1) * 80 + (column - 1); }
inline uint8_t Char(int row, int column) { return ScreenCells()[2 * CellIndex(row, column)]; }
inline uint8_t Attr(int row, int column) { return ScreenCells()[2 * CellIndex(row, column) + 1]; }

// Characters 'a' to 'z' and attributes 0x20 to 0xE7 by cell number: never a
// space, never a frame or shade character, never attribute 0, 0x1F or 0x17.
inline uint8_t PatternChar(int row, int column) {
    return static_cast<uint8_t>('a' + CellIndex(row, column) % 26);
}
inline uint8_t PatternAttr(int row, int column) {
    return static_cast<uint8_t>(0x20 + CellIndex(row, column) % 200);
}

inline void FillPattern() {
    for (int row = 1; row <= 25; ++row) {
        for (int column = 1; column <= 80; ++column) {
            ScreenCells()[2 * CellIndex(row, column)] = PatternChar(row, column);
            ScreenCells()[2 * CellIndex(row, column) + 1] = PatternAttr(row, column);
        }
    }
}

inline std::string ScreenImage() {
    return std::string(reinterpret_cast<const char*>(ScreenCells()), 4000);
}

// The saved image that a rectangle of the patterned screen must give.
inline std::string PatternImage(int top, int left, int height, int width) {
    std::string image;
    for (int row = top; row < top + height; ++row) {
        for (int column = left; column < left + width; ++column) {
            image += static_cast<char>(PatternChar(row, column));
            image += static_cast<char>(PatternAttr(row, column));
        }
    }
    return image;
}

inline uint8_t ImageChar(const std::string& screen, int row, int column) {
    return static_cast<uint8_t>(screen[static_cast<size_t>(2 * CellIndex(row, column))]);
}
inline uint8_t ImageAttr(const std::string& screen, int row, int column) {
    return static_cast<uint8_t>(screen[static_cast<size_t>(2 * CellIndex(row, column) + 1)]);
}

}  // namespace textwin_test
