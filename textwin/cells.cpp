// Screen cell primitives on the platform's cell array: the display query, the
// retrace wait, the single-cell write and the row operations fill, paint and
// save.
#include <algorithm>
#include <cstring>

#include "platform/console.h"
#include "textwin/cell_rects.h"
#include "textwin/screen.h"

DisplayFacts QueryDisplay() {
    DisplayFacts display{};
    display.textBuffer = ScreenCells();
    display.columns = ScreenColumns();
    display.cellCount = screenBytes / 2;
    display.monochrome = ScreenMonochrome();
    display.statusPort = display.monochrome ? int16_t{0x3BA} : int16_t{0x3DA};
    return display;
}

// The platform shows the cell array itself: there is no status port to read
// and no snow to avoid, so there is nothing to wait for. The row operations
// still call this once per row, where a display with a retrace would wait.
void WaitForRetrace(int16_t statusPort) { (void)statusPort; }

CellRun ClipCellRun(const DisplayFacts& display, int64_t first, int64_t count) {
    const int64_t begin = std::max<int64_t>(first, 0);
    const int64_t end = std::min<int64_t>(first + std::max<int64_t>(count, 0), display.cellCount);
    if (end <= begin) return CellRun{begin, 0, 0};
    return CellRun{begin, begin - first, end - begin};
}

int64_t CellNumber(const DisplayFacts& display, int64_t row, int64_t column) {
    return (row - 1) * display.columns + (column - 1);
}

// Holding off interrupts around the wait and the store has no meaning here.
void PutCell(int32_t cellPosition, int16_t character, int16_t attribute) {
    const DisplayFacts display = QueryDisplay();
    if (!display.monochrome) WaitForRetrace(display.statusPort);
    if (cellPosition < 0 || cellPosition >= display.cellCount) return;
    uint8_t* cell = display.textBuffer + 2 * static_cast<int64_t>(cellPosition);
    cell[0] = static_cast<uint8_t>(character);
    cell[1] = static_cast<uint8_t>(attribute);
}

void FillCellRect(int32_t row, int32_t column, int32_t height, int32_t width, uint8_t character,
                  uint8_t attribute) {
    const DisplayFacts display = QueryDisplay();
    const int64_t first = CellNumber(display, row, column);
    for (int32_t r = 0; r < height; ++r) {
        const int64_t rowStart = first + static_cast<int64_t>(r) * display.columns;
        if (rowStart >= display.cellCount) break;   // this row and all below lie past the end
        WaitForRetrace(display.statusPort);
        const CellRun run = ClipCellRun(display, rowStart, width);
        uint8_t* cell = display.textBuffer + 2 * run.first;
        for (int64_t i = 0; i < run.count; ++i) {
            cell[2 * i] = character;
            cell[2 * i + 1] = attribute;
        }
    }
}

void PaintCellRect(int32_t row, int32_t column, int32_t height, int32_t width, uint8_t attribute) {
    const DisplayFacts display = QueryDisplay();
    const int64_t first = CellNumber(display, row, column);
    for (int32_t r = 0; r < height; ++r) {
        const int64_t rowStart = first + static_cast<int64_t>(r) * display.columns;
        if (rowStart >= display.cellCount) break;
        WaitForRetrace(display.statusPort);
        const CellRun run = ClipCellRun(display, rowStart, width);
        uint8_t* cell = display.textBuffer + 2 * run.first;
        for (int64_t i = 0; i < run.count; ++i) cell[2 * i + 1] = attribute;
    }
}

// The image keeps its layout of height x width cells: a cell outside the
// array leaves its two bytes of the buffer as they were.
void SaveCellRect(int32_t row, int32_t column, int32_t height, int32_t width, std::string& buffer) {
    const DisplayFacts display = QueryDisplay();
    const int64_t first = CellNumber(display, row, column);
    const int64_t bufferBytes = static_cast<int64_t>(buffer.size());
    for (int32_t r = 0; r < height; ++r) {
        const int64_t rowStart = first + static_cast<int64_t>(r) * display.columns;
        if (rowStart >= display.cellCount) break;
        WaitForRetrace(display.statusPort);
        const CellRun run = ClipCellRun(display, rowStart, width);
        const int64_t offset = 2 * (static_cast<int64_t>(r) * width + run.skipped);
        const int64_t bytes = std::min(2 * run.count, bufferBytes - offset);
        if (bytes <= 0) continue;
        std::memcpy(buffer.data() + offset, display.textBuffer + 2 * run.first,
                    static_cast<size_t>(bytes));
    }
}

void FillScreenRect(int16_t row, int16_t column, int16_t height, int16_t width, int16_t character,
                    int16_t attribute) {
    FillCellRect(row, column, height, width, static_cast<uint8_t>(character),
                 static_cast<uint8_t>(attribute));
}

void PaintRectAttribute(int16_t row, int16_t column, int16_t height, int16_t width,
                        int16_t attribute) {
    PaintCellRect(row, column, height, width, static_cast<uint8_t>(attribute));
}

void SaveScreenRect(int16_t row, int16_t column, int16_t height, int16_t width,
                    std::string& buffer) {
    SaveCellRect(row, column, height, width, buffer);
}
