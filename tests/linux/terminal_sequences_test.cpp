// The terminal sequences: each builder's bytes, the lengths the renderer
// chooses its moves by agree with the bytes, and SGR for PC attributes and
// full pens.
#include "platform/linux/terminal_sequences.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Compares the strings from the sequence builders with literal escape bytes and checks that
// CursorToLength and CursorStepLength equal the real sizes. Most builders append to a string the
// caller passes in, so sequences can be gathered in one buffer. The colour cases go from a
// previous pen to a PC attribute, or write a full SgrPen, whose expected strings each begin with
// SGR 0.
TEST(TerminalSequences, CursorMovesAndTheirLengths) {
    struct Case {
        int row;
        int column;
        const char* bytes;
    };
    // Rows and columns count from 0 here but from 1 in the bytes: 4, 0 gives 5H. A zero column is
    // left out, while row 0 must still be written as 1 when a column follows.
    const Case cases[] = {
        {0, 0, "\x1b[H"},    {4, 0, "\x1b[5H"},     {0, 9, "\x1b[1;10H"},
        {24, 79, "\x1b[25;80H"}, {99, 99, "\x1b[100;100H"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CursorTo(c.row, c.column), c.bytes);
        EXPECT_EQ(CursorToLength(c.row, c.column), static_cast<int>(std::string(c.bytes).size()));
    }
    for (int count : {1, 2, 9, 10, 79, 100}) {
        std::string forward;
        std::string back;
        AppendCursorForward(forward, count);
        AppendCursorBack(back, count);
        // A step of 1 is the terminal's default, so its number is omitted: 3 bytes for 1, 5 bytes
        // for 10.
        const std::string number = count == 1 ? "" : std::to_string(count);
        EXPECT_EQ(forward, "\x1b[" + number + "C");
        EXPECT_EQ(back, "\x1b[" + number + "D");
        EXPECT_EQ(CursorStepLength(count), static_cast<int>(forward.size())) << count;
    }
}

TEST(TerminalSequences, ErasingAndModes) {
    std::string out;
    AppendEraseCharacters(out, 12);
    AppendEraseToLineEnd(out);
    AppendPrivateMode(out, 1006, false);
    AppendPrivateMode(out, 25, true);
    EXPECT_EQ(out, "\x1b[12X\x1b[K\x1b[?1006l\x1b[?25h");
}

TEST(TerminalSequences, MouseModes) {
    EXPECT_EQ(mouseModeCount, 8);
    for (int mode : {9, 1000, 1002, 1003, 1006, 1015}) {
        int found = 0;
        // Each comparison adds 0 or 1, so a mode listed twice fails as well as a missing one.
        for (int i = 0; i < mouseModeCount; ++i) found += mouseModeNumbers[i] == mode;
        EXPECT_EQ(found, 1) << mode;
    }
}

TEST(TerminalSequences, AttributeSgrWholeOrChanged) {
    struct Case {
        int pen;
        int attribute;
        const char* bytes;
    };
    const Case cases[] = {
        {penUnknown, 0x1F, "\x1b[0;97;44m"},   // PC blue background is ANSI 4
        {penDefault, 0x04, "\x1b[31;40m"},     // after SGR 0 no 0 again
        {penUnknown, 0xCE, "\x1b[0;93;41;5m"}, // yellow on red, blinking
        {0x1F, 0x1F, ""},                      // nothing to change
        {0x1F, 0x17, "\x1b[37m"},              // the foreground alone
        {0x1F, 0x70, "\x1b[30;47m"},
        {0x9F, 0x1F, "\x1b[25m"},              // blink off
    };
    for (const Case& c : cases) {
        std::string out;
        AppendAttributeSgr(out, c.pen, c.attribute);
        EXPECT_EQ(out, c.bytes) << c.pen << " to " << c.attribute;
    }
}

TEST(TerminalSequences, FullPens) {
    SgrPen plain;
    SgrPen fancy;
    fancy.bold = true;
    fancy.underline = SgrPen::curlyUnderline;
    fancy.reverse = true;
    fancy.fg = TerminalColour{TerminalColour::rgb, 0, 255, 100, 0};
    fancy.bg = TerminalColour{TerminalColour::indexed, 200};
    SgrPen bright;
    bright.strike = true;
    // Indexes follow ANSI order, unlike PC attributes: 1 is red, 41, and 12 is 90 + 4 = 94. Index
    // 200 above needs the 48;5 form.
    bright.fg = TerminalColour{TerminalColour::indexed, 12};
    bright.bg = TerminalColour{TerminalColour::indexed, 1};
    const std::pair<SgrPen, const char*> cases[] = {
        {plain, "\x1b[0m"},
        {fancy, "\x1b[0;1;4:3;7;38;2;255;100;0;48;5;200m"},
        {bright, "\x1b[0;9;94;41m"},
        {PenOfAttribute(0x9E), "\x1b[0;5;93;44m"},
    };
    for (const auto& [pen, bytes] : cases) {
        std::string out;
        AppendPenSgr(out, pen);
        EXPECT_EQ(out, bytes);
    }
    EXPECT_EQ(PenOfAttribute(0x1F), PenOfAttribute(0x1F));
    // The two differ in bit 7 alone, so equality must take blink into account.
    EXPECT_FALSE(PenOfAttribute(0x1F) == PenOfAttribute(0x9F));
}

}  // namespace
