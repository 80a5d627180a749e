// The rewriting in front of the screen copy's emulator, and the copy's
// pending-wrap state: what libvterm would read otherwise than xterm and
// tmux comes out as they show it.
#include "platform/linux/host/copy_filter.h"

#include <gtest/gtest.h>
#include <vterm.h>

#include <array>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "bench/workloads.h"
#include "platform/linux/host/copy_guard.h"
#include "platform/linux/host/screen_copy.h"
#include "platform/linux/terminal/terminal_profile.h"

namespace {

// One row of the rewriting table: the bytes fed, the bytes expected, and the two settings the
// filter is built with. `pendingWrap` is no input of the filter itself but the answer the view
// gives when the filter asks whether the cursor waits to wrap. `name` is printed when a case
// fails.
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
    // The answer is fixed for the view's whole life, so a stream with several erases meets a
    // pending wrap at each of them: "\x1b[K\x1b[X\x1b[P" in tmux comes out empty, not just without
    // its first erase.
    explicit FixedView(bool pendingWrap) : pendingWrap_(pendingWrap) {}
    bool PendingWrap() override { return pendingWrap_; }
    int PenSlot() override { return 0; }
    // A mask with one bit for a slot, so 1 says that slot 0 alone is taken, the one `PenSlot`
    // names too. The filter therefore finds slot 1 free, which is why the first extras in the
    // table come out as font 11, while going back to none comes out as font 10.
    uint16_t SlotsInUse() override { return 1; }

private:
    bool pendingWrap_;
};

// Runs one case through a fresh filter in pieces of `pieceSize` bytes and joins what it emits.
// `pieceSize` must be at least 1, as the loop moves on by it; the last piece may be shorter
// because `substr` stops at the end of the input.
std::string Filtered(const FilterCase& c, size_t pieceSize) {
    CopyFilter filter(c.eightBit, c.multiplexer);
    FixedView view(c.pendingWrap);
    std::string out;
    // Appending joins the output of however many calls the filter makes, so a case checks the
    // bytes and not how they were divided among calls.
    const CopyFilter::Emit emit = [&out](std::string_view bytes) { out.append(bytes); };
    for (size_t at = 0; at < c.in.size(); at += pieceSize) filter.Feed(std::string_view(c.in).substr(at, pieceSize), emit, view);
    return out;
}

TEST(CopyFilter, RewritesWhatLibvtermReadsOtherwise) {
    // Literals are split after some hex escapes because a hex escape takes in as many hex digits
    // as follow: "\x9b" "1mA" is the byte 9b and then "1mA". As an example of a rewrite,
    // "\x1b[1;58;2;1;2;3;4m" has bold, an underline colour of five numbers (58;2;1;2;3) and an
    // underline (4); the colour leaves the list and its slot is named at the end, giving
    // "\x1b[1;4;11m".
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
        // Numbers read by their value, leading zeros and all.
        {"colours' kinds with leading zeros", false, false, false, "\x1b[38;05;2mX\x1b[48;002;1;2;3mY",
         "\x1b[38;5;2mX\x1b[48;2;1;2;3mY"},
        {"an underline colour with a leading zero", false, false, false, "\x1b[058;5;1mX", "\x1b[11mX"},
    };
    // Both runs must give the same bytes. The first piece is one byte longer than the input and so
    // takes it whole; the second cuts inside each sequence and UTF-8 character, so the filter has
    // to carry its state from one `Feed` to the next.
    for (const FilterCase& c : cases) {
        EXPECT_EQ(Filtered(c, c.in.size() + 1), c.out) << c.name;
        // Split anywhere, the same.
        EXPECT_EQ(Filtered(c, 1), c.out) << c.name << " byte by byte";
    }
}

// `AtBoundary` has to tell a stream position between sequences from one inside a sequence. After
// "\x1b[" the parser still waits for a final byte, and whatever was written there would be read as
// part of the sequence; the "1m" that follows completes it.
TEST(CopyFilter, HalfReadSequenceIsNoBoundary) {
    ScreenCopy copy(5, 10);
    copy.Feed("a\x1b[");
    EXPECT_FALSE(copy.AtBoundary());
    copy.Feed("1m");
    EXPECT_TRUE(copy.AtBoundary());
}

// A stream and whether the cursor should be waiting to wrap after its last byte. The streams are
// made for ten columns, so ten narrow glyphs, or eight and a wide one, reach the edge.
struct WrapCase {
    const char* name;
    std::string bytes;
    bool pending;
};

// Being on the last column is not enough: "\x1b[1;10H" after a full line puts the cursor on that
// very column, yet the wait is over. With auto-wrap off there is nothing to wait for either. An
// eleventh glyph, "y", has already wrapped and stands in the first column of the next row.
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
    // Each case gets a copy of its own, since modes such as auto-wrap off and the cursor's place
    // would otherwise carry over into the next one.
    for (const WrapCase& c : cases) {
        ScreenCopy copy(5, 10);
        copy.Feed(c.bytes);
        EXPECT_EQ(copy.PendingWrap(), c.pending) << c.name;
    }
}

// For tests of copies that depend on the terminal profile. The profile is set by a free function
// and outlives a test, so a copy has to be built and fed after the `Use` call meant for it.
class ScreenCopyProfile : public ::testing::Test {
protected:
    // Puts the default profile back after a test, also when it failed, so that the next one does
    // not start as tmux or as an 8-bit terminal. Tests of this fixture that do not call `Use` rely
    // on this.
    void TearDown() override { SetTerminalProfile(TerminalProfile{}); }
    // The glyph set follows the encoding: an 8-bit terminal is given DEC graphics, as bytes of
    // UTF-8 would show there as Latin-1 glyphs.
    static void Use(bool eightBit, bool multiplexer) {
        TerminalProfile p;
        p.eightBit = eightBit;
        // Kept in step with `eightBit`, so the profile does not ask for UTF-8 glyphs on a terminal
        // that reads bytes one by one.
        p.glyphs = eightBit ? GlyphSet::decGraphics : GlyphSet::utf8;
        p.multiplexer = multiplexer;
        SetTerminalProfile(p);
    }
};

// The same bytes are fed under two profiles and must leave the cursor in different places. In ten
// columns "j" fills the last one, so the erase arrives while the cursor waits to wrap. The reverse
// pen on "j" makes its cell easy to find in the dump.
TEST_F(ScreenCopyProfile, EraseWhileWaitingToWrapAsTheTerminalDoes) {
    // Nine glyphs, a reverse one in the last column, then erase-line and
    // one more glyph.
    const std::string stream = "abcdefghi\x1b[7mj\x1b[0m\x1b[KX";
    // The profile is switched between the two copies, so each has to be built and fed before the
    // next `Use`. Building both first would leave both under the settings of the last call.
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
    // Row and column count from 0. In tmux the wait outlives the erase, so X wraps to row 1,
    // column 0, and the cursor moves on to column 1.
    EXPECT_EQ(row, 1);
    EXPECT_EQ(column, 1);
    xterm.Cursor(row, column);
    // In xterm the erase ends the wait, so X is written into the last column, 9, of row 0, and the
    // cursor stays there, waiting to wrap once more.
    EXPECT_EQ(row, 0);
    EXPECT_EQ(column, 9);
    // The dump writes a cell's glyph and then its pen as an SGR, so a reverse "j" reads
    // "j\x1b[0;7m". It must survive in tmux and be gone in xterm.
    EXPECT_NE(tmuxDump.find("j\x1b[0;7m"), std::string::npos);
    EXPECT_EQ(xtermDump.find("j\x1b[0;7m"), std::string::npos);
    // X with a plain pen followed directly by the line's end shows that it is the last cell of its
    // row, not merely somewhere on the screen.
    EXPECT_NE(xtermDump.find("X\x1b[0m\n"), std::string::npos) << xtermDump;
}

// tmux (3.3) clears the alternate screen whenever it enters it, by ?47 as
// by ?1047 and ?1049, and does nothing when already there; xterm keeps it.
TEST_F(ScreenCopyProfile, ScreensSwitchAsTheTerminalSwitchesThem) {
    // The streams end with an entry into the alternate screen. The first two leave it before
    // entering again, so tmux has cleared ALT; the last two enter while already there, so ALT
    // stays in both terminals. The two flags say whether ALT is to be seen at the end.
    const struct {
        const char* stream;
        bool tmuxShows;
        bool xtermShows;
    } cases[] = {
        {"main\x1b[?1049hALT\x1b[?1049l\x1b[?47h", false, true},
        {"main\x1b[?47hALT\x1b[?47l\x1b[?1047h", false, true},
        {"main\x1b[?47hALT\x1b[?47h", true, true},
        {"main\x1b[?1049hALT\x1b[?1047h", true, true},
    };
    for (const auto& c : cases) {
        for (const bool multiplexer : {true, false}) {
            Use(false, multiplexer);
            ScreenCopy copy(3, 10);
            copy.Feed(c.stream);
            const std::string dump = copy.Dump();
            // The three letters are looked for with a plain pen after each of the first two, as
            // the dump writes a pen after a glyph; a search for "ALT" itself would not match.
            EXPECT_EQ(dump.find("A\x1b[0mL\x1b[0mT") != std::string::npos, multiplexer ? c.tmuxShows : c.xtermShows)
                << c.stream << (multiplexer ? " in tmux" : " in xterm") << "\n" << dump;
            // Both terminals end on the alternate screen, so "main", written on the normal one,
            // must not show. This also catches a switch that was not made at all, which the check
            // of ALT alone could miss.
            EXPECT_EQ(dump.find("m\x1b[0ma"), std::string::npos) << c.stream;
        }
    }
}

// tmux (3.3) ignores DECSED and DECSEL; xterm erases what DECSCA does not
// protect. Both erase everything on EL.
TEST_F(ScreenCopyProfile, SelectiveEraseAsTheTerminalErases) {
    // In the streams `1"q` turns protection on before CD and `0"q` turns it off after it. A
    // selective erase in xterm therefore leaves "  CD ", while the plain erase in the last case
    // clears the five cells in both terminals, protected or not.
    const struct {
        const char* stream;
        const char* tmuxShows;
        const char* xtermShows;
    } cases[] = {
        {"ab\x1b[1\"qCD\x1b[0\"qe\x1b[?2K", "abCDe", "  CD "},
        {"ab\x1b[1\"qCD\x1b[0\"qe\x1b[1;1H\x1b[?J", "abCDe", "  CD "},
        {"ab\x1b[1\"qCD\x1b[0\"qe\x1b[2K", "     ", "     "},
    };
    for (const auto& c : cases) {
        for (const bool multiplexer : {true, false}) {
            Use(false, multiplexer);
            ScreenCopy copy(2, 5);
            copy.Feed(c.stream);
            // Two bytes for a cell, with room for 80 by 25 cells, far more than this copy's 2 by
            // 5. `FillCells` is given no size, so the buffer has to be large enough beforehand.
            std::array<uint8_t, 2 * 80 * 25> cells{};
            copy.FillCells(cells.data());
            std::string row;
            // The glyph is the first byte of a cell's pair, so the top row is bytes 0, 2, 4, 6 and
            // 8; the odd bytes are left out of the comparison.
            for (size_t i = 0; i < 5; ++i) row += static_cast<char>(cells[2 * i]);
            EXPECT_EQ(row, multiplexer ? c.tmuxShows : c.xtermShows) << c.stream << (multiplexer ? " in tmux" : " in xterm");
        }
    }
}

// Extras are what libvterm does not keep for a cell: dim, concealed, overline, underline colour,
// the dashed underline and marks beyond the five it stores with a base character. They have to
// appear in the dump, stay with their cells when the screen scrolls, and survive a repaint into
// another copy.
TEST_F(ScreenCopyProfile, ExtrasFollowTheCellsAndComeBackInTheRepaint) {
    ScreenCopy copy(3, 20);
    copy.Feed("\x1b[2;53mA\x1b[0mB\x1b[4:5;58:5:9mC\x1b[0m\r\n\x1b[8mhid\x1b[0m");
    // The x carries seven combining marks, two more than libvterm holds in a cell, so the last two
    // must come from the copy's own keeping.
    copy.Feed("\r\nx\xcc\x81\xcc\x82\xcc\x83\xcc\x84\xcc\x85\xcc\x86\xcc\x87");
    const std::string dump = copy.Dump();
    EXPECT_NE(dump.find("A\x1b[0;2;53m"), std::string::npos) << dump;
    // B was written after a reset between two cells with extras, so its plain pen shows that
    // extras do not spread to a neighbour.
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
    // The repaint together with the restores has to hold everything the dump shows. The copy that
    // takes them starts empty, so an extra left out of either part makes the two dumps differ.
    shown.Write(copy.Repaint(nullptr, nullptr, 0, 0, 3, 20) + copy.Restores());
    EXPECT_EQ(shown.Dump(), copy.Dump());
}

// A sub-parameter after a colon must not be taken for an attribute of its own. In "\x1b[22:1m" the
// number is 22, which turns dim off; read as 22 and 1 it would also make the cell bold.
TEST_F(ScreenCopyProfile, ExtrasFollowAttributesGivenWithSubParameters) {
    // An attribute with sub-parameters is read by its number alone, an
    // empty one as a reset: the extras follow it as libvterm's pen does.
    const struct {
        const char* name;
        std::string stream;
        std::string cell;   // the cell and its pen as dumped
    } cases[] = {
        {"empty number resets", "\x1b[1;2;8;4:4m\x1b[:1mA", "A\x1b[0m"},
        {"many empty sub-parameters reset", "\x1b[1;2;3;4:4;5;6;7;8;7;:::::mA", "A\x1b[0m"},
        {"reset with a sub-parameter", "\x1b[2;53m\x1b[0:1mA", "A\x1b[0m"},
        {"dim off", "\x1b[2;8m\x1b[22:1mA", "A\x1b[0;8m"},
        {"concealed and overline off", "\x1b[2;8;53m\x1b[28:1;55:1mA", "A\x1b[0;2m"},
        {"dotted underline off", "\x1b[2;4:4m\x1b[24:0mA", "A\x1b[0;2m"},
        {"dim on", "\x1b[2:1mA", "A\x1b[0;2m"},
        {"a font", "\x1b[2;11:1mA", "A\x1b[0;2;11m"},
    };
    // The dump is searched for the cell with its pen right after it, so an attribute too many
    // fails as well as one too few: after "\x1b[2;8m\x1b[22:1mA" the A must be concealed and
    // nothing else.
    for (const auto& c : cases) {
        ScreenCopy copy(2, 10);
        copy.Feed(c.stream);
        const std::string dump = copy.Dump();
        EXPECT_NE(dump.find(c.cell), std::string::npos) << c.name << ": " << dump;
        // The pen as the repaint gives it back is the copy's own.
        ScreenCopy shown(2, 10);
        // Unlike the repaint test before, the mode resets go first here. Order matters, as the
        // repaint is written over whatever modes are in force and the restores have the last word
        // on the pen.
        shown.Write(copy.ModeResets() + copy.Repaint(nullptr, nullptr, 0, 0, 2, 10) + copy.Restores());
        EXPECT_EQ(shown.Dump(), dump) << c.name;
    }
}

// Each hostile stream against the stream as xterm reads it: the copy, fed
// either at once or on its own thread in reads of a few bytes, shows the
// same cells, cursor, pen, modes and wait to wrap, and writes on where
// xterm writes.
struct ReadAsCase {
    const char* name;
    // What the program sent, with its oddity: a stray DEL, too many parameters, leading zeros or
    // several modes in one list.
    std::string stream;
    // The plain spelling of the same thing. It is fed to a second copy to make the expected
    // screen, so a case needs no dump written by hand; both streams must mean the same to the
    // terminal.
    std::string asRead;
};

// Feeds both streams to copies of the same size and compares them twice: right away, and again
// after more output. The second comparison finds state that the dump and the modes do not show,
// such as protected cells or margins.
void ExpectReadAs(const ReadAsCase& c) {
    // W lands on the next line if a wait to wrap was kept and in place otherwise. The selective
    // erase then spares protected cells alone, and the cursor move counts from the top margin in
    // origin mode, so Z lands elsewhere if that mode was lost.
    const std::string after = "W\x1b[?2K\x1b[5;5HZ";
    for (const bool condense : {false, true}) {
        ScreenCopy copy(6, 12, condense);
        // The condensing copy gets pieces of seven bytes, which cut through the sequences; the
        // other gets the stream in one go. The expected copy is fed whole in both rounds.
        const size_t piece = condense ? 7 : c.stream.size();
        for (size_t at = 0; at < c.stream.size(); at += piece) copy.Feed(std::string_view(c.stream).substr(at, piece));
        // Built with the same `condense`, so that a difference comes from the stream and the way
        // it was cut, not from two kinds of copy.
        ScreenCopy expected(6, 12, condense);
        expected.Feed(c.asRead);
        const char* how = condense ? " (condensed)" : "";
        EXPECT_EQ(copy.Dump(), expected.Dump()) << c.name << how;
        EXPECT_EQ(copy.PendingWrap(), expected.PendingWrap()) << c.name << how;
        // These are references into the copies, so the modes have to be compared before the next
        // `Feed`, which may change them.
        const TerminalModes& modes = copy.Modes();
        const TerminalModes& want = expected.Modes();
        EXPECT_EQ(modes.alternateScreen, want.alternateScreen) << c.name << how;
        EXPECT_EQ(modes.autoWrap, want.autoWrap) << c.name << how;
        EXPECT_EQ(modes.originMode, want.originMode) << c.name << how;
        EXPECT_EQ(modes.g0, want.g0) << c.name << how;
        EXPECT_EQ(modes.reverseVideo, want.reverseVideo) << c.name << how;
        // Both copies get the same bytes from here on, so a difference that shows up now was
        // already there, hidden, in one of them.
        copy.Feed(after);
        expected.Feed(after);
        EXPECT_EQ(copy.Dump(), expected.Dump()) << c.name << how << " and after";
    }
}

// xterm ignores DEL inside an escape or control sequence: it is no
// parameter, intermediate or final byte.
TEST_F(ScreenCopyProfile, DelInsideASequenceIsIgnored) {
    // Dropping the DEL must join the digits on either side of it: "\x1b[1", DEL, "1m" is font 11,
    // not bold twice. The rows place the DEL before the digits, between them, before the final,
    // after an intermediate and right after ESC, as these are different states of a parser.
    const ReadAsCase cases[] = {
        {"screen switch", "main\x1b[?4\x7f" "7hALT", "main\x1b[?47hALT"},
        {"screen switch and back", "main\x1b[?47hALT\x1b[?\x7f" "47lB", "main\x1b[?47hALT\x1b[?47lB"},
        {"before the final", "main\x1b[?1047\x7fhALT", "main\x1b[?1047hALT"},
        {"1049 with dim cells", "\x1b[2mdim\x1b[?10\x7f" "49h\x1b[0mALT\x1b[?1049l", "\x1b[2mdim\x1b[?1049h\x1b[0mALT\x1b[?1049l"},
        {"autowrap off", "\x1b[?\x7f" "7l\x1b[1;11Habcd", "\x1b[?7l\x1b[1;11Habcd"},
        {"origin mode", "\x1b[2;4r\x1b[?6\x7fhX", "\x1b[2;4r\x1b[?6hX"},
        {"SGR colour", "\x1b[3\x7f" "1mred", "\x1b[31mred"},
        {"SGR font", "\x1b[1\x7f" "1mfont", "\x1b[11mfont"},
        {"SGR dim", "\x1b[\x7f" "2mdim", "\x1b[2mdim"},
        {"protection", "\x1b[1\x7f\"qP\x1b[0\"qu", "\x1b[1\"qP\x1b[0\"qu"},
        {"after an intermediate", "\x1b[1\"\x7fqP\x1b[0\"qu", "\x1b[1\"qP\x1b[0\"qu"},
        {"line drawing set", "\x1b(\x7f" "0qx\x1b(B", "\x1b(0qx\x1b(B"},
        {"cursor save and restore", "\x1b[2;3H\x1b\x7f" "7\x1b[4;5Ha\x1b\x7f" "8b", "\x1b[2;3H\x1b" "7\x1b[4;5Ha\x1b" "8b"},
        {"wait kept over a save", "\x1b[1;12Ha\x1b\x7f" "7\x1b\x7f" "8b", "\x1b[1;12Ha\x1b" "7\x1b" "8b"},
    };
    for (const auto& c : cases) ExpectReadAs(c);
}

// xterm keeps thirty parameters of a control sequence: a separator after
// the thirtieth is ignored and the digits after it go on in the last one
// (up to 65535), however long the sequence is.
TEST_F(ScreenCopyProfile, LongParameterListsAsTheTerminalReadsThem) {
    // Makes n empty parameters. With 28 of them, "5;47" holds the 29th and the 30th parameter, so
    // the switch still counts. With 29, the 5 is the 30th, the separator after it is ignored, and
    // the number becomes 547, which switches nothing.
    const auto semicolons = [](size_t n) { return std::string(n, ';'); };
    // Repeats a part with its trailing separator. Ten times "38;5;1;" is exactly thirty
    // parameters; the last separator is ignored, so the 7 that follows joins the last 1 and the
    // colour becomes 17, with no reverse video.
    const auto repeated = [](const std::string& part, size_t n) {
        std::string out;
        for (size_t i = 0; i < n; ++i) out += part;
        return out;
    };
    // Leading zeros leave a number's value as it is but make the sequence very long, up to 2400
    // zeros in the last case. The copy therefore cannot rely on having a whole sequence at hand in
    // a small buffer.
    const std::string zeros(600, '0');
    const ReadAsCase cases[] = {
        {"a switch as the thirtieth", "main\x1b[?" + semicolons(28) + "5;47hALT", "main\x1b[?5;47hALT"},
        {"a switch after the thirtieth", "main\x1b[?" + semicolons(29) + "5;47hALT", "mainALT"},
        {"a switch after many empty ones", "main\x1b[?" + semicolons(300) + "47hALT", "main\x1b[?47hALT"},
        {"1049 after many empty ones", "\x1b[2mdim\x1b[?" + semicolons(40) + "1049h\x1b[0mALT", "\x1b[2mdim\x1b[?1049h\x1b[0mALT"},
        {"autowrap after many empty ones", "\x1b[?" + semicolons(80) + "7l\x1b[1;11Habcd", "\x1b[?7l\x1b[1;11Habcd"},
        {"autowrap after the thirtieth", "\x1b[?" + semicolons(29) + "1;7l\x1b[1;11Habcd", "\x1b[1;11Habcd"},
        {"SGR of thirty", "\x1b[" + repeated("0;", 28) + "1;31mX", "\x1b[0;1;31mX"},
        {"SGR past thirty", "\x1b[" + repeated("0;", 29) + "1;31mX", "\x1b[0mX"},
        {"SGR past thirty giving a font", "\x1b[" + repeated("1;", 29) + "1;2mX", "\x1b[1;12mX"},
        {"SGR past thirty giving dim", "\x1b[" + repeated("4;", 29) + "0;2mX", "\x1b[4;2mX"},
        {"SGR past thirty with colours", "\x1b[" + repeated("38;5;1;", 10) + "7mX", "\x1b[38;5;17mX"},
        {"long SGR", "\x1b[" + zeros + "2mdim", "\x1b[2mdim"},
        {"long SGR with a font", "\x1b[" + zeros + zeros + "11;" + zeros + "53mX", "\x1b[11;53mX"},
        {"long SGR past the largest number", "\x1b[1;" + std::string(700, '9') + ";4mX", "\x1b[1;65535;4mX"},
        {"long mode list", "main\x1b[?" + zeros + "47hALT", "main\x1b[?47hALT"},
        {"long protection", "\x1b[" + zeros + "1\"qP\x1b[0\"qu", "\x1b[1\"qP\x1b[0\"qu"},
        {"long cursor position", "\x1b[" + zeros + "3;" + zeros + "4HX", "\x1b[3;4HX"},
        {"longer SGR", "\x1b[" + zeros + zeros + zeros + zeros + "2mdim", "\x1b[2mdim"},
    };
    for (const auto& c : cases) ExpectReadAs(c);
}

// libvterm takes the first mode of a list alone, and the copy's filter
// reads each mode by its value.
TEST_F(ScreenCopyProfile, ModeListsAsTheTerminalReadsThem) {
    // Expected streams give one mode to a sequence, in the order of the list. In "\x1b[?25;7l" the
    // 7 must still turn auto-wrap off, so that "abcd" from column 11 of 12 stays on its row
    // instead of wrapping after "b".
    const ReadAsCase cases[] = {
        {"autowrap second", "\x1b[?25;7l\x1b[1;11Habcd", "\x1b[?25l\x1b[?7l\x1b[1;11Habcd"},
        {"insert second", "\x1b[12;4hab\x1b[1;1Hc", "\x1b[4hab\x1b[1;1Hc"},
        {"origin and autowrap", "\x1b[3;5r\x1b[?6;7hX\x1b[1;12Hab", "\x1b[3;5r\x1b[?6h\x1b[?7hX\x1b[1;12Hab"},
        {"a switch with a leading zero", "main\x1b[?047hALT", "main\x1b[?47hALT"},
        {"1049 with leading zeros", "\x1b[2mdim\x1b[?01049h\x1b[0mALT\x1b[?001049l", "\x1b[2mdim\x1b[?1049h\x1b[0mALT\x1b[?1049l"},
    };
    for (const auto& c : cases) ExpectReadAs(c);
}

// Eight marks follow the a, and the second copy is fed single bytes, which cuts between marks and
// also through the two bytes of one. A mark past the fifth has to find its base character again in
// a later `Feed`.
TEST_F(ScreenCopyProfile, MarksBeyondFiveArrivingByteByByte) {
    const std::string stream = "a\xcc\x81\xcc\x82\xcc\x83\xcc\x84\xcc\x85\xcc\x86\xcc\x87\xcc\x88" "b";
    ScreenCopy whole(2, 10);
    whole.Feed(stream);
    ScreenCopy split(2, 10);
    for (char c : stream) split.Feed(std::string(1, c));
    EXPECT_EQ(split.Dump(), whole.Dump());
    // The last two marks stand directly before the pen of a and the cell of b, so they stayed on
    // the a in order and took no cell of their own. Comparing the two copies alone would pass if
    // both lost them.
    EXPECT_NE(whole.Dump().find("\xcc\x87\xcc\x88\x1b[0mb"), std::string::npos) << whole.Dump();
}

// Thirty underline colours are more than the sixteen bits of a `SlotsInUse` mask can stand for.
// The test passes only if slots are used again once no cell and no pen holds them.
TEST_F(ScreenCopyProfile, SlotsNoCellUsesAreTakenAgain) {
    ScreenCopy copy(2, 10);
    for (int n = 1; n <= 30; ++n) {
        // Clearing the screen frees the slot of the last U, and the reset at the end takes the pen
        // off its slot, so the next round finds both free again.
        copy.Feed("\x1b[H\x1b[2J\x1b[4;58;5;" + std::to_string(n) + "mU\x1b[0m");
        const std::string dump = copy.Dump();
        // A stale slot would show U with an earlier colour. The test stops at the first round that
        // fails, as the later ones would repeat the same failure.
        ASSERT_NE(dump.find("U\x1b[0;4;58;5;" + std::to_string(n) + "m"), std::string::npos) << n << dump;
    }
}

TEST_F(ScreenCopyProfile, EightBitStreamAsAnEightBitTerminalShowsIt) {
    Use(true, false);
    ScreenCopy copy(3, 10);
    // UTF-8 e acute shows as two Latin-1 glyphs; a C1 CSI makes bold.
    copy.Feed("\xc3\xa9\x9b" "1mB");
    const std::string dump = copy.Dump();
    // Everything before B is compared, so the two glyphs must be alone there: byte c3 becomes
    // U+00C3 and byte a9 becomes U+00A9, each in UTF-8 and with a plain pen. The C1 introducer
    // must leave no glyph behind.
    EXPECT_EQ(dump.substr(0, dump.find("B")), "\xc3\x83\x1b[0m\xc2\xa9\x1b[0m") << dump;
    EXPECT_NE(dump.find("B\x1b[0;1m"), std::string::npos) << dump;
}


// The filter's output pinned: every workload and a table of odd streams,
// fed in reads of many sizes to a copy that answers from libvterm fed what
// the filter gives, hashed. The hashes were taken from the filter once; a
// change to any byte it gives changes them.
class VtermView : public CopyView, private CopyGuard::Emulator {
public:
    // `guard_` is given this object before `vt_` exists, so it must not call back until the body
    // below has run.
    VtermView(int rows, int columns) : rows_(rows), columns_(columns), guard_(*this) {
        vt_ = vterm_new(rows, columns);
        // UTF-8 even for the 8-bit mode, because the filter turns Latin-1 bytes into UTF-8 before
        // they arrive here.
        vterm_set_utf8(vt_, 1);
        // Replies to queries in a stream go nowhere; the tests look at what the filter emits, not
        // at what a terminal would answer.
        vterm_output_set_callback(vt_, [](const char*, size_t, void*) {}, nullptr);
        screen_ = vterm_obtain_screen(vt_);
        state_ = vterm_obtain_state(vt_);
        // Static because libvterm keeps the pointer and does not copy the table; a local one would
        // be gone when the first damage is reported.
        static const VTermScreenCallbacks callbacks = {&VtermView::OnDamage, nullptr, nullptr, nullptr,
                                                       nullptr, nullptr, nullptr, nullptr};
        vterm_screen_set_callbacks(screen_, &callbacks, this);
        vterm_screen_enable_altscreen(screen_, 1);
        vterm_screen_reset(screen_, 1);
        // Comes after the reset, which may itself report damage up to the last column. With -1 the
        // rectangle matches neither a cursor position nor a width, so no wait to wrap is seen
        // before the first glyph.
        lastDamage_ = VTermRect{-1, -1, -1, -1};
    }
    ~VtermView() override { vterm_free(vt_); }
    // A copied view would free the same terminal twice, and libvterm's callback would still point
    // to the first object.
    VtermView(const VtermView&) = delete;
    VtermView& operator=(const VtermView&) = delete;

    // Where the filter's output arrives. It is kept for the hash and also fed to the emulator, so
    // the view's later answers depend on the filter's own earlier output. A wrong byte can thus
    // change what the filter emits further on.
    void Take(std::string_view bytes) {
        out.append(bytes);
        guard_.Feed(bytes.data(), bytes.size());
        for (char c : bytes) Scan(static_cast<unsigned char>(c));
    }
    // As the real copy: the last thing written was a glyph (an SGR after it
    // changes nothing) that reached the last column, the cursor left on it.
    bool PendingWrap() override {
        // Lets the guard finish with what it has been given before libvterm is looked at;
        // otherwise the cursor and the last damage could be those of an earlier moment.
        guard_.Settle();
        if (!lastGlyph_ || lastDamage_.end_col != columns_) return false;
        VTermPos pos;
        vterm_state_get_cursorpos(state_, &pos);
        // While it waits to wrap, libvterm leaves the cursor on the glyph's first cell. In ten
        // columns a wide glyph at the edge damages columns 8 to 10, the end not included, and the
        // cursor is at 8. The check of the end row rules out damage over several rows, such as a
        // cleared screen.
        return pos.col == lastDamage_.start_col && pos.row == lastDamage_.start_row &&
               lastDamage_.end_row == pos.row + 1;
    }
    // The filter names a slot by a font, SGR 10 plus the slot, so the pen's font number in
    // libvterm is the slot number. No table has to be kept beside the emulator.
    int PenSlot() override {
        guard_.Settle();
        VTermValue v;
        vterm_state_get_penattr(state_, VTERM_ATTR_FONT, &v);
        return v.number;
    }
    uint16_t SlotsInUse() override {
        // The pen's slot counts even when no cell has it yet, since the next glyph will. Calling
        // `PenSlot` also settles the guard, so the cells read below are up to date.
        uint16_t used = static_cast<uint16_t>(1u << PenSlot());
        for (int r = 0; r < rows_; ++r) {
            for (int c = 0; c < columns_; ++c) {
                VTermScreenCell cell;
                vterm_screen_get_cell(screen_, VTermPos{r, c}, &cell);
                // One bit for a slot, set however many cells use it. With the pen in slot 1 and
                // cells in slots 0 and 3 the result is 2 | 1 | 8, which is 11. Slots left clear
                // may be given to other extras.
                used = static_cast<uint16_t>(used | (1u << cell.attrs.font));
            }
        }
        return used;
    }

    std::string out;

private:
    // The one way bytes reach libvterm here: `Take` hands them to the guard, and the guard hands
    // on what it lets through.
    void Deliver(const char* data, size_t size) override { vterm_input_write(vt_, data, size); }
    // Called by the guard, as are the other private overrides, so it reads libvterm directly.
    // Settling the guard from here would enter it again in the middle of its work.
    void CursorColumn(int& column, int& columns) override {
        VTermPos pos;
        vterm_state_get_cursorpos(state_, &pos);
        column = pos.col;
        columns = columns_;
    }
    int Columns() override { return columns_; }
    int Rows() override { return rows_; }
    bool GlyphEndsTheLine(bool rightHalf) override {
        if (lastDamage_.end_col != columns_) return false;
        VTermPos pos;
        vterm_state_get_cursorpos(state_, &pos);
        // When the cursor stands on the right half of a wide glyph, the damage starts one column
        // before it. In ten columns the cursor is at 9 and the glyph at 8, so the cursor is moved
        // back for the comparison.
        if (rightHalf) --pos.col;
        return pos.col == lastDamage_.start_col && pos.row == lastDamage_.start_row &&
               lastDamage_.end_row == pos.row + 1;
    }
    // Keeps the latest rectangle alone. No merging of damage is asked for, so a glyph is reported
    // by itself with just the cells it covers, and that is what the checks of the last column rest
    // on.
    static int OnDamage(VTermRect rect, void* user) {
        static_cast<VtermView*>(user)->lastDamage_ = rect;
        return 1;
    }
    // Follows the output by a small state machine: 0 is plain text, 1 is after ESC, 2 is inside a
    // control sequence and 3 is inside a string. The state is kept in a member because a sequence
    // may be spread over several `Take` calls.
    void Scan(unsigned char c) {
        switch (scan_) {
        case 0:
            if (c == 0x1B) scan_ = 1;
            else lastGlyph_ = c >= 0x20 && c != 0x7F;
            return;
        case 1:
            // Bytes from 0x20 to 0x2F are intermediates and leave the state at 1. In ESC ( B the
            // parenthesis, 0x28, keeps it waiting and the B ends it; without that the B would
            // count as a glyph.
            if (c == '[') scan_ = 2;
            else if (c == ']' || c == 'P' || c == 'X' || c == '^' || c == '_') scan_ = 3;
            else if (c < 0x20 || c >= 0x30) scan_ = 0;
            lastGlyph_ = false;
            return;
        case 2:
            // Parameters and intermediates lie below 0x40, so the first byte from 0x40 to 0x7E is
            // the final one and ends the sequence.
            if (c >= 0x40 && c <= 0x7E) {
                scan_ = 0;
                if (c != 'm') lastGlyph_ = false;
            }
            return;
        default:
            if (c == 0x07 || c == 0x1B || c == 0x9C) scan_ = 0;
            return;
        }
    }

    int rows_;
    int columns_;
    CopyGuard guard_;   // libvterm takes what the copy's guard gives it
    VTerm* vt_;
    VTermScreen* screen_;
    VTermState* state_;
    // The last cells libvterm reported as changed, with the end row and end column one past the
    // last. The wait to wrap is worked out from it together with the cursor.
    VTermRect lastDamage_;
    bool lastGlyph_ = false;
    int scan_ = 0;
};

// The 64-bit FNV-1a hash, with its usual start value and prime. Passing an earlier result as
// `hash` carries on from it, so several outputs can be pinned by one number. The multiplication
// wraps around, which is well defined for unsigned numbers.
uint64_t Fnv1a(std::string_view bytes, uint64_t hash = 0xcbf29ce484222325ull) {
    // The cast keeps bytes from 0x80 up from being sign-extended, which would flip the upper bits
    // of the hash and make it depend on whether `char` is signed.
    for (char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
    return hash;
}

struct Mode {
    const char* name;
    bool eightBit;
    bool multiplexer;
};
// The names become part of the golden names, and the order here is the order of rows in the
// tables. The runs after extras take the first entry, so xterm has to stay there.
constexpr Mode modes[] = {{"xterm", false, false}, {"tmux", false, true}, {"8-bit", true, false}};

// `stream` through a fresh filter in reads of `piece` bytes (0: seeded
// sizes from 1 to a few thousand).
std::string FilteredBy(const std::string& stream, const Mode& mode, int rows, int columns, size_t piece,
                       uint64_t seed = 1) {
    // The filter and the view are fresh for each call, so a hash does not depend on which streams
    // ran before.
    CopyFilter filter(mode.eightBit, mode.multiplexer);
    VtermView view(rows, columns);
    const CopyFilter::Emit emit = [&view](std::string_view bytes) { view.Take(bytes); };
    workloads::Random random(seed);
    for (size_t at = 0; at < stream.size();) {
        // The added 1 guarantees progress whatever is drawn. One draw in three is a small read of
        // up to nine bytes, likely to cut a sequence, and the others go up to 5000. The seed fixes
        // the sizes, so a run can be repeated.
        const size_t length = piece != 0 ? piece : 1 + static_cast<size_t>(random.Below(random.OneIn(3) ? 9 : 5000));
        filter.Feed(std::string_view(stream).substr(at, length), emit, view);
        // May step past the end, as the last read can be longer than what is left; `substr` has
        // cut it, and the loop then stops.
        at += length;
    }
    return view.out;
}

struct Golden {
    // A bare pointer, so the text must outlive the row: a literal in the tables, or a string kept
    // by `Named` for the hashes just taken.
    const char* name;
    uint64_t hash;
};

// Compares the hashes taken with the golden ones; on any difference the
// whole table as it is now comes with the failure.
void ExpectGolden(const std::vector<Golden>& taken, const Golden* golden, size_t count) {
    // Built before the first check so that a failure can print it. The rows have the form of the
    // golden tables in the source, braces and suffix included, so they can be put in their place
    // when a change of output is intended.
    std::string table;
    for (const Golden& g : taken) {
        char line[200];
        std::snprintf(line, sizeof line, "        {\"%s\", 0x%016llxull},\n", g.name,
                      static_cast<unsigned long long>(g.hash));
        table += line;
    }
    // Stops here when the counts differ, since the loop below indexes `taken` up to `count`.
    ASSERT_EQ(taken.size(), count) << table;
    for (size_t i = 0; i < count; ++i) {
        // Rows are matched by position, so the names are compared too: a case added or moved shows
        // as a wrong name and not merely as a puzzling hash.
        EXPECT_STREQ(taken[i].name, golden[i].name);
        EXPECT_EQ(taken[i].hash, golden[i].hash) << taken[i].name << "\n" << table;
    }
}

// Fragments of odd streams, strung together at random.
std::string Jumble(uint64_t seed, size_t bytes) {
    // Whole sequences stand beside cut ones, lone digits, separators and stray bytes, so that
    // chance joins them into lists that are long, broken off or nested in strings. The list's
    // order and length decide what a seed yields, so changing either changes the jumble hashes.
    static const char* const fragments[] = {
        "\x1b[", "m", ";", ":", "0", "1", "2", "4", "5", "8", "9", "10", "13", "19", "21", "22", "24", "28", "38",
        "48", "53", "55", "58", "59", "4:4", "4:5", "58:5:", "38:2::", "\xcc\x81", "\xcc\x81\xcc\x82\xcc\x83",
        "\xe4\xb8\xad", "\xf0\x9f\x98\x80", "e", "xyz", " ", "\r\n", "\b", "\x1b[K", "\x1b[X", "\x1b[2P", "\x1b[H",
        "\x1b[2J", "\x1b[?1049h", "\x1b[?1049l", "\x1b[?3h", "\x1b(A", "\x1b(0", "\x1b]0;t\x07", "\x1bP1\x1b\\",
        "\x18", "\x80", "\x9b", "\xc3", "\xe9", "\xff", "\x1b", "\x1b[0m", "\x1b[2;8;53m", "\x1b[58;5;",
        "\x1b[4:3;58:2::1:2:3m", "abcdefghij", "\x1b[5;5H", "\x1b[002m", "\x1b[010m", "\x1b[00;2m", "\x7f",
    };
    workloads::Random random(seed);
    std::string out;
    // Whole fragments are added until the size is reached, so the stream may run a few bytes over
    // it.
    while (out.size() < bytes) {
        out += fragments[random.Below(static_cast<int>(std::size(fragments)))];
        // Now and then a number from 0 to 299 is put in, which reaches values the fragments do not
        // spell out, colours above 255 among them.
        if (random.OneIn(40)) out += std::to_string(random.Below(300));
    }
    return out;
}

std::deque<std::string> names;   // the hashes' names live as long as the tests

// Keeps the string and gives out its characters. A deque does not move its elements when it grows
// at the end; in a vector, growth could move short strings and leave earlier pointers dangling.
const char* Named(std::string name) {
    names.push_back(std::move(name));
    return names.back().c_str();
}

TEST(CopyFilterGolden, WorkloadsGiveWhatTheyGave) {
    static const Golden golden[] = {
        {"plain 80x25 xterm", 0x7c02c00004738b92ull},
        {"plain 80x25 tmux", 0x7c02c00004738b92ull},
        {"sgr 80x25 xterm", 0xe59fecb23ddadf07ull},
        {"sgr 80x25 tmux", 0xe59fecb23ddadf07ull},
        {"frames 80x25 xterm", 0x6cd1e93e0525cae2ull},
        {"frames 80x25 tmux", 0x6cd1e93e0525cae2ull},
        {"wrapping 80x25 xterm", 0x2eee94795887ae0cull},
        {"wrapping 80x25 tmux", 0x2eee94795887ae0cull},
        {"endless 80x25 xterm", 0xc59320273e8e055dull},
        {"endless 80x25 tmux", 0xc59320273e8e055dull},
        {"utf8 80x25 xterm", 0xedead1426cd72101ull},
        {"utf8 80x25 tmux", 0xedead1426cd72101ull},
        {"utf8 80x25 8-bit", 0x1d7fb559df6b11d5ull},
        {"plain 240x70 xterm", 0xcbe6955b5529e06aull},
        {"plain 240x70 tmux", 0xcbe6955b5529e06aull},
        {"sgr 240x70 xterm", 0x8d8e23999ed044f1ull},
        {"sgr 240x70 tmux", 0x8d8e23999ed044f1ull},
        {"frames 240x70 xterm", 0x6a6c303d5c949ddfull},
        {"frames 240x70 tmux", 0x6a6c303d5c949ddfull},
        {"wrapping 240x70 xterm", 0xef0413e660c88bffull},
        {"wrapping 240x70 tmux", 0xef0413e660c88bffull},
        {"endless 240x70 xterm", 0xc59320273e8e055dull},
        {"endless 240x70 tmux", 0xc59320273e8e055dull},
        {"utf8 240x70 xterm", 0xdea89985c6e642a0ull},
        {"utf8 240x70 tmux", 0xdea89985c6e642a0ull},
        {"utf8 240x70 8-bit", 0x39a034f279180cf7ull},
        {"sgr 80x25 after extras", 0x058c5b1641f9f7c1ull},
        {"sgr 240x70 after extras", 0x1d4db32a5a3dbda5ull},
        {"frames 80x25 after extras", 0xa28ae9f69293e62bull},
        {"frames 240x70 after extras", 0xa938899de9c38395ull},
        {"jumble 1 xterm in 0", 0x899a6b631a88ee68ull},
        {"jumble 1 xterm in 1", 0x6609df4b5e943ae0ull},
        {"jumble 1 xterm in 7", 0x899a6b631a88ee68ull},
        {"jumble 1 tmux in 0", 0x3b46f9cbadc80a16ull},
        {"jumble 1 tmux in 1", 0xdad17ff4faa66969ull},
        {"jumble 1 tmux in 7", 0x3b46f9cbadc80a16ull},
        {"jumble 1 8-bit in 0", 0x2ea11fd5b2ab1d70ull},
        {"jumble 1 8-bit in 1", 0x2ea11fd5b2ab1d70ull},
        {"jumble 1 8-bit in 7", 0x2ea11fd5b2ab1d70ull},
        {"jumble 2 xterm in 0", 0xc142c1a6a7517cfaull},
        {"jumble 2 xterm in 1", 0xc142c1a6a7517cfaull},
        {"jumble 2 xterm in 7", 0xc142c1a6a7517cfaull},
        {"jumble 2 tmux in 0", 0xaaef9a9be03159fdull},
        {"jumble 2 tmux in 1", 0xaaef9a9be03159fdull},
        {"jumble 2 tmux in 7", 0xaaef9a9be03159fdull},
        {"jumble 2 8-bit in 0", 0xd01a3d8ebeb3d4cdull},
        {"jumble 2 8-bit in 1", 0xd01a3d8ebeb3d4cdull},
        {"jumble 2 8-bit in 7", 0xd01a3d8ebeb3d4cdull},
        {"jumble 3 xterm in 0", 0x7a365f99dbcbb62bull},
        {"jumble 3 xterm in 1", 0x7a365f99dbcbb62bull},
        {"jumble 3 xterm in 7", 0x7a365f99dbcbb62bull},
        {"jumble 3 tmux in 0", 0xee99eb49ae9377dfull},
        {"jumble 3 tmux in 1", 0xee99eb49ae9377dfull},
        {"jumble 3 tmux in 7", 0xee99eb49ae9377dfull},
        {"jumble 3 8-bit in 0", 0x9621605951b91c10ull},
        {"jumble 3 8-bit in 1", 0x9621605951b91c10ull},
        {"jumble 3 8-bit in 7", 0x9621605951b91c10ull},
        {"jumble 4 xterm in 0", 0x7663694bc6a1535cull},
        {"jumble 4 xterm in 1", 0x7663694bc6a1535cull},
        {"jumble 4 xterm in 7", 0x7663694bc6a1535cull},
        {"jumble 4 tmux in 0", 0x2cc849a11a3e0bc9ull},
        {"jumble 4 tmux in 1", 0x2cc849a11a3e0bc9ull},
        {"jumble 4 tmux in 7", 0x2cc849a11a3e0bc9ull},
        {"jumble 4 8-bit in 0", 0xac0042fe92e0e6cfull},
        {"jumble 4 8-bit in 1", 0xac0042fe92e0e6cfull},
        {"jumble 4 8-bit in 7", 0xac0042fe92e0e6cfull},
        {"jumble 5 xterm in 0", 0xd2ce90fe750cd8acull},
        {"jumble 5 xterm in 1", 0xd2ce90fe750cd8acull},
        {"jumble 5 xterm in 7", 0xd2ce90fe750cd8acull},
        {"jumble 5 tmux in 0", 0x087af27d80eee096ull},
        {"jumble 5 tmux in 1", 0x087af27d80eee096ull},
        {"jumble 5 tmux in 7", 0x087af27d80eee096ull},
        {"jumble 5 8-bit in 0", 0xdfbe44318c1aec46ull},
        {"jumble 5 8-bit in 1", 0xdfbe44318c1aec46ull},
        {"jumble 5 8-bit in 7", 0xdfbe44318c1aec46ull},
        {"jumble 6 xterm in 0", 0xc2f47ee049e2361full},
        {"jumble 6 xterm in 1", 0xc2f47ee049e2361full},
        {"jumble 6 xterm in 7", 0xc2f47ee049e2361full},
        {"jumble 6 tmux in 0", 0x519555ac0ed96e58ull},
        {"jumble 6 tmux in 1", 0x519555ac0ed96e58ull},
        {"jumble 6 tmux in 7", 0x519555ac0ed96e58ull},
        {"jumble 6 8-bit in 0", 0x8a149954f4e33ecdull},
        {"jumble 6 8-bit in 1", 0x8a149954f4e33ecdull},
        {"jumble 6 8-bit in 7", 0x8a149954f4e33ecdull},
    };
    std::vector<Golden> taken;
    // Goes up by one for each run, so runs cut their streams differently. A case put in the middle
    // shifts the seeds of the later ones, and their hashes may change where the output depends on
    // the cuts, as it does between the first jumble's reads of 1 and 7 bytes in xterm.
    uint64_t seed = 1;
    for (const int size : {0, 1}) {
        const int rows = size == 0 ? 25 : 70;
        const int columns = size == 0 ? 80 : 240;
        for (workloads::Kind kind : workloads::allKinds) {
            const std::string stream = workloads::WithOnlcr(workloads::Generate(kind, rows, columns, 160 << 10, 7));
            for (const Mode& mode : modes) {
                // Only UTF-8 reads otherwise in 8 bits.
                if (mode.eightBit && kind != workloads::Kind::utf8) continue;
                const std::string name = std::string(workloads::ShortName(kind)) + " " + std::to_string(columns) +
                                         "x" + std::to_string(rows) + " " + mode.name;
                taken.push_back({Named(name), Fnv1a(FilteredBy(stream, mode, rows, columns, 0, seed++))});
            }
        }
    }
    // With extras in slots, SGR that changes them starts from the pen's.
    for (workloads::Kind kind : {workloads::Kind::sgr, workloads::Kind::frames}) {
        for (const int size : {0, 1}) {
            const int rows = size == 0 ? 25 : 70;
            const int columns = size == 0 ? 80 : 240;
            // The first line leaves two cells with extras, a dim X and a Y with an underline
            // colour, and ends with a plain pen. The workload then starts with slots already
            // taken, a path the runs before it do not begin on.
            const std::string stream = "\x1b[2mX\x1b[0m\x1b[58;5;3mY\x1b[0m\r\n" +
                                       workloads::WithOnlcr(workloads::Generate(kind, rows, columns, 160 << 10, 9));
            const std::string name = std::string(workloads::ShortName(kind)) + " " + std::to_string(columns) + "x" +
                                     std::to_string(rows) + " after extras";
            taken.push_back({Named(name), Fnv1a(FilteredBy(stream, modes[0], rows, columns, 0, seed++))});
        }
    }
    // The screen is just 5 by 10 here, so random text often meets the last column and the bottom
    // row. The jumble's number is the seed both of the stream and of the read sizes.
    for (uint64_t jumble = 1; jumble <= 6; ++jumble) {
        const std::string stream = Jumble(jumble, 48 << 10);
        for (const Mode& mode : modes) {
            // The three ways of cutting are pinned apart rather than compared with one another,
            // because they need not agree: for jumble 1 in xterm and tmux the single-byte reads
            // give another hash than the other two.
            for (const size_t piece : {size_t{0}, size_t{1}, size_t{7}}) {
                const std::string name =
                    "jumble " + std::to_string(jumble) + " " + mode.name + " in " + std::to_string(piece);
                taken.push_back({Named(name), Fnv1a(FilteredBy(stream, mode, 5, 10, piece, jumble))});
            }
        }
    }
    ExpectGolden(taken, golden, std::size(golden));
}

// A named stream of one kind of oddity. Its name, joined with a mode's, makes the three golden
// names that belong to it.
struct OddStream {
    const char* name;
    std::string bytes;
};

std::string Repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

TEST(CopyFilterGolden, OddStreamsGiveWhatTheyGave) {
    // Eight marks in 18 bytes: three of U+0301 and three of U+0345 with two bytes each, then
    // U+20D0 and U+FE20 with three. They go past the five that libvterm keeps and can be cut at
    // several places inside a character.
    const std::string marks8 = Repeat("\xcc\x81", 3) + Repeat("\xcd\x85", 3) + "\xe2\x83\x90\xef\xb8\xa0";
    const OddStream streams[] = {
        {"colon colours", "\x1b[38:5:196mA\x1b[48:2::1:2:3mB\x1b[38:2:4:5:6mC\x1b[38:2:0:1:2:3:4mD\x1b[38:5mE"
                          "\x1b[38:2:1mF\x1b[48:5:mG\x1b[38:2::::mH\x1b[1:2;3:4mI"},
        {"semicolon colours", "\x1b[38;5;196mA\x1b[48;2;1;2;3mB\x1b[38;5m\x1b[38;2;1;2m\x1b[38m\x1b[48;2m"
                              "\x1b[1;38;5;9;4;48;2;9;8;7;22mX\x1b[38;5;;1m\x1b[38;;5m\x1b[38;7;1m"},
        {"underline colour", "\x1b[58;5;9mA\x1b[58;2;1;2;3mB\x1b[58:5:9mC\x1b[58:2::1:2:3mD\x1b[59mE\x1b[58mF"
                             "\x1b[58;5m\x1b[4;58;5;9;24mG\x1b[0;58;2;1mH\x1b[59;59mI"},
        {"underline styles", "\x1b[4:3mA\x1b[4:4mB\x1b[4:5mC\x1b[4:0mD\x1b[4:1m\x1b[4:6m\x1b[21mE\x1b[24mF\x1b[4mG"
                             "\x1b[4:mH\x1b[4:44mI\x1b[4:4;2mJ\x1b[0m\x1b[4:5:1mK"},
        {"fonts", "\x1b[10mA\x1b[11mB\x1b[12mC\x1b[13mD\x1b[14mE\x1b[15mF\x1b[16mG\x1b[17mH\x1b[18mI\x1b[19mJ"
                  "\x1b[1;15;2mK\x1b[0;13mL\x1b[010mM\x1b[01mN\x1b[00;2mO\x1b[19;10mP\x1b[2;11:1mQ"},
        {"extras on and off", "\x1b[2;8;53mA\x1b[22mB\x1b[28mC\x1b[55mD\x1b[0mE\x1b[2m\x1b[mF\x1b[;2mG\x1b[2;mH"
                              "\x1b[8;0;53mI\x1b[0;0;2mJ\x1b[22;22mK\x1b[1;2;3;4;5;7;8;9mL\x1b[m"},
        {"leading zeros, big numbers", "\x1b[002mA\x1b[02mB\x1b[0038;5;1mC\x1b[99999999999mD\x1b[4:03mE"
                                       "\x1b[058;5;1mF\x1b[0022mG\x1b[00000mH\x1b[38;05;1mI\x1b[38;5;0001mJ"
                                       "\x1b[123;2mK\x1b[4294967298mL"},
        {"many groups", "\x1b[" + Repeat("1;", 40) + "2mA\x1b[" + Repeat("38;5;1;", 20) + "4mB\x1b[" +
                            Repeat("0;", 100) + "mC"},
        {"slots fill up and come free",
         [] {
             std::string s;
             // Fourteen colours stay on the screen together, while fonts 11 to 19 can name nine,
             // so the slots run out. Clearing the screen frees them for the second round, whose
             // lines scroll off the four rows and free theirs bit by bit.
             for (int n = 0; n < 14; ++n) s += "\x1b[58;5;" + std::to_string(n) + "mX\x1b[0m";
             s += "\x1b[H\x1b[2J";
             for (int n = 20; n < 34; ++n) s += "\x1b[2;58;5;" + std::to_string(n) + "mY\x1b[0m\r\n";
             // Ends with extras beside an explicit font, and with changes made on the alternate
             // screen, so that a pen and cells with slots meet a switch there and back.
             s += "\x1b[2;13mZ\x1b[?1049h\x1b[8mW\x1b[4:4mV\x1b[53;14mU\x1b[?1049l\x1b[58;5;99mT";
             return s;
         }()},
        {"marks beyond five", "e" + marks8 + "b\xe4\xb8\xad" + marks8 + "x" + "\r" + marks8 + "\x1b[1m" + marks8 +
                                  "q" + Repeat("\xcc\x81", 5) + "\x1b[2;58:5:3m" + "z" + marks8 + "\x1b[0mw" +
                                  Repeat("\xcc\x81", 6) + "\x07" + Repeat("\xcc\x81", 9)},
        {"marks at the edge", "012345678e" + marks8 + "\r\n01234567\xe4\xb8\xad" + marks8 + "\x1b[K" +
                                  "\r\n\x1b[2m0123456789" + marks8 + "\x1b[?7l" + "0123456789" + marks8},
        {"UTF-8 cut and malformed", "\x80" "a\xc0\xc1\xf5\xff\xe4\xb8" "a\xe4\x1b[1m\xf0\x9f\x98\xc3\xa9\xed\xa0\x80"
                                    "\xe0\x80\x80\xf4\x90\x80\x80\xc3\xc3\xa9\xe4\xb8\xad\xcc\x81\xe4\xb8"},
        {"8-bit C1", "\x9b" "1mA\x9d" "0;t\x9c" "B\x90q\x9c\x84\x85\x8d\x9b?1049h\xe9\xc3\xa9\x9b" "2;58;5;1mC\x9b" "0m"
                     "\x9b?3h\x9b" "K\x9f" "x\x9c\x98z\x9c\x1b\x9b" "m\xa0\xff"},
        {"national sets", "\x1b(A#\x1b)K\x1b*0\x1b+B\x1b(0q\x1b(B\x1b($B\x1b(%5\x1b(\x1b" "A\x1b(\x07" "B\x1b((A"},
        {"DECCOLM and the other screen", "\x1b[?3h\x1b[?3;1049h\x1b[?3l\x1b[?1049l\x1b[?47h\x1b[?1047l\x1b[?03h"
                                         "\x1b[?1;3;7h\x1b[?3h"},
        {"erase at pending wrap", "0123456789\x1b[K" "0123456789\x1b[0K" "0123456789\x1b[2K" "0123456789\x1b[X"
                                  "0123456789\x1b[3P" "0123456789\x1b[1K" "01234567\xe4\xb8\xad\x1b[K"
                                  "0123456789\x1b[1;31m\x1b[X" "0123456789\r\x1b[K" "0123456789\x1b[00K"},
        {"strings and aborts", "\x1b]0;a\x1b(Ab\x1b]2;x\x07y\x1bPq\x1b\\z\x1b_a\x18" "b\x1b^c\x1b[1m\x1bXd\x1b\x1b"
                               "\x1b[3\x18" "a\x1b[3\x1a" "b\x1b[1\x1b[2m\x1b[1\n2m\x1b(\x18" "c\x1b%\x1b#8"},
        {"overlong CSI", "\x1b[" + std::string(600, '1') + "mA\x1b[" + std::string(513, ';') + "\x1b" "B"},
        {"CSI with prefixes and intermediates", "\x1b[>1mA\x1b[?2mB\x1b[1 mC\x1b[2$mD\x1b[=4mE\x1b[<2K"},
    };
    static const Golden golden[] = {
        {"colon colours xterm", 0x94971bf95645bfa9ull},
        {"colon colours tmux", 0x94971bf95645bfa9ull},
        {"colon colours 8-bit", 0x94971bf95645bfa9ull},
        {"semicolon colours xterm", 0x55f300d9050e4c9dull},
        {"semicolon colours tmux", 0x55f300d9050e4c9dull},
        {"semicolon colours 8-bit", 0x55f300d9050e4c9dull},
        {"underline colour xterm", 0xc462ec910d9f5efaull},
        {"underline colour tmux", 0xc462ec910d9f5efaull},
        {"underline colour 8-bit", 0xc462ec910d9f5efaull},
        {"underline styles xterm", 0x3531a2aae2e22d66ull},
        {"underline styles tmux", 0x3531a2aae2e22d66ull},
        {"underline styles 8-bit", 0x3531a2aae2e22d66ull},
        {"fonts xterm", 0xba438652ddc4bd9eull},
        {"fonts tmux", 0xba438652ddc4bd9eull},
        {"fonts 8-bit", 0xba438652ddc4bd9eull},
        {"extras on and off xterm", 0xae9c726a9ff75b2full},
        {"extras on and off tmux", 0xae9c726a9ff75b2full},
        {"extras on and off 8-bit", 0xae9c726a9ff75b2full},
        {"leading zeros, big numbers xterm", 0x019475ec94a5a034ull},
        {"leading zeros, big numbers tmux", 0x019475ec94a5a034ull},
        {"leading zeros, big numbers 8-bit", 0x019475ec94a5a034ull},
        {"many groups xterm", 0x1ff81c35c14fd643ull},
        {"many groups tmux", 0x1ff81c35c14fd643ull},
        {"many groups 8-bit", 0x1ff81c35c14fd643ull},
        {"slots fill up and come free xterm", 0xbe0ef225a388c8cfull},
        {"slots fill up and come free tmux", 0xbe0ef225a388c8cfull},
        {"slots fill up and come free 8-bit", 0xbe0ef225a388c8cfull},
        {"marks beyond five xterm", 0xa5596793c7550180ull},
        {"marks beyond five tmux", 0xa5596793c7550180ull},
        {"marks beyond five 8-bit", 0x6d2dda0df81e14feull},
        {"marks at the edge xterm", 0x82a137a2330290a1ull},
        {"marks at the edge tmux", 0x82a137a2330290a1ull},
        {"marks at the edge 8-bit", 0xd442f3d8988885f1ull},
        {"UTF-8 cut and malformed xterm", 0x6e77fe60133d53abull},
        {"UTF-8 cut and malformed tmux", 0x2263bfd134c65742ull},
        {"UTF-8 cut and malformed 8-bit", 0xe9def9c48d06d6deull},
        {"8-bit C1 xterm", 0x0bd6dffed98d4df0ull},
        {"8-bit C1 tmux", 0x6d88a4fac1d274e2ull},
        {"8-bit C1 8-bit", 0x8929731d16b0a8fdull},
        {"national sets xterm", 0x5f68b4f3e135d436ull},
        {"national sets tmux", 0x5f68b4f3e135d436ull},
        {"national sets 8-bit", 0x5f68b4f3e135d436ull},
        {"DECCOLM and the other screen xterm", 0x2273fe08daf9e9dcull},
        {"DECCOLM and the other screen tmux", 0xc4753dc7d7c1daceull},
        {"DECCOLM and the other screen 8-bit", 0x2273fe08daf9e9dcull},
        {"erase at pending wrap xterm", 0x029d6f4e20e2a5c7ull},
        {"erase at pending wrap tmux", 0x3a3c6fe079c1c984ull},
        {"erase at pending wrap 8-bit", 0x028ffa580bb7552dull},
        {"strings and aborts xterm", 0xf709546474c71734ull},
        {"strings and aborts tmux", 0xf709546474c71734ull},
        {"strings and aborts 8-bit", 0xf709546474c71734ull},
        {"overlong CSI xterm", 0x6664247234409742ull},
        {"overlong CSI tmux", 0x6664247234409742ull},
        {"overlong CSI 8-bit", 0x6664247234409742ull},
        {"CSI with prefixes and intermediates xterm", 0x7704d1eba59bdfecull},
        {"CSI with prefixes and intermediates tmux", 0x7704d1eba59bdfecull},
        {"CSI with prefixes and intermediates 8-bit", 0x7704d1eba59bdfecull},
    };
    std::vector<Golden> taken;
    for (const OddStream& stream : streams) {
        for (const Mode& mode : modes) {
            // One hash stands for a stream in one mode over all seven ways of cutting it. A
            // failure therefore does not tell which cut went wrong, but the table stays at three
            // rows for a stream.
            uint64_t hash = Fnv1a("");
            // The first size is 1048576 bytes, longer than these streams, so it feeds them whole.
            // The small sizes cut multi-byte characters and sequences at different places, and 0
            // uses seeded sizes.
            for (const size_t piece : {size_t{1} << 20, size_t{1}, size_t{2}, size_t{3}, size_t{5}, size_t{7},
                                       size_t{0}}) {
                // The bar marks the end of one output within the chain; without it, bytes moving
                // from the end of one run to the start of the next would leave the hash the same.
                hash = Fnv1a(FilteredBy(stream.bytes, mode, 4, 10, piece, 3) + "|", hash);
            }
            taken.push_back({Named(std::string(stream.name) + " " + mode.name), hash});
        }
    }
    ExpectGolden(taken, golden, std::size(golden));
}

}  // namespace
