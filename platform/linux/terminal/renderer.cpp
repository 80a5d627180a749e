// Shows the cell array on the real terminal. A model of what the terminal
// shows (cells, cursor, pen, cursor visibility) is kept, and only what differs
// from it is written, with the cheapest cursor moves and SGR changes.
#include "platform/linux/terminal/renderer.h"

#include <algorithm>
#include <array>
#include <string>

#include "platform/console.h"
#include "platform/linux/terminal/cp437.h"
#include "platform/linux/terminal/placement.h"
#include "platform/linux/terminal/terminal_profile.h"
#include "platform/linux/terminal_sequences.h"
#include "platform/linux/terminal/terminal.h"

namespace {

constexpr int cellCount = screenRows * screenColumns;

struct ShownCell {
    uint8_t character = 0;
    uint8_t attribute = 0;
    bool known = false;
};

// What the real terminal shows, as far as the renderer knows it.
struct TerminalModel {
    std::array<ShownCell, cellCount> cells;
    bool known = false;        // false: the next render clears and paints all
    bool everDrawn = false;
    int cursorRow = -1;        // 0-based position of the terminal's cursor; -1 unknown
    int cursorColumn = -1;
    int pen = penUnknown;      // a PC attribute, penUnknown or penDefault
    int cursorShown = -1;      // -1 unknown, 0 hidden, 1 shown
    int rows = 0;              // the terminal's size at the last render
    int columns = 0;
    Placement place;           // where cell (0, 0) is on the terminal
    bool noticeShown = false;  // the terminal is too small: the notice stands instead
    bool graphics = false;     // G0 is the DEC special graphics set (8-bit terminals)
};

TerminalModel model;

// The cells and cursor are still as the console starts them.
bool Pristine(const uint8_t* cells) {
    for (int i = 0; i < cellCount; ++i) {
        if (cells[2 * i] != ' ' || cells[2 * i + 1] != 0x07) return false;
    }
    return CursorRow() == 1 && CursorColumn() == 1 && CursorVisible();
}

void SetPen(std::string& out, int attribute) {
    AppendAttributeSgr(out, model.pen, attribute);
    model.pen = attribute;
}

// Bytes needed to get from the cursor to `column` on its row by writing the
// unchanged cells between again; -1 when that cannot be done with this pen.
int RewriteCost(const uint8_t* cells, int row, int column) {
    int cost = 0;
    for (int c = model.cursorColumn; c < column; ++c) {
        const ShownCell& cell = model.cells[row * screenColumns + c];
        if (!cell.known || cell.attribute != model.pen) return -1;
        cost += static_cast<int>(Cp437GlyphSize(cells[2 * (row * screenColumns + c)]));
    }
    return cost;
}

void MoveTo(std::string& out, const uint8_t* cells, int row, int column) {
    if (model.cursorRow == row && model.cursorColumn == column) return;
    int best = CursorToLength(row, column);
    enum { cup, forward, back, carriage, rewrite } how = cup;
    if (model.cursorRow == row && model.cursorColumn >= 0) {
        if (column > model.cursorColumn) {
            const int gap = column - model.cursorColumn;
            if (CursorStepLength(gap) < best) {
                best = CursorStepLength(gap);
                how = forward;
            }
            const int cost = gap <= 4 ? RewriteCost(cells, row, column) : -1;
            if (cost >= 0 && cost < best) {
                best = cost;
                how = rewrite;
            }
        } else if (column == 0 && model.place.left == 0) {
            how = carriage;
        } else {
            const int gap = model.cursorColumn - column;
            if (CursorStepLength(gap) < best) how = back;
        }
    }
    switch (how) {
    case cup:
        AppendCursorTo(out, row + model.place.top, column + model.place.left);
        break;
    case forward:
        AppendCursorForward(out, column - model.cursorColumn);
        break;
    case back:
        AppendCursorBack(out, model.cursorColumn - column);
        break;
    case carriage:
        out += '\r';
        break;
    case rewrite:
        for (int c = model.cursorColumn; c < column; ++c) {
            AppendCp437Glyph(out, cells[2 * (row * screenColumns + c)], model.graphics);
        }
        break;
    }
    model.cursorRow = row;
    model.cursorColumn = column;
}

}  // namespace

void RenderScreen() {
    const uint8_t* cells = ScreenCells();
    if (TerminalTakeRepaintRequest()) RendererInvalidate();
    if (!model.everDrawn) {
        if (Pristine(cells)) {
            TerminalFlush();
            return;
        }
        model.everDrawn = true;
    }
    int rows = 0;
    int columns = 0;
    TerminalSize(rows, columns);
    if (rows != model.rows || columns != model.columns) model.known = false;
    const Placement place = PlacementFor(rows, columns, PopUpPlacement());

    std::string out;
    if (!place.fits) {
        // No part of the panel: the notice on the top line, until a key
        // closes the pop-up or the terminal grows.
        if (!model.noticeShown || !model.known) {
            out += "\x1b[0m\x1b[H\x1b[2J\x1b[?25l";
            out += TooSmallNotice(columns);
            AppendCursorTo(out, 0, 0);
            model.noticeShown = true;
            model.known = true;
            model.rows = rows;
            model.columns = columns;
            model.cursorShown = 0;
            model.pen = penDefault;
            model.cursorRow = -1;
            model.cursorColumn = -1;
            model.cells.fill(ShownCell{});
            TerminalWrite(out);
        }
        TerminalFlush();
        return;
    }
    if (model.noticeShown || place.top != model.place.top || place.left != model.place.left) model.known = false;
    model.noticeShown = false;
    model.place = place;
    if (!model.known) {
        out += "\x1b[0m\x1b[H\x1b[2J";
        model.pen = penDefault;
        // The terminal's home is the first cell only when the cells sit there.
        model.cursorRow = place.top == 0 && place.left == 0 ? 0 : -1;
        model.cursorColumn = model.cursorRow;
        model.cells.fill(ShownCell{});
        model.known = true;
        model.rows = rows;
        model.columns = columns;
    }

    // A cursor that is to be hidden goes before the cells are drawn, so that
    // it is not seen jumping across the screen.
    const int wantShown = CursorVisible() ? 1 : 0;
    if (wantShown == 0 && model.cursorShown != 0) {
        out += "\x1b[?25l";
        model.cursorShown = 0;
    }

    const int visibleRows = std::min<int>(rows - place.top, screenRows);
    const int visibleColumns = std::min<int>(columns - place.left, screenColumns);
    for (int r = 0; r < visibleRows; ++r) {
        for (int c = 0; c < visibleColumns; ++c) {
            const int i = r * screenColumns + c;
            const uint8_t character = cells[2 * i];
            const uint8_t attribute = cells[2 * i + 1];
            ShownCell& cell = model.cells[i];
            if (cell.known && cell.character == character && cell.attribute == attribute) continue;
            MoveTo(out, cells, r, c);
            SetPen(out, attribute);
            AppendCp437Glyph(out, character, model.graphics);
            cell = ShownCell{character, attribute, true};
            // In the last column the terminal waits to wrap: position unknown.
            if (c + 1 + place.left >= columns) {
                model.cursorRow = -1;
                model.cursorColumn = -1;
            } else {
                ++model.cursorColumn;
            }
        }
    }

    EndGlyphs(out, model.graphics);
    const int wantRow = std::min<int>(CursorRow(), rows - place.top) - 1;
    const int wantColumn = std::min<int>(CursorColumn(), columns - place.left) - 1;
    MoveTo(out, cells, wantRow, wantColumn);
    if (model.cursorShown != wantShown) {
        out += wantShown ? "\x1b[?25h" : "\x1b[?25l";
        model.cursorShown = wantShown;
    }
    TerminalWrite(out);
    TerminalFlush();
}

void RendererAssumeShown(const uint8_t* cells) {
    for (int i = 0; i < cellCount; ++i) {
        model.cells[i] = ShownCell{cells[2 * i], cells[2 * i + 1], true};
    }
    TerminalTakeRepaintRequest();
    TerminalSize(model.rows, model.columns);
    model.place = CurrentPlacement();
    model.noticeShown = false;
    model.known = true;
    model.everDrawn = true;
    model.cursorRow = -1;
    model.cursorColumn = -1;
    model.pen = penUnknown;
    model.cursorShown = -1;
}

void RendererInvalidate() {
    TerminalTakeRepaintRequest();
    model.known = false;
    model.cursorRow = -1;
    model.cursorColumn = -1;
    model.pen = penUnknown;
    model.cursorShown = -1;
}

bool RendererHasDrawn() { return model.everDrawn; }

void RendererReset() {
    RendererInvalidate();
    model.everDrawn = false;
    model.rows = 0;
    model.columns = 0;
}
