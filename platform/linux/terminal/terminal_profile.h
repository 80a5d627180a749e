// What the real terminal can show and how it behaves where terminals differ,
// chosen once at start-up: the character set of the output (UTF-8, or an
// 8-bit set with the line glyphs through the DEC special graphics set or as
// ASCII stand-ins), and whether it is a multiplexer (tmux, screen), whose
// handling of a few sequences differs from xterm's. Also the glyphs of code
// page 437 bytes and of the inner screen's characters in that set.
#pragma once

#include <cstdint>
#include <string>

enum class GlyphSet : uint8_t {
    utf8,          // the locale's codeset is UTF-8
    decGraphics,   // 8-bit; line glyphs as DEC special graphics (ESC ( 0)
    ascii,         // 8-bit; line glyphs as ASCII stand-ins
};

struct TerminalProfile {
    GlyphSet glyphs = GlyphSet::utf8;
    // Not UTF-8: bytes 0x80-0x9F are C1 controls, 0xA0-0xFF Latin-1 glyphs.
    bool eightBit = false;
    // tmux or GNU screen: DECCOLM clears the screen, sequences that erase or
    // shift the last column leave a cell waiting to wrap alone.
    bool multiplexer = false;
};

// From the locale (LC_CTYPE as the environment sets it), TERM and TMUX.
void ChooseTerminalProfile();
// The profile for a codeset name, a TERM value (null: unset) and whether
// TMUX is set; the terminal's terminfo entry tells whether it has the DEC
// special graphics set.
TerminalProfile ProfileFor(const char* codeset, const char* term, bool insideTmux);
// Whether the terminfo entry of `term` switches to the DEC special graphics
// set (smacs ESC ( 0, or SO with G1 designated as it).
bool TerminfoHasDecGraphics(const char* term);
const TerminalProfile& CurrentTerminalProfile();
void SetTerminalProfile(const TerminalProfile& profile);

// Glyph output in the profile's set. `graphics` tracks whether G0 is the DEC
// special graphics set at this point of the output; EndGlyphs puts ASCII back.
void AppendCp437Glyph(std::string& out, uint8_t byte, bool& graphics);
void AppendCharacter(std::string& out, char32_t character, bool& graphics);
void EndGlyphs(std::string& out, bool& graphics);
// The bytes of a code page 437 glyph without any switch of set (for costs).
size_t Cp437GlyphSize(uint8_t byte);
