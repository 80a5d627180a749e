// The PC colours beside the terminal's: the colour order both ways, the
// nearest PC colour, and the PC colour of each kind of terminal colour.
#include "platform/linux/pc_colours.h"

#include <gtest/gtest.h>

namespace {

TEST(PcColours, NearestPcColour) {
    EXPECT_EQ(NearestPcColour(0, 0, 0, 16), 0);
    EXPECT_EQ(NearestPcColour(255, 255, 255, 16), 15);
    EXPECT_EQ(NearestPcColour(255, 255, 255, 8), 7);
    EXPECT_EQ(NearestPcColour(0, 0, 200, 16), 1);
    EXPECT_EQ(NearestPcColour(90, 90, 255, 16), 9);
    EXPECT_EQ(NearestPcColour(170, 85, 0, 16), 6);
}

TEST(PcColours, ColourOrderBothWays) {
    // PC colour, the ANSI index that shows it.
    const int cases[][2] = {
        {0, 0}, {1, 4}, {2, 2}, {3, 6}, {4, 1}, {5, 5}, {6, 3}, {7, 7},
        {8, 8}, {9, 12}, {10, 10}, {11, 14}, {12, 9}, {13, 13}, {14, 11}, {15, 15},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AnsiOfPc(c[0]), c[1]) << "PC " << c[0];
        EXPECT_EQ(PcOfAnsi(c[1]), c[0]) << "ANSI " << c[1];
    }
}

TEST(PcColours, PcOfEachKindOfTerminalColour) {
    struct Case {
        TerminalColour colour;
        int limit;
        int pc;
    };
    const Case cases[] = {
        {{TerminalColour::defaultForeground}, 16, 7},
        {{TerminalColour::defaultBackground}, 8, 0},
        {{TerminalColour::indexed, 1}, 16, 4},          // ANSI red
        {{TerminalColour::indexed, 12}, 16, 9},         // bright blue
        {{TerminalColour::indexed, 12}, 8, 1},          // as a background: blue
        {{TerminalColour::indexed, 21}, 8, 1},          // 256-colour blue
        {{TerminalColour::indexed, 250}, 16, 7},        // a grey of the ramp
        {{TerminalColour::rgb, 0, 255, 255, 85}, 16, 14},
        {{TerminalColour::rgb, 0, 180, 90, 0}, 16, 6},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PcOfTerminalColour(c.colour, c.limit), c.pc)
            << int(c.colour.kind) << " " << int(c.colour.index) << " limit " << c.limit;
    }
}

}  // namespace
