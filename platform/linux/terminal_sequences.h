// The terminal byte sequences the program writes, built in one place for the
// renderer and the screen copy: cursor moves (with their lengths, for the
// cheapest choice), SGR for a PC attribute and for a full pen, erasing,
// the DEC private modes and the list of mouse modes. Rows and columns are
// 0-based here.
#pragma once

#include <cstdint>
#include <string>

#include "platform/linux/pc_colours.h"

// The DEC private mode numbers of the mouse reports; bit i of a mouse-mode
// set stands for mouseModeNumbers[i].
constexpr int mouseModeNumbers[] = {9, 1000, 1001, 1002, 1003, 1005, 1006, 1015};
constexpr int mouseModeCount = static_cast<int>(sizeof mouseModeNumbers / sizeof mouseModeNumbers[0]);

// CUP to (row, column), parameters that are 1 left out.
void AppendCursorTo(std::string& out, int row, int column);
std::string CursorTo(int row, int column);
int CursorToLength(int row, int column);
// CUF / CUB by `count` columns (the count left out when 1).
void AppendCursorForward(std::string& out, int count);
void AppendCursorBack(std::string& out, int count);
int CursorStepLength(int count);

// ECH: `count` cells erased from the cursor, which stays. EL: to the line's end.
void AppendEraseCharacters(std::string& out, int count);
void AppendEraseToLineEnd(std::string& out);

// DECSET / DECRST of a DEC private mode.
void AppendPrivateMode(std::string& out, int mode, bool on);

// What SGR describes of a cell.
struct SgrPen {
    enum Underline : uint8_t { noUnderline, singleUnderline, doubleUnderline, curlyUnderline };
    bool bold = false;
    bool italic = false;
    bool blink = false;
    bool reverse = false;
    bool strike = false;
    Underline underline = noUnderline;
    uint8_t font = 0;   // SGR 10 + font, 0 the primary font
    TerminalColour fg{TerminalColour::defaultForeground};
    TerminalColour bg{TerminalColour::defaultBackground};
    std::string extra;   // further parameters, each after a ';' (dim, overline...)
    bool operator==(const SgrPen&) const = default;
};

// SGR 0 and then everything of `pen`; default colours are left to SGR 0,
// indexed colours stay indexes (30-37, 90-97, 38;5;n), only RGB is 38;2.
void AppendPenSgr(std::string& out, const SgrPen& pen);
// A PC attribute as a pen: its colours as ANSI indexes, bit 7 as blink.
SgrPen PenOfAttribute(uint8_t attribute);

// The pen of the terminal as the renderer knows it: a PC attribute, or one
// of these.
constexpr int penUnknown = -1;
constexpr int penDefault = -2;   // just after SGR 0: the terminal's own colours
// The shorter of a whole SGR for `attribute` and a change from `pen`.
void AppendAttributeSgr(std::string& out, int pen, int attribute);
