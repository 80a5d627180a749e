// The 16 PC colours beside the terminal's: the order of the colour numbers
// (PC 1 is blue, ANSI 1 red), the colours as the VGA shows them, and the
// nearest PC colour of any colour a terminal program can set.
#pragma once

#include <cstdint>

// ANSI colour index 0-15 of PC colour 0-15; the bright half keeps its bit 3.
int AnsiOfPc(int pc);
// PC colour 0-15 of ANSI colour index 0-15.
int PcOfAnsi(int ansi);
// The nearest of the 16 PC colours (or of the first 8 when `limit` is 8).
int NearestPcColour(int red, int green, int blue, int limit);

// A colour as a terminal program sets it: the terminal's own foreground or
// background, an index of the 256-colour palette, or red, green and blue.
struct TerminalColour {
    enum Kind : uint8_t { defaultForeground, defaultBackground, indexed, rgb };
    Kind kind = defaultForeground;
    uint8_t index = 0;
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
    bool operator==(const TerminalColour&) const = default;
};

// The PC colour that shows `colour`: default colours are 7 (foreground) and
// 0 (background); `limit` 8 for a background, which has no bright half.
int PcOfTerminalColour(const TerminalColour& colour, int limit);
