// Direct screen writes: putting a box's saved image back (RestoreBoxArea) and
// writing a text at a screen position (WriteTextAt).
#include "textwin/direct_writes.h"

#include "textwin/cell_rects.h"

void RestoreBoxArea(int16_t top, int16_t left, int16_t height, int16_t width, int16_t shadowCode,
                    const std::string& buffer) {
    const SaveArea area = BoxSaveArea(top, left, height, width, shadowCode);
    RestoreCellRect(area.row, area.column, area.height, area.width, buffer);
}

void WriteTextAt(int16_t row, int16_t column, const std::string& text, int16_t attribute) {
    WriteTextCells(row, column, text, static_cast<uint8_t>(attribute));
}
