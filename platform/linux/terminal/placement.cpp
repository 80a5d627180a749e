// The placement of the cell array on the real terminal.
#include "platform/linux/terminal/placement.h"

#include "platform/console.h"
#include "platform/linux/terminal/terminal.h"

namespace {

bool popUpOpen = false;

constexpr char tooSmall[] = "The panel needs 80x25; press any key";

}  // namespace

Placement PlacementFor(int rows, int columns, bool popUp) {
    Placement p;
    if (!popUp) return p;
    // One short dimension is enough: 24 x 200 does not fit, and top and left stay 0.
    if (rows < screenRows || columns < screenColumns) {
        p.fits = false;
        return p;
    }
    // Halves round down, so an odd spare row goes below: 30 x 100 gives top 2, left 10.
    p.top = (rows - screenRows) / 2;
    p.left = (columns - screenColumns) / 2;
    return p;
}

void SetPopUpPlacement(bool popUp) { popUpOpen = popUp; }
bool PopUpPlacement() { return popUpOpen; }

// Nothing is cached: the size is asked for at each call, so a resize shows in the next placement.
Placement CurrentPlacement() {
    int rows = 0;
    int columns = 0;
    TerminalSize(rows, columns);
    return PlacementFor(rows, columns, popUpOpen);
}

std::string TooSmallNotice(int columns) {
    std::string notice = tooSmall;
    // At 15 columns this leaves "The panel needs"; 0 gives an empty notice.
    if (columns >= 0 && notice.size() > static_cast<size_t>(columns)) notice.resize(static_cast<size_t>(columns));
    return notice;
}
