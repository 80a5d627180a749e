// The console operations on the cell array: printing, wrapping, scrolling,
// colours, cursor and screen memory, with their range errors.
#include <gtest/gtest.h>

#include "platform/console.h"
#include "tests/fake/fake_platform.h"

namespace {

// Calls the console operations on a freshly reset fake platform and reads the results back from
// ScreenCells, where each cell is a character byte followed by an attribute byte, 80 cells to a
// row. SetColor and MoveCursor set the shared print colour and cursor that the printing, line end
// and clearing calls then use. Failures arrive as RuntimeError, which ErrorOf turns into a number
// to compare.
class CellConsole : public ::testing::Test {
protected:
    void SetUp() override { FakeReset(); }
    // Rows and columns count from 1: row 2, column 1 is byte 2 * 80 = 160, with its attribute at
    // 161.
    static uint8_t Char(int row, int column) { return ScreenCells()[2 * ((row - 1) * 80 + column - 1)]; }
    static uint8_t Attr(int row, int column) { return ScreenCells()[2 * ((row - 1) * 80 + column - 1) + 1]; }
    // Takes a plain function pointer, so the lambdas passed in cannot capture. A result of 0 means
    // nothing was thrown.
    static int ErrorOf(void (*action)()) {
        try {
            action();
        } catch (const RuntimeError& e) {
            return e.number;
        }
        return 0;
    }
};

TEST_F(CellConsole, PrintTextWritesAtCursorInPrintColourAndWraps) {
    SetColor(0, 7);
    MoveCursor(1, 79);
    // A and B fill columns 79 and 80, and the third byte goes to row 2. Colour 0 on 7 makes 0x70.
    PrintText("AB\xDA");
    EXPECT_EQ(Char(1, 79), 'A');
    EXPECT_EQ(Char(1, 80), 'B');
    EXPECT_EQ(Char(2, 1), 0xDA);
    EXPECT_EQ(Attr(2, 1), 0x70);
    EXPECT_EQ(CursorRow(), 2);
    EXPECT_EQ(CursorColumn(), 2);
}

TEST_F(CellConsole, EndLineOnBottomRowScrollsUpAndBlanksInPrintColour) {
    MoveCursor(2, 1);
    PrintText("second");
    SetColor(15, 1);
    MoveCursor(25, 5);
    PrintText("x");
    EndLine();
    EXPECT_EQ(CursorRow(), 25);
    EXPECT_EQ(CursorColumn(), 1);
    EXPECT_EQ(Char(1, 1), 's');      // row 2 moved up to row 1
    EXPECT_EQ(Char(24, 5), 'x');
    EXPECT_EQ(Char(25, 5), ' ');
    EXPECT_EQ(Attr(25, 5), 0x1F);
}

TEST_F(CellConsole, PrintNumberHasLeadingAndTrailingBlank) {
    PrintNumber(27);
    PrintNumber(-5);
    // Seven cells, " 27 " and "-5 ", make 14 bytes. The literal is split because a digit right
    // after \x07 would be read as part of the escape.
    EXPECT_EQ(ReadScreenMemory(0, 14), std::string(" \x07" "2\x07" "7\x07 \x07-\x07" "5\x07 \x07", 14));
}

TEST_F(CellConsole, ClearScreenUsesPrintColourAndHomesCursor) {
    SetColor(7, 1);
    MoveCursor(10, 10);
    ClearScreen();
    EXPECT_EQ(CursorRow(), 1);
    EXPECT_EQ(CursorColumn(), 1);
    for (int i = 0; i < 2000; ++i) {
        ASSERT_EQ(ScreenCells()[2 * i], ' ');
        ASSERT_EQ(ScreenCells()[2 * i + 1], 0x17);
    }
}

TEST_F(CellConsole, SetColorComposesAttributeAndBlink) {
    // 20 is 16 + 4: the 16 becomes blink, 0x80, so the attribute is 0x80 + 0x30 + 0x04 = 0xB4.
    SetColor(20, 3);
    EXPECT_EQ(PrintColor(), 0xB4);
    SetColor(15, 9);   // background bit 3 is dropped
    EXPECT_EQ(PrintColor(), 0x1F);
}

TEST_F(CellConsole, ArgumentsOutOfRangeRaiseError5) {
    EXPECT_EQ(ErrorOf([] { SetColor(32, 0); }), 5);
    EXPECT_EQ(ErrorOf([] { SetColor(0, 16); }), 5);
    EXPECT_EQ(ErrorOf([] { SetColor(-1, 0); }), 5);
    EXPECT_EQ(ErrorOf([] { MoveCursor(0, 1); }), 5);
    EXPECT_EQ(ErrorOf([] { MoveCursor(26, 1); }), 5);
    EXPECT_EQ(ErrorOf([] { MoveCursor(1, 81); }), 5);
    // 3990 + 11 ends one byte past the 4000 of the screen; reading all 4000 from 0, below, is
    // allowed.
    EXPECT_EQ(ErrorOf([] { ReadScreenMemory(3990, 11); }), 5);
    EXPECT_EQ(ErrorOf([] { ReadScreenMemory(-1, 2); }), 5);
    EXPECT_EQ(ErrorOf([] { WriteScreenMemory(3999, "ab"); }), 5);
    EXPECT_EQ(ErrorOf([] { ReadCellAttribute(1, 0); }), 5);
    EXPECT_EQ(ErrorOf([] { ReadScreenMemory(0, 4000); }), 0);
}

TEST_F(CellConsole, ScreenMemoryRoundTripsAndCellAttributeLeavesCursor) {
    WriteScreenMemory(2 * (80 * 4 + 9), std::string("Q\x4E", 2));
    MoveCursor(3, 3);
    EXPECT_EQ(ReadCellAttribute(5, 10), 0x4E);
    EXPECT_EQ(ReadScreenMemory(2 * (80 * 4 + 9), 2), std::string("Q\x4E", 2));
    EXPECT_EQ(CursorRow(), 3);
    EXPECT_EQ(CursorColumn(), 3);
}

TEST_F(CellConsole, PrinterLineInsertsLineEndAfter80PrintableBytes) {
    OpenPrinter("LPT1:");
    // ESC is not counted, so b is the 80th printable byte and the line end comes straight after
    // it.
    PrinterWrite(std::string(79, 'a') + "\x1B" + "bc");
    PrinterEndLine();
    PrinterWrite("d");
    ClosePrinter();
    EXPECT_EQ(fake.printers["LPT1:"].bytes,
              std::string(79, 'a') + "\x1B" + "b\r\nc\r\nd");
    EXPECT_EQ(fake.printers["LPT1:"].opens, 1);
    EXPECT_EQ(fake.printers["LPT1:"].closes, 1);
}

}  // namespace
