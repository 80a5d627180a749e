// Reads a CSI sequence's parameters (digits, ';' and ':') one table step a
// byte: where they end and whether, as SGR, they may give a cell extras
// (dim, concealed, a font, overline, an underline colour or style) when no
// extras are in use. They may with a ':' in them (the colon form), or a
// number 2, 8, 11-19, 53 or 58 outside a colour's own parameters: after 38
// or 48, a 5 (written as one digit) takes one more number and a 2 three.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace sgr_extras_scan {

// The states: within a number, outside a colour (`normal*`: no digit yet,
// the numbers 0-6 so far, then what the number is: one that gives extras,
// 38 or 48, any other), within a colour's kind (`colour*`: no digit yet, a
// lone 5, a lone 2, any other), skipping a colour's numbers (`skip1-3`:
// that many to go, this one included), and extras given. `done`: the byte
// is no parameter byte.
enum State : uint8_t {
    normalStart,
    normal0, normal1, normal2, normal3, normal4, normal5, normal6,
    normalExtras, normalColour, normalOther,
    colourStart, colourFive, colourTwo, colourOther,
    skip1, skip2, skip3,
    extras,
    done,
};
constexpr size_t stateCount = done;

constexpr bool GivesExtras(int n) { return n == 2 || n == 8 || n == 53 || n == 58 || (n >= 11 && n <= 19); }

// The state within a number that is `n` so far, outside a colour (`n`
// below 70: from 7 on, no further digit makes it one that matters).
constexpr State NormalOf(int n) {
    if (n <= 6) return static_cast<State>(normal0 + n);
    if (GivesExtras(n)) return normalExtras;
    return n == 38 || n == 48 ? normalColour : normalOther;
}

// Where a ';' or the final byte after a number leaves the state from `s`.
constexpr State AfterNumber(State s) {
    switch (s) {
    case normal2: case normalExtras: case extras: return extras;
    case normalColour: return colourStart;
    case colourFive: return skip1;
    case colourTwo: return skip3;
    case skip2: return skip1;
    case skip3: return skip2;
    default: return normalStart;
    }
}

constexpr State AfterDigit(State s, int d) {
    switch (s) {
    case normalStart: case normal0: return NormalOf(d);
    case normal1: case normal2: case normal3: case normal4: case normal5: case normal6:
        return NormalOf((s - normal0) * 10 + d);
    case normalExtras: case normalColour: case normalOther: return normalOther;
    case colourStart: return d == 5 ? colourFive : (d == 2 ? colourTwo : colourOther);
    case colourFive: case colourTwo: case colourOther: return colourOther;
    default: return s;   // skipping, extras
    }
}

// The state after each byte, as the offset of its row (256 entries a
// row); after a byte that is no parameter byte, `doneRow`, plus one where
// the parameters give no extras when they end there.
struct Table {
    std::array<uint16_t, stateCount * 256> next{};
};
constexpr uint16_t doneRow = done * 256;

constexpr Table MakeTable() {
    Table table;
    for (size_t s = 0; s < stateCount; ++s) {
        const State state = static_cast<State>(s);
        const bool noExtrasAtEnd = AfterNumber(state) != extras;
        for (int byte = 0; byte < 256; ++byte) {
            unsigned to = doneRow + (noExtrasAtEnd ? 1u : 0u);
            if (byte >= '0' && byte <= '9') to = AfterDigit(state, byte - '0') * 256u;
            if (byte == ';') to = AfterNumber(state) * 256u;
            if (byte == ':') to = extras * 256u;
            table.next[s * 256 + static_cast<size_t>(byte)] = static_cast<uint16_t>(to);
        }
    }
    return table;
}

inline constexpr Table table = MakeTable();

}  // namespace sgr_extras_scan

// What the scan read.
struct SgrScan {
    const char* final;   // the first byte that is no parameter byte
    bool noExtras;       // as SGR, when the parameters end there
};

// The parameters from `p` on, where a byte that is no parameter byte
// comes before the memory ends (as a string's terminating null does).
inline SgrScan ScanSgrParameters(const char* p) {
    using namespace sgr_extras_scan;
    unsigned next = table.next[static_cast<uint8_t>(*p)];
    while (next < doneRow) next = table.next[next + static_cast<uint8_t>(*++p)];
    return SgrScan{p, next != doneRow};
}
