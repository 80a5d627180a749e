// The command picker over the window library: grid layout, page drawing and
// the key table of the highlight bar.
#include "core/command_picker.h"

#include "platform/console.h"
#include "platform/pc_keys.h"
#include "textwin/screen.h"
#include "textwin/windows.h"

// Lets the user choose one label from a grid that scrolls by whole rows. PickCommand works out the
// layout, keeps it in the shared picker state and draws the first page. It then loops: paint the
// bar, read a key, let ExtendedKey or OrdinaryKey change current and firstVisible, and bring the
// screen into line. The key functions change numbers only and draw nothing themselves.
// DrawCommandPage must run before PaintBar, which takes its column from the entryColumns values
// stored during drawing.
std::array<int16_t, commandSlots> entryColumns = {};

namespace {

// The state of the running PickCommand: its window and labels, the layout
// values L, R, C, P and M, and the bar.
struct PickerState {
    int16_t top = 0;
    int16_t left = 0;
    int16_t textAttr = 0;
    // Points at the caller's array without copying it, so that array must stay alive while the
    // picker runs.
    const CommandStrings* labels = nullptr;
    int16_t count = 0;
    int16_t cellWidth = 0;      // L: the longest label, the bar's width
    int16_t gridRows = 0;       // R
    int16_t gridColumns = 0;    // C
    int16_t pageEntries = 0;    // P
    int16_t leftMargin = 0;     // M
    // Highlighted entry, 1 to count, and on the visible page whenever the bar is painted.
    int16_t current = 0;
    // Top left entry of the page, kept at 1 plus a multiple of C. Every scroll is by whole rows;
    // any other step would shift entries into other grid columns.
    int16_t firstVisible = 1;
};

PickerState picker;

// Rounds up for a of 1 or more and positive b: entry 5 in a grid of 2 columns gives (5 + 1) / 2 =
// 3, the third row.
int16_t CeilDiv(int16_t a, int16_t b) { return static_cast<int16_t>((a + b - 1) / b); }

// Counts a full page, so on a partly filled last page the result can exceed count.
int16_t LastOfPage() { return static_cast<int16_t>(picker.firstVisible + picker.pageEntries - 1); }

bool OnPage(int16_t n) { return n >= picker.firstVisible && n <= LastOfPage(); }

// Screen row of an entry on the visible page; page row 1 lies just below the frame. With
// firstVisible 3 and C = 2, entry 6 is fourth on the page, so it gets page row 2 and screen row
// top + 2.
int16_t RowOf(int16_t n) {
    const int16_t pageRow = CeilDiv(static_cast<int16_t>(n - picker.firstVisible + 1), picker.gridColumns);
    return static_cast<int16_t>(picker.top + pageRow);
}

void PaintBar(int16_t n, int16_t attribute) {
    PaintRectAttribute(RowOf(n), entryColumns[n], 1, picker.cellWidth, attribute);
}

int16_t FoldKey(int16_t code) {
    return code >= 'a' && code <= 'z' ? static_cast<int16_t>(code - 'a' + 'A') : code;
}

// Moves the bar, and the page with it when the target lies outside. A key that would leave the
// list mostly changes nothing, and the caller notices a scroll by comparing firstVisible.
void ExtendedKey(int16_t code) {
    int16_t& current = picker.current;
    int16_t& firstVisible = picker.firstVisible;
    const int16_t c = picker.gridColumns;
    const int16_t p = picker.pageEntries;
    switch (code) {
    case keyLeft:
        if (current == 1) break;
        // current is above 1 here, so a full row precedes the page and firstVisible stays at 1 or
        // more.
        if (current == firstVisible) firstVisible = static_cast<int16_t>(firstVisible - c);
        --current;
        break;
    case keyRight:
        if (current == picker.count) {
            // Right on the last entry wraps to the first entry of the visible page, not to entry
            // 1, so no scroll is needed.
            current = firstVisible;
        } else if (current == LastOfPage()) {
            firstVisible = static_cast<int16_t>(firstVisible + c);
            ++current;
        } else {
            ++current;
        }
        break;
    case keyUp:
        if (current - c < 1) break;
        if (current - c < firstVisible) firstVisible = static_cast<int16_t>(firstVisible - c);
        current = static_cast<int16_t>(current - c);
        break;
    case keyDown:
        if (current + c > picker.count) break;
        if (current + c > LastOfPage()) firstVisible = static_cast<int16_t>(firstVisible + c);
        current = static_cast<int16_t>(current + c);
        break;
    case keyPageUp:
        // A whole page back is taken only if the new page starts at 2 or later. With C = 2 and P =
        // 4, entry 8 on the page from 5 fails this test and goes to entry 2 on the page from 1.
        if (current - p >= 1 && firstVisible - p >= 2) {
            firstVisible = static_cast<int16_t>(firstVisible - p);
            current = static_cast<int16_t>(current - p);
        } else {
            // The entry of the first row in the same grid column: the grid
            // column does not depend on the page, since every page starts
            // with a whole row.
            current = static_cast<int16_t>((current - 1) % c + 1);
            firstVisible = 1;
        }
        break;
    case keyPageDown:
        if (current + p <= picker.count) {
            firstVisible = static_cast<int16_t>(firstVisible + p);
            current = static_cast<int16_t>(current + p);
        } else {
            // Without a full page ahead, looks for the largest row step that still lands on an
            // entry. With C = 2, R = 3 and 10 entries, entry 6 moves by k = 2 to entry 10. The
            // page moves equally far, so the bar keeps its screen row; k = 0 leaves both alone.
            int16_t k = static_cast<int16_t>(picker.gridRows - 1);
            while (k > 0 && current + k * c > picker.count) --k;
            firstVisible = static_cast<int16_t>(firstVisible + k * c);
            current = static_cast<int16_t>(current + k * c);
        }
        break;
    case keyHome:
        current = 1;
        firstVisible = 1;
        break;
    case keyEnd: {
        current = picker.count;
        // Puts the last grid row at the bottom of the window: 23 entries, C = 2 and R = 11 make 12
        // rows, so the page starts at (12 - 11) * 2 + 1 = 3. A list shorter than the window gives
        // less than 1 and is held at 1.
        const int first = (CeilDiv(picker.count, c) - picker.gridRows) * c + 1;
        firstVisible = static_cast<int16_t>(first < 1 ? 1 : first);
        break;
    }
    default:
        break;
    }
}

// Searches from entry 1 each time, so pressing a character again stays on the first match. Without
// a match nothing moves.
void OrdinaryKey(int16_t code) {
    code = FoldKey(code);
    if (code < '0' || code > 'Z') return;
    int16_t& current = picker.current;
    int16_t& firstVisible = picker.firstVisible;
    for (int16_t n = 1; n <= picker.count; ++n) {
        const std::string& label = (*picker.labels)[n];
        if (label.empty() || FoldKey(static_cast<unsigned char>(label[0])) != code) continue;
        current = n;
        const int16_t c = picker.gridColumns;
        // Makes the match's row the top row: entry 24 with C = 2 is in row 12, so the page starts
        // at 23.
        if (!OnPage(n)) firstVisible = static_cast<int16_t>((CeilDiv(n, c) - 1) * c + 1);
        return;
    }
}

}  // namespace

void DrawCommandPage() {
    ClearWindow();
    int16_t n = picker.firstVisible;
    for (int16_t r = 0; r < picker.gridRows; ++r) {
        for (int16_t k = 0; k < picker.gridColumns; ++k) {
            // The last page may be partly filled; its remaining cells stay as ClearWindow left
            // them.
            if (n > picker.count) return;
            entryColumns[n] =
                static_cast<int16_t>(picker.left + 1 + picker.leftMargin + k * (picker.cellWidth + 2));
            MoveCursor(static_cast<int16_t>(picker.top + 1 + r), entryColumns[n]);
            PrintText((*picker.labels)[n]);
            ++n;
        }
    }
}

void PickCommand(int16_t top, int16_t left, int16_t height, int16_t width, int16_t textAttr,
                 int16_t frameAttr, const CommandStrings& labels, int16_t count,
                 int16_t& selection) {
    // The table holds at most 50 entries; nothing to choose from an empty
    // list or one too wide for the window.
    if (count > commandLimit) count = commandLimit;
    int16_t longest = 0;
    for (int16_t n = 1; n <= count; ++n) {
        if (labels[n].size() > static_cast<size_t>(longest)) longest = static_cast<int16_t>(labels[n].size());
    }
    // Two columns go to the frame and each cell needs two beyond its label: width 65 with
    // 29-character labels gives 63 / 31 = 2.
    const int16_t columns = static_cast<int16_t>((width - 2) / (longest + 2));
    if (count < 1 || columns < 1 || height < 3) {
        // Same answer as Esc, given before OpenWindow so that there is no window to close.
        selection = 0;
        return;
    }

    OpenWindow(top, left, height, width, textAttr, frameAttr, 0, 0, 0, 0);
    picker.top = top;
    picker.left = left;
    picker.textAttr = textAttr;
    picker.labels = &labels;
    picker.count = count;
    picker.cellWidth = longest;
    picker.gridRows = static_cast<int16_t>(height - 2);
    picker.gridColumns = columns;
    picker.pageEntries = static_cast<int16_t>(picker.gridRows * picker.gridColumns);
    const int16_t spare = static_cast<int16_t>(width - picker.gridColumns * (picker.cellWidth + 2));
    // Centres the grid: width 65 less 2 * 31 leaves 3, so the margin is 2.
    picker.leftMargin = spare < 0 ? 0 : static_cast<int16_t>((spare + 1) / 2);

    picker.current = selection > 0 ? selection : 1;
    if (picker.current > count) picker.current = count;
    // An entry beyond the first page opens on the page that holds it, so the
    // bar is always inside the window.
    const int16_t p = picker.pageEntries;
    // Pages start at 1, P + 1, 2P + 1 and so on: with P = 22, entry 25 opens the page from 23.
    picker.firstVisible = static_cast<int16_t>((picker.current - 1) / p * p + 1);
    DrawCommandPage();

    const int16_t barAttr = MakeAttribute(0, 7);
    int16_t key = 0;
    for (;;) {
        PaintBar(picker.current, barAttr);
        const int16_t oldCurrent = picker.current;
        const int16_t oldFirstVisible = picker.firstVisible;

        while (!KeyWaiting()) {
        }
        const std::string text = ReadKey();
        key = 0;
        if (text.size() == 2) {
            key = static_cast<unsigned char>(text[1]);
            ExtendedKey(key);
        } else if (text.size() == 1) {
            key = static_cast<unsigned char>(text[0]);
            OrdinaryKey(key);
        }

        // A redraw replaces the old bar along with the page. Otherwise the old entry gets the text
        // colour back, even if the bar did not move, and the next round paints the bar again.
        if (picker.firstVisible != oldFirstVisible) DrawCommandPage();
        else if (OnPage(oldCurrent)) PaintBar(oldCurrent, picker.textAttr);
        if (key == characterEnter || key == characterEscape) break;
    }
    CloseWindow();
    selection = key == characterEnter ? picker.current : 0;
}
