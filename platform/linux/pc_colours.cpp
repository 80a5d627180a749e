// The PC colours: one table of the colour order and one of the VGA palette;
// the xterm 256-colour palette is computed.
#include "platform/linux/pc_colours.h"

namespace {

// The same permutation both ways: it swaps the red and the blue bit.
constexpr int colourOrder[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Rows follow the PC order and hold red, green, blue, so row 1 is blue and row 4 red. An ANSI
// index has to go through PcOfAnsi before it picks a row.
constexpr uint8_t pcPalette[16][3] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
};

// The xterm 256-colour palette.
void PaletteRgb(int index, int& r, int& g, int& b) {
    if (index < 16) {
        const int pc = PcOfAnsi(index);
        r = pcPalette[pc][0];
        g = pcPalette[pc][1];
        b = pcPalette[pc][2];
    } else if (index < 232) {
        // The 216 colours from 16 on form a cube whose blue runs fastest. Index 208 gives i = 192:
        // 192 / 36 = 5, 32 % 6 = 2 and 192 % 6 = 0, so 255, 135, 0.
        static constexpr int levels[6] = {0, 95, 135, 175, 215, 255};
        const int i = index - 16;
        r = levels[i / 36];
        g = levels[(i / 6) % 6];
        b = levels[i % 6];
    } else {
        r = g = b = 8 + 10 * (index - 232);
    }
}

}  // namespace

int AnsiOfPc(int pc) { return colourOrder[pc & 7] | (pc & 8); }

int PcOfAnsi(int ansi) { return colourOrder[ansi & 7] | (ansi & 8); }

int NearestPcColour(int red, int green, int blue, int limit) {
    int best = 0;
    // A negative distance means no candidate yet. The strict comparison below keeps the lower
    // index on a tie, and a limit of 0 or less yields 0.
    long bestDistance = -1;
    for (int i = 0; i < limit && i < 16; ++i) {
        const long dr = red - pcPalette[i][0];
        const long dg = green - pcPalette[i][1];
        const long db = blue - pcPalette[i][2];
        const long distance = dr * dr + dg * dg + db * db;
        if (bestDistance < 0 || distance < bestDistance) {
            bestDistance = distance;
            best = i;
        }
    }
    return best;
}

int PcOfTerminalColour(const TerminalColour& colour, int limit) {
    switch (colour.kind) {
    case TerminalColour::defaultForeground:
        return 7;
    case TerminalColour::defaultBackground:
        return 0;
    case TerminalColour::indexed: {
        const int index = colour.index;
        // These are matched by number, not by distance. With a limit of 8 a bright colour falls to
        // its dark half: ANSI 9 is PC 12, and 12 & 7 = 4.
        if (index < 16) return limit > 8 ? PcOfAnsi(index) : PcOfAnsi(index) & 7;
        int r, g, b;
        PaletteRgb(index, r, g, b);
        return NearestPcColour(r, g, b, limit);
    }
    case TerminalColour::rgb:
        break;
    }
    return NearestPcColour(colour.red, colour.green, colour.blue, limit);
}
