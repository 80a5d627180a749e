// The library's own rectangle walker over the cell array: cutting a run of
// cells to the array, walking the rows of a rectangle cut to it, the save
// area of a box, and the rectangle operations in wide coordinates that the
// 16-bit operations and DrawFramedBox share, so that no position worked out
// from a 16-bit argument can wrap. Every cell outside the array is skipped,
// and no buffer is read or written past its end.
#pragma once

#include <cstdint>
#include <string>

#include "textwin/screen.h"

// The cells first .. first + count - 1 cut to the cell array: the first cell
// kept, how many cells were cut off before it, and how many are kept.
struct CellRun {
    int64_t first;
    int64_t skipped;
    int64_t count;
};

CellRun ClipCellRun(const DisplayFacts& display, int64_t first, int64_t count);
// Cell number of (row, column), 1-based; linear, so any column is allowed.
int64_t CellNumber(const DisplayFacts& display, int64_t row, int64_t column);

// The rows of a rectangle, each cut to the cell array, the retrace waited for
// before each; the walk ends at the first row that lies past the array.
struct RectRows {
    DisplayFacts display;
    int64_t first;    // cell number of the top-left cell
    int32_t height;
    int32_t width;
    int32_t row;      // 0-based row of the run last given; -1 before the first
};

RectRows StartRectRows(int32_t row, int32_t column, int32_t height, int32_t width);
// The next row's run; false when the walk is over.
bool NextRectRow(RectRows& rows, CellRun& run);

// The save area of a box (top row, left column, height, width including the
// frame): the box itself for shadow code 0, else the box with its shadow strip,
// one row lower and two columns wider, on the left for an odd code.
struct SaveArea {
    int32_t row;
    int32_t column;
    int32_t height;
    int32_t width;
};

SaveArea BoxSaveArea(int32_t top, int32_t left, int32_t height, int32_t width,
                     int16_t shadowCode);
// Bytes of the saved image of the area (0 when it is empty).
int64_t SaveAreaBytes(const SaveArea& area);

void FillCellRect(int32_t row, int32_t column, int32_t height, int32_t width, uint8_t character,
                  uint8_t attribute);
void PaintCellRect(int32_t row, int32_t column, int32_t height, int32_t width, uint8_t attribute);
void SaveCellRect(int32_t row, int32_t column, int32_t height, int32_t width, std::string& buffer);
void RestoreCellRect(int32_t row, int32_t column, int32_t height, int32_t width,
                     const std::string& buffer);
void WriteTextCells(int32_t row, int32_t column, const std::string& text, uint8_t attribute);
