// Where the pop-up's 80 x 25 cell array sits on the real terminal: centred
// on a larger terminal; on a smaller one the panel is not shown at all (part
// of it could hide the highlight) and a one-line notice stands in its place.
// Outside the pop-up (the banner at start-up) the array sits at the top left.
#pragma once

#include <string>

struct Placement {
    bool fits = true;   // the terminal has room for all 80 x 25 cells
    int top = 0;        // 0-based terminal row and column of cell (1, 1)
    int left = 0;
};

// For a terminal of `rows` x `columns`; `popUp` centres and checks the fit.
Placement PlacementFor(int rows, int columns, bool popUp);
// The pop-up is open (set at a wake-up, cleared at the sleep).
void SetPopUpPlacement(bool popUp);
bool PopUpPlacement();
// For the terminal's size now.
Placement CurrentPlacement();
// The notice shown instead of the panel, cut to `columns`.
std::string TooSmallNotice(int columns);
