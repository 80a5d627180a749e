// The window stack: start-up, nested windows with their save buffers, cursor
// and print colour, the index errors, centred text, clearing, and the
// attribute conversions.
#include <gtest/gtest.h>

#include "tests/fake/fake_platform.h"
#include "tests/unit/textwin_test_screen.h"
#include "textwin/direct_writes.h"
#include "textwin/library_startup.h"
#include "textwin/screen.h"
#include "textwin/windows.h"

namespace {

using namespace textwin_test;

// Runs the action and gives the number of the RuntimeError it raises, or 0 when it returns
// normally. Any other exception passes through and fails the test. The parameter is a plain
// function pointer, so the lambdas passed in cannot capture anything.
int ErrorOf(void (*action)()) {
    try {
        action();
    } catch (const RuntimeError& e) {
        return e.number;
    }
    return 0;
}

// The cursor starts at row 12, column 30 of the patterned screen, so slot 0
// holds the pattern's attribute there.
class TextwinWindows : public ::testing::Test {
protected:
    void SetUp() override {
        FakeReset();
        FillPattern();
        MoveCursor(12, 30);
        // This must come last, since it reads the attribute under the cursor: both the pattern and
        // the cursor position have to be in place.
        InitTextWindows();
    }
    // The panel covers rows 4 to 21 and columns 8 to 74. Shadow code 2 adds one row below and two
    // columns on the right to what is saved.
    static void OpenPanel() { OpenWindow(4, 8, 18, 67, 31, 31, 0, 0, 2, 0); }
    // The list covers rows 7 to 19 and columns 9 to 73, wholly within the panel's interior, and
    // has no shadow.
    static void OpenList() { OpenWindow(7, 9, 13, 65, 23, 23, 0, 0, 0, 0); }
};

TEST_F(TextwinWindows, InitTextWindowsStartsEmptyWithTheAttributeUnderTheCursor) {
    FakeReset();   // blank screen, light grey on black
    MoveCursor(3, 4);
    InitTextWindows();
    EXPECT_EQ(WindowStack[0].textAttr, 0x07);
    FillPattern();
    MoveCursor(20, 61);
    InitTextWindows();
    EXPECT_EQ(WindowLevel, 0);
    EXPECT_EQ(ExplodeDelay, 500);
    EXPECT_EQ(WindowStack[0].textAttr, PatternAttr(20, 61));
    for (int slot = 0; slot < windowSlots; ++slot) {
        const WindowRecord& w = WindowStack[slot];
        // The fields are joined with OR, so a single nonzero one makes the result nonzero.
        EXPECT_EQ(w.top | w.left | w.height | w.width | w.shadowCode | w.cursorRow | w.cursorCol, 0);
        EXPECT_TRUE(w.saveBuffer.empty());
        // Slot 0 is left out because it holds the start-up attribute checked above.
        if (slot > 0) {
            EXPECT_EQ(w.textAttr, 0);
        }
    }
    EXPECT_EQ(BoxStyles[0], "      ");
    EXPECT_EQ(BoxStyles[1], "\xDA\xBF\xC0\xD9\xB3\xC4");
    EXPECT_EQ(BoxStyles[2], "\xC9\xBB\xC8\xBC\xBA\xCD");
}

TEST_F(TextwinWindows, PanelAndListWindowOpenAndCloseInNestedPairs) {
    const std::string bare = ScreenImage();
    // The cursor is made visible first so that the hiding done by the opening can be seen.
    SetCursorVisible(1);
    OpenPanel();
    EXPECT_EQ(WindowLevel, 1);
    // The position left behind goes into the slot below the new window, here slot 0, and the last
    // close must bring the cursor back to it.
    EXPECT_EQ(WindowStack[0].cursorRow, 12);
    EXPECT_EQ(WindowStack[0].cursorCol, 30);
    EXPECT_EQ(WindowStack[1].saveBuffer, PatternImage(4, 8, 19, 69));   // 2,622 bytes
    for (int column = 8; column <= 74; ++column) {
        for (int row : {4, 21}) {
            EXPECT_EQ(Char(row, column), ' ');
            EXPECT_EQ(Attr(row, column), 31);
        }
    }
    EXPECT_EQ(Attr(5, 74), 31);
    EXPECT_EQ(Attr(22, 76), 0);   // the shadow's far corner
    // This shadow changes only attributes; the character under it stays readable.
    EXPECT_EQ(Char(22, 76), PatternChar(22, 76));
    // An opened window puts the cursor on its first interior cell, top + 1 and left + 1.
    EXPECT_EQ(CursorRow(), 5);
    EXPECT_EQ(CursorColumn(), 9);
    EXPECT_FALSE(CursorVisible());
    EXPECT_EQ(PrintColor(), 0x1F);   // foreground 15 on background 1

    // Moving away from the panel's home cell lets the later close show that it returns to the
    // position at the time of opening, not to row 5, column 9.
    MoveCursor(10, 20);
    const std::string panel = ScreenImage();
    OpenList();
    EXPECT_EQ(WindowLevel, 2);
    std::string panelCells;
    // The list covers only blank panel interior, so its saved image is 845 times a space with
    // attribute 0x1F.
    for (int i = 0; i < 13 * 65; ++i) panelCells += " \x1F";
    EXPECT_EQ(WindowStack[2].saveBuffer, panelCells);   // 1,690 bytes, no shadow strip
    EXPECT_EQ(Attr(7, 9), 23);
    EXPECT_EQ(Attr(19, 73), 23);
    // Column 74 is the panel's frame and row 20 lies just below the list; both keep the panel's
    // colour because code 0 draws no shadow.
    EXPECT_EQ(Attr(19, 74), 31);
    EXPECT_EQ(Attr(20, 9), 31);
    EXPECT_EQ(CursorRow(), 8);
    EXPECT_EQ(CursorColumn(), 10);
    EXPECT_EQ(PrintColor(), 0x17);

    // Position and visibility are disturbed on purpose, so that the close has to set both.
    MoveCursor(15, 15);
    SetCursorVisible(1);
    CloseWindow();
    EXPECT_EQ(WindowLevel, 1);
    EXPECT_EQ(ScreenImage(), panel);
    EXPECT_TRUE(WindowStack[2].saveBuffer.empty());
    EXPECT_EQ(CursorRow(), 10);
    EXPECT_EQ(CursorColumn(), 20);
    EXPECT_FALSE(CursorVisible());
    EXPECT_EQ(PrintColor(), 0x1F);

    CloseWindow();
    EXPECT_EQ(WindowLevel, 0);
    EXPECT_EQ(ScreenImage(), bare);
    EXPECT_TRUE(WindowStack[1].saveBuffer.empty());
    EXPECT_EQ(CursorRow(), 12);
    EXPECT_EQ(CursorColumn(), 30);
    // Visibility is not restored: the cursor was visible before the first opening and is still
    // hidden after the last close.
    EXPECT_FALSE(CursorVisible());
    // The colour comes from slot 0. Row 12, column 30 is cell 909, and 0x20 + 909 % 200 gives
    // 0x8D.
    EXPECT_EQ(PrintColor(), PatternAttr(12, 30));
}

TEST_F(TextwinWindows, CloseWindowWithNoWindowOpenChangesNothing) {
    MoveCursor(3, 3);
    SetCursorVisible(1);
    // Foreground 14 on background 4 is 4 * 16 + 14 = 0x4E, a colour that a close at level 0 must
    // leave alone.
    SetColor(14, 4);
    const std::string before = ScreenImage();
    CloseWindow();
    EXPECT_EQ(WindowLevel, 0);
    EXPECT_EQ(ScreenImage(), before);
    EXPECT_EQ(CursorRow(), 3);
    EXPECT_EQ(CursorColumn(), 3);
    EXPECT_TRUE(CursorVisible());
    EXPECT_EQ(PrintColor(), 0x4E);
}

TEST_F(TextwinWindows, ShadowCodeAboveTenDrawsNoShadowButRestoresTheStrip) {
    const std::string bare = ScreenImage();
    OpenWindow(4, 8, 18, 67, 31, 31, 0, 0, 12, 0);
    // Code 12 is even, so the saved area reaches to the right: 19 rows of 69 cells, two bytes
    // each, as for code 2.
    EXPECT_EQ(WindowStack[1].saveBuffer.size(), 2622u);
    EXPECT_EQ(Attr(22, 76), PatternAttr(22, 76));
    // Both texts land outside the box but inside the saved strip, one in the row below and one in
    // the last column on the right. Only a restore of the whole area removes them.
    WriteTextAt(22, 10, "strip", 0x4E);
    WriteTextAt(5, 76, "s", 0x4E);
    CloseWindow();
    EXPECT_EQ(ScreenImage(), bare);
}

TEST_F(TextwinWindows, OpeningWithTheAnimationPausesForExplodeDelay) {
    OpenWindow(4, 8, 18, 67, 31, 31, 0, 0, 2, 1);
    // Without this check the loop below would pass on an empty list.
    ASSERT_FALSE(fake.pauses.empty());
    for (uint16_t pause : fake.pauses) EXPECT_EQ(pause, 500);
    // The image must hold the bare pattern, so it has to be taken before the first animation step
    // draws.
    EXPECT_EQ(WindowStack[1].saveBuffer, PatternImage(4, 8, 19, 69));
}

// A refused open changes nothing: level, screen and cursor stay, and the
// windows already open still close back to the bare screen.
TEST_F(TextwinWindows, FourthWindowAndUnknownFrameStyleRaiseError9) {
    const std::string bare = ScreenImage();
    // The styles are numbered 0 to 2; 3 and -1 are the nearest indexes outside.
    EXPECT_EQ(ErrorOf([] { OpenWindow(2, 2, 5, 10, 31, 31, 3, 0, 0, 0); }), 9);
    EXPECT_EQ(ErrorOf([] { OpenWindow(2, 2, 5, 10, 31, 31, -1, 0, 0, 0); }), 9);
    EXPECT_EQ(WindowLevel, 0);
    EXPECT_EQ(ScreenImage(), bare);

    OpenWindow(2, 2, 5, 10, 31, 31, 1, 0, 0, 0);
    OpenWindow(3, 3, 5, 10, 23, 31, 2, 0, 2, 0);
    // The three windows overlap, and the odd shadow code makes this one save two columns to its
    // left. Each image therefore contains parts of the windows below, and only closing in reverse
    // order gives the bare screen back.
    OpenWindow(4, 4, 5, 10, 112, 31, 0, 0, 1, 0);
    const std::string three = ScreenImage();
    // A refused open that still moved the cursor to its first interior cell would now show.
    MoveCursor(20, 20);
    // Style 0 is valid, so the error here can only come from the full stack.
    EXPECT_EQ(ErrorOf([] { OpenWindow(10, 10, 5, 10, 31, 31, 0, 0, 0, 0); }), 9);
    EXPECT_EQ(WindowLevel, 3);
    EXPECT_EQ(ScreenImage(), three);
    EXPECT_EQ(CursorRow(), 20);
    for (int i = 0; i < 3; ++i) CloseWindow();
    EXPECT_EQ(WindowLevel, 0);
    EXPECT_EQ(ScreenImage(), bare);
}

TEST_F(TextwinWindows, WriteCenteredStartsAtHalfTheWidthLessHalfTheText) {
    OpenPanel();
    const std::string thirty(30, 'T');
    // The row counts from the window's top, so row 1 is screen row 5. The start column is 8 + 67 /
    // 2 - 30 / 2 = 8 + 33 - 15 = 26.
    WriteCentered(1, thirty);
    EXPECT_EQ(Char(5, 25), ' ');
    for (int column = 26; column <= 55; ++column) {
        EXPECT_EQ(Char(5, column), 'T');
        EXPECT_EQ(Attr(5, column), 31);
    }
    EXPECT_EQ(Char(5, 56), ' ');

    // An odd length is halved downwards: 8 + 33 - 14 = 27, and the 29 characters end at column 55.
    WriteCentered(3, std::string(29, 'U'));
    EXPECT_EQ(Char(7, 26), ' ');
    EXPECT_EQ(Char(7, 27), 'U');
    EXPECT_EQ(Char(7, 55), 'U');
    EXPECT_EQ(Char(7, 56), ' ');

    // Both halves are cut separately: width 66 and 29 characters start 33 - 14
    // columns in, not (66 - 29) / 2.
    OpenWindow(10, 8, 5, 66, 23, 23, 0, 0, 0, 0);
    WriteCentered(1, std::string(29, 'V'));
    // Halving the difference instead would give 18 and put the first character here, in column 26.
    EXPECT_EQ(Char(11, 26), ' ');
    EXPECT_EQ(Char(11, 27), 'V');
    EXPECT_EQ(Char(11, 55), 'V');
    CloseWindow();

    const std::string before = ScreenImage();
    WriteCentered(2, "");
    EXPECT_EQ(ScreenImage(), before);
    // This is still the cell where the panel's opening put the cursor: centred writing leaves it
    // alone, and the nested window returned to it.
    EXPECT_EQ(CursorRow(), 5);
    EXPECT_EQ(CursorColumn(), 9);
}

TEST_F(TextwinWindows, ClearWindowOfHeightThreeBlanksOneRow) {
    OpenWindow(10, 20, 3, 10, 0x17, 0x1E, 1, 0, 0, 0);
    // The eight letters fill the interior exactly, columns 21 to 28, so every cell that must be
    // cleared differs beforehand.
    WriteTextAt(11, 21, "interior", 0x4E);
    // A print colour unlike the window's 0x17 shows that clearing uses the window's own attribute
    // and does not change the print colour.
    SetColor(14, 4);
    const std::string before = ScreenImage();
    ClearWindow();
    for (int column = 21; column <= 28; ++column) {
        EXPECT_EQ(Char(11, column), ' ');
        EXPECT_EQ(Attr(11, column), 0x17);
    }
    // Everything but the interior row is as it was: frame, the rest of the screen.
    std::string after = ScreenImage();
    for (int column = 21; column <= 28; ++column) {
        const size_t at = static_cast<size_t>(2 * CellIndex(11, column));
        // Puts the old two bytes of each cleared cell back into the copy, so that one comparison
        // covers all the other cells.
        after.replace(at, 2, before.substr(at, 2));
    }
    EXPECT_EQ(after, before);
    EXPECT_EQ(Char(11, 20), 0xB3);
    EXPECT_EQ(Char(11, 29), 0xB3);
    EXPECT_EQ(PrintColor(), 0x4E);
}

TEST_F(TextwinWindows, AttributesFromColourNumbersAndBack) {
    struct AttributeCase {
        int16_t foreground, background, attribute;
    };
    // Foregrounds from 16 up set the blink bit: 20 on 3 is 4 + 3 * 16 + 128 = 180.
    const AttributeCase cases[] = {
        {15, 1, 31}, {7, 1, 23}, {0, 7, 112}, {20, 3, 180}, {7, 0, 7}, {31, 7, 255},
    };
    for (const AttributeCase& c : cases) {
        EXPECT_EQ(MakeAttribute(c.foreground, c.background), c.attribute);
        EXPECT_EQ(AttributeForeground(c.attribute), c.foreground);
        EXPECT_EQ(AttributeBackground(c.attribute), c.background);
    }
    // All 256 pairs must survive the round trip, so no two of them can share an attribute.
    for (int16_t foreground = 0; foreground <= 31; ++foreground) {
        for (int16_t background = 0; background <= 7; ++background) {
            const int16_t attribute = MakeAttribute(foreground, background);
            ASSERT_EQ(AttributeForeground(attribute), foreground);
            ASSERT_EQ(AttributeBackground(attribute), background);
        }
    }
}

TEST_F(TextwinWindows, SetColorAttributeSetsThePrintColourOrRaisesError5) {
    SetColorAttribute(0x70);
    EXPECT_EQ(PrintColor(), 0x70);
    SetColorAttribute(0xB4);   // blinking
    EXPECT_EQ(PrintColor(), 0xB4);
    // 256 is the first value that does not fit in an attribute byte; the refused call must keep
    // the colour set before it.
    EXPECT_EQ(ErrorOf([] { SetColorAttribute(256); }), 5);
    EXPECT_EQ(PrintColor(), 0xB4);
}

}  // namespace
