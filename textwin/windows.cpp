// The window stack: opening and closing framed windows with their save
// buffers, centred text and clearing in the top window, the print colour from
// an attribute, and the conversions between attributes and colour numbers.
#include "textwin/windows.h"

#include <algorithm>
#include <limits>

#include "platform/console.h"
#include "platform/runtime_error.h"
#include "textwin/cell_rects.h"
#include "textwin/direct_writes.h"
#include "textwin/framed_box.h"
#include "textwin/library_startup.h"

std::array<WindowRecord, windowSlots> WindowStack;
int16_t WindowLevel = 0;

// Both index checks come before anything changes, so that a refused open
// leaves the stack, the screen and the cursor as they were.
void OpenWindow(int16_t top, int16_t left, int16_t height, int16_t width, int16_t textAttr,
                int16_t frameAttr, int16_t frameStyle, int16_t shadowAttr, int16_t shadowCode,
                int16_t explode) {
    if (frameStyle < 0 || frameStyle >= static_cast<int16_t>(BoxStyles.size())) RAISE_ERROR(errorSubscriptOutOfRange);
    if (WindowLevel < 0 || WindowLevel >= windowSlots - 1) RAISE_ERROR(errorSubscriptOutOfRange);
    WindowRecord& covered = WindowStack[WindowLevel];
    covered.cursorRow = CursorRow();
    covered.cursorCol = CursorColumn();
    ++WindowLevel;
    WindowRecord& window = WindowStack[WindowLevel];
    // Sized from the same save area that DrawFramedBox saves, so that a
    // negative shadow code cannot make the buffer smaller than the area.
    const int64_t bufferBytes = SaveAreaBytes(BoxSaveArea(top, left, height, width, shadowCode));
    window.saveBuffer.assign(static_cast<size_t>(bufferBytes), ' ');
    window.top = top;
    window.left = left;
    window.height = height;
    window.width = width;
    window.textAttr = textAttr;
    window.shadowCode = shadowCode;
    DrawFramedBox(ExplodeDelay, BoxStyles[frameStyle], left, top,
                  static_cast<int16_t>(left + width), static_cast<int16_t>(top + height), textAttr,
                  frameAttr, explode, shadowAttr, shadowCode, window.saveBuffer);
    MoveCursor(static_cast<int16_t>(top + 1), static_cast<int16_t>(left + 1));
    SetCursorVisible(0);
    SetColorAttribute(textAttr);
}

void CloseWindow() {
    if (WindowLevel <= 0 || WindowLevel >= windowSlots) return;
    WindowRecord& window = WindowStack[WindowLevel];
    RestoreBoxArea(window.top, window.left, window.height, window.width, window.shadowCode,
                   window.saveBuffer);
    window.saveBuffer = std::string();
    --WindowLevel;
    const WindowRecord& below = WindowStack[WindowLevel];
    MoveCursor(below.cursorRow, below.cursorCol);
    SetCursorVisible(0);
    SetColorAttribute(below.textAttr);
}

void WriteCentered(int16_t rowOffset, const std::string& text) {
    if (WindowLevel < 0 || WindowLevel >= windowSlots) return;
    const WindowRecord& window = WindowStack[WindowLevel];
    const int32_t row = window.top + rowOffset;
    const int64_t column = window.left + window.width / 2 - static_cast<int64_t>(text.size() / 2);
    const int64_t widest = std::numeric_limits<int32_t>::max();
    WriteTextCells(row, static_cast<int32_t>(std::clamp(column, -widest, widest)), text,
                   static_cast<uint8_t>(window.textAttr));
}

void ClearWindow() {
    if (WindowLevel < 0 || WindowLevel >= windowSlots) return;
    const WindowRecord& window = WindowStack[WindowLevel];
    FillCellRect(window.top + 1, window.left + 1, window.height - 2, window.width - 2, ' ',
                 static_cast<uint8_t>(window.textAttr));
}

void SetColorAttribute(int16_t attribute) {
    SetColor(AttributeForeground(attribute), AttributeBackground(attribute));
}

int16_t MakeAttribute(int16_t foreground, int16_t background) {
    return static_cast<int16_t>((foreground & 16) * 8 + background * 16 + (foreground & 15));
}

int16_t AttributeForeground(int16_t attribute) {
    return static_cast<int16_t>((attribute / 128) * 16 + (attribute & 15));
}

int16_t AttributeBackground(int16_t attribute) {
    return static_cast<int16_t>((attribute / 16) & 7);
}
