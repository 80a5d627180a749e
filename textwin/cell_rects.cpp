// The rectangle walker over the cell array: each row of a rectangle cut to the
// array, once, for fill, paint, save and restore; the save area of a box; the
// run of a text.
#include "textwin/cell_rects.h"

#include <algorithm>
#include <cstring>

CellRun ClipCellRun(const DisplayFacts& display, int64_t first, int64_t count) {
    const int64_t begin = std::max<int64_t>(first, 0);
    const int64_t end = std::min<int64_t>(first + std::max<int64_t>(count, 0), display.cellCount);
    if (end <= begin) return CellRun{begin, 0, 0};
    return CellRun{begin, begin - first, end - begin};
}

int64_t CellNumber(const DisplayFacts& display, int64_t row, int64_t column) {
    return (row - 1) * display.columns + (column - 1);
}

RectRows StartRectRows(int32_t row, int32_t column, int32_t height, int32_t width) {
    RectRows rows{};
    rows.display = QueryDisplay();
    rows.first = CellNumber(rows.display, row, column);
    rows.height = height;
    rows.width = width;
    rows.row = -1;
    return rows;
}

bool NextRectRow(RectRows& rows, CellRun& run) {
    if (rows.row + 1 >= rows.height) return false;
    const int64_t rowStart = rows.first + static_cast<int64_t>(rows.row + 1) * rows.display.columns;
    if (rowStart >= rows.display.cellCount) return false;   // this row and all below lie past the end
    ++rows.row;
    WaitForRetrace(rows.display.statusPort);
    run = ClipCellRun(rows.display, rowStart, rows.width);
    return true;
}

SaveArea BoxSaveArea(int32_t top, int32_t left, int32_t height, int32_t width, int16_t shadowCode) {
    if (shadowCode == 0) return SaveArea{top, left, height, width};
    const bool lowerLeft = (shadowCode & 1) != 0;
    return SaveArea{top, lowerLeft ? left - 2 : left, height + 1, width + 2};
}

int64_t SaveAreaBytes(const SaveArea& area) {
    if (area.height <= 0 || area.width <= 0) return 0;
    return static_cast<int64_t>(area.height) * area.width * 2;
}

void FillCellRect(int32_t row, int32_t column, int32_t height, int32_t width, uint8_t character,
                  uint8_t attribute) {
    RectRows rows = StartRectRows(row, column, height, width);
    CellRun run;
    while (NextRectRow(rows, run)) {
        uint8_t* cell = rows.display.textBuffer + 2 * run.first;
        for (int64_t i = 0; i < run.count; ++i) {
            cell[2 * i] = character;
            cell[2 * i + 1] = attribute;
        }
    }
}

void PaintCellRect(int32_t row, int32_t column, int32_t height, int32_t width, uint8_t attribute) {
    RectRows rows = StartRectRows(row, column, height, width);
    CellRun run;
    while (NextRectRow(rows, run)) {
        uint8_t* cell = rows.display.textBuffer + 2 * run.first;
        for (int64_t i = 0; i < run.count; ++i) cell[2 * i + 1] = attribute;
    }
}

// The image keeps its layout of height x width cells: a cell outside the
// array leaves its two bytes of the buffer as they were.
void SaveCellRect(int32_t row, int32_t column, int32_t height, int32_t width, std::string& buffer) {
    const int64_t bufferBytes = static_cast<int64_t>(buffer.size());
    RectRows rows = StartRectRows(row, column, height, width);
    CellRun run;
    while (NextRectRow(rows, run)) {
        const int64_t offset = 2 * (static_cast<int64_t>(rows.row) * width + run.skipped);
        const int64_t bytes = std::min(2 * run.count, bufferBytes - offset);
        if (bytes <= 0) continue;
        std::memcpy(buffer.data() + offset, rows.display.textBuffer + 2 * run.first,
                    static_cast<size_t>(bytes));
    }
}

// The image is read in its layout of height x width cells; cells outside the
// array are skipped and nothing is read past the buffer's end.
void RestoreCellRect(int32_t row, int32_t column, int32_t height, int32_t width,
                     const std::string& buffer) {
    const int64_t bufferBytes = static_cast<int64_t>(buffer.size());
    RectRows rows = StartRectRows(row, column, height, width);
    CellRun run;
    while (NextRectRow(rows, run)) {
        const int64_t offset = 2 * (static_cast<int64_t>(rows.row) * width + run.skipped);
        // Whole cells only: an odd last byte of the buffer is not a cell.
        const int64_t bytes = std::min(2 * run.count, (bufferBytes - offset) & ~int64_t{1});
        if (bytes <= 0) continue;
        std::memcpy(rows.display.textBuffer + 2 * run.first, buffer.data() + offset,
                    static_cast<size_t>(bytes));
    }
}

// The whole text is one row with one wait; it runs on into the next row.
void WriteTextCells(int32_t row, int32_t column, const std::string& text, uint8_t attribute) {
    if (text.empty()) return;
    const DisplayFacts display = QueryDisplay();
    const int64_t first = CellNumber(display, row, column);
    WaitForRetrace(display.statusPort);
    const CellRun run = ClipCellRun(display, first, static_cast<int64_t>(text.size()));
    uint8_t* cell = display.textBuffer + 2 * run.first;
    for (int64_t i = 0; i < run.count; ++i) {
        cell[2 * i] = static_cast<uint8_t>(text[static_cast<size_t>(run.skipped + i)]);
        cell[2 * i + 1] = attribute;
    }
}
