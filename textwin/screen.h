// The text window library's screen: the character-cell screen in the
// display's text buffer and the cell primitives (one cell, and rectangles
// filled, painted and saved). DrawFramedBox (framed_box.h) and the direct
// writes (direct_writes.h) work on the same screen. None of them moves the
// cursor, changes the console colour or reports an error. Rows and columns
// are 1-based.
//
// Positions are linear (a column past the right edge is a cell of the next
// row). Whatever the arguments, nothing is written or read outside the cell
// array: cells before the first or past the last are skipped, and no buffer
// is read or written past its end.
#pragma once

#include <cstdint>
#include <string>

// What QueryDisplay finds: the text buffer of page 0, its cell count, the
// column count and the display kind.
struct DisplayFacts {
    uint8_t* textBuffer;
    int16_t columns;
    int32_t cellCount;   // cells in the buffer; nothing is written past them
    bool monochrome;
    int16_t statusPort;  // 0x3BA monochrome, 0x3DA colour
};

DisplayFacts QueryDisplay();
void WaitForRetrace(int16_t statusPort);
void PutCell(int32_t cellPosition, int16_t character, int16_t attribute);
void FillScreenRect(int16_t row, int16_t column, int16_t height, int16_t width,
                    int16_t character, int16_t attribute);
void PaintRectAttribute(int16_t row, int16_t column, int16_t height, int16_t width,
                        int16_t attribute);
// Copies the rectangle into buffer as a saved image (h * w * 2 bytes). The
// buffer is the caller's and keeps its length: it should already hold the
// image; nothing is written past its end.
void SaveScreenRect(int16_t row, int16_t column, int16_t height, int16_t width,
                    std::string& buffer);
