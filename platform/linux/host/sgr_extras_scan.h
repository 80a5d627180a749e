// Which SGR parameters may give a cell extras (dim, concealed, a font,
// overline, an underline colour or style) when no extras are in use, and a
// table built from that rule that reads a CSI sequence's parameters (digits,
// ';' and ':') one step a byte: where they end and whether, as SGR, they may
// give extras.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace sgr_extras {

// The rule. Parameters may give extras with a ':' in them (the colon form),
// or with a number that gives extras outside a colour's own parameters. A
// number that starts a colour is followed by the colour's kind, and a kind
// written as one digit takes ColourArguments more numbers. (Leading zeros
// do not change a number, but a kind written with them is not one digit.)
constexpr bool GivesExtras(int n) { return n == 2 || n == 8 || n == 53 || n == 58 || (n >= 11 && n <= 19); }
constexpr bool StartsColour(int n) { return n == 38 || n == 48; }
constexpr int ColourArguments(int kind) { return kind == 5 ? 1 : (kind == 2 ? 3 : 0); }

// Every number that matters is below this (sets of them are kept as the
// bits of a word; the table reads two digits).
constexpr int numbersBelow = 64;
constexpr bool Matters(int n) { return GivesExtras(n) || StartsColour(n); }
constexpr bool RuleFits() {
    for (int n = numbersBelow; n < 10000; ++n) {
        if (Matters(n)) return false;
    }
    return true;
}
static_assert(RuleFits());

}  // namespace sgr_extras

namespace sgr_extras_scan {

using namespace sgr_extras;

// A one-digit number so far that more digits may make one that matters (a
// 0 always: the digits after it read as a number of their own).
constexpr bool LeadsOn(int digit) {
    for (int n = digit * 10; n < digit * 10 + 10; ++n) {
        if (Matters(n)) return true;
    }
    return digit == 0;
}
constexpr int leadingDigits = [] {
    int count = 0;
    for (int d = 0; d < 10; ++d) count += LeadsOn(d) ? 1 : 0;
    return count;
}();
constexpr int mostColourArguments = [] {
    int most = 0;
    for (int d = 0; d < 10; ++d) most = ColourArguments(d) > most ? ColourArguments(d) : most;
    return most;
}();

// The states: within a number, outside a colour (`normal*`: no digit yet,
// one digit that LeadsOn so far (in their order), then what the number is:
// one that gives extras, one that starts a colour, any other), within a
// colour's kind (`colour*`: no digit yet, a lone digit whose colour takes
// k numbers at colourLone + k - 1, any other), skipping a colour's numbers
// (skip + k - 1: k to go, this one included), and extras given. `done`:
// the byte is no parameter byte.
using State = uint8_t;
constexpr State normalStart = 0;
constexpr State normalDigit = 1;
constexpr State normalExtras = normalDigit + leadingDigits;
constexpr State normalColour = normalExtras + 1;
constexpr State normalOther = normalColour + 1;
constexpr State colourStart = normalOther + 1;
constexpr State colourLone = colourStart + 1;
constexpr State colourOther = colourLone + mostColourArguments;
constexpr State skip = colourOther + 1;
constexpr State extras = skip + mostColourArguments;
constexpr State done = extras + 1;
constexpr size_t stateCount = done;

// What a number is once it has two digits or more (`n` below 100), or
// one that does not lead on.
constexpr State KindOf(int n) {
    if (GivesExtras(n)) return normalExtras;
    return StartsColour(n) ? normalColour : normalOther;
}

// The state within a number that is `n` so far, outside a colour (`n`
// below 100: from 100 on, no further digit makes it one that matters).
constexpr State NormalOf(int n) {
    if (n >= 10 || !LeadsOn(n)) return KindOf(n);
    State s = normalDigit;
    for (int d = 0; d < n; ++d) s = static_cast<State>(s + (LeadsOn(d) ? 1 : 0));
    return s;
}

// The number so far of a state normalDigit + k.
constexpr int DigitOf(State s) {
    for (int d = 0; d < 10; ++d) {
        if (LeadsOn(d) && NormalOf(d) == s) return d;
    }
    return 0;
}

// Where a ';' or the final byte after a number leaves the state from `s`.
constexpr State AfterNumber(State s) {
    if (s == normalStart || (s >= normalDigit && s < normalExtras)) s = KindOf(DigitOf(s));
    if (s == normalExtras || s == extras) return extras;
    if (s == normalColour) return colourStart;
    if (s >= colourLone && s < colourOther) return static_cast<State>(skip + (s - colourLone));
    if (s > skip && s < extras) return static_cast<State>(s - 1);
    return normalStart;
}

constexpr State AfterDigit(State s, int d) {
    if (s == normalStart) return NormalOf(d);
    if (s >= normalDigit && s < normalExtras) return NormalOf(DigitOf(s) * 10 + d);
    if (s <= normalOther) return normalOther;
    if (s == colourStart) {
        const int arguments = ColourArguments(d);
        return arguments > 0 ? static_cast<State>(colourLone + arguments - 1) : colourOther;
    }
    if (s <= colourOther) return colourOther;
    return s;   // skipping, extras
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

// The same scan for parameters that come in pieces, one byte at a time.
struct SgrParameterScan {
    uint16_t next = 0;   // the row of the state so far
    // False for the byte that is no parameter byte (the final one); then
    // NoExtras tells.
    bool Take(uint8_t byte) {
        next = sgr_extras_scan::table.next[next + byte];
        return next < sgr_extras_scan::doneRow;
    }
    bool NoExtras() const { return next != sgr_extras_scan::doneRow; }
};
