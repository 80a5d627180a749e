// Shows the cell array on the real terminal. A model of what the terminal
// shows (cells, cursor, pen, cursor visibility) is kept, and only what differs
// from it is written, with the cheapest cursor moves and SGR changes.
#include "platform/linux/terminal/renderer.h"

#include <algorithm>
#include <array>
#include <string>

#include "platform/console.h"
#include "platform/linux/terminal/cp437.h"
#include "platform/linux/terminal/terminal.h"

namespace {

constexpr int cellCount = screenRows * screenColumns;

// The ANSI colour number of each PC colour 0-7 (PC 1 is blue, ANSI 1 red).
constexpr int ansiOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr int penUnknown = -1;
constexpr int penDefault = -2;   // after SGR 0: the terminal's own colours

struct ShownCell {
    uint8_t character = 0;
    uint8_t attribute = 0;
    bool known = false;
};

std::array<ShownCell, cellCount> shown;
bool modelKnown = false;   // false: the next render clears and paints all
bool everDrawn = false;
int cursorRow = -1;        // 0-based position of the terminal's cursor; -1 unknown
int cursorColumn = -1;
int pen = penUnknown;
int cursorShown = -1;      // -1 unknown, 0 hidden, 1 shown
int shownRows = 0;         // the terminal's size at the last render
int shownColumns = 0;

void AppendNumber(std::string& out, int n) { out += std::to_string(n); }

int Digits(int n) { return n >= 100 ? 3 : (n >= 10 ? 2 : 1); }

// The cells and cursor are still as the console starts them.
bool Pristine(const uint8_t* cells) {
    for (int i = 0; i < cellCount; ++i) {
        if (cells[2 * i] != ' ' || cells[2 * i + 1] != 0x07) return false;
    }
    return CursorRow() == 1 && CursorColumn() == 1 && CursorVisible();
}

void AppendForeground(std::string& out, int attribute) {
    const int fg = attribute & 0x0F;
    AppendNumber(out, (fg & 8 ? 90 : 30) + ansiOfPc[fg & 7]);
}

void AppendBackground(std::string& out, int attribute) {
    AppendNumber(out, 40 + ansiOfPc[(attribute >> 4) & 7]);
}

void SetPen(std::string& out, int attribute) {
    if (pen == attribute) return;
    std::string full = pen == penDefault ? "\x1b[" : "\x1b[0;";
    AppendForeground(full, attribute);
    full += ';';
    AppendBackground(full, attribute);
    if (attribute & 0x80) full += ";5";
    full += 'm';
    if (pen >= 0) {
        std::string change = "\x1b[";
        const auto separate = [&change] {
            if (change.size() > 2) change += ';';
        };
        if ((pen & 0x0F) != (attribute & 0x0F)) AppendForeground(change, attribute);
        if ((pen & 0x70) != (attribute & 0x70)) {
            separate();
            AppendBackground(change, attribute);
        }
        if ((pen & 0x80) != (attribute & 0x80)) {
            separate();
            change += attribute & 0x80 ? "5" : "25";
        }
        change += 'm';
        if (change.size() < full.size()) full = change;
    }
    out += full;
    pen = attribute;
}

void AppendCup(std::string& out, int row, int column) {
    out += "\x1b[";
    if (row > 0 || column > 0) AppendNumber(out, row + 1);
    if (column > 0) {
        out += ';';
        AppendNumber(out, column + 1);
    }
    out += 'H';
}

int CupCost(int row, int column) {
    if (row == 0 && column == 0) return 3;
    return 3 + Digits(row + 1) + (column > 0 ? 1 + Digits(column + 1) : 0);
}

// "\x1b[C" for one column, "\x1b[nC" for n.
int StepCost(int n) { return n == 1 ? 3 : 3 + Digits(n); }

// Bytes needed to get from the cursor to `column` on its row by writing the
// unchanged cells between again; -1 when that cannot be done with this pen.
int RewriteCost(const uint8_t* cells, int row, int column) {
    int cost = 0;
    for (int c = cursorColumn; c < column; ++c) {
        const ShownCell& cell = shown[row * screenColumns + c];
        if (!cell.known || cell.attribute != pen) return -1;
        cost += static_cast<int>(Cp437ToUtf8(cells[2 * (row * screenColumns + c)]).size());
    }
    return cost;
}

void MoveTo(std::string& out, const uint8_t* cells, int row, int column) {
    if (cursorRow == row && cursorColumn == column) return;
    int best = CupCost(row, column);
    enum { cup, forward, back, carriage, rewrite } how = cup;
    if (cursorRow == row && cursorColumn >= 0) {
        if (column > cursorColumn) {
            const int gap = column - cursorColumn;
            if (StepCost(gap) < best) {
                best = StepCost(gap);
                how = forward;
            }
            const int cost = gap <= 4 ? RewriteCost(cells, row, column) : -1;
            if (cost >= 0 && cost < best) {
                best = cost;
                how = rewrite;
            }
        } else if (column == 0) {
            how = carriage;
        } else {
            const int gap = cursorColumn - column;
            if (StepCost(gap) < best) how = back;
        }
    }
    switch (how) {
    case cup:
        AppendCup(out, row, column);
        break;
    case forward:
    case back: {
        const int gap = how == forward ? column - cursorColumn : cursorColumn - column;
        out += "\x1b[";
        if (gap > 1) AppendNumber(out, gap);
        out += how == forward ? 'C' : 'D';
        break;
    }
    case carriage:
        out += '\r';
        break;
    case rewrite:
        for (int c = cursorColumn; c < column; ++c) {
            out += Cp437ToUtf8(cells[2 * (row * screenColumns + c)]);
        }
        break;
    }
    cursorRow = row;
    cursorColumn = column;
}

}  // namespace

void RenderScreen() {
    const uint8_t* cells = ScreenCells();
    if (TerminalTakeRepaintRequest()) RendererInvalidate();
    if (!everDrawn) {
        if (Pristine(cells)) {
            TerminalFlush();
            return;
        }
        everDrawn = true;
    }
    int rows = 0;
    int columns = 0;
    TerminalSize(rows, columns);
    if (rows != shownRows || columns != shownColumns) modelKnown = false;

    std::string out;
    if (!modelKnown) {
        out += "\x1b[0m\x1b[H\x1b[2J";
        pen = penDefault;
        cursorRow = 0;
        cursorColumn = 0;
        shown.fill(ShownCell{});
        modelKnown = true;
        shownRows = rows;
        shownColumns = columns;
    }

    // A cursor that is to be hidden goes before the cells are drawn, so that
    // it is not seen jumping across the screen.
    const int wantShown = CursorVisible() ? 1 : 0;
    if (wantShown == 0 && cursorShown != 0) {
        out += "\x1b[?25l";
        cursorShown = 0;
    }

    const int visibleRows = std::min<int>(rows, screenRows);
    const int visibleColumns = std::min<int>(columns, screenColumns);
    for (int r = 0; r < visibleRows; ++r) {
        for (int c = 0; c < visibleColumns; ++c) {
            const int i = r * screenColumns + c;
            const uint8_t character = cells[2 * i];
            const uint8_t attribute = cells[2 * i + 1];
            ShownCell& cell = shown[i];
            if (cell.known && cell.character == character && cell.attribute == attribute) continue;
            MoveTo(out, cells, r, c);
            SetPen(out, attribute);
            out += Cp437ToUtf8(character);
            cell = ShownCell{character, attribute, true};
            // In the last column the terminal waits to wrap: position unknown.
            if (c + 1 >= columns) {
                cursorRow = -1;
                cursorColumn = -1;
            } else {
                ++cursorColumn;
            }
        }
    }

    const int wantRow = std::min<int>(CursorRow(), rows) - 1;
    const int wantColumn = std::min<int>(CursorColumn(), columns) - 1;
    MoveTo(out, cells, wantRow, wantColumn);
    if (cursorShown != wantShown) {
        out += wantShown ? "\x1b[?25h" : "\x1b[?25l";
        cursorShown = wantShown;
    }
    TerminalWrite(out);
    TerminalFlush();
}

void RendererAssumeShown(const uint8_t* cells) {
    for (int i = 0; i < cellCount; ++i) {
        shown[i] = ShownCell{cells[2 * i], cells[2 * i + 1], true};
    }
    TerminalTakeRepaintRequest();
    TerminalSize(shownRows, shownColumns);
    modelKnown = true;
    everDrawn = true;
    cursorRow = -1;
    cursorColumn = -1;
    pen = penUnknown;
    cursorShown = -1;
}

void RendererInvalidate() {
    TerminalTakeRepaintRequest();
    modelKnown = false;
    cursorRow = -1;
    cursorColumn = -1;
    pen = penUnknown;
    cursorShown = -1;
}

bool RendererHasDrawn() { return everDrawn; }

void RendererReset() {
    RendererInvalidate();
    everDrawn = false;
    shownRows = 0;
    shownColumns = 0;
}
