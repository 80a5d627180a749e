// The tracker over relayed output: boundaries, plain lines, and the modes
// the inner program leaves on.
#include "platform/linux/host/output_tracker.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Feeds raw terminal output to an OutputTracker and checks three things it derives from the bytes:
// whether the stream stands between sequences and characters, whether the last line was plain, and
// which modes were left on. The table tests take a new tracker for each row, so no row depends on
// another. The tests of modes and of the scrolling region keep one tracker over several feeds, so
// their order matters: an expectation rests on what the earlier feeds left.
struct BoundaryCase {
    const char* name;
    std::string bytes;
    bool boundary;
};

TEST(OutputTracker, BoundaryAfterEachStream) {
    // A boundary needs both the escape sequence and the UTF-8 character to be complete. After
    // "\xc3" one byte is still due, so false; "\xa9" completes it. In "\xe2x" the x cannot
    // continue the character, which is given up, so true. CAN cancels a CSI, while a carriage
    // return inside one leaves it open.
    const BoundaryCase cases[] = {
        {"empty", "", true},
        {"plain text", "hello world\r\n$ ", true},
        {"lone ESC", "abc\x1b", false},
        {"CSI without its final", "\x1b[38;2;10", false},
        {"complete SGR", "\x1b[38;2;10;20;30m", true},
        {"private mode", "\x1b[?1049h", true},
        {"ESC with an intermediate only", "\x1b(", false},
        {"charset designation", "\x1b(0", true},
        {"OSC title open", "\x1b]0;title", false},
        {"OSC ended by BEL", "\x1b]0;title\x07", true},
        {"OSC ended by ST", "\x1b]0;title\x1b\\", true},
        {"ESC at the end of an OSC", "\x1b]0;title\x1b", false},
        {"DCS open", "\x1bP1$r", false},
        {"half a two-byte character", "caf\xc3", false},
        {"whole two-byte character", "caf\xc3\xa9", true},
        {"two of three bytes", "\xe2\x94", false},
        {"three of three bytes", "\xe2\x94\x80", true},
        {"three of four bytes", "\xf0\x9f\x98", false},
        {"broken character then text", "\xe2x", true},
        {"CAN aborts a sequence", "\x1b[12\x18", true},
        {"control inside a CSI", "\x1b[1\r", false},
    };
    for (const BoundaryCase& c : cases) {
        OutputTracker tracker;
        tracker.Feed(c.bytes);
        EXPECT_EQ(tracker.AtBoundary(), c.boundary) << c.name;
    }
}

TEST(OutputTracker, BoundaryIsTheSameWhateverTheReadSizes) {
    const std::string stream = "a\x1b[31mb\xc3\xa9\x1b]2;t\x07\x1b[?25l";
    // The 21 bytes are cut at 0 to 21, both ends included, so one feed may be empty. A cut at 8
    // parts the two bytes of the \xc3\xa9 character, and others fall inside the CSI and OSC
    // sequences: the state has to carry over between feeds.
    for (size_t split = 0; split <= stream.size(); ++split) {
        OutputTracker tracker;
        tracker.Feed(stream.substr(0, split));
        tracker.Feed(stream.substr(split));
        EXPECT_TRUE(tracker.AtBoundary()) << split;
    }
}

TEST(OutputTracker, PlainLines) {
    struct LineCase {
        std::string line;
        bool simple;
    } cases[] = {
        {"text\r\n", true},
        {"\x1b[1;31mred\x1b[0m text\r\n", true},
        {"tab\tand back\bspace\r\n", true},
        {"progress 10%\rprogress 20%\r\n", true},
        {"caf\xc3\xa9\r\n", true},
        {"no carriage return\n", false},
        {"\x1b[2Jcleared\r\n", false},
        {"erased to the end\x1b[K\r\n", true},
        {"\x1b[10Gcolumn 10, then\x1b[3D back\r\n", true},
        {"up a row\x1b[A\r\n", false},
        {"\x1b[?2Ksensitive erase\r\n", false},
        {"\x1b[?25lhidden\r\n", false},
        {"\x1b[>4;1mkeys\r\n", false},
        {"\x1b]0;title\x07\r\n", false},
        {"C1 \xc2\x9b control\r\n", false},
        {"shift \x0e out\r\n", false},
    };
    for (const LineCase& c : cases) {
        OutputTracker tracker;
        // A finished line comes first, so the answer has to be about the latest line and not the
        // whole stream. Colours, erasing to the end of the line and moves within the row keep a
        // line simple; leaving the row, clearing the screen, private sequences, an OSC or a
        // charset shift do not.
        tracker.Feed("before\r\n");
        tracker.Feed(c.line);
        EXPECT_EQ(tracker.LastLineSimple(), c.simple) << c.line;
    }
}

TEST(OutputTracker, ModesLeftOn) {
    OutputTracker tracker;
    tracker.Feed("\x1b[?1h\x1b=\x1b[?1000;1006h\x1b[?2004h\x1b[?1049h\x1b[4h\x1b(0\x0e");
    // Bound once and read again after the second feed: the later checks hold only if Modes()
    // refers to the tracker's live state, as a copy would still show the modes on.
    const TerminalModes& m = tracker.Modes();
    EXPECT_TRUE(m.applicationCursorKeys);
    EXPECT_TRUE(m.applicationKeypad);
    EXPECT_TRUE(m.bracketedPaste);
    EXPECT_TRUE(m.alternateScreen);
    EXPECT_TRUE(m.insertMode);
    EXPECT_EQ(m.g0, '0');
    EXPECT_TRUE(m.shiftOut);
    EXPECT_NE(m.mouseModes, 0);
    tracker.Feed("\x1b[?1000;1006l\x1b[?1049l\x1b[4l\x0f\x1b(B\x1b>");
    EXPECT_EQ(m.mouseModes, 0);
    EXPECT_FALSE(m.alternateScreen);
    EXPECT_FALSE(m.insertMode);
    EXPECT_FALSE(m.shiftOut);
    EXPECT_EQ(m.g0, 'B');
    EXPECT_FALSE(m.applicationKeypad);
}

TEST(OutputTracker, ScrollingRegionAndResets) {
    OutputTracker tracker;
    EXPECT_TRUE(tracker.FullScreenScrolling(25));
    tracker.Feed("\x1b[5;20r");
    EXPECT_FALSE(tracker.FullScreenScrolling(25));
    // Rows 1 to 25 are the full screen at a height of 25 but only part of it at 30, so the answer
    // depends on the height passed in. The bare "\x1b[r" below drops the margins, which makes 30
    // full again.
    tracker.Feed("\x1b[1;25r");
    EXPECT_TRUE(tracker.FullScreenScrolling(25));
    EXPECT_FALSE(tracker.FullScreenScrolling(30));
    tracker.Feed("\x1b[r\x1b[?6h\x1b[?2004h");
    EXPECT_TRUE(tracker.FullScreenScrolling(30));
    EXPECT_TRUE(tracker.Modes().originMode);
    tracker.Feed("\x1b[!p");   // soft reset: origin mode off, paste mode kept
    EXPECT_FALSE(tracker.Modes().originMode);
    EXPECT_TRUE(tracker.Modes().bracketedPaste);
    // The literal is split because c is a hex digit: unsplit, it would be read as part of the \x
    // escape.
    tracker.Feed("\x1b" "c");   // full reset
    EXPECT_FALSE(tracker.Modes().bracketedPaste);
}

TEST(OutputTracker, SaveAndRestoreCursorKeepOriginModeAndCharsets) {
    OutputTracker tracker;
    // G0 is '0' when ESC 7 saves it and 'B' afterwards, so the '0' seen after ESC 8 can only come
    // from the saved state.
    tracker.Feed("\x1b(0\x1b" "7\x1b(B");
    EXPECT_EQ(tracker.Modes().g0, 'B');
    tracker.Feed("\x1b" "8");
    EXPECT_EQ(tracker.Modes().g0, '0');
}

// Origin mode as xterm restores and resets it.
TEST(OutputTracker, OriginModeOverRestoresAndResets) {
    const struct {
        const char* stream;
        bool originMode;
    } cases[] = {
        {"\x1b[?6h", true},
        {"\x1b[?6h\x1b" "8", false},
        {"\x1b[?6h\x1b[u", false},
        {"\x1b[?6h\x1b" "7\x1b[?6l\x1b" "8", true},
        {"\x1b[?6h\x1b[!p", false},
        {"\x1b[?6h\x1b" "8\x1b" "c", false},
    };
    // A restore with nothing saved turns origin mode off; with ESC 7 sent while it was on, the
    // restore brings it back even after "\x1b[?6l".
    for (const auto& c : cases) {
        OutputTracker tracker;
        tracker.Feed(c.stream);
        EXPECT_EQ(tracker.Modes().originMode, c.originMode) << c.stream;
    }
}

}  // namespace
