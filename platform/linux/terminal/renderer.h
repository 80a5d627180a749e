// Shows the platform's 80 x 25 cell array on the real terminal: code page 437
// in the terminal's character set, attributes as SGR, only the cells that
// differ from what the terminal shows, with few cursor moves. Where the cells
// sit is the placement's (centred while the pop-up is open, else top left;
// cells beyond a smaller terminal are kept but not shown, and while the
// pop-up is open a notice stands instead of them).
#pragma once

#include <cstdint>

// Writes what changed since the last render (cells, cursor position and
// visibility) and flushes. Until something is drawn, nothing is written.
void RenderScreen();
// The terminal now shows exactly these cells (screenBytes bytes), e.g. after
// a wake-up; the next render writes only what differs from them.
void RendererAssumeShown(const uint8_t* cells);
// What the terminal shows is unknown; the next render repaints every cell.
void RendererInvalidate();
// Whether anything was drawn (or assumed shown) since the start.
bool RendererHasDrawn();
// Back to the state at the start: nothing drawn, the terminal untouched.
void RendererReset();
