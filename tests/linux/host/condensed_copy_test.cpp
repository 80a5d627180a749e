// Output the condensers once got wrong, each the smallest the copy's fuzz
// target found: the condensing copy (on its thread) must show what the copy
// fed every byte shows, and a pop-up must repaint and restore the same.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/linux/host/screen_copy.h"

namespace {

struct Case {
    const char* name;
    int rows;
    int columns;
    std::string output;
};

std::string Cup(int row, int column) { return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H"; }

// Everything a pop-up takes from the copy, in the order it takes it.
std::string PopUp(ScreenCopy& copy) {
    std::string out = copy.Dump();
    out += copy.PendingWrap() ? "\npending wrap\n" : "\nno wrap\n";
    out += copy.ModeResets();
    out += copy.Repaint(nullptr, nullptr, 0, 0, copy.Rows(), copy.Columns());
    out += copy.Restores();
    out += copy.EndResets();
    return out;
}

void ExpectSameAsEveryByte(const Case& c) {
    ScreenCopy condensed(c.rows, c.columns, true);
    ScreenCopy exact(c.rows, c.columns, false);
    condensed.Feed(c.output);
    exact.Feed(c.output);
    ASSERT_TRUE(exact.AtBoundary()) << c.name;
    EXPECT_EQ(PopUp(condensed), PopUp(exact)) << c.name;
}

TEST(CondensedCopy, ShowsWhatEveryByteShows) {
    const Case cases[] = {
        // ED 3 erases the lines scrolled off, not the screen: what the rows
        // showed before it stays.
        {"erasing the scrollback", 6, 20, "abc\r\nm49h" + Cup(1, 1) + "\x1b[3Jx"},
        // Margins that leave no region are ignored: the ones before stay
        // for the line feed after the repaint.
        {"margins ignored", 6, 20, "\x1b[2;5r\x1b[5;2r" + Cup(1, 1) + "\x1b[2J" + Cup(5, 1) + "\nZ"},
        {"margins past the screen ignored", 6, 20, "\x1b[2;5r\x1b[9;9r" + Cup(1, 1) + "\x1b[2J" + Cup(5, 1) + "\nZ"},
    };
    for (const Case& c : cases) ExpectSameAsEveryByte(c);
}

}  // namespace

// The extras of cells on the screen left, still held back by a condenser
// when it was left, stay theirs while the other screen uses up every slot;
// switching screens back and forth changes nothing.
TEST(CondensedCopy, ExtrasOfTheScreenLeftKeepTheirSlots) {
    for (const bool condense : {true, false}) {
        ScreenCopy copy(3, 20, condense);
        copy.Feed("\x1b[2;53mA\x1b[0m\x1b[?1049h");
        for (int n = 1; n <= 12; ++n) copy.Feed("\x1b[H\x1b[2J\x1b[4;58;5;" + std::to_string(n) + "mU\x1b[0m");
        copy.Feed("\x1b[?1049l");
        const std::string dump = copy.Dump();
        EXPECT_EQ(dump.rfind("A\x1b[0;2;53m ", 0), 0u) << condense << dump;
        for (int n = 0; n < 50; ++n) copy.Feed(n % 2 == 0 ? "\x1b[?1049h" : "\x1b[?1049l");
        EXPECT_EQ(copy.Dump(), dump);
    }
}
