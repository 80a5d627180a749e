// DrawFramedBox: the frame in each box style, the save area and the shadow of
// every kind, and the opening animation step by step.
#include <gtest/gtest.h>

#include <vector>

#include "tests/fake/fake_platform.h"
#include "tests/unit/textwin_test_screen.h"
#include "textwin/direct_writes.h"
#include "textwin/framed_box.h"
#include "textwin/library_startup.h"
#include "textwin/screen.h"
#include "textwin/windows.h"

namespace {

using namespace textwin_test;

const std::string blankStyle = "      ";
const std::string singleStyle = "\xDA\xBF\xC0\xD9\xB3\xC4";
const std::string doubleStyle = "\xC9\xBB\xC8\xBC\xBA\xCD";

// Rows top..bottom, columns left..right; empty when top > bottom.
struct Rect {
    int top, left, bottom, right;
    bool Contains(int row, int column) const {
        return row >= top && row <= bottom && column >= left && column <= right;
    }
    int Cells() const { return (bottom - top + 1) * (right - left + 1); }
};
constexpr Rect noRect{1, 1, 0, 0};

// The character a box shows at a cell: the six style characters are the
// corners top-left, top-right, bottom-left, bottom-right, then the vertical
// and the horizontal edge; the interior is blank.
uint8_t BoxChar(const Rect& box, const std::string& style, int row, int column) {
    const bool top = row == box.top, bottom = row == box.bottom;
    const bool left = column == box.left, right = column == box.right;
    if (top && left) return static_cast<uint8_t>(style[0]);
    if (top && right) return static_cast<uint8_t>(style[1]);
    if (bottom && left) return static_cast<uint8_t>(style[2]);
    if (bottom && right) return static_cast<uint8_t>(style[3]);
    if (left || right) return static_cast<uint8_t>(style[4]);
    if (top || bottom) return static_cast<uint8_t>(style[5]);
    return ' ';
}

// Every cell of `screen`: the box where it stands, the pattern elsewhere.
void ExpectBoxOnPattern(const std::string& screen, const Rect& box, const std::string& style,
                        uint8_t frameAttr, uint8_t fillAttr) {
    for (int row = 1; row <= 25; ++row) {
        for (int column = 1; column <= 80; ++column) {
            const bool inBox = box.Contains(row, column);
            const bool frame = inBox && (row == box.top || row == box.bottom ||
                                         column == box.left || column == box.right);
            ASSERT_EQ(ImageChar(screen, row, column),
                      inBox ? BoxChar(box, style, row, column) : PatternChar(row, column))
                << row << "," << column;
            ASSERT_EQ(ImageAttr(screen, row, column),
                      frame ? frameAttr : inBox ? fillAttr : PatternAttr(row, column))
                << row << "," << column;
        }
    }
}

class TextwinFramedBox : public ::testing::Test {
protected:
    void SetUp() override {
        FakeReset();
        InitTextWindows();
        FillPattern();
    }
    // The program's pop-up box: L 8, T 4, width 67, height 18 (R 74, B 21).
    static void DrawPopupBox(uint16_t pauseCount, const std::string& style, int16_t explode,
                             int16_t shadowAttr, int16_t shadowCode, std::string& buffer) {
        DrawFramedBox(pauseCount, style, 8, 4, 8 + 67, 4 + 18, 0x17, 0x1F, explode, shadowAttr,
                      shadowCode, buffer);
    }
};

struct ShadowCase {
    int16_t code;
    uint8_t shadowAttr;
    int shade;          // the shade character, or 0 when the characters stay
    Rect side;
    Rect bottom;
    Rect saveArea;
};

TEST_F(TextwinFramedBox, PopupBoxShadowsAndSaveAreas) {
    const Rect popup{4, 8, 21, 74};
    const ShadowCase cases[] = {
        {2, 0x00, 0, {5, 75, 21, 76}, {22, 10, 22, 76}, {4, 8, 22, 76}},
        {1, 0x00, 0, {5, 6, 22, 7}, {22, 6, 22, 72}, {4, 6, 22, 74}},
        {0, 0x08, 0, noRect, noRect, popup},
        {11, 0x08, 0, noRect, noRect, {4, 6, 22, 74}},   // odd: the strip on the left
        {12, 0x08, 0, noRect, noRect, {4, 8, 22, 76}},
        {4, 0x08, 0xDB, {5, 75, 21, 76}, {22, 10, 22, 76}, {4, 8, 22, 76}},
        {5, 0x08, 0xB0, {5, 6, 22, 7}, {22, 6, 22, 72}, {4, 6, 22, 74}},
        {8, 0x4E, 0xB1, {5, 75, 21, 76}, {22, 10, 22, 76}, {4, 8, 22, 76}},
        {9, 0x08, 0xB2, {5, 6, 22, 7}, {22, 6, 22, 72}, {4, 6, 22, 74}},
    };
    for (const ShadowCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "shadow code " << c.code);
        FakeReset();
        FillPattern();
        const Rect& a = c.saveArea;
        const std::string saved = PatternImage(a.top, a.left, a.bottom - a.top + 1, a.right - a.left + 1);
        std::string buffer(saved.size() + 4, '.');   // four bytes more than the area
        DrawPopupBox(0, blankStyle, 0, c.shadowAttr, c.code, buffer);
        EXPECT_EQ(buffer, saved + "....");
        for (int row = 1; row <= 25; ++row) {
            for (int column = 1; column <= 80; ++column) {
                uint8_t character = PatternChar(row, column);
                uint8_t attribute = PatternAttr(row, column);
                if (popup.Contains(row, column)) {
                    character = ' ';
                    attribute = (popup.top == row || popup.bottom == row || popup.left == column ||
                                 popup.right == column) ? 0x1F : 0x17;
                } else if (c.side.Contains(row, column) || c.bottom.Contains(row, column)) {
                    if (c.shade != 0) character = static_cast<uint8_t>(c.shade);
                    attribute = c.shadowAttr;
                }
                ASSERT_EQ(Char(row, column), character) << row << "," << column;
                ASSERT_EQ(Attr(row, column), attribute) << row << "," << column;
            }
        }
    }
    EXPECT_EQ(Rect({4, 8, 22, 76}).Cells() * 2, 2622);
}

TEST_F(TextwinFramedBox, EmptySaveBufferSavesNothingButDrawsAsUsual) {
    std::string withBuffer(2622, ' ');
    DrawPopupBox(0, blankStyle, 0, 0, 2, withBuffer);
    const std::string drawn = ScreenImage();
    FillPattern();
    std::string empty;
    DrawPopupBox(0, blankStyle, 0, 0, 2, empty);
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(ScreenImage(), drawn);
}

TEST_F(TextwinFramedBox, FrameCharactersOfEachStyle) {
    struct StyleCase {
        int16_t index;
        uint8_t topLeft, topRight, bottomLeft, bottomRight, vertical, horizontal;
    };
    const StyleCase cases[] = {
        {0, ' ', ' ', ' ', ' ', ' ', ' '},
        {1, 0xDA, 0xBF, 0xC0, 0xD9, 0xB3, 0xC4},
        {2, 0xC9, 0xBB, 0xC8, 0xBC, 0xBA, 0xCD},
    };
    for (const StyleCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "style " << c.index);
        FillPattern();
        std::string none;
        // Rows 2 to 5, columns 3 to 7.
        DrawFramedBox(0, BoxStyles[c.index], 3, 2, 8, 6, 0x17, 0x1E, 0, 0, 0, none);
        EXPECT_EQ(Char(2, 3), c.topLeft);
        EXPECT_EQ(Char(2, 7), c.topRight);
        EXPECT_EQ(Char(5, 3), c.bottomLeft);
        EXPECT_EQ(Char(5, 7), c.bottomRight);
        for (int column = 4; column <= 6; ++column) {
            EXPECT_EQ(Char(2, column), c.horizontal);
            EXPECT_EQ(Char(5, column), c.horizontal);
        }
        for (int row = 3; row <= 4; ++row) {
            EXPECT_EQ(Char(row, 3), c.vertical);
            EXPECT_EQ(Char(row, 7), c.vertical);
        }
        ExpectBoxOnPattern(ScreenImage(), {2, 3, 5, 7}, BoxStyles[c.index], 0x1E, 0x17);
    }
}

TEST_F(TextwinFramedBox, SmallestBoxHasFourCornersOneEdgeCellEachAndOneInteriorCell) {
    std::string none;
    DrawFramedBox(0, singleStyle, 10, 5, 13, 8, 0x17, 0x1E, 0, 0, 0, none);
    const uint8_t expected[3][3] = {{0xDA, 0xC4, 0xBF}, {0xB3, ' ', 0xB3}, {0xC0, 0xC4, 0xD9}};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(Char(5 + r, 10 + c), expected[r][c]) << r << "," << c;
            EXPECT_EQ(Attr(5 + r, 10 + c), r == 1 && c == 1 ? 0x17 : 0x1E) << r << "," << c;
        }
    }
    EXPECT_EQ(Char(5, 9), PatternChar(5, 9));
    EXPECT_EQ(Char(8, 11), PatternChar(8, 11));
}

TEST_F(TextwinFramedBox, StyleShorterThanSixCharactersIsCompletedWithSpaces) {
    std::string none;
    DrawFramedBox(0, "\xDA\xBF", 10, 5, 15, 9, 0x17, 0x1E, 0, 0, 0, none);
    ExpectBoxOnPattern(ScreenImage(), {5, 10, 8, 14}, "\xDA\xBF    ", 0x1E, 0x17);
    DrawFramedBox(0, "", 10, 5, 15, 9, 0x17, 0x1E, 0, 0, 0, none);
    ExpectBoxOnPattern(ScreenImage(), {5, 10, 8, 14}, blankStyle, 0x1E, 0x17);
}

// The pop-up box opened with the animation. The 3 x 3 start box at columns
// 40-42, rows 12-14 is not drawn itself: each step moves the edges first
// (three columns sideways, one row up and down) and then draws.
TEST_F(TextwinFramedBox, PopupBoxExplodesInElevenStepsFromItsCentre) {
    const std::string original = ScreenImage();
    std::string buffer(2622, ' ');
    DrawPopupBox(500, singleStyle, 1, 0, 2, buffer);
    const std::string animated = ScreenImage();

    // Ten growing steps, an eleventh that ends in the finishing draw.
    EXPECT_EQ(fake.pauses, std::vector<uint16_t>(11, 500));
    ASSERT_EQ(fake.pauseScreens.size(), 11u);
    EXPECT_EQ(fake.pauseScreens[0], original);
    struct Step {
        size_t pause;
        Rect box;
    };
    const Step steps[] = {
        {1, {11, 37, 15, 45}},   // the start box grown by one step
        {2, {10, 34, 16, 48}},
        {8, {4, 16, 21, 66}},    // top and bottom have arrived
        {10, {4, 10, 21, 72}},   // after the tenth draw
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(::testing::Message() << "pause " << s.pause);
        ExpectBoxOnPattern(fake.pauseScreens[s.pause], s.box, singleStyle, 0x1F, 0x17);
    }
    EXPECT_EQ(buffer, PatternImage(4, 8, 19, 69));

    FakeReset();
    FillPattern();
    std::string unused(2622, ' ');
    DrawPopupBox(500, singleStyle, 0, 0, 2, unused);
    EXPECT_TRUE(fake.pauses.empty());
    EXPECT_EQ(animated, ScreenImage());
}

TEST_F(TextwinFramedBox, SmallestBoxAnimationPausesDrawsPausesAndDrawsAgain) {
    const std::string original = ScreenImage();
    std::string none;
    DrawFramedBox(7, doubleStyle, 10, 5, 13, 8, 0x17, 0x1E, 1, 0, 0, none);
    EXPECT_EQ(fake.pauses, (std::vector<uint16_t>{7, 7}));
    ASSERT_EQ(fake.pauseScreens.size(), 2u);
    EXPECT_EQ(fake.pauseScreens[0], original);
    ExpectBoxOnPattern(fake.pauseScreens[1], {5, 10, 7, 12}, doubleStyle, 0x1E, 0x17);
    ExpectBoxOnPattern(ScreenImage(), {5, 10, 7, 12}, doubleStyle, 0x1E, 0x17);
}

TEST_F(TextwinFramedBox, PauseCountZeroIsPassedOnAndOnlyExplodeOneAnimates) {
    std::string none;
    DrawPopupBox(0, blankStyle, 1, 0, 2, none);
    EXPECT_EQ(fake.pauses, std::vector<uint16_t>(11, 0));
    fake.pauses.clear();
    DrawPopupBox(500, blankStyle, 2, 0, 2, none);
    DrawPopupBox(500, blankStyle, -1, 0, 2, none);
    EXPECT_TRUE(fake.pauses.empty());
}

// A target narrower or lower than the 3 x 3 start box would send its edges
// away from it; the animation still ends, on the target.
TEST_F(TextwinFramedBox, AnimationOfABoxBelowThreeByThreeEnds) {
    struct Size {
        int16_t width, height;
    };
    for (const Size size : {Size{2, 5}, Size{6, 2}, Size{1, 1}}) {
        SCOPED_TRACE(::testing::Message() << size.width << "x" << size.height);
        FakeReset();
        FillPattern();
        std::string none;
        DrawFramedBox(3, singleStyle, 10, 5, static_cast<int16_t>(10 + size.width),
                      static_cast<int16_t>(5 + size.height), 0x17, 0x1E, 1, 0, 0, none);
        EXPECT_EQ(fake.pauses.size(), 2u);
        const std::string animated = ScreenImage();
        FillPattern();
        DrawFramedBox(3, singleStyle, 10, 5, static_cast<int16_t>(10 + size.width),
                      static_cast<int16_t>(5 + size.height), 0x17, 0x1E, 0, 0, 0, none);
        EXPECT_EQ(animated, ScreenImage());
    }
}

// A box whose shadow and save area run past the last cell: the cells on the
// screen are right, nothing lands outside the array.
TEST_F(TextwinFramedBox, BoxRunningPastTheEndOfTheArrayIsCut) {
    std::string buffer(Rect({23, 70, 26, 81}).Cells() * 2, '.');
    DrawFramedBox(0, singleStyle, 70, 23, 80, 26, 0x17, 0x1E, 0, 0x08, 4, buffer);
    EXPECT_EQ(Char(23, 70), 0xDA);
    EXPECT_EQ(Char(23, 79), 0xBF);
    EXPECT_EQ(Char(25, 70), 0xC0);
    EXPECT_EQ(Char(25, 79), 0xD9);
    EXPECT_EQ(Char(24, 80), 0xDB);   // side strip, its second column is row 25 column 1
    EXPECT_EQ(Char(25, 1), 0xDB);
    EXPECT_EQ(Char(25, 2), PatternChar(25, 2));
    // Rows 23 to 25 of the save area are saved; row 26 lies past the end.
    const std::string saved = buffer.substr(0, 2 * 12 * 3);
    EXPECT_EQ(saved.substr(0, 2 * 11), PatternImage(23, 70, 1, 11));
    EXPECT_EQ(buffer.substr(2 * 12 * 3), std::string(2 * 12, '.'));
}

}  // namespace
