// The terminal's profile from the codeset, terminfo and TERM, the glyphs of
// code page 437 in each character set, and the check for a usable terminal.
#include <gtest/gtest.h>

#include <string>

#include "platform/linux/terminal/terminal_check.h"
#include "platform/linux/terminal/terminal_profile.h"

namespace {

// Table rows go through ProfileFor and are compared field by field, while the glyph cases install
// a profile by hand and compare the exact bytes appended. Glyphs passes code page 437 bytes one at
// a time to AppendCp437Glyph, carrying one graphics flag across the calls, and EndGlyphs closes
// the string. The installed profile outlives a case, so TearDown puts the default one back.
class ProfileTest : public ::testing::Test {
protected:
    void TearDown() override { SetTerminalProfile(TerminalProfile{}); }

    static std::string Glyphs(GlyphSet set, const std::string& cp437) {
        TerminalProfile p;
        p.glyphs = set;
        // The same pairing as in the table of profiles: the eight-bit flag is off for UTF-8 and on
        // for the other two sets.
        p.eightBit = set != GlyphSet::utf8;
        SetTerminalProfile(p);
        std::string out;
        bool graphics = false;
        for (char c : cp437) AppendCp437Glyph(out, static_cast<uint8_t>(c), graphics);
        EndGlyphs(out, graphics);
        return out;
    }
};

TEST_F(ProfileTest, CodesetTerminfoAndMultiplexerDecideTheProfile) {
    const struct {
        const char* codeset;
        const char* term;
        // Separate from TERM: the last row has plain xterm and is a multiplexer through this flag
        // alone, while screen and tmux-256color are ones without it.
        bool tmux;
        GlyphSet glyphs;
        bool eightBit;
        bool multiplexer;
    } cases[] = {
        {"UTF-8", "xterm-256color", false, GlyphSet::utf8, false, false},
        {"utf8", "xterm", false, GlyphSet::utf8, false, false},
        {"ANSI_X3.4-1968", "xterm", false, GlyphSet::decGraphics, true, false},   // smacs ESC ( 0
        {"ISO-8859-1", "vt100", false, GlyphSet::decGraphics, true, false},       // SO, G1 as DEC graphics
        {"ISO-8859-1", "screen", false, GlyphSet::decGraphics, true, true},
        {"ANSI_X3.4-1968", "ansi", false, GlyphSet::ascii, true, false},         // smacs is a PC font
        {"ANSI_X3.4-1968", "no-such-terminal", false, GlyphSet::ascii, true, false},
        {"UTF-8", "tmux-256color", false, GlyphSet::utf8, false, true},
        {"UTF-8", "xterm", true, GlyphSet::utf8, false, true},
    };
    for (const auto& c : cases) {
        const TerminalProfile p = ProfileFor(c.codeset, c.term, c.tmux);
        EXPECT_EQ(p.glyphs, c.glyphs) << c.codeset << " " << c.term;
        EXPECT_EQ(p.eightBit, c.eightBit) << c.codeset << " " << c.term;
        EXPECT_EQ(p.multiplexer, c.multiplexer) << c.codeset << " " << c.term;
    }
}

TEST_F(ProfileTest, EightBitOutputNeverHasAC1Byte) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    for (GlyphSet set : {GlyphSet::decGraphics, GlyphSet::ascii}) {
        const std::string out = Glyphs(set, all);
        // Unsigned, because with a signed char the test for 0x80 and above could not be true.
        for (unsigned char c : out) {
            EXPECT_FALSE(c >= 0x80 && c <= 0x9F) << int(c);
            EXPECT_FALSE(c < 0x20 && c != 0x1B) << int(c);
        }
        if (set == GlyphSet::ascii) {
            EXPECT_EQ(out.find('\x1b'), std::string::npos);
        }
    }
}

TEST_F(ProfileTest, FramesThroughDecGraphicsOrAsciiStandIns) {
    // A single and a double frame corner with its line, a shade, a letter.
    const std::string cells = "\xDA\xC4\xBF\xC9\xCD\xBB\xB3\xB0" "A\x82";
    EXPECT_EQ(Glyphs(GlyphSet::utf8, cells),
              "\xe2\x94\x8c\xe2\x94\x80\xe2\x94\x90\xe2\x95\x94\xe2\x95\x90\xe2\x95\x97\xe2\x94\x82\xe2\x96\x91"
              "A\xc3\xa9");
    // One switch to graphics covers all eight frame and shade cells, and the switch back comes
    // just before the A. Double lines share the letters of single ones (l, q, k), and 0x82, e
    // acute, is the single byte 0xE9.
    EXPECT_EQ(Glyphs(GlyphSet::decGraphics, cells), "\x1b(0lqklqkxa\x1b(BA" "\xe9");
    EXPECT_EQ(Glyphs(GlyphSet::ascii, cells), "+-++=+|.A" "\xe9");
}

TEST_F(ProfileTest, InnerCharactersInAnEightBitTerminal) {
    TerminalProfile p;
    p.glyphs = GlyphSet::decGraphics;
    p.eightBit = true;
    SetTerminalProfile(p);
    std::string out;
    bool graphics = false;
    // U+00C3 and U+00A9 come out as one byte each, not as a UTF-8 pair; the two lines become q and
    // x inside graphics; the last two characters have no such byte and give a question mark each.
    for (char32_t c : {U'a', U'\u00C3', U'\u00A9', U'\u2500', U'\u2502', U'\u4E2D', U'\u0301'}) {
        AppendCharacter(out, c, graphics);
    }
    EndGlyphs(out, graphics);
    EXPECT_EQ(out, "a\xc3\xa9\x1b(0qx\x1b(B" "??");
}

TEST(TerminalCheck, EachMissingPieceHasItsLine) {
    EXPECT_EQ(TerminalProblem(true, true, "xterm"), "");
    EXPECT_EQ(TerminalProblem(false, true, "xterm"), "printstand: standard input is not a terminal");
    EXPECT_EQ(TerminalProblem(true, false, "xterm"), "printstand: standard output is not a terminal");
    EXPECT_EQ(TerminalProblem(true, true, nullptr), "printstand: TERM is not set");
    EXPECT_EQ(TerminalProblem(true, true, ""), "printstand: TERM is not set");
    EXPECT_EQ(TerminalProblem(true, true, "dumb"), "printstand: the terminal (TERM=dumb) cannot show the panel");
}

}  // namespace
