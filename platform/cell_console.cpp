// The console output operations on the platform's cell array: printing,
// cursor, print colour and screen memory. The platform shows the array.
#include <array>
#include <cstring>

#include "platform/console.h"
#include "platform/screen_state.h"

namespace {

// Starts blank: spaces in light grey on black.
constexpr std::array<uint8_t, screenBytes> BlankScreen() {
    std::array<uint8_t, screenBytes> blank{};
    // Each cell takes two bytes, the character at the even offset and its attribute after it.
    for (size_t i = 0; i < blank.size(); i += 2) {
        blank[i] = ' ';
        blank[i + 1] = 0x07;
    }
    return blank;
}

// Cells run row by row from the top left; rows and columns count from 1, hence the subtractions
// wherever an offset is computed.
std::array<uint8_t, screenBytes> cells = BlankScreen();
int16_t cursorRow = 1;
int16_t cursorColumn = 1;
bool cursorShown = true;
uint8_t printColor = 0x07;

void BlankRow(int16_t row, uint8_t attribute) {
    uint8_t* p = cells.data() + (row - 1) * screenColumns * 2;
    for (int16_t c = 0; c < screenColumns; ++c) {
        p[2 * c] = ' ';
        p[2 * c + 1] = attribute;
    }
}

// memmove is needed because source and target overlap. The freed bottom row takes the current
// print colour, not the colour of the row above.
void ScrollUp() {
    const size_t rowBytes = screenColumns * 2;
    std::memmove(cells.data(), cells.data() + rowBytes, cells.size() - rowBytes);
    BlankRow(screenRows, printColor);
}

// On the bottom row the text moves up instead and cursorRow stays, so the cursor never leaves the
// screen.
void NextRow() {
    cursorColumn = 1;
    if (cursorRow == screenRows) {
        ScrollUp();
    } else {
        ++cursorRow;
    }
}

// The sum is formed in int, so a large offset plus count cannot wrap past the test. A count of 0
// passes even at the very end.
void CheckRange(int16_t offset, int count) {
    if (offset < 0 || count < 0 || offset + count > screenBytes) RAISE_ERROR(errorIllegalFunctionCall);
}

}  // namespace

void ResetScreenState() {
    cells = BlankScreen();
    cursorRow = 1;
    cursorColumn = 1;
    cursorShown = true;
    printColor = 0x07;
}

// Gives direct access to the live cells; writes through the pointer skip the range checks and
// leave the cursor alone.
uint8_t* ScreenCells() { return cells.data(); }

int16_t ScreenColumns() { return screenColumns; }
bool ScreenMonochrome() { return false; }

// Every byte fills a cell, control codes included, so a new line needs EndLine. Filling the last
// column wraps at once, and in the bottom right cell that scrolls the screen.
void PrintText(const std::string& text) {
    uint8_t* screen = ScreenCells();
    for (unsigned char byte : text) {
        const int cell = (cursorRow - 1) * screenColumns + (cursorColumn - 1);
        screen[2 * cell] = byte;
        screen[2 * cell + 1] = printColor;
        if (cursorColumn == screenColumns) {
            NextRow();
        } else {
            ++cursorColumn;
        }
    }
}

void PrintNumber(int16_t number) {
    std::string text = number < 0 ? "-" : " ";
    // Widened to int before negating, since -32768 has no positive int16_t counterpart. 5 prints
    // as " 5 " and -5 as "-5 ".
    text += std::to_string(number < 0 ? -static_cast<int>(number) : number);
    text += ' ';
    PrintText(text);
}

void EndLine() {
    NextRow();
}

void ClearScreen() {
    for (int16_t r = 1; r <= screenRows; ++r) BlankRow(r, printColor);
    cursorRow = 1;
    cursorColumn = 1;
}

void SetColor(int16_t foreground, int16_t background) {
    if (foreground < 0 || foreground > 31 || background < 0 || background > 15) RAISE_ERROR(errorIllegalFunctionCall);
    // Foreground bit 16 moves to bit 7 and the background keeps three bits: 17 on 1 gives 128 + 16
    // + 1 = 145. Backgrounds 8 to 15 therefore give the same attribute as 0 to 7.
    printColor = static_cast<uint8_t>((foreground & 16) * 8 + (background & 7) * 16 + (foreground & 15));
}

int16_t PrintColor() { return printColor; }

void MoveCursor(int16_t row, int16_t column) {
    // Checked before either value is stored, so a refused move leaves the cursor where it was.
    if (row < 1 || row > screenRows || column < 1 || column > screenColumns) RAISE_ERROR(errorIllegalFunctionCall);
    cursorRow = row;
    cursorColumn = column;
}

void SetCursorVisible(int16_t flag) { cursorShown = flag != 0; }
bool CursorVisible() { return cursorShown; }
int16_t CursorRow() { return cursorRow; }
int16_t CursorColumn() { return cursorColumn; }

int16_t ReadCellAttribute(int16_t row, int16_t column) {
    if (row < 1 || row > screenRows || column < 1 || column > screenColumns) RAISE_ERROR(errorIllegalFunctionCall);
    return ScreenCells()[2 * ((row - 1) * screenColumns + (column - 1)) + 1];
}

// Returns a copy of characters and attributes together, which WriteScreenMemory can put back at
// the same offset.
std::string ReadScreenMemory(int16_t offset, int16_t count) {
    CheckRange(offset, count);
    return std::string(reinterpret_cast<const char*>(ScreenCells()) + offset, static_cast<size_t>(count));
}

void WriteScreenMemory(int16_t offset, const std::string& bytes) {
    // The whole range is checked first, so a refused write changes no cell.
    CheckRange(offset, static_cast<int>(bytes.size()));
    std::memcpy(ScreenCells() + offset, bytes.data(), bytes.size());
}
