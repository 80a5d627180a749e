// The copy of the inner screen that libvterm keeps from the hosted shell's
// output: feeding it, converting it to the platform's code page 437 cell
// array, repainting the real terminal from it exactly (characters, colours,
// attributes, wide characters), and giving back the inner program's cursor,
// pen and modes. Plain text that scrolls by in bulk is held back a little
// and only its last screenful reaches libvterm, which gives the same screen.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/linux/host/output_tracker.h"

class ScreenCopy {
public:
    // `condense` false feeds every byte to libvterm at once (on the caller's
    // thread). Fed on its own thread, the copy is watched: a batch of
    // output that takes libvterm longer than `stallLimit` leaves that
    // libvterm to it, and a fresh copy goes on from there (see Unreliable).
    ScreenCopy(int rows, int columns, bool condense = true,
               std::chrono::milliseconds stallLimit = std::chrono::milliseconds(2000));
    ~ScreenCopy();
    ScreenCopy(const ScreenCopy&) = delete;
    ScreenCopy& operator=(const ScreenCopy&) = delete;

    // Output of the inner programs, as relayed to the terminal.
    void Feed(std::string_view bytes);
    // Bytes this program writes to the terminal itself (not inner output:
    // the tracker does not follow them).
    void Write(std::string_view bytes);
    void Resize(int rows, int columns);
    int Rows() const;
    int Columns() const;
    // The relayed output stands on a boundary (see OutputTracker).
    bool AtBoundary() const;
    const TerminalModes& Modes() const;

    // 0-based cursor position.
    void Cursor(int& row, int& column);
    // The cursor stands in the last column waiting to wrap: the next glyph
    // goes to the start of the next line.
    bool PendingWrap();
    bool CursorVisible();
    // The 80 x 25 cells (character, attribute) of the copy from (`top`,
    // `left`) on: characters in
    // code page 437 ('?' where there is none), colours as the nearest PC
    // colours (default colours as 7 on 0); cells beyond the screen's size
    // are spaces in 0x07.
    void FillCells(uint8_t* cells, int top = 0, int left = 0);

    // Terminal bytes, to be written to the terminal and given to Write in
    // the same order:
    // Turns off the modes that would disturb drawing (origin, insert,
    // reverse screen, a graphic character set); taken at a wake-up. The
    // cursor as it stands now is the one Restores gives back.
    std::string ModeResets();
    // Puts the top-left `areaRows` x `areaColumns` cells back, the cell
    // array lying with its first cell at (`top`, `left`): a cell where `cells`
    // differs from `wakeCells` shows the program's cell, every other cell
    // is repainted as the inner program left it (none with `changedOnly`).
    // Null arrays: all from the copy. Blanks that reach the terminal's edge
    // are erased to the line's end, so that the terminal keeps the lines as
    // long as they were written.
    std::string Repaint(const uint8_t* cells, const uint8_t* wakeCells, int top, int left, int areaRows,
                        int areaColumns, bool changedOnly = false);
    // The modes ModeResets turned off, the cursor's visibility and the pen
    // as the inner program left them, and the cursor at (`row`, `column`),
    // 0-based (negative: where the inner program left it).
    std::string Restores(int row = -1, int column = -1);
    // Turns off what the inner program left on that would outlive the
    // program (mouse reports, bracketed paste, application keys, the
    // alternate screen, margins, character sets).
    std::string EndResets();
    // Every cell and the cursor, for tests: identical dumps mean identical
    // screens.
    std::string Dump();

    // Feeding the copy stalled since the last Trust: what it holds is not
    // the screen; the screen must be cleared and the inner program made to
    // draw it again.
    bool Unreliable() const;
    void Trust();

private:
    struct Impl;
    // Everything fed has reached libvterm (after a stall, a fresh copy).
    Impl& Ready() const;
    void CaughtUp() const;
    void Renew() const;
    mutable std::unique_ptr<Impl> impl_;
    mutable bool unreliable_ = false;
    std::chrono::milliseconds stallLimit_;
};
