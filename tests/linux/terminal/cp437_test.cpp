// Code page 437 glyphs: a sample checked against the PC character set, and
// the tables' agreement with each other over all 256 bytes.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/linux/terminal/cp437.h"

namespace {

// Decodes one UTF-8 character (the whole view).
char32_t DecodeUtf8(std::string_view s) {
    const auto b = [&s](size_t i) { return static_cast<char32_t>(static_cast<uint8_t>(s[i])); };
    if (s.size() == 1) return b(0);
    if (s.size() == 2) return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    if (s.size() == 3) return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    return 0xFFFFFFFF;
}

TEST(Cp437, SampleGlyphsAreThePcCharacterSet) {
    const struct {
        uint8_t byte;
        char32_t unicode;
    } sample[] = {
        {0x00, U' '},      {0x01, U'\u263A'}, {0x03, U'\u2665'}, {0x07, U'\u2022'},
        {0x0D, U'\u266A'}, {0x10, U'\u25BA'}, {0x14, U'\u00B6'}, {0x1A, U'\u2192'},
        {0x1B, U'\u2190'}, {0x1F, U'\u25BC'}, {0x20, U' '},      {0x41, U'A'},
        {0x7E, U'~'},      {0x7F, U'\u2302'}, {0x80, U'\u00C7'}, {0x9B, U'\u00A2'},
        {0x9E, U'\u20A7'}, {0x9F, U'\u0192'}, {0xA8, U'\u00BF'}, {0xA9, U'\u2310'},
        {0xB0, U'\u2591'}, {0xB2, U'\u2593'}, {0xB3, U'\u2502'}, {0xBA, U'\u2551'},
        {0xBB, U'\u2557'}, {0xC4, U'\u2500'}, {0xC5, U'\u253C'}, {0xC9, U'\u2554'},
        {0xCD, U'\u2550'}, {0xD9, U'\u2518'}, {0xDA, U'\u250C'}, {0xDB, U'\u2588'},
        {0xDC, U'\u2584'}, {0xDF, U'\u2580'}, {0xE0, U'\u03B1'}, {0xE1, U'\u00DF'},
        {0xE3, U'\u03C0'}, {0xE6, U'\u00B5'}, {0xEA, U'\u03A9'}, {0xF1, U'\u00B1'},
        {0xF8, U'\u00B0'}, {0xF9, U'\u2219'}, {0xFA, U'\u00B7'}, {0xFB, U'\u221A'},
        {0xFD, U'\u00B2'}, {0xFE, U'\u25A0'}, {0xFF, U'\u00A0'},
    };
    for (const auto& c : sample) {
        EXPECT_EQ(Cp437ToUnicode(c.byte), c.unicode) << "byte " << int(c.byte);
    }
}

TEST(Cp437, EveryByteHasItsOwnGlyphAndComesBack) {
    std::set<char32_t> seen;
    for (int b = 1; b < 256; ++b) {
        const char32_t u = Cp437ToUnicode(static_cast<uint8_t>(b));
        EXPECT_TRUE(seen.insert(u).second) << "byte " << b << " shares its glyph";
        EXPECT_GE(u, U' ') << "byte " << b << " shows as a control character";
        EXPECT_EQ(UnicodeToCp437(u), b) << "byte " << b;
        const std::string_view utf8 = Cp437ToUtf8(static_cast<uint8_t>(b));
        EXPECT_EQ(DecodeUtf8(utf8), u) << "byte " << b;
    }
    // 0x00 shows as a blank, whose byte is the space.
    EXPECT_EQ(Cp437ToUtf8(0), " ");
    EXPECT_EQ(UnicodeToCp437(U' '), 0x20);
}

TEST(Cp437, CharactersWithoutAByte) {
    for (char32_t u : {U'\u20AC', U'\u4E2D', U'\u0007', U'\u007F', U'\U0001F600', U'\u00E3'}) {
        EXPECT_EQ(UnicodeToCp437(u), -1) << std::hex << static_cast<uint32_t>(u);
    }
    // Look-alikes other systems use for the same letters.
    EXPECT_EQ(UnicodeToCp437(U'\u03B2'), 0xE1);   // Greek beta for sharp s
    EXPECT_EQ(UnicodeToCp437(U'\u03BC'), 0xE6);   // Greek mu for micro
}

TEST(Cp437, AnyCharacterAsUtf8) {
    const struct {
        char32_t character;
        std::string utf8;
    } cases[] = {
        {U'A', "A"},
        {U'\u00E9', "\xC3\xA9"},
        {U'\u2550', "\xE2\x95\x90"},
        {U'\U0001F600', "\xF0\x9F\x98\x80"},
        {static_cast<char32_t>(0x110000), "?"},
    };
    for (const auto& c : cases) {
        std::string out = "x";
        AppendUtf8(out, c.character);
        EXPECT_EQ(out, "x" + c.utf8) << std::hex << static_cast<uint32_t>(c.character);
    }
}

}  // namespace
