// Where a run of text ends: printable ASCII and whole, valid UTF-8
// characters, read one table step a byte, with the combining marks in a
// row counted as the filter counts them for a cell.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <cstddef>
#include <cstdint>

#include "platform/linux/host/copy_filter.h"
#include "platform/linux/host/text_scan.h"
#include "platform/linux/host/utf8_blocks.h"

namespace utf8_text {

// The states of the reader. The first ones stand between characters,
// after as many combining marks in a row as their number; `need...` ones
// wait for the continuation bytes of a character that is no mark.
constexpr uint8_t need1 = marksLibvtermKeeps;   // one more byte, 80-BF
constexpr uint8_t need1FromA0 = need1 + 1;       // after C2: A0-BF (below is a C1 control)
constexpr uint8_t need2 = need1 + 2;             // two more, 80-BF first
constexpr uint8_t need2FromA0 = need1 + 3;       // after E0: A0-BF first (else overlong)
constexpr uint8_t need2To9F = need1 + 4;         // after ED: 80-9F first (else a surrogate)
constexpr uint8_t need3 = need1 + 5;             // three more, 80-BF first
constexpr uint8_t need3From90 = need1 + 6;       // after F0: 90-BF first (else overlong)
constexpr uint8_t need3To8F = need1 + 7;         // after F4: 80-8F first (else above U+10FFFF)
constexpr uint8_t firstMarkState = need1 + 8;

// Which characters are combining marks, in the shape the reader needs:
// the sets of last bytes that make one (a bit for each of 80-BF), the
// two-byte leads and the pairs of three-byte lead and second byte whose
// characters may be one, and which set each has.
struct MarkShapes {
    static constexpr int most = 8;
    std::array<uint64_t, most> set{};
    int sets = 0;
    std::array<int8_t, 32> setOfLead2{};              // C0-DF
    std::array<uint8_t, most> lead3{};                // the three-byte leads that may start one
    int leads3 = 0;
    std::array<std::array<int8_t, 64>, most> setOf3{};   // [lead3 index][second byte - 80]

    constexpr int SetOf(uint64_t bits) {
        if (bits == 0) return -1;
        for (int k = 0; k < sets; ++k) {
            if (set[static_cast<size_t>(k)] == bits) return k;
        }
        set[static_cast<size_t>(sets)] = bits;
        return sets++;
    }
};

// The last bytes that make a combining mark after the bits `high` of its
// code point (all but the last six).
constexpr uint64_t MarkLastBytes(char32_t high) {
    uint64_t bits = 0;
    for (char32_t b = 0; b < 64; ++b) {
        if (IsCombiningMark((high << 6) | b)) bits |= uint64_t{1} << b;
    }
    return bits;
}

constexpr MarkShapes shapes = [] {
    MarkShapes s{};
    for (uint8_t lead = 0xC0; lead <= 0xDF; ++lead) {
        s.setOfLead2[lead - 0xC0] = static_cast<int8_t>(s.SetOf(MarkLastBytes(lead & 0x1Fu)));
    }
    for (unsigned lead = 0xE0; lead <= 0xEF; ++lead) {
        std::array<int8_t, 64> of{};
        bool any = false;
        for (unsigned second = 0; second < 64; ++second) {
            // E0 80-9F would be overlong, ED A0-BF a surrogate.
            of[second] = -1;
            if ((lead == 0xE0 && second < 0x20) || (lead == 0xED && second >= 0x20)) continue;
            of[second] = static_cast<int8_t>(s.SetOf(MarkLastBytes(((lead & 0x0Fu) << 6) | second)));
            any = any || of[second] >= 0;
        }
        if (any) {
            s.lead3[static_cast<size_t>(s.leads3)] = static_cast<uint8_t>(lead);
            s.setOf3[static_cast<size_t>(s.leads3++)] = of;
        }
    }
    return s;
}();

// The leads that restrict their second byte start no mark (the reader
// relies on it), and neither does any character of four bytes:
// IsCombiningMark knows none above U+FFFF.
static_assert(shapes.setOfLead2[0xC2 - 0xC0] < 0);
static_assert([] {
    for (int k = 0; k < shapes.leads3; ++k) {
        if (shapes.lead3[static_cast<size_t>(k)] == 0xE0 || shapes.lead3[static_cast<size_t>(k)] == 0xED) return false;
    }
    return true;
}());

constexpr int groundStates = marksLibvtermKeeps;
constexpr uint8_t MarkState(int set, int marks) {
    return static_cast<uint8_t>(firstMarkState + set * groundStates + marks);
}
constexpr uint8_t Lead3State(int lead, int marks) {
    return static_cast<uint8_t>(firstMarkState + shapes.sets * groundStates + lead * groundStates + marks);
}
// The two states that end a run: a byte that makes the text invalid (or a
// mark too many), and one that is no text at all (a control, DEL) read
// between characters.
constexpr uint8_t invalid = Lead3State(shapes.leads3, 0);
constexpr uint8_t stopped = invalid + 1;
constexpr int stateCount = stopped + 1;

constexpr auto table = [] {
    std::array<std::array<uint8_t, 256>, stateCount> t{};
    for (auto& row : t) row.fill(invalid);
    const auto range = [&](int state, unsigned from, unsigned to, uint8_t next) {
        for (unsigned b = from; b <= to; ++b) t[static_cast<size_t>(state)][b] = next;
    };
    for (int m = 0; m < groundStates; ++m) {
        range(m, 0x00, 0x1F, stopped);
        range(m, 0x20, 0x7E, 0);
        range(m, 0x7F, 0x7F, stopped);
        range(m, 0xC2, 0xC2, need1FromA0);
        for (unsigned lead = 0xC3; lead <= 0xDF; ++lead) {
            const int set = shapes.setOfLead2[lead - 0xC0];
            range(m, lead, lead, set < 0 ? need1 : MarkState(set, m));
        }
        for (unsigned lead = 0xE1; lead <= 0xEF; ++lead) range(m, lead, lead, need2);
        for (int k = 0; k < shapes.leads3; ++k) {
            range(m, shapes.lead3[static_cast<size_t>(k)], shapes.lead3[static_cast<size_t>(k)], Lead3State(k, m));
        }
        range(m, 0xE0, 0xE0, need2FromA0);
        range(m, 0xED, 0xED, need2To9F);
        range(m, 0xF0, 0xF0, need3From90);
        range(m, 0xF1, 0xF3, need3);
        range(m, 0xF4, 0xF4, need3To8F);
        for (int set = 0; set < shapes.sets; ++set) {
            const uint64_t bits = shapes.set[static_cast<size_t>(set)];
            for (unsigned b = 0; b < 64; ++b) {
                const uint8_t next = ((bits >> b) & 1) == 0 ? 0 : m + 1 < groundStates ? static_cast<uint8_t>(m + 1) : invalid;
                range(MarkState(set, m), 0x80 + b, 0x80 + b, next);
            }
        }
        for (int k = 0; k < shapes.leads3; ++k) {
            for (unsigned b = 0; b < 64; ++b) {
                const int set = shapes.setOf3[static_cast<size_t>(k)][b];
                range(Lead3State(k, m), 0x80 + b, 0x80 + b, set < 0 ? need1 : MarkState(set, m));
            }
        }
    }
    range(need1, 0x80, 0xBF, 0);
    range(need1FromA0, 0xA0, 0xBF, 0);
    range(need2, 0x80, 0xBF, need1);
    range(need2FromA0, 0xA0, 0xBF, need1);
    range(need2To9F, 0x80, 0x9F, need1);
    range(need3, 0x80, 0xBF, need2);
    range(need3From90, 0x90, 0xBF, need2);
    range(need3To8F, 0x80, 0x8F, need2);
    range(stopped, 0x00, 0xFF, stopped);
    return t;
}();

// The same steps for the reader's loop, in one row after another: the next
// state as the start of its row.
constexpr auto steps = [] {
    std::array<uint16_t, stateCount * 256> s{};
    for (size_t k = 0; k < s.size(); ++k) s[k] = static_cast<uint16_t>(table[k / 256][k % 256] * 256);
    return s;
}();
constexpr size_t invalidRow = size_t{invalid} * 256;
constexpr size_t stoppedRow = size_t{stopped} * 256;

}  // namespace utf8_text

// How a run of text read by Utf8TextEnd ends.
enum class TextStop : uint8_t {
    other,     // at a byte that is no text (a control, DEL), between characters
    ended,     // at the end of the bytes, between characters
    cut,       // at the end of the bytes, inside a character that is valid so far
    invalid,   // at a byte that is no valid UTF-8 there, starts a C1 control or
               // is a combining mark too many in a row
};

struct TextRun {
    TextStop stop;
    size_t end;   // the byte where the run stops (`size` at the end)
};

namespace utf8_text {

// Eight steps from `row` over `p`.
inline size_t Steps8(const uint8_t* p, size_t row) {
    row = steps[row + p[0]];
    row = steps[row + p[1]];
    row = steps[row + p[2]];
    row = steps[row + p[3]];
    row = steps[row + p[4]];
    row = steps[row + p[5]];
    row = steps[row + p[6]];
    return steps[row + p[7]];
}

constexpr size_t groundRows = size_t{groundStates} * 256;

// The run stopped by the step to `next` from `row` at byte `i`.
inline TextRun Stop(size_t next, size_t row, size_t i, int& marks) {
    if (next == invalidRow) return TextRun{TextStop::invalid, i};
    marks = static_cast<int>(row / 256);
    return TextRun{TextStop::other, i};
}

// The run that reached the end of the bytes (`size`) in `row`.
inline TextRun Ended(size_t row, size_t size, int& marks) {
    if (row >= groundRows) return TextRun{TextStop::cut, size};
    marks = static_cast<int>(row / 256);
    return TextRun{TextStop::ended, size};
}

// Fewer than one byte in four of the 32 from `i` on is no ASCII (false
// when there are fewer).
inline bool MostlyAscii(const char* data, size_t i, size_t size) {
    if (size - i < 32) return false;
    constexpr uint64_t ones = 0x0101010101010101u;
    uint64_t words[4];
    std::memcpy(words, data + i, 32);
    // A count in each byte of the bytes with their high bit set.
    const uint64_t beyond = ((words[0] >> 7) & ones) + ((words[1] >> 7) & ones) + ((words[2] >> 7) & ones) +
                            ((words[3] >> 7) & ones);
    return ((beyond * ones) >> 56) < 8;
}

// The state after the steps from `row` over the `n` bytes at `p`.
//
// Two readers at once where there are enough bytes, as each step waits
// for the one before: the first reads the first half, the second the other
// half from a byte where a character starts, as if after a character that
// is no mark; what the second read counts when the first stands there the
// same way (or anywhere between characters, when the second starts at an
// ASCII character), else the first reads on alone.
inline size_t ReadThrough(const uint8_t* p, size_t n, size_t row) {
    if (n >= 2 * 16 + 3) {
        const size_t half = ((n - 3) / 2) & ~size_t{7};
        uint32_t word;
        std::memcpy(&word, p + half, 4);
        // A byte that is no continuation byte (10xxxxxx) gives a byte that
        // is not zero in `starts`, an ASCII one in `ascii`; the fourth
        // counts as a start.
        const uint32_t starts = ((word & 0xC0C0C0C0u) ^ 0x80808080u) | 0xFF000000u;
        const uint32_t ascii = ~word & 0x80808080u;
        size_t skip = 0;
        bool afterAny = false;
        if constexpr (std::endian::native == std::endian::little) {
            afterAny = ascii != 0;
            skip = static_cast<size_t>(std::countr_zero(afterAny ? ascii : starts) / 8);
        }
        const uint8_t* q = p + half + skip;
        size_t first = row;
        size_t second = 0;
        for (size_t k = 0; k < half; k += 8) {
            first = Steps8(p + k, first);
            second = Steps8(q + k, second);
        }
        for (size_t k = 0; k < skip; ++k) first = steps[first + p[half + k]];
        if (first == 0 || (afterAny && first < groundRows)) {
            row = second;
            p = q + half;
            n -= 2 * half + skip;
        } else {
            row = first;
            p += half + skip;
            n -= half + skip;
        }
    }
    for (; n >= 8; n -= 8, p += 8) row = Steps8(p, row);
    for (; n > 0; --n, ++p) row = steps[row + *p];
    return row;
}

}  // namespace utf8_text

// Reads the text from `i` on (up to `size`); `marks`: the combining marks
// in a row before it, and after it (unless invalid).
inline TextRun Utf8TextEnd(const char* data, size_t i, size_t size, int& marks) {
    using namespace utf8_text;
    size_t row = static_cast<size_t>(marks) * 256;
    if (MostlyAscii(data, i, size)) {
        // ASCII text with a character beyond it here and there: its ASCII
        // read a stretch at a time, the rest a step a byte.
        while (i < size) {
            const auto byte = static_cast<uint8_t>(data[i]);
            if (row < groundRows && static_cast<uint8_t>(byte - 0x20) < 0x5F) {
                row = 0;
                i = PrintableAsciiEnd(data, i + 1, size);
                continue;
            }
            const size_t next = steps[row + byte];
            if (next >= invalidRow) return Stop(next, row, i, marks);
            row = next;
            ++i;
        }
        return Ended(row, size, marks);
    }
    if (marks == 0) {
        // Read a block at a time: plain text with no two marks in a row,
        // where the marks after it are the last character's.
        const size_t end = PlainUtf8End(data + i, size - i);
        if (end != plainUtf8Unsure) {
            const size_t stop = i + end;
            size_t last = stop;
            while (last > i && (static_cast<uint8_t>(data[last - 1]) & 0xC0) == 0x80) --last;
            if (last > i) --last;
            size_t after = 0;
            for (; last < stop; ++last) after = steps[after + static_cast<uint8_t>(data[last])];
            if (stop == size) return Ended(after, size, marks);
            marks = static_cast<int>(after / 256);
            return TextRun{TextStop::other, stop};
        }
    }
    // A line's text ends at its carriage return, most often: the text up
    // to it is read with no check between steps, as the states that stop
    // a run never change, and only the state it ends in looked at.
    const void* carriageReturn = std::memchr(data + i, '\r', size - i);
    const size_t lineEnd =
        carriageReturn == nullptr ? size : static_cast<size_t>(static_cast<const char*>(carriageReturn) - data);
    size_t stop = lineEnd;
    size_t next = ReadThrough(reinterpret_cast<const uint8_t*>(data + i), lineEnd - i, row);
    if (next == stoppedRow) {
        // A control before it: read again up to that one.
        stop = FirstControl(data, i, lineEnd);
        next = ReadThrough(reinterpret_cast<const uint8_t*>(data + i), stop - i, row);
    }
    if (next == invalidRow) {
        // Where it turned invalid, a step at a time.
        for (; i < stop && steps[row + static_cast<uint8_t>(data[i])] < invalidRow; ++i) {
            row = steps[row + static_cast<uint8_t>(data[i])];
        }
        return TextRun{TextStop::invalid, i};
    }
    if (stop == size) return Ended(next, size, marks);
    // A control inside a character makes it invalid.
    if (next >= groundRows) return TextRun{TextStop::invalid, stop};
    marks = static_cast<int>(next / 256);
    return TextRun{TextStop::other, stop};
}

