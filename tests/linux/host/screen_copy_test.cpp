// The screen copy: conversion to code page 437 cells, the shortcut over
// scrolling text (it must give the very screen libvterm gives), exact
// repaint, and the modes, cursor and pen given back.
#include "platform/linux/host/screen_copy.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/console.h"

namespace {

std::vector<uint8_t> Cells(ScreenCopy& copy) {
    std::vector<uint8_t> cells(screenBytes);
    copy.FillCells(cells.data());
    return cells;
}

struct ConversionCase {
    const char* name;
    std::string bytes;     // written at the top left of a clear screen
    uint8_t character;
    uint8_t attribute;
};

TEST(ScreenCopy, CellsInCodePage437WithTheNearestPcColours) {
    const ConversionCase cases[] = {
        {"default colours", "A", 'A', 0x07},
        {"ANSI red is PC 4", "\x1b[31mR", 'R', 0x04},
        {"ANSI blue is PC 1", "\x1b[34mB", 'B', 0x01},
        {"bold brightens", "\x1b[1;34mB", 'B', 0x09},
        {"bright blue", "\x1b[94mB", 'B', 0x09},
        {"bright background loses its brightness", "\x1b[102mG", 'G', 0x27},
        {"true colour yellow", "\x1b[38;2;255;255;85mY", 'Y', 0x0E},
        {"true colour near bright red", "\x1b[38;2;250;90;90mr", 'r', 0x0C},
        {"true colour near red", "\x1b[38;2;250;10;10mr", 'r', 0x04},
        {"true colour orange is brown", "\x1b[38;2;180;90;0mo", 'o', 0x06},
        {"256-colour blue background", "\x1b[48;5;21mX", 'X', 0x17},
        {"256-colour grey", "\x1b[38;5;250mg", 'g', 0x07},
        {"reverse of the defaults", "\x1b[7mR", 'R', 0x70},
        {"reverse of colours", "\x1b[7;31;44mR", 'R', 0x41},
        {"blink is bit 7", "\x1b[5mK", 'K', 0x87},
        {"box drawing", "\xe2\x94\x80", 0xC4, 0x07},
        {"e acute", "\xc3\xa9", 0x82, 0x07},
        {"block", "\xe2\x96\x88", 0xDB, 0x07},
        {"no code page 437 glyph", "\xe2\x82\xac", '?', 0x07},
        {"wide character", "\xe4\xb8\xad", '?', 0x07},
    };
    for (const ConversionCase& c : cases) {
        ScreenCopy copy(25, 80);
        copy.Feed(c.bytes);
        const std::vector<uint8_t> cells = Cells(copy);
        EXPECT_EQ(cells[0], c.character) << c.name;
        EXPECT_EQ(cells[1], c.attribute) << c.name;
    }
}

TEST(ScreenCopy, CellsBeyondASmallerScreenAreBlank) {
    ScreenCopy copy(10, 40);
    copy.Feed("\x1b[44m\x1b[2J");   // every cell of the small screen blue
    const std::vector<uint8_t> cells = Cells(copy);
    EXPECT_EQ(cells[2 * 39 + 1], 0x17);                         // row 1, column 40
    EXPECT_EQ(cells[2 * 40], ' ');                              // row 1, column 41
    EXPECT_EQ(cells[2 * 40 + 1], 0x07);
    EXPECT_EQ(cells[2 * (10 * screenColumns) + 1], 0x07);       // row 11
    EXPECT_EQ(cells[2 * (9 * screenColumns) + 1], 0x17);        // row 10
}

// A stream like a busy shell's: plain lines with colours, wide and
// accented characters, progress lines, long wrapping lines, and now and
// then a sequence that is not plain text.
std::string RandomStream(std::mt19937& random, size_t lines) {
    static const char* pieces[] = {"word ", "\x1b[31m", "\x1b[0m", "\x1b[1;44m", "\xc3\xa9", "\xe4\xb8\xad",
                                   "\t", "x\b", "\x1b[38;2;1;2;3m", "\x1b[49m", "50%\r", "\x1b[K",
                                   "\x1b[1K", "\x1b[3D", "\x1b[2C", "\x1b[10G", "\x1b[2X", "\x1b[P",
                                   "\x1b[2@", "\x1b[44m\x1b[2K"};
    static const char* rare[] = {"\x1b[H", "\x1b[2J", "\x1b[5;1H", "\x1b[3;20r", "\x1b[r", "\x1b[?1049h",
                                 "\x1b[?1049l", "\x1b[K", "\n", "\x1b[4h", "\x1b[4l", "\x1b" "7", "\x1b" "8"};
    std::string out;
    for (size_t i = 0; i < lines; ++i) {
        const int length = static_cast<int>(random() % 40);
        for (int k = 0; k < length; ++k) out += pieces[random() % (sizeof pieces / sizeof *pieces)];
        if (random() % 50 == 0) out += std::string(200, 'w');
        if (random() % 200 == 0) out += rare[random() % (sizeof rare / sizeof *rare)];
        out += "\r\n";
    }
    return out;
}

TEST(ScreenCopy, HeldBackScrollingGivesTheSameScreen) {
    std::mt19937 random(7);
    for (int trial = 0; trial < 12; ++trial) {
        const int rows = 5 + static_cast<int>(random() % 30);
        const int columns = 20 + static_cast<int>(random() % 100);
        ScreenCopy condensed(rows, columns, true);
        ScreenCopy exact(rows, columns, false);
        const std::string stream = RandomStream(random, 3000) + "tail \x1b[32mgreen";
        // Fed in reads of odd sizes, compared now and then along the way.
        size_t pos = 0;
        int read = 0;
        while (pos < stream.size()) {
            const size_t size = std::min<size_t>(stream.size() - pos, 1 + random() % 5000);
            condensed.Feed(std::string_view(stream).substr(pos, size));
            exact.Feed(std::string_view(stream).substr(pos, size));
            pos += size;
            if (++read % 7 == 0) {
                ASSERT_EQ(condensed.Dump(), exact.Dump()) << trial << " at " << pos;
            }
        }
        ASSERT_EQ(condensed.Dump(), exact.Dump()) << trial;
    }
}

TEST(ScreenCopy, RepaintReproducesTheScreenExactly) {
    ScreenCopy inner(25, 100);
    inner.Feed("\x1b[1;4;38;2;255;100;0mbold orange\x1b[0m plain \x1b[3;7;48;5;200mitalic reverse\r\n");
    inner.Feed("\x1b[94;101mbright\x1b[39;49m default \xe4\xb8\xad\xe6\x96\x87 wide \xc3\xa9\r\n");
    inner.Feed("\x1b[5;9mblink strike\x1b[21m double\x1b[0m\r\n");
    inner.Feed(std::string(79, '.') + "\xe4\xb8\xad" + "\r\n");   // a wide character across column 80
    inner.Feed("\x1b[4;2H\x1b[32;45m");                           // cursor and pen left mid-screen
    ScreenCopy shown(25, 100);
    shown.Write(inner.Repaint(nullptr, nullptr, 0, 0, 25, 100) + inner.Restores());
    EXPECT_EQ(shown.Dump(), inner.Dump());

    // Over the 80 x 25 area only, the wide character cut by its edge is
    // repainted whole from its left cell.
    ScreenCopy area(25, 100);
    area.Feed(std::string(100, '#'));
    area.Write(inner.Repaint(nullptr, nullptr, 0, 0, 25, 80));
    ScreenCopy full(25, 100);
    full.Feed(std::string(100, '#'));
    full.Write(inner.Repaint(nullptr, nullptr, 0, 0, 25, 100));
    std::vector<uint8_t> a = Cells(area);
    std::vector<uint8_t> f = Cells(full);
    EXPECT_EQ(a, f);
}

TEST(ScreenCopy, CellsThePopUpChangedBecomePartOfTheInnerScreen) {
    ScreenCopy inner(25, 80);
    inner.Feed("\x1b[38;2;200;10;10mtrue red line\r\n\x1b[0m$ ");
    std::vector<uint8_t> wake = Cells(inner);
    std::vector<uint8_t> cells = wake;
    const std::string notice = "NOTICE";
    for (size_t i = 0; i < notice.size(); ++i) {
        cells[2 * (5 * screenColumns + i)] = static_cast<uint8_t>(notice[i]);
        cells[2 * (5 * screenColumns + i) + 1] = 0x1F;
    }
    const std::string before = inner.Dump();
    inner.Write(inner.Repaint(cells.data(), wake.data(), 0, 0, 25, 80) + inner.Restores());
    EXPECT_EQ(Cells(inner), cells);
    // Rows the pop-up left alone keep their true colour exactly.
    EXPECT_EQ(inner.Dump().substr(0, before.find('\n')), before.substr(0, before.find('\n')));
    int row = 0;
    int column = 0;
    inner.Cursor(row, column);
    EXPECT_EQ(row, 1);
    EXPECT_EQ(column, 2);
}

// Where the cursor stands after each stream, in the copy fed every byte and
// in the condensing one (10 x 20).
struct CursorCase {
    const char* name;
    std::string bytes;
    int row;
    int column;
};

void ExpectCursors(const std::vector<CursorCase>& cases) {
    for (const CursorCase& c : cases) {
        for (const bool condense : {false, true}) {
            ScreenCopy copy(10, 20, condense);
            copy.Feed(c.bytes);
            int row = -1;
            int column = -1;
            copy.Cursor(row, column);
            EXPECT_EQ(row, c.row) << c.name << (condense ? ", condensing" : "");
            EXPECT_EQ(column, c.column) << c.name << (condense ? ", condensing" : "");
        }
    }
}

// A cursor restore takes the origin mode saved with the cursor, as xterm
// does (libvterm alone keeps the one in use): where later moves land.
TEST(ScreenCopy, CursorRestoresTakeTheSavedOriginMode) {
    ExpectCursors({
        {"nothing saved: origin mode off", "\x1b[?6h\x1b[3;8r\x1b" "8\x1b[1;1HX", 0, 1},
        {"nothing saved, by CSI u", "\x1b[?6h\x1b[3;8r\x1b[u\x1b[1;1HX", 0, 1},
        {"saved on, restored on", "\x1b[3;8r\x1b[?6h\x1b" "7\x1b[?6l\x1b" "8\x1b[1;1HX", 2, 1},
        {"the saved position comes back", "\x1b[5;7H\x1b" "7\x1b[3;8r\x1b[?6h\x1b" "8X", 4, 7},
        {"and later moves count from the top", "\x1b[5;7H\x1b" "7\x1b[3;8r\x1b[?6h\x1b" "8X\x1b[1;2HY", 0, 2},
    });
}

// DECSTR resets in the copy what it resets in xterm (libvterm alone takes
// it as nothing): origin mode, margins, autowrap and insert mode; the
// cursor stays where it is.
TEST(ScreenCopy, SoftResetResetsTheModesAsXtermDoes) {
    ExpectCursors({
        {"origin mode", "\x1b[?6h\x1b[3;8r\x1b[!p\x1b[1;1HX", 0, 1},
        {"the margins", "\x1b[3;8r\x1b[!p\x1b[8;1H\n", 8, 0},
        {"autowrap", "\x1b[?7l\x1b[!p\x1b[1;19Hxyz", 1, 1},
        {"the cursor stays", "\x1b[5;7Habc\x1b[!pX", 4, 10},
    });
    ScreenCopy copy(10, 20, false);
    copy.Feed("ab\x1b[4h\x1b[!p\x1b[1;1HX");
    const std::string dump = copy.Dump();
    EXPECT_EQ(dump.substr(0, dump.find(' ')), "X\x1b[0mb\x1b[0m") << "insert mode";
}

TEST(ScreenCopy, ModesTurnedOffForDrawingAndBackAfter) {
    ScreenCopy inner(25, 80);
    inner.Feed("\x1b[3;20r\x1b[?6h\x1b[4h\x1b(0\x1b[?25l\x1b[5;7H\x1b[1;33m");
    EXPECT_FALSE(inner.CursorVisible());
    int row = 0;
    int column = 0;
    inner.Cursor(row, column);
    EXPECT_EQ(row, 6);   // row 5 of the region that starts on row 3
    EXPECT_EQ(column, 6);
    // As at a wake-up and the sleep after it: resets first, then the
    // repaint and the restores, each given to the copy as to the terminal.
    const std::string resets = inner.ModeResets();
    EXPECT_NE(resets.find("\x1b[?6l"), std::string::npos);
    EXPECT_NE(resets.find("\x1b[4l"), std::string::npos);
    EXPECT_NE(resets.find("\x1b(B"), std::string::npos);
    inner.Write(resets);
    const std::string restores = inner.Repaint(nullptr, nullptr, 0, 0, 25, 80) + inner.Restores();
    EXPECT_NE(restores.find("\x1b[?6h"), std::string::npos);
    EXPECT_NE(restores.find("\x1b[4h"), std::string::npos);
    EXPECT_NE(restores.find("\x1b(0"), std::string::npos);
    EXPECT_NE(restores.find("\x1b[?25l"), std::string::npos);
    EXPECT_NE(restores.find("\x1b[0;1;33m"), std::string::npos);
    inner.Write(restores);
    int afterRow = 0;
    int afterColumn = 0;
    inner.Cursor(afterRow, afterColumn);
    EXPECT_EQ(afterRow, row);
    EXPECT_EQ(afterColumn, column);
    // The origin mode is back: a move to row 1 goes to the region's top.
    inner.Write("\x1b[1;1H");
    inner.Cursor(afterRow, afterColumn);
    EXPECT_EQ(afterRow, 2);
}

TEST(ScreenCopy, EndResetsTurnOffWhatWouldOutliveTheProgram) {
    ScreenCopy inner(25, 80);
    inner.Feed("\x1b[?1049h\x1b[?1000h\x1b[?1006h\x1b[?2004h\x1b[?1h\x1b=");
    const std::string end = inner.EndResets();
    for (const char* expected : {"\x1b[?1000l", "\x1b[?1006l", "\x1b[?2004l", "\x1b[?1l", "\x1b>", "\x1b[?1049l"}) {
        EXPECT_NE(end.find(expected), std::string::npos) << expected + 1;
    }
    ScreenCopy plain(25, 80);
    plain.Feed("$ ls\r\n");
    EXPECT_EQ(plain.EndResets(), "");
}

}  // namespace
