// Code page 437 glyphs as Unicode and UTF-8, and the way back from Unicode.
#include "platform/linux/terminal/cp437.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

namespace {

// The glyph of every byte. 0x20-0x7E are ASCII; 0x00 shows as a blank.
constexpr std::array<char32_t, 256> glyphs = [] {
    // The table is filled in four pieces that together cover all 256 bytes: 0x00-0x1F, 0x20-0x7E,
    // 0x7F and 0x80-0xFF.
    std::array<char32_t, 256> table{};
    constexpr char32_t low[32] = {
        0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
        0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
        0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
        0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    };
    // Indexed by the byte less 128: 0x82 is entry 2, U+00E9.
    constexpr char32_t high[128] = {
        0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 0x80
        0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
        0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 0x90
        0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
        0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // 0xA0
        0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
        0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // 0xB0
        0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
        0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // 0xC0
        0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
        0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // 0xD0
        0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
        0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // 0xE0
        0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
        0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // 0xF0
        0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
    };
    for (int b = 0; b < 32; ++b) table[b] = low[b];
    for (int b = 32; b < 127; ++b) table[b] = static_cast<char32_t>(b);
    table[0x7F] = 0x2302;
    for (int b = 0; b < 128; ++b) table[128 + b] = high[b];
    return table;
}();

// The bytes are not ended by a NUL, since four may all be in use; `length` says how many count.
struct Utf8Glyph {
    char bytes[4];
    uint8_t length;
};

// UTF-8 of one character; '?' for a value that is no character.
constexpr Utf8Glyph EncodeUtf8(char32_t c) {
    Utf8Glyph g{};
    if (c < 0x80) {
        g.bytes[0] = static_cast<char>(c);
        g.length = 1;
    } else if (c < 0x800) {
        // Six bits go into each continuation byte and the rest into the lead byte. U+00E9 gives
        // 0xC0 | 3 and 0x80 | 0x29, that is C3 A9.
        g.bytes[0] = static_cast<char>(0xC0 | (c >> 6));
        g.bytes[1] = static_cast<char>(0x80 | (c & 0x3F));
        g.length = 2;
    } else if (c < 0x10000) {
        // U+2502 gives 0xE0 | 2, 0x80 | 0x14 and 0x80 | 0x02, that is E2 94 82.
        g.bytes[0] = static_cast<char>(0xE0 | (c >> 12));
        g.bytes[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        g.bytes[2] = static_cast<char>(0x80 | (c & 0x3F));
        g.length = 3;
    } else if (c < 0x110000) {
        g.bytes[0] = static_cast<char>(0xF0 | (c >> 18));
        g.bytes[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        g.bytes[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        g.bytes[3] = static_cast<char>(0x80 | (c & 0x3F));
        g.length = 4;
    } else {
        // Values from 0x110000 up lie beyond Unicode, so a visible substitute is written and the
        // output stays valid.
        g.bytes[0] = '?';
        g.length = 1;
    }
    return g;
}

// Worked out at compile time and kept for the whole run, which is why Cp437ToUtf8 can return views
// into it.
constexpr std::array<Utf8Glyph, 256> utf8Glyphs = [] {
    std::array<Utf8Glyph, 256> table{};
    for (int b = 0; b < 256; ++b) table[b] = EncodeUtf8(glyphs[b]);
    return table;
}();

// Unicode -> byte for everything outside ASCII, sorted for a binary search.
// Besides the glyphs themselves, a few look-alikes that other systems use
// for the same characters (Greek beta and mu, the ohm sign).
using ReverseEntry = std::pair<char32_t, uint8_t>;
// These work one way only. U+03B2 gives 0xE1, but 0xE1 turns back into U+00DF, the glyph in the
// table above.
constexpr ReverseEntry aliases[] = {{0x03B2, 0xE1}, {0x03BC, 0xE6}, {0x2126, 0xEA}};

constexpr auto reverse = [] {
    // Must equal the number of entries stored below: 31 + 1 + 128 + 3 = 163. A count too small
    // does not compile, and one too large leaves entries of zero in the table.
    constexpr size_t count = 32 + 1 + 128 + std::size(aliases) - 1;  // 0x00 is ASCII space
    std::array<ReverseEntry, count> table{};
    size_t n = 0;
    // Starts at 1 because the glyph of 0x00 is the space, which must lead back to 0x20.
    for (int b = 1; b < 32; ++b) table[n++] = {glyphs[b], static_cast<uint8_t>(b)};
    table[n++] = {glyphs[0x7F], 0x7F};
    for (int b = 128; b < 256; ++b) table[n++] = {glyphs[b], static_cast<uint8_t>(b)};
    for (const ReverseEntry& alias : aliases) table[n++] = alias;
    // Pairs compare by character first, which is the order UnicodeToCp437 searches in.
    std::sort(table.begin(), table.end());
    return table;
}();

}  // namespace

char32_t Cp437ToUnicode(uint8_t byte) { return glyphs[byte]; }

void AppendUtf8(std::string& out, char32_t character) {
    // Encodes afresh, since any character may come, not only the 256 in the table. Appending by
    // length also lets U+0000 through as one byte.
    const Utf8Glyph g = EncodeUtf8(character);
    out.append(g.bytes, g.length);
}

// The view stays valid for the whole run, but it is not NUL-terminated and must be used with its
// size.
std::string_view Cp437ToUtf8(uint8_t byte) {
    const Utf8Glyph& g = utf8Glyphs[byte];
    return std::string_view(g.bytes, g.length);
}

int UnicodeToCp437(char32_t character) {
    // ASCII is its own byte and is not in `reverse`. The control characters U+0000-U+001F and
    // U+007F are not in it either and give -1, while U+2302 gives 0x7F.
    if (character >= 0x20 && character < 0x7F) return static_cast<int>(character);
    // 0 is the lowest byte value, so the search stops at the character's entry whatever byte that
    // holds.
    const auto it = std::lower_bound(reverse.begin(), reverse.end(), ReverseEntry{character, 0});
    if (it != reverse.end() && it->first == character) return it->second;
    return -1;
}
