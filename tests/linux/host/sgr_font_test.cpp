// The font the screen copy reads from the SGR sequences it holds: numbers
// by their value, as the filter, libvterm and the terminal read them.
#include "platform/linux/host/sgr_font.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct FontCase {
    const char* name;
    std::string bytes;
    int before;
    int after;
};

TEST(SgrFont, NumbersReadByTheirValue) {
    const FontCase cases[] = {
        {"a font", "\x1b[11mab", 0, 1},
        {"a font with a leading zero", "\x1b[011m", 0, 1},
        {"many leading zeros", "\x1b[" + std::string(40, '0') + "17m", 0, 7},
        {"the primary font with a leading zero", "\x1b[010m", 3, 0},
        {"a reset of zeros", "\x1b[00m", 3, 0},
        {"an empty reset", "\x1b[;m", 3, 0},
        {"a reset then a font", "\x1b[000;12m", 4, 2},
        {"no font", "\x1b[1;2;4mab", 6, 6},
        {"an indexed colour", "\x1b[38;5;11m", 2, 2},
        {"an indexed colour of a kind with a leading zero", "\x1b[38;05;11m", 2, 2},
        {"a true colour of a kind with leading zeros", "\x1b[48;002;1;2;13m", 0, 0},
        {"a font after a true colour", "\x1b[38;2;1;2;3;14m", 0, 4},
        {"a font after an underline colour", "\x1b[58;5;1;0015m", 0, 5},
        {"a font after the colon form", "\x1b[58:5:1;12m", 0, 2},
        {"a number past the largest", "\x1b[99999999999;13m", 0, 3},
        {"sequences in a row", "\x1b[13mab\x1b[m\x1b[K\x1b[14mc", 0, 4},
        {"an unfinished one", "\x1b[12", 4, 4},
    };
    for (const FontCase& c : cases) {
        EXPECT_EQ(FontAfter(c.bytes.data(), c.bytes.data() + c.bytes.size(), c.before), c.after) << c.name;
        // Looking back from the end gives the same.
        EXPECT_EQ(FontAtEnd(c.bytes.data(), c.bytes.data() + c.bytes.size(), c.before), c.after) << c.name << " (back)";
    }
}

// Looking back, a reset or a cursor restore after the last SGR that sets
// the font leaves the pen unknown there (-1): libvterm is asked instead.
TEST(SgrFont, PenSetOtherwiseIsUnknownLookingBack) {
    const FontCase cases[] = {
        {"a reset", "\x1b[13mab\x1b" "cd", 0, -1},
        {"a cursor restore", "\x1b[13mab\x1b" "8d", 0, -1},
        {"a restore by CSI u", "\x1b[13mab\x1b[ud", 0, -1},
        {"a restore by 1049", "\x1b[13mab\x1b[?1049ld", 0, -1},
        {"a soft reset", "\x1b[13mab\x1b[!pd", 0, -1},
        {"a font after them", "\x1b" "c\x1b" "8\x1b[ua\x1b[14mb", 0, 4},
        {"moves and erases", "\x1b[13mab\x1b[2;3H\x1b[K\x1b[2Pd", 0, 3},
    };
    for (const FontCase& c : cases) {
        EXPECT_EQ(FontAtEnd(c.bytes.data(), c.bytes.data() + c.bytes.size(), c.before), c.after) << c.name;
    }
}

}  // namespace
