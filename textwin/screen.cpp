// Screen cell primitives on the platform's cell array: the display query, the
// retrace wait, the single-cell write and the rectangle operations fill, paint
// and save.
#include "textwin/screen.h"

#include "platform/console.h"
#include "textwin/cell_rects.h"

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

// Holding off interrupts around the wait and the store has no meaning here.
void PutCell(int32_t cellPosition, int16_t character, int16_t attribute) {
    const DisplayFacts display = QueryDisplay();
    if (!display.monochrome) WaitForRetrace(display.statusPort);
    if (cellPosition < 0 || cellPosition >= display.cellCount) return;
    uint8_t* cell = display.textBuffer + 2 * static_cast<int64_t>(cellPosition);
    cell[0] = static_cast<uint8_t>(character);
    cell[1] = static_cast<uint8_t>(attribute);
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
