// The screen cell primitives: the display facts, single cells, rectangle fill,
// attribute paint and save, linear positions and the cut at the cell array's
// ends.
#include <gtest/gtest.h>

#include "tests/fake/fake_platform.h"
#include "tests/unit/textwin_test_screen.h"
#include "textwin/screen.h"

namespace {

using namespace textwin_test;

// Each test starts on a reset fake platform whose 2000 cells carry the pattern. The expected value
// of an untouched cell is therefore computed from its row and column, and a stray write shows even
// when the test took no copy of the screen first.
class TextwinCells : public ::testing::Test {
protected:
    void SetUp() override {
        FakeReset();
        FillPattern();
    }
};

TEST_F(TextwinCells, QueryDisplayGivesThePlatformCellArray) {
    const DisplayFacts display = QueryDisplay();
    // The pointers are compared, not the contents: cells written through textBuffer must be the
    // same bytes that Char and Attr read back.
    EXPECT_EQ(display.textBuffer, ScreenCells());
    EXPECT_EQ(display.columns, 80);
    EXPECT_EQ(display.cellCount, 2000);
    EXPECT_FALSE(display.monochrome);
    EXPECT_EQ(display.statusPort, 0x3DA);
}

TEST_F(TextwinCells, PutCellWritesOneCellAndNothingOutsideTheArray) {
    const std::string before = ScreenImage();
    // Valid cell numbers run from 0 to 1999, so -1 and 2000 are the nearest ones outside at either
    // end.
    PutCell(-1, 'X', 0x4E);
    PutCell(2000, 'X', 0x4E);
    EXPECT_EQ(ScreenImage(), before);
    PutCell(1999, 0xDB, 0x4E);   // row 25, column 80
    // Cell numbers count from 0, rows and columns from 1: (2 - 1) * 80 + (2 - 1) = 81.
    PutCell(81, 'Q', 0x1F);      // row 2, column 2
    EXPECT_EQ(Char(25, 80), 0xDB);
    EXPECT_EQ(Attr(25, 80), 0x4E);
    EXPECT_EQ(Char(2, 2), 'Q');
    EXPECT_EQ(Attr(2, 2), 0x1F);
    // The cells on both sides must keep their pattern, which shows that one cell is two bytes and
    // no more.
    EXPECT_EQ(Char(2, 1), PatternChar(2, 1));
    EXPECT_EQ(Char(2, 3), PatternChar(2, 3));
}

TEST_F(TextwinCells, FillScreenRectFillsTheWholeScreen) {
    FillScreenRect(1, 1, 25, 80, 0xDB, 9);
    for (int row = 1; row <= 25; ++row) {
        for (int column = 1; column <= 80; ++column) {
            ASSERT_EQ(Char(row, column), 0xDB) << row << "," << column;
            ASSERT_EQ(Attr(row, column), 9) << row << "," << column;
        }
    }
}

TEST_F(TextwinCells, FillAndPaintTouchExactlyTheRectangle) {
    // The arguments are row, column, height and width, so this covers rows 3 to 4 and columns 5 to
    // 8. The paint below covers rows 10 to 12 and columns 20 to 21 and must leave the characters
    // there alone.
    FillScreenRect(3, 5, 2, 4, 'X', 0x4E);
    PaintRectAttribute(10, 20, 3, 2, 0x70);
    for (int row = 1; row <= 25; ++row) {
        for (int column = 1; column <= 80; ++column) {
            const bool filled = row >= 3 && row <= 4 && column >= 5 && column <= 8;
            const bool painted = row >= 10 && row <= 12 && column >= 20 && column <= 21;
            ASSERT_EQ(Char(row, column), filled ? 'X' : PatternChar(row, column)) << row << "," << column;
            ASSERT_EQ(Attr(row, column), filled ? 0x4E : painted ? 0x70 : PatternAttr(row, column))
                << row << "," << column;
        }
    }
}

TEST_F(TextwinCells, WidthZeroOrNegativeSizesWriteNothing) {
    const std::string before = ScreenImage();
    FillScreenRect(3, 5, 2, 0, 'X', 0x4E);
    FillScreenRect(3, 5, 0, 4, 'X', 0x4E);
    FillScreenRect(3, 5, -2, 4, 'X', 0x4E);
    PaintRectAttribute(3, 5, 2, -1, 0x4E);
    // A copied cell would put a letter of the pattern in place of a dot, so an unchanged row of
    // dots means nothing was saved.
    std::string buffer(8, '.');
    SaveScreenRect(3, 5, 2, 0, buffer);
    EXPECT_EQ(ScreenImage(), before);
    EXPECT_EQ(buffer, std::string(8, '.'));
}

TEST_F(TextwinCells, RectanglePastTheRightEdgeContinuesOnTheNextRow) {
    // Row 2, column 79 is cell 158, so four cells reach 161, which is row 3, column 2. The second
    // row starts 80 cells later at 238 and likewise ends in row 4, so row 3 is written at both of
    // its ends.
    FillScreenRect(2, 79, 2, 4, 'X', 0x4E);
    for (int column : {79, 80}) {
        EXPECT_EQ(Char(2, column), 'X');
        EXPECT_EQ(Char(3, column), 'X');
    }
    for (int column : {1, 2}) {
        EXPECT_EQ(Char(3, column), 'X');
        EXPECT_EQ(Char(4, column), 'X');
    }
    EXPECT_EQ(Char(3, 3), PatternChar(3, 3));
    EXPECT_EQ(Char(3, 78), PatternChar(3, 78));
}

TEST_F(TextwinCells, SaveScreenRectCopiesRowsTopToBottomCellsLeftToRight) {
    std::string buffer(3 * 5 * 2, ' ');
    SaveScreenRect(7, 78, 3, 5, buffer);   // runs on into the next rows
    std::string expected;
    for (int row = 7; row <= 9; ++row) {
        for (int i = 0; i < 5; ++i) {
            // Counting by cell number carries the expectation over the row end: row 7, column 78
            // is cell 557, and i = 3 gives 560, which is row 8, column 1.
            const int cell = CellIndex(row, 78) + i;
            expected += static_cast<char>(PatternChar(cell / 80 + 1, cell % 80 + 1));
            expected += static_cast<char>(PatternAttr(cell / 80 + 1, cell % 80 + 1));
        }
    }
    EXPECT_EQ(buffer, expected);
}

TEST_F(TextwinCells, SaveScreenRectNeverWritesPastTheBuffer) {
    std::string buffer(7, '.');   // three cells and one byte of a fourth
    SaveScreenRect(5, 10, 2, 10, buffer);
    // The rectangle needs 40 bytes but the buffer's size sets the limit. The seventh byte is the
    // fourth cell's character; its attribute no longer fits, and the string must not grow.
    EXPECT_EQ(buffer, PatternImage(5, 10, 1, 4).substr(0, 7));
}

// Rectangles that run past the last cell or start before the first: the cells
// inside the array are right and nothing lands outside it (ASan watches the
// writes; the fake's array is exactly 4000 bytes).
TEST_F(TextwinCells, RectanglesAreCutAtTheEndsOfTheCellArray) {
    // Row 25 starts at cell 1989, so only 11 of its 20 cells exist, up to 1999. Columns 1 to 9 of
    // row 25 come from row 24 running on.
    FillScreenRect(24, 70, 5, 20, 'X', 0x4E);   // rows 24 to 28, 20 cells each from column 70
    for (int column = 70; column <= 80; ++column) {
        EXPECT_EQ(Char(24, column), 'X');
        EXPECT_EQ(Char(25, column), 'X');
    }
    for (int column = 1; column <= 9; ++column) EXPECT_EQ(Char(25, column), 'X');
    EXPECT_EQ(Char(25, 10), PatternChar(25, 10));
    EXPECT_EQ(Char(25, 69), PatternChar(25, 69));

    // The first row starts at cell -6, so six of its ten cells are cut and cells 0 to 3 remain.
    // The second row starts at cell 74 and paints columns 75 to 80 of row 1.
    PaintRectAttribute(0, 75, 2, 10, 0x70);   // row 0 lies before the first cell
    for (int column = 1; column <= 4; ++column) EXPECT_EQ(Attr(1, column), 0x70);
    for (int column = 75; column <= 80; ++column) EXPECT_EQ(Attr(1, column), 0x70);
    EXPECT_EQ(Attr(1, 5), PatternAttr(1, 5));
    EXPECT_EQ(Char(1, 1), PatternChar(1, 1));

    FillScreenRect(-3, 1, 2, 80, 'Y', 0x4E);   // wholly before the array
    FillScreenRect(26, 1, 3, 80, 'Y', 0x4E);   // wholly after it
    // The extreme 16-bit arguments check the arithmetic: row 32767 alone gives a cell number above
    // 2.6 million. In the next call even the last row ends at cell -243, so neither call may reach
    // the array.
    FillScreenRect(32767, 32767, 32767, 32767, 'Y', 0x4E);
    FillScreenRect(-32768, -32768, 32767, 32767, 'Y', 0x4E);
    for (int row = 1; row <= 25; ++row) {
        // The pattern is lower case and the earlier fill used 'X', so a 'Y' can only come from the
        // four calls that lie outside.
        for (int column = 1; column <= 80; ++column) ASSERT_NE(Char(row, column), 'Y') << row << "," << column;
    }
}

TEST_F(TextwinCells, SavePastTheEndKeepsTheImageLayout) {
    std::string buffer(2 * 3 * 2, '.');
    SaveScreenRect(25, 79, 2, 3, buffer);   // cells 1998, 1999, 2000 | 2078 ...
    // Only the first two cells exist, so four bytes are filled. The other eight keep their dots,
    // because a missing cell leaves a gap in the image instead of moving later cells up.
    const std::string expected = PatternImage(25, 79, 1, 2) + std::string(8, '.');
    EXPECT_EQ(buffer, expected);
}

}  // namespace
