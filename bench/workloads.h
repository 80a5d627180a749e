// The kinds of output the relay benchmark and the screen copy's exactness
// test run through the host, as deterministic generators: plain text lines,
// SGR-heavy lines, cursor-addressed full-screen repaints, lines that wrap,
// one endless line and UTF-8 with wide and combining characters. Each gives
// the bytes a program writes (lines end in LF alone; a pseudo-terminal's
// ONLCR turns that into CR LF, see WithOnlcr).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/linux/terminal/cp437.h"

namespace workloads {

enum class Kind { plain, sgr, frames, wrapping, endless, utf8 };

constexpr Kind allKinds[] = {Kind::plain, Kind::sgr, Kind::frames, Kind::wrapping, Kind::endless, Kind::utf8};

inline const char* Name(Kind kind) {
    switch (kind) {
    case Kind::plain: return "plain text lines";
    case Kind::sgr: return "SGR-heavy lines";
    case Kind::frames: return "cursor-addressed full-screen repaints";
    case Kind::wrapping: return "wrapping lines";
    case Kind::endless: return "one endless line";
    case Kind::utf8: return "UTF-8 with wide characters";
    }
    return "?";
}

inline const char* ShortName(Kind kind) {
    switch (kind) {
    case Kind::plain: return "plain";
    case Kind::sgr: return "sgr";
    case Kind::frames: return "frames";
    case Kind::wrapping: return "wrapping";
    case Kind::endless: return "endless";
    case Kind::utf8: return "utf8";
    }
    return "?";
}

// xorshift64*: the same sequence everywhere.
class Random {
public:
    explicit Random(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint32_t Next() {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return static_cast<uint32_t>((state_ * 0x2545F4914F6CDD1Dull) >> 32);
    }
    // 0 .. n-1
    int Below(int n) { return n <= 0 ? 0 : static_cast<int>(Next() % static_cast<uint32_t>(n)); }
    bool OneIn(int n) { return Below(n) == 0; }

private:
    uint64_t state_;
};

inline void AppendNumber(std::string& out, int n) { out += std::to_string(n); }

// One SGR sequence of the kinds programs write: basic, bright, 256-colour
// and true colours, attributes on and off, resets.
inline void AppendSgr(std::string& out, Random& random) {
    out += "\x1b[";
    switch (random.Below(9)) {
    case 0: out += "0"; break;
    case 1: AppendNumber(out, 30 + random.Below(8)); break;
    case 2: out += "1;"; AppendNumber(out, 30 + random.Below(8)); break;
    case 3: AppendNumber(out, 90 + random.Below(8)); break;
    case 4: out += "38;5;"; AppendNumber(out, random.Below(256)); break;
    case 5: out += "48;5;"; AppendNumber(out, random.Below(256)); break;
    case 6:
        out += "38;2;";
        AppendNumber(out, random.Below(256));
        out += ';';
        AppendNumber(out, random.Below(256));
        out += ';';
        AppendNumber(out, random.Below(256));
        break;
    case 7: {
        static constexpr int attributes[] = {1, 3, 4, 5, 7, 9, 22, 24, 27};
        AppendNumber(out, attributes[random.Below(9)]);
        break;
    }
    default: AppendNumber(out, 40 + random.Below(8)); out += ";39"; break;
    }
    out += 'm';
}

inline void AppendWord(std::string& out, Random& random, int length) {
    static const char letters[] = "etaoinshrdlucmfwypvbgkjqxz0123456789ETAOINSHRDLU.,-_/";
    for (int i = 0; i < length; ++i) out += letters[random.Below(static_cast<int>(sizeof letters - 1))];
}

// Text of exactly `width` columns of words and spaces, SGR every so often
// (one word in `sgrEvery`, 0 for none).
inline void AppendText(std::string& out, Random& random, int width, int sgrEvery) {
    int column = 0;
    while (column < width) {
        if (sgrEvery > 0 && random.OneIn(sgrEvery)) AppendSgr(out, random);
        const int length = std::min(width - column, 1 + random.Below(10));
        AppendWord(out, random, length);
        column += length;
        if (column < width) {
            out += ' ';
            ++column;
        }
    }
}

inline void AppendPlainLine(std::string& out, Random& random, int columns) {
    AppendText(out, random, random.Below(columns), 0);
    out += '\n';
}

inline void AppendSgrLine(std::string& out, Random& random, int columns) {
    AppendText(out, random, random.Below(columns), 1);
    if (random.OneIn(4)) out += "\x1b[K";
    out += "\x1b[0m\n";
}

inline void AppendWrappingLine(std::string& out, Random& random, int columns) {
    AppendText(out, random, columns + 1 + random.Below(3 * columns), 12);
    out += "\x1b[0m\n";
}

inline void AppendCup(std::string& out, int row, int column) {
    out += "\x1b[";
    AppendNumber(out, row);
    out += ';';
    AppendNumber(out, column);
    out += 'H';
}

// One frame of a full-screen program: a whole repaint (every row addressed,
// coloured text, the rest of the row erased), a few cells updated here and
// there, or a scroll inside a region, as editors and monitors write them.
inline void AppendFrame(std::string& out, Random& random, int rows, int columns) {
    const int kind = random.Below(10);
    if (kind < 6) {
        if (random.OneIn(8)) out += "\x1b[H\x1b[2J";
        for (int r = 1; r <= rows; ++r) {
            AppendCup(out, r, 1);
            AppendSgr(out, random);
            const int width = r == rows ? random.Below(columns) : random.Below(columns + 1);
            AppendText(out, random, width, 4);
            if (width < columns) out += "\x1b[K";
        }
        out += "\x1b[0m";
    } else if (kind < 9) {
        const int updates = 3 + random.Below(20);
        for (int i = 0; i < updates; ++i) {
            const int row = 1 + random.Below(rows);
            const int column = 1 + random.Below(columns);
            AppendCup(out, row, column);
            AppendSgr(out, random);
            AppendText(out, random, std::min(columns - column + 1, 1 + random.Below(12)), 0);
        }
        out += "\x1b[0m";
    } else {
        const int top = 1 + random.Below(rows / 2);
        const int bottom = top + 1 + random.Below(rows - top);
        out += "\x1b[";
        AppendNumber(out, top);
        out += ';';
        AppendNumber(out, bottom);
        out += 'r';
        AppendCup(out, bottom, 1);
        const int lines = 1 + random.Below(bottom - top + 3);
        for (int i = 0; i < lines; ++i) {
            out += '\n';
            AppendText(out, random, random.Below(columns), 3);
            out += "\x1b[0m\r";
        }
        out += "\x1b[r";
    }
    AppendCup(out, 1 + random.Below(rows), 1 + random.Below(columns));
}

// Latin letters with accents (two bytes), box drawing (three, narrow), CJK
// and emoji (wide), combining accents; lines of about one to one and a half
// screen widths, so that wide characters also meet the right edge.
inline void AppendUtf8Line(std::string& out, Random& random, int columns) {
    const int width = random.Below(columns + columns / 2);
    int column = 0;
    while (column < width) {
        switch (random.Below(6)) {
        case 0:
            AppendWord(out, random, 1 + random.Below(6));
            column += 1;
            break;
        case 1:
            AppendUtf8(out, 0xE0 + static_cast<uint32_t>(random.Below(0x20)));
            break;
        case 2:
            AppendUtf8(out, 0x2500 + static_cast<uint32_t>(random.Below(0x80)));
            break;
        case 3:
            AppendUtf8(out, 0x4E00 + static_cast<uint32_t>(random.Below(0x5000)));
            ++column;
            break;
        case 4:
            if (random.OneIn(3)) {
                AppendUtf8(out, 0x1F600 + static_cast<uint32_t>(random.Below(0x40)));
                ++column;
            } else {
                out += 'e';
                AppendUtf8(out, 0x300 + static_cast<uint32_t>(random.Below(0x10)));
            }
            break;
        default:
            out += ' ';
            break;
        }
        ++column;
    }
    out += '\n';
}

// About `bytes` bytes (never fewer) of `kind` for a screen of `rows` x
// `columns`, the same for the same seed.
inline std::string Generate(Kind kind, int rows, int columns, size_t bytes, uint64_t seed) {
    Random random(seed);
    std::string out;
    out.reserve(bytes + 64 * 1024);
    if (kind == Kind::frames) out += "\x1b[?1049h\x1b[H\x1b[2J";
    while (out.size() < bytes) {
        switch (kind) {
        case Kind::plain: AppendPlainLine(out, random, columns); break;
        case Kind::sgr: AppendSgrLine(out, random, columns); break;
        case Kind::frames: AppendFrame(out, random, rows, columns); break;
        case Kind::wrapping: AppendWrappingLine(out, random, columns); break;
        case Kind::endless:
            AppendText(out, random, 4096, 20);
            out += ' ';
            break;
        case Kind::utf8: AppendUtf8Line(out, random, columns); break;
        }
    }
    return out;
}

// What a pseudo-terminal with ONLCR passes on: every LF as CR LF.
inline std::string WithOnlcr(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 16);
    for (char c : bytes) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

}  // namespace workloads
