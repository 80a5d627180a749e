// The direct screen writes: RestoreBoxArea over a box's save area, and
// WriteTextAt with its linear run into the next row.
#include <gtest/gtest.h>

#include "tests/fake/fake_platform.h"
#include "tests/unit/textwin_test_screen.h"
#include "textwin/direct_writes.h"
#include "textwin/framed_box.h"
#include "textwin/screen.h"

namespace {

using namespace textwin_test;

class TextwinDirectWrites : public ::testing::Test {
protected:
    void SetUp() override {
        FakeReset();
        FillPattern();
    }
};

// An image of `cells` cells, each 'Z' in attribute 0x5A.
std::string MarkedImage(int cells) {
    std::string image;
    for (int i = 0; i < cells; ++i) image += "Z\x5A";
    return image;
}

TEST_F(TextwinDirectWrites, RestoreBoxAreaWritesExactlyTheSaveArea) {
    struct AreaCase {
        int16_t shadowCode;
        int top, left, bottom, right;
    };
    // The pop-up box: top 4, left 8, height 18, width 67.
    const AreaCase cases[] = {
        {2, 4, 8, 22, 76},
        {1, 4, 6, 22, 74},
        {0, 4, 8, 21, 74},
        {11, 4, 6, 22, 74},
    };
    for (const AreaCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "shadow code " << c.shadowCode);
        FillPattern();
        const int cells = (c.bottom - c.top + 1) * (c.right - c.left + 1);
        RestoreBoxArea(4, 8, 18, 67, c.shadowCode, MarkedImage(cells) + "Q\x01Q\x01");
        for (int row = 1; row <= 25; ++row) {
            for (int column = 1; column <= 80; ++column) {
                const bool inArea = row >= c.top && row <= c.bottom && column >= c.left && column <= c.right;
                ASSERT_EQ(Char(row, column), inArea ? 'Z' : PatternChar(row, column)) << row << "," << column;
                ASSERT_EQ(Attr(row, column), inArea ? 0x5A : PatternAttr(row, column)) << row << "," << column;
            }
        }
    }
}

TEST_F(TextwinDirectWrites, RestoreBoxAreaPutsBackWhatDrawFramedBoxSaved) {
    const std::string before = ScreenImage();
    const int16_t shadowCodes[] = {0, 1, 2, 6, 11};
    for (int16_t shadowCode : shadowCodes) {
        SCOPED_TRACE(::testing::Message() << "shadow code " << shadowCode);
        std::string buffer(2622, ' ');
        DrawFramedBox(0, "\xC9\xBB\xC8\xBC\xBA\xCD", 8, 4, 75, 22, 0x1F, 0x1F, 0, 0x08, shadowCode,
                      buffer);
        ASSERT_NE(ScreenImage(), before);
        RestoreBoxArea(4, 8, 18, 67, shadowCode, buffer);
        EXPECT_EQ(ScreenImage(), before);
    }
}

TEST_F(TextwinDirectWrites, RestoreBoxAreaNeverReadsPastItsBuffer) {
    // Five and a half cells for a 19 x 69 area: five cells come back, the
    // half cell and the rest of the area stay as they were.
    RestoreBoxArea(4, 8, 18, 67, 2, MarkedImage(5) + "Y");
    for (int column = 8; column <= 12; ++column) EXPECT_EQ(Char(4, column), 'Z');
    EXPECT_EQ(Char(4, 13), PatternChar(4, 13));
    EXPECT_EQ(Attr(4, 13), PatternAttr(4, 13));
    EXPECT_EQ(Char(5, 8), PatternChar(5, 8));
    const std::string before = ScreenImage();
    RestoreBoxArea(4, 8, 18, 67, 2, "");
    EXPECT_EQ(ScreenImage(), before);
}

TEST_F(TextwinDirectWrites, RestoreBoxAreaPastTheLastCellIsCut) {
    // Rows 24 to 27 of a 4 x 5 box at column 78: only rows 24 and 25 and the
    // cells run on from them exist.
    RestoreBoxArea(24, 78, 4, 5, 0, MarkedImage(20));
    for (int column = 78; column <= 80; ++column) {
        EXPECT_EQ(Char(24, column), 'Z');
        EXPECT_EQ(Char(25, column), 'Z');
    }
    EXPECT_EQ(Char(25, 1), 'Z');
    EXPECT_EQ(Char(25, 2), 'Z');
    EXPECT_EQ(Char(25, 3), PatternChar(25, 3));
    EXPECT_EQ(Char(24, 77), PatternChar(24, 77));
}

TEST_F(TextwinDirectWrites, WriteTextAtRunsOnIntoTheNextRow) {
    WriteTextAt(1, 79, "ab\xDA", 0x1F);
    EXPECT_EQ(Char(1, 79), 'a');
    EXPECT_EQ(Char(1, 80), 'b');
    EXPECT_EQ(Char(2, 1), 0xDA);
    for (int column : {79, 80}) EXPECT_EQ(Attr(1, column), 0x1F);
    EXPECT_EQ(Attr(2, 1), 0x1F);
    EXPECT_EQ(Char(2, 2), PatternChar(2, 2));
    EXPECT_EQ(Char(1, 78), PatternChar(1, 78));
}

TEST_F(TextwinDirectWrites, WriteTextAtWritesEveryByteAsAGlyph) {
    WriteTextAt(10, 5, std::string("\r\n\0\x07", 4), 0x107);   // only the low byte of the attribute
    const uint8_t expected[] = {0x0D, 0x0A, 0x00, 0x07};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(Char(10, 5 + i), expected[i]);
        EXPECT_EQ(Attr(10, 5 + i), 0x07);
    }
    EXPECT_EQ(Char(10, 9), PatternChar(10, 9));
}

TEST_F(TextwinDirectWrites, WriteTextAtWritesNothingOutsideTheArray) {
    const std::string before = ScreenImage();
    WriteTextAt(5, 5, "", 0x1F);
    EXPECT_EQ(ScreenImage(), before);
    WriteTextAt(25, 79, "12345", 0x1F);
    WriteTextAt(0, 79, "XYZW", 0x1F);   // two cells before the first
    EXPECT_EQ(Char(25, 79), '1');
    EXPECT_EQ(Char(25, 80), '2');
    EXPECT_EQ(Char(1, 1), 'Z');
    EXPECT_EQ(Char(1, 2), 'W');
    EXPECT_EQ(ScreenImage().substr(8, 3988), before.substr(8, 3988));
}

}  // namespace
