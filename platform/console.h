// Console, keyboard and printer-port services: the text console (80 x 25
// cells, a cursor and a print colour), the keyboard, the parallel printer
// ports "LPT1:" and "LPT2:", and the screen backend that the text window
// library writes into directly.
//
// Rows and columns are 1-based; an attribute is the PC text attribute byte.
// Failures raise RuntimeError (runtime_error.h) with the numbers given.
#pragma once

#include <cstdint>
#include <string>

#include "platform/runtime_error.h"

// ---- Screen backend ("page 0") --------------------------------------------

constexpr int16_t screenRows = 25;
constexpr int16_t screenColumns = 80;
constexpr int16_t screenBytes = screenRows * screenColumns * 2;   // 4000

// The cell array the library writes into: screenBytes bytes, each cell its
// code page 437 character then its attribute, row by row from the top left.
uint8_t* ScreenCells();
// Columns per row of the cell array (80).
int16_t ScreenColumns();
// Whether the display is monochrome (never, here).
bool ScreenMonochrome();
// Shows the screen as it stands, then pauses for `idleIterations` idle
// iterations of the opening animation (0 means 65,536). Never spins.
void PauseScreen(uint16_t idleIterations);

// ---- Console output -------------------------------------------------------

// Writes text at the cursor in the print colour; the cursor is left after it.
// Every byte is a glyph; text wraps to the next row and scrolls at the bottom.
void PrintText(const std::string& text);
// Decimal digits with a leading blank (or "-") and a trailing blank.
void PrintNumber(int16_t number);
// Cursor to column 1 of the next row; at the bottom row the screen scrolls up.
void EndLine();
// Every cell a space in the print colour; cursor to row 1, column 1.
void ClearScreen();
// Print colour = (fg AND 16) * 8 + (bg AND 7) * 16 + (fg AND 15).
// Foreground 0-31 and background 0-15, else error 5.
void SetColor(int16_t foreground, int16_t background);
// The print colour as an attribute byte.
int16_t PrintColor();
// Cursor to (row, column); outside the screen: error 5.
void MoveCursor(int16_t row, int16_t column);
// 0 hides the cursor, other values show it.
void SetCursorVisible(int16_t flag);
bool CursorVisible();
int16_t CursorRow();
int16_t CursorColumn();
// Attribute byte of that cell; the cursor does not move. Off the screen: error 5.
int16_t ReadCellAttribute(int16_t row, int16_t column);
// `count` bytes of the text buffer from `offset`; (0, 4000) is the whole
// screen. A range outside the 4000 bytes: error 5.
std::string ReadScreenMemory(int16_t offset, int16_t count);
// The bytes stored back at `offset`. A range outside the 4000 bytes: error 5.
void WriteScreenMemory(int16_t offset, const std::string& bytes);

// ---- Keyboard -------------------------------------------------------------

// True when a key is waiting; nothing is consumed. Shows the screen first.
bool KeyWaiting();
// "" when no key; one character for an ordinary key; the character 0 then the
// scan code for an extended key.
std::string ReadKey();
// Waits for one key, no echo, and reads it whole; gives its character, 0 for
// an extended key.
int16_t WaitKey();

// ---- Printer ports --------------------------------------------------------

// Opens "LPT1:" or "LPT2:" for output; nothing is sent.
void OpenPrinter(const std::string& portName);
// Sends each byte unchanged, in order (with the 80-byte line rule).
void PrinterWrite(const std::string& bytes);
// Sends 13 then 10 and restarts the line count.
void PrinterEndLine();
// Closes the channel; nothing is sent. Does nothing when no channel is open.
void ClosePrinter();
