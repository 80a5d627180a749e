// Direct screen writes: putting a box's saved image back (RestoreBoxArea) and
// writing a text at a screen position (WriteTextAt).
#include <algorithm>
#include <cstring>

#include "textwin/cell_rects.h"
#include "textwin/screen.h"

// The image is read in its layout of height x width cells; cells outside the
// array are skipped and nothing is read past the buffer's end.
void RestoreCellRect(int32_t row, int32_t column, int32_t height, int32_t width,
                     const std::string& buffer) {
    const DisplayFacts display = QueryDisplay();
    const int64_t first = CellNumber(display, row, column);
    const int64_t bufferBytes = static_cast<int64_t>(buffer.size());
    for (int32_t r = 0; r < height; ++r) {
        const int64_t rowStart = first + static_cast<int64_t>(r) * display.columns;
        if (rowStart >= display.cellCount) break;
        WaitForRetrace(display.statusPort);
        const CellRun run = ClipCellRun(display, rowStart, width);
        const int64_t offset = 2 * (static_cast<int64_t>(r) * width + run.skipped);
        // Whole cells only: an odd last byte of the buffer is not a cell.
        const int64_t bytes = std::min(2 * run.count, (bufferBytes - offset) & ~int64_t{1});
        if (bytes <= 0) continue;
        std::memcpy(display.textBuffer + 2 * run.first, buffer.data() + offset,
                    static_cast<size_t>(bytes));
    }
}

void RestoreBoxArea(int16_t top, int16_t left, int16_t height, int16_t width, int16_t shadowCode,
                    const std::string& buffer) {
    const SaveArea area = BoxSaveArea(top, left, height, width, shadowCode);
    RestoreCellRect(area.row, area.column, area.height, area.width, buffer);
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

void WriteTextAt(int16_t row, int16_t column, const std::string& text, int16_t attribute) {
    WriteTextCells(row, column, text, static_cast<uint8_t>(attribute));
}
