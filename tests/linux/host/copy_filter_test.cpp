// The rewriting in front of the screen copy's emulator, and the copy's
// pending-wrap state: what libvterm would read otherwise than xterm and
// tmux comes out as they show it.
#include "platform/linux/host/copy_filter.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/linux/host/screen_copy.h"
#include "platform/linux/terminal/terminal_profile.h"

namespace {

struct FilterCase {
    const char* name;
    bool eightBit;
    bool multiplexer;
    bool pendingWrap;
    std::string in;
    std::string out;
};

// A copy whose pen has no extras and whose cursor waits to wrap or not.
class FixedView : public CopyView {
public:
    explicit FixedView(bool pendingWrap) : pendingWrap_(pendingWrap) {}
    bool PendingWrap() override { return pendingWrap_; }
    int PenSlot() override { return 0; }
    uint16_t SlotsInUse() override { return 1; }

private:
    bool pendingWrap_;
};

std::string Filtered(const FilterCase& c, size_t pieceSize) {
    CopyFilter filter(c.eightBit, c.multiplexer);
    FixedView view(c.pendingWrap);
    std::string out;
    const CopyFilter::Emit emit = [&out](std::string_view bytes) { out.append(bytes); };
    for (size_t at = 0; at < c.in.size(); at += pieceSize) filter.Feed(std::string_view(c.in).substr(at, pieceSize), emit, view);
    return out;
}

TEST(CopyFilter, RewritesWhatLibvtermReadsOtherwise) {
    const FilterCase cases[] = {
        {"plain text and UTF-8 pass", false, false, false, "ab\xc3\xa9\r\n", "ab\xc3\xa9\r\n"},
        {"C1 CSI in 8 bits", true, false, false, "\x9b" "1mA", "\x1b[1mA"},
        {"C1 OSC ended by C1 ST", true, false, false, "\x9d" "0;t\x9c" "x", "\x1b]0;t\x1b\\x"},
        {"Latin-1 in 8 bits", true, false, false, "\xe9\xa0", "\xc3\xa9\xc2\xa0"},
        {"UTF-8 shown as Latin-1 in 8 bits", true, false, false, "\xc3\xa9", "\xc3\x83\xc2\xa9"},
        {"UK set as ASCII", false, false, false, "\x1b(A#", "\x1b(B#"},
        {"G1 German set as ASCII", false, false, false, "\x1b)K", "\x1b)B"},
        {"DEC graphics kept", false, false, false, "\x1b(0q\x1b(B", "\x1b(0q\x1b(B"},
        // What libvterm keeps not goes to a slot, named by the font.
        {"underline colour as a slot", false, false, false, "\x1b[58;5;196mX", "\x1b[11mX"},
        {"underline colour amid others", false, false, false, "\x1b[1;58;2;1;2;3;4m", "\x1b[1;4;11m"},
        {"colon underline colour", false, false, false, "\x1b[4:3;58:2::9:9:9m", "\x1b[4:3;11m"},
        {"underline colour reset", false, false, false, "\x1b[59m", "\x1b[10m"},
        {"dim, concealed, overline", false, false, false, "\x1b[2;8;53mX\x1b[22;28;55mY",
         "\x1b[11mX\x1b[22;10m" "Y"},
        {"the same extras, the same slot", false, false, false, "\x1b[2mX\x1b[0;2mY", "\x1b[11mX\x1b[0;11mY"},
        {"fonts go with the extras", false, false, false, "\x1b[1;12mX\x1b[10mY", "\x1b[1;11mX\x1b[10mY"},
        {"DECCOLM in tmux clears", false, true, false, "\x1b[?3h", "\x1b[?3h\x1b[H\x1b[2J"},
        {"DECCOLM in xterm does nothing", false, false, false, "\x1b[?3l", "\x1b[?3l"},
        {"erase at pending wrap in tmux", false, true, true, "\x1b[K\x1b[X\x1b[P", ""},
        {"erase at pending wrap in xterm", false, false, true, "\x1b[K", "\x1b[K\b\x1b[C"},
        {"erase elsewhere", false, true, false, "\x1b[K\x1b[1K", "\x1b[K\x1b[1K"},
        {"strings pass whole", false, false, false, "\x1b]0;58;5;1m\x07" "c", "\x1b]0;58;5;1m\x07" "c"},
        {"an escape ends a string", false, false, false, "\x1b]0;a\x1b(Ab", "\x1b]0;a\x1b\\\x1b(Bb"},
        {"bytes that are no UTF-8 dropped in tmux", false, true, false, "ab\xe9" "cd\xfc" "ef\xc3\xa9\x80",
         "abcdef\xc3\xa9"},
        {"bytes that are no UTF-8 kept for xterm", false, false, false, "ab\xe9" "c", "ab\xe9" "c"},
        {"sequence cut by CAN", false, false, false, "\x1b[3\x18" "a", "\x1b[3\x18" "a"},
    };
    for (const FilterCase& c : cases) {
        EXPECT_EQ(Filtered(c, c.in.size() + 1), c.out) << c.name;
        // Split anywhere, the same.
        EXPECT_EQ(Filtered(c, 1), c.out) << c.name << " byte by byte";
    }
}

TEST(CopyFilter, HalfReadSequenceIsNoBoundary) {
    ScreenCopy copy(5, 10);
    copy.Feed("a\x1b[");
    EXPECT_FALSE(copy.AtBoundary());
    copy.Feed("1m");
    EXPECT_TRUE(copy.AtBoundary());
}

struct WrapCase {
    const char* name;
    std::string bytes;
    bool pending;
};

TEST(ScreenCopyWrap, PendingWrapAfterAGlyphInTheLastColumn) {
    const std::string full(10, 'x');
    const WrapCase cases[] = {
        {"a full line", full, true},
        {"SGR after it", full + "\x1b[1;31m", true},
        {"nine glyphs", std::string(9, 'x'), false},
        {"carriage return", full + "\r", false},
        {"cursor moved back to the column", full + "\x1b[1;10H", false},
        {"wide glyph to the edge", std::string(8, 'x') + "\xe4\xb8\xad", true},
        {"after wrapping on", full + "y", false},
        {"auto-wrap off", "\x1b[?7l" + full, false},
        {"last row", "\x1b[5;1H" + full, true},
    };
    for (const WrapCase& c : cases) {
        ScreenCopy copy(5, 10);
        copy.Feed(c.bytes);
        EXPECT_EQ(copy.PendingWrap(), c.pending) << c.name;
    }
}

class ScreenCopyProfile : public ::testing::Test {
protected:
    void TearDown() override { SetTerminalProfile(TerminalProfile{}); }
    static void Use(bool eightBit, bool multiplexer) {
        TerminalProfile p;
        p.eightBit = eightBit;
        p.glyphs = eightBit ? GlyphSet::decGraphics : GlyphSet::utf8;
        p.multiplexer = multiplexer;
        SetTerminalProfile(p);
    }
};

TEST_F(ScreenCopyProfile, EraseWhileWaitingToWrapAsTheTerminalDoes) {
    // Nine glyphs, a reverse one in the last column, then erase-line and
    // one more glyph.
    const std::string stream = "abcdefghi\x1b[7mj\x1b[0m\x1b[KX";
    Use(false, true);   // tmux: the cell stays, X goes to the next line
    ScreenCopy tmux(3, 10);
    tmux.Feed(stream);
    Use(false, false);   // xterm: the cell is erased, X takes its place
    ScreenCopy xterm(3, 10);
    xterm.Feed(stream);
    const std::string tmuxDump = tmux.Dump();
    const std::string xtermDump = xterm.Dump();
    int row = 0;
    int column = 0;
    tmux.Cursor(row, column);
    EXPECT_EQ(row, 1);
    EXPECT_EQ(column, 1);
    xterm.Cursor(row, column);
    EXPECT_EQ(row, 0);
    EXPECT_EQ(column, 9);
    EXPECT_NE(tmuxDump.find("j\x1b[0;7m"), std::string::npos);
    EXPECT_EQ(xtermDump.find("j\x1b[0;7m"), std::string::npos);
    EXPECT_NE(xtermDump.find("X\x1b[0m\n"), std::string::npos) << xtermDump;
}

TEST_F(ScreenCopyProfile, ExtrasFollowTheCellsAndComeBackInTheRepaint) {
    ScreenCopy copy(3, 20);
    copy.Feed("\x1b[2;53mA\x1b[0mB\x1b[4:5;58:5:9mC\x1b[0m\r\n\x1b[8mhid\x1b[0m");
    copy.Feed("\r\nx\xcc\x81\xcc\x82\xcc\x83\xcc\x84\xcc\x85\xcc\x86\xcc\x87");
    const std::string dump = copy.Dump();
    EXPECT_NE(dump.find("A\x1b[0;2;53m"), std::string::npos) << dump;
    EXPECT_NE(dump.find("B\x1b[0m"), std::string::npos) << dump;
    EXPECT_NE(dump.find("C\x1b[0;4;4:5;58:5:9m"), std::string::npos) << dump;
    EXPECT_NE(dump.find("h\x1b[0;8m"), std::string::npos) << dump;
    EXPECT_NE(dump.find("x\xcc\x81\xcc\x82\xcc\x83\xcc\x84\xcc\x85\xcc\x86\xcc\x87\x1b[0m"), std::string::npos)
        << dump;
    // Scrolled up by a line, the extras go with their cells.
    copy.Feed("\x1b[3;1H\n");
    EXPECT_NE(copy.Dump().find("h\x1b[0;8m"), std::string::npos);
    // A fresh copy fed the repaint is the same screen.
    ScreenCopy shown(3, 20);
    shown.Write(copy.Repaint(nullptr, nullptr, 0, 0, 3, 20) + copy.Restores());
    EXPECT_EQ(shown.Dump(), copy.Dump());
}

TEST_F(ScreenCopyProfile, MarksBeyondFiveArrivingByteByByte) {
    const std::string stream = "a\xcc\x81\xcc\x82\xcc\x83\xcc\x84\xcc\x85\xcc\x86\xcc\x87\xcc\x88" "b";
    ScreenCopy whole(2, 10);
    whole.Feed(stream);
    ScreenCopy split(2, 10);
    for (char c : stream) split.Feed(std::string(1, c));
    EXPECT_EQ(split.Dump(), whole.Dump());
    EXPECT_NE(whole.Dump().find("\xcc\x87\xcc\x88\x1b[0mb"), std::string::npos) << whole.Dump();
}

TEST_F(ScreenCopyProfile, SlotsNoCellUsesAreTakenAgain) {
    ScreenCopy copy(2, 10);
    for (int n = 1; n <= 30; ++n) {
        copy.Feed("\x1b[H\x1b[2J\x1b[4;58;5;" + std::to_string(n) + "mU\x1b[0m");
        const std::string dump = copy.Dump();
        ASSERT_NE(dump.find("U\x1b[0;4;58;5;" + std::to_string(n) + "m"), std::string::npos) << n << dump;
    }
}

TEST_F(ScreenCopyProfile, EightBitStreamAsAnEightBitTerminalShowsIt) {
    Use(true, false);
    ScreenCopy copy(3, 10);
    // UTF-8 e acute shows as two Latin-1 glyphs; a C1 CSI makes bold.
    copy.Feed("\xc3\xa9\x9b" "1mB");
    const std::string dump = copy.Dump();
    EXPECT_EQ(dump.substr(0, dump.find("B")), "\xc3\x83\x1b[0m\xc2\xa9\x1b[0m") << dump;
    EXPECT_NE(dump.find("B\x1b[0;1m"), std::string::npos) << dump;
}

}  // namespace
