#include "platform/linux/host/utf8_blocks.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "platform/linux/host/sgr_extras_scan.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace {

// What is wrong with a pair of bytes (the one before, this one), looked up
// by the high and the low half of the first and the high half of the
// second: a bit for each fault the three lookups agree on. A continuation
// byte after another is right only as a character's third or fourth byte,
// which the bytes two and three before tell.
constexpr uint8_t tooShort = 1 << 0;      // a lead, then no continuation
constexpr uint8_t tooLong = 1 << 1;       // ASCII, then a continuation
constexpr uint8_t overlong3 = 1 << 2;     // E0 80-9F
constexpr uint8_t tooLarge = 1 << 3;      // F4 90-BF, F5-FF 90-BF
constexpr uint8_t surrogate = 1 << 4;     // ED A0-BF
constexpr uint8_t overlong2 = 1 << 5;     // C0-C1 80-BF
constexpr uint8_t tooLarge1000 = 1 << 6;  // F5-FF 80-8F
constexpr uint8_t overlong4 = 1 << 6;     // F0 80-8F
constexpr uint8_t twoContinuations = 1 << 7;
constexpr uint8_t carry = tooShort | tooLong | twoContinuations;

// What a byte is, looked up by the high and the low half of the byte
// before and of itself, a bit for each kind: pairs of a lead and a second
// byte that may start a combining mark (the first two bytes of U+0300-036F,
// U+1AB0-1AFF, U+1DC0-1DFF, U+20D0-20FF, U+FE20-FE2F; of two bytes also
// U+0370-037F), C1 controls (C2 80-9F), and C0 controls and DEL after any
// byte.
constexpr uint8_t mark2 = 1 << 0;         // CC-CD 80-BF
constexpr uint8_t del = 1 << 1;           // 7F
constexpr uint8_t markE1A = 1 << 2;       // E1 AA-AB
constexpr uint8_t markE2 = 1 << 3;        // E2 83
constexpr uint8_t markEF = 1 << 4;        // EF B8
constexpr uint8_t markE1B = 1 << 5;       // E1 B7
constexpr uint8_t c0Control = 1 << 6;     // 00-1F
constexpr uint8_t c1Control = 1 << 7;     // C2 80-9F
constexpr uint8_t mark3 = markE1A | markE2 | markEF | markE1B;
constexpr uint8_t anyByte = del | c0Control;

// A table of 16 entries for a byte shuffle, once for each half of 32 bytes.
struct alignas(32) Lookup {
    uint8_t entry[32];
};

constexpr Lookup Table(std::array<uint8_t, 16> entries) {
    Lookup t{};
    for (size_t k = 0; k < 32; ++k) t.entry[k] = entries[k % 16];
    return t;
}

constexpr uint8_t large = carry | tooLarge | tooLarge1000;
constexpr uint8_t anyContinuation = tooLong | overlong2 | twoContinuations;
constexpr uint8_t any = mark2 | c0Control | c1Control;

constexpr Lookup firstHighTable = Table({tooLong, tooLong, tooLong, tooLong, tooLong, tooLong, tooLong, tooLong,
                                    twoContinuations, twoContinuations, twoContinuations, twoContinuations,
                                    tooShort | overlong2, tooShort, tooShort | overlong3 | surrogate,
                                    tooShort | tooLarge | tooLarge1000 | overlong4});
constexpr Lookup firstLowTable = Table({carry | overlong3 | overlong2 | overlong4, carry | overlong2, carry, carry,
                                   carry | tooLarge, large, large, large, large, large, large, large, large,
                                   large | surrogate, large, large});
constexpr Lookup secondHighTable = Table({tooShort, tooShort, tooShort, tooShort, tooShort, tooShort, tooShort, tooShort,
                                     anyContinuation | overlong3 | tooLarge1000 | overlong4,
                                     anyContinuation | overlong3 | tooLarge, anyContinuation | surrogate | tooLarge,
                                     anyContinuation | surrogate | tooLarge, tooShort, tooShort, tooShort, tooShort});
constexpr Lookup leadHighTable = Table({anyByte, anyByte, anyByte, anyByte, anyByte, anyByte, anyByte, anyByte, anyByte,
                                   anyByte, anyByte, anyByte, anyByte | mark2 | c1Control, anyByte, anyByte | mark3,
                                   anyByte});
constexpr Lookup leadLowTable = Table({anyByte, anyByte | markE1A | markE1B, anyByte | markE2 | c1Control, anyByte, anyByte,
                                  anyByte, anyByte, anyByte, anyByte, anyByte, anyByte, anyByte, anyByte | mark2,
                                  anyByte | mark2, anyByte, anyByte | markEF});
constexpr Lookup nextHighTable = Table({c0Control, c0Control, 0, 0, 0, 0, 0, del, mark2 | markE2 | c1Control,
                                   mark2 | c1Control, mark2 | markE1A, mark2 | markEF | markE1B, 0, 0, 0, 0});
constexpr Lookup nextLowTable = Table({any, any, any, any | markE2, any, any, any, any | markE1B, any | markEF, any,
                                  any | markE1A, any | markE1A, any, any, any, any | del});

constexpr Lookup Fill(uint8_t value) {
    Lookup t{};
    for (uint8_t& e : t.entry) e = value;
    return t;
}

// The constants the reader uses, read from memory where they are used.
constexpr Lookup nibbleTable = Fill(0x0F);
constexpr Lookup thirdByteTable = Fill(0xE0 - 0x80);
constexpr Lookup fourthByteTable = Fill(0xF0 - 0x80);
constexpr Lookup topBitTable = Fill(0x80);
constexpr Lookup controlsTable = Fill(c0Control | del);
constexpr Lookup c1Table = Fill(c1Control);
constexpr Lookup marksTable = Fill(mark2 | mark3);
constexpr Lookup oneTable = Fill(1);
constexpr Lookup twoTable = Fill(2);
constexpr Lookup carriageReturnTable = Fill('\r');
constexpr Lookup lineFeedTable = Fill('\n');
constexpr Lookup spaceTable = Fill(0x20);
constexpr Lookup delete_Table = Fill(0x7F);
constexpr Lookup escapeTable = Fill(0x1B);
constexpr Lookup bracketTable = Fill('[');
constexpr Lookup finalMTable = Fill('m');
constexpr Lookup finalKTable = Fill('K');
constexpr Lookup digitZeroTable = Fill('0');

// What the bytes '0' to '?' are in a CSI sequence's parameters, looked up
// by the byte less '0', a bit for each kind: a parameter byte (digits, ':'
// and ';'), a digit, ':', a number of one digit that gives extras as SGR,
// and 0.
constexpr uint8_t parameterBit = 1 << 7;
constexpr uint8_t digitBit = 1 << 6;
constexpr uint8_t colonBit = 1 << 5;
constexpr uint8_t extrasDigitBit = 1 << 4;
constexpr uint8_t zeroBit = 1 << 3;

constexpr Lookup ParameterClasses() {
    std::array<uint8_t, 16> entries{};
    for (int d = 0; d < 10; ++d) {
        entries[static_cast<size_t>(d)] = static_cast<uint8_t>(parameterBit | digitBit |
                                                               (sgr_extras::GivesExtras(d) ? extrasDigitBit : 0) |
                                                               (d == 0 ? zeroBit : 0));
    }
    entries[':' - '0'] = parameterBit | colonBit;
    entries[';' - '0'] = parameterBit;
    return Table(entries);
}

// The numbers of two digits (the first not 0) that give extras as SGR, in
// groups by their first digit: a digit has, in the high half, the bit of
// the group it leads and, in the low half, the bits of the groups whose
// numbers it may end. A number of two digits gives extras where the
// first's high half and the second's low half share a bit.
struct PairGroups {
    std::array<uint8_t, 16> entries{};
    int count = 0;
};

constexpr PairGroups MakePairGroups() {
    PairGroups groups;
    for (int first = 1; first < 10; ++first) {
        unsigned seconds = 0;
        for (int second = 0; second < 10; ++second) {
            if (sgr_extras::GivesExtras(first * 10 + second)) seconds |= 1u << second;
        }
        if (seconds == 0) continue;
        if (groups.count == 4) return PairGroups{{}, 5};
        const unsigned bit = 1u << groups.count++;
        groups.entries[static_cast<size_t>(first)] = static_cast<uint8_t>(groups.entries[static_cast<size_t>(first)] | bit << 4);
        for (int second = 0; second < 10; ++second) {
            if (((seconds >> second) & 1) != 0) {
                groups.entries[static_cast<size_t>(second)] =
                    static_cast<uint8_t>(groups.entries[static_cast<size_t>(second)] | bit);
            }
        }
    }
    return groups;
}

constexpr PairGroups pairGroups = MakePairGroups();
static_assert(pairGroups.count <= 4, "the first digits of numbers that give extras fit in half a byte");

// The tables and constants of a reader.
struct Tables {
    Lookup firstHigh = firstHighTable;
    Lookup firstLow = firstLowTable;
    Lookup secondHigh = secondHighTable;
    Lookup leadHigh = leadHighTable;
    Lookup leadLow = leadLowTable;
    Lookup nextHigh = nextHighTable;
    Lookup nextLow = nextLowTable;
    Lookup nibble = nibbleTable;
    Lookup thirdByte = thirdByteTable;
    Lookup fourthByte = fourthByteTable;
    Lookup topBit = topBitTable;
    Lookup controls = controlsTable;
    Lookup c1 = c1Table;
    Lookup marks = marksTable;
    Lookup one = oneTable;
    Lookup two = twoTable;
    Lookup carriageReturn = carriageReturnTable;
    Lookup lineFeed = lineFeedTable;
    Lookup space = spaceTable;
    Lookup delete_ = delete_Table;
    Lookup escape = escapeTable;
    Lookup bracket = bracketTable;
    Lookup finalM = finalMTable;
    Lookup finalK = finalKTable;
    Lookup digitZero = digitZeroTable;
    Lookup parameterClasses = ParameterClasses();
    Lookup pairClasses = Table(pairGroups.entries);
    Lookup digit = Fill(digitBit);
    Lookup extrasDigit = Fill(extrasDigitBit);
    Lookup zero = Fill(zeroBit);
    Lookup colon = Fill(colonBit);
};

constexpr Tables tables;
// The same read through a pointer the compiler cannot see through: for a
// reader of many blocks, the constants are then read from memory where
// they are used, not built again in registers for each block.
const Tables* volatile tablesInMemory = &tables;

__attribute__((target("avx2"))) inline __m256i Load(const Lookup& table) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(table.entry));
}

struct Reader {
    __m256i previous;     // the 32 bytes before
    __m256i candidates;   // of the 32 before (see ReadBlock)
};

struct Block {
    __m256i faults;     // not zero at each byte where the text is wrong
    __m256i controls;   // not zero at each C0 control and DEL
};

// The bytes `k` places before each byte of `now`, from `before` where they
// stand in the 32 before.
#define BYTES_BEFORE(now, halves, k) _mm256_alignr_epi8(now, halves, 16 - (k))

__attribute__((target("avx2"))) inline Block ReadBlock(const Tables& t, Reader& r, __m256i bytes) {
    const __m256i halves = _mm256_permute2x128_si256(r.previous, bytes, 0x21);
    const __m256i before1 = BYTES_BEFORE(bytes, halves, 1);
    const __m256i before2 = BYTES_BEFORE(bytes, halves, 2);
    const __m256i before3 = BYTES_BEFORE(bytes, halves, 3);
    const __m256i high = _mm256_and_si256(_mm256_srli_epi16(bytes, 4), Load(t.nibble));
    const __m256i low = _mm256_and_si256(bytes, Load(t.nibble));
    const __m256i high1 = _mm256_and_si256(_mm256_srli_epi16(before1, 4), Load(t.nibble));
    const __m256i low1 = _mm256_and_si256(before1, Load(t.nibble));

    const __m256i pair = _mm256_and_si256(
        _mm256_and_si256(_mm256_shuffle_epi8(Load(t.firstHigh), high1), _mm256_shuffle_epi8(Load(t.firstLow), low1)),
        _mm256_shuffle_epi8(Load(t.secondHigh), high));
    // Only 111_____ two before, or 1111____ three before, become 0x80 or more.
    const __m256i third = _mm256_or_si256(_mm256_subs_epu8(before2, Load(t.thirdByte)),
                                          _mm256_subs_epu8(before3, Load(t.fourthByte)));
    const __m256i continues = _mm256_and_si256(third, Load(t.topBit));
    __m256i faults = _mm256_xor_si256(pair, continues);

    const __m256i kind = _mm256_and_si256(
        _mm256_and_si256(_mm256_shuffle_epi8(Load(t.leadHigh), high1), _mm256_shuffle_epi8(Load(t.leadLow), low1)),
        _mm256_and_si256(_mm256_shuffle_epi8(Load(t.nextHigh), high), _mm256_shuffle_epi8(Load(t.nextLow), low)));
    faults = _mm256_or_si256(faults, _mm256_and_si256(kind, Load(t.c1)));
    // Two that may be marks in a row: 1 at the second byte of a pair that
    // may start one of two bytes, 2 of three, and the next one's second
    // byte two or three after.
    const __m256i candidates = _mm256_min_epu8(_mm256_and_si256(kind, Load(t.marks)), Load(t.two));
    const __m256i candidateHalves = _mm256_permute2x128_si256(r.candidates, candidates, 0x21);
    const __m256i markBefore =
        _mm256_or_si256(_mm256_and_si256(BYTES_BEFORE(candidates, candidateHalves, 2), Load(t.one)),
                        _mm256_and_si256(BYTES_BEFORE(candidates, candidateHalves, 3), Load(t.two)));
    faults = _mm256_or_si256(faults, _mm256_min_epu8(candidates, markBefore));

    r.previous = bytes;
    r.candidates = candidates;
    return Block{faults, _mm256_and_si256(kind, Load(t.controls))};
}

#undef BYTES_BEFORE

// The bytes of `v` that are not zero, a bit each.
__attribute__((target("avx2"))) inline uint64_t NotZero(__m256i v) {
    return ~static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_setzero_si256())))) &
           0xFFFFFFFFu;
}

// The control at `at` in the block from `k`: where the text ends, unless
// it is wrong there or before.
__attribute__((target("avx2"))) inline size_t EndAtControl(const Block& block, __m256i faultsBefore, size_t k) {
    if (_mm256_testz_si256(faultsBefore, faultsBefore) == 0) return plainUtf8Unsure;
    const auto at = static_cast<unsigned>(std::countr_zero(NotZero(block.controls)));
    // A character cut by the control is wrong at the control.
    if ((NotZero(block.faults) & ((uint64_t{2} << at) - 1)) != 0) return plainUtf8Unsure;
    return k + at;
}

__attribute__((target("avx2"))) size_t PlainUtf8EndAvx2(const char* data, size_t size) {
    // As if after a space: text that starts with a continuation is wrong.
    const __m256i space = _mm256_set1_epi8(' ');
    Reader r{space, _mm256_setzero_si256()};
    __m256i faults = _mm256_setzero_si256();
    size_t k = 0;
    for (; k + 32 <= size; k += 32) {
        const Block block = ReadBlock(tables, r, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + k)));
        if (_mm256_testz_si256(block.controls, block.controls) == 0) return EndAtControl(block, faults, k);
        faults = _mm256_or_si256(faults, block.faults);
    }
    if (k < size) {
        // The last bytes, spaces after them.
        alignas(32) char last[32];
        std::memset(last, ' ', sizeof last);
        std::memcpy(last, data + k, size - k);
        const Block block = ReadBlock(tables, r, _mm256_load_si256(reinterpret_cast<const __m256i*>(last)));
        if (_mm256_testz_si256(block.controls, block.controls) == 0) return EndAtControl(block, faults, k);
        faults = _mm256_or_si256(faults, block.faults);
    }
    if (_mm256_testz_si256(faults, faults) == 0) return plainUtf8Unsure;
    if (size == 0) return 0;
    // No control: the last character whole (a continuation byte too many
    // is a fault already).
    size_t last = size - 1;
    while (last > 0 && (static_cast<uint8_t>(data[last]) & 0xC0) == 0x80) --last;
    const auto lead = static_cast<uint8_t>(data[last]);
    const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    return last + length == size ? size : plainUtf8Unsure;
}

// The block's faults, and the controls that are no carriage return right
// before a line feed or no line feed right after one.
__attribute__((target("avx2"))) inline __m256i LineFaults(const Tables& t, const Block& block, __m256i bytes,
                                                          __m256i before) {
    const __m256i returns = _mm256_cmpeq_epi8(bytes, Load(t.carriageReturn));
    const __m256i feeds = _mm256_cmpeq_epi8(bytes, Load(t.lineFeed));
    const __m256i before1 = _mm256_alignr_epi8(bytes, _mm256_permute2x128_si256(before, bytes, 0x21), 15);
    const __m256i returnBefore = _mm256_cmpeq_epi8(before1, Load(t.carriageReturn));
    const __m256i others = _mm256_andnot_si256(_mm256_or_si256(returns, feeds), block.controls);
    return _mm256_or_si256(_mm256_or_si256(block.faults, others), _mm256_xor_si256(feeds, returnBefore));
}

__attribute__((target("avx2"))) bool PlainTextLinesAvx2(const char* data, size_t size) {
    const Tables& t = *tablesInMemory;
    Reader r{Load(t.space), _mm256_setzero_si256()};
    size_t k = 0;
    // ASCII first, read on its own while it lasts (a carriage return
    // last in a block is `returnLast`).
    uint32_t returnLast = 0;
    for (; k + 32 <= size; k += 32) {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + k));
        if (_mm256_movemask_epi8(bytes) != 0) break;
        const __m256i returns = _mm256_cmpeq_epi8(bytes, Load(t.carriageReturn));
        const __m256i feeds = _mm256_cmpeq_epi8(bytes, Load(t.lineFeed));
        const __m256i c0OrDel =
            _mm256_or_si256(_mm256_cmpgt_epi8(Load(t.space), bytes), _mm256_cmpeq_epi8(bytes, Load(t.delete_)));
        const __m256i others = _mm256_andnot_si256(_mm256_or_si256(returns, feeds), c0OrDel);
        if (_mm256_testz_si256(others, others) == 0) return false;
        const auto returnAt = static_cast<uint32_t>(_mm256_movemask_epi8(returns));
        const auto feedAt = static_cast<uint32_t>(_mm256_movemask_epi8(feeds));
        if (((returnAt << 1) | returnLast) != feedAt) return false;
        returnLast = returnAt >> 31;
        r.previous = bytes;
    }
    // The rest as UTF-8 text.
    for (; k + 32 <= size; k += 32) {
        const __m256i before = r.previous;
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + k));
        const __m256i faults = LineFaults(t, ReadBlock(t, r, bytes), bytes, before);
        if (_mm256_testz_si256(faults, faults) == 0) return false;
    }
    if (k < size) {
        // The last bytes, spaces after them (a carriage return last is then
        // one with no line feed after it).
        alignas(32) char last[32];
        std::memset(last, ' ', sizeof last);
        std::memcpy(last, data + k, size - k);
        const __m256i before = r.previous;
        const __m256i bytes = _mm256_load_si256(reinterpret_cast<const __m256i*>(last));
        const __m256i faults = LineFaults(t, ReadBlock(t, r, bytes), bytes, before);
        if (_mm256_testz_si256(faults, faults) == 0) return false;
    }
    // A line feed last ends a whole character.
    return size > 0 && data[size - 1] == '\n';
}

// How lines of ASCII text, SGR and EL read so far stand after a block.
struct SgrReader {
    __m256i classes;   // of the 32 bytes before (ParameterClasses)
    __m256i pairs;     // of the 32 bytes before (PairGroups)
    uint32_t returnLast = 0;    // a carriage return last
    uint32_t escapesLast = 0;   // ESC in the last two bytes, as bits 0 and 1
    uint32_t carry = 0;         // a sequence's parameters go on from the block before
    uint32_t unsure = 0;        // the block's numbers that may give extras (see SgrBlock)
};

// Whether the 32 bytes `bytes` are ASCII text, CR LF, SGR sequences and EL.
// Sequences are found a block at a time, with no step a byte: each ESC is
// followed by '[', which starts a run of parameter bytes; adding the run's
// first bit to the run carries its bits over to the byte after it, where
// it ends, at an m or a K. A number in a run that may give extras as SGR,
// as the table in sgr_extras_scan.h reads it outside a colour (a number of
// one digit or two that gives extras, one with a leading zero, or a ':'),
// is left in `r.unsure`, for that table to read its sequence (a colour's
// own numbers give none).
__attribute__((target("avx2"), always_inline)) inline bool SgrBlock(const Tables& t, SgrReader& r, __m256i bytes) {
    const __m256i returns = _mm256_cmpeq_epi8(bytes, Load(t.carriageReturn));
    const __m256i feeds = _mm256_cmpeq_epi8(bytes, Load(t.lineFeed));
    const __m256i escapes = _mm256_cmpeq_epi8(bytes, Load(t.escape));
    // (Bytes from 0x80 on are below a space as signed bytes.)
    const __m256i c0OrDel =
        _mm256_or_si256(_mm256_cmpgt_epi8(Load(t.space), bytes), _mm256_cmpeq_epi8(bytes, Load(t.delete_)));
    const __m256i others = _mm256_andnot_si256(_mm256_or_si256(_mm256_or_si256(returns, feeds), escapes), c0OrDel);
    if (_mm256_testz_si256(others, others) == 0) return false;
    const auto returnAt = static_cast<uint32_t>(_mm256_movemask_epi8(returns));
    const auto feedAt = static_cast<uint32_t>(_mm256_movemask_epi8(feeds));
    if (((returnAt << 1) | r.returnLast) != feedAt) return false;
    r.returnLast = returnAt >> 31;
    const auto escapeAt = static_cast<uint32_t>(_mm256_movemask_epi8(escapes));
    const uint64_t escapesBefore = (uint64_t{escapeAt} << 2) | r.escapesLast;
    r.escapesLast = escapeAt >> 30;
    const auto bracketAt = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, Load(t.bracket))));
    if ((static_cast<uint32_t>(escapesBefore >> 1) & ~bracketAt) != 0) return false;
    const auto starts = static_cast<uint32_t>(escapesBefore);
    r.unsure = 0;
    if (starts == 0 && r.carry == 0) {
        // No sequence starts here: text only, and perhaps the ESC [ of one
        // that starts in the next bytes. (A sequence looks back at most to
        // its ESC, whose classes and '['s are none, as a text byte's.)
        r.classes = _mm256_setzero_si256();
        r.pairs = _mm256_setzero_si256();
        return true;
    }

    // The classes of each byte and of the one, two and three before it.
    const __m256i less = _mm256_sub_epi8(bytes, Load(t.digitZero));
    const __m256i inTable = _mm256_cmpeq_epi8(_mm256_min_epu8(less, Load(t.nibble)), less);
    const __m256i classes = _mm256_and_si256(_mm256_shuffle_epi8(Load(t.parameterClasses), less), inTable);
    const __m256i pairs = _mm256_and_si256(_mm256_shuffle_epi8(Load(t.pairClasses), less), inTable);
    const __m256i classHalves = _mm256_permute2x128_si256(r.classes, classes, 0x21);
    const __m256i class1 = _mm256_alignr_epi8(classes, classHalves, 15);
    const __m256i class2 = _mm256_alignr_epi8(classes, classHalves, 14);
    const __m256i class3 = _mm256_alignr_epi8(classes, classHalves, 13);
    const __m256i pairHalves = _mm256_permute2x128_si256(r.pairs, pairs, 0x21);
    const __m256i pair1 = _mm256_alignr_epi8(pairs, pairHalves, 15);
    const __m256i pair2 = _mm256_alignr_epi8(pairs, pairHalves, 14);
    r.classes = classes;
    r.pairs = pairs;
    const __m256i none = _mm256_setzero_si256();
    const __m256i noDigit = _mm256_cmpeq_epi8(_mm256_and_si256(classes, Load(t.digit)), none);
    const __m256i noDigit2 = _mm256_cmpeq_epi8(_mm256_and_si256(class2, Load(t.digit)), none);
    const __m256i noDigit3 = _mm256_cmpeq_epi8(_mm256_and_si256(class3, Load(t.digit)), none);
    // At the byte after a number: one digit that gives extras, or two.
    const __m256i oneDigit =
        _mm256_and_si256(_mm256_and_si256(class1, Load(t.extrasDigit)), _mm256_and_si256(noDigit2, noDigit));
    const __m256i pairShared = _mm256_and_si256(_mm256_and_si256(_mm256_srli_epi16(pair2, 4), pair1), Load(t.nibble));
    const __m256i twoDigits = _mm256_and_si256(pairShared, _mm256_and_si256(noDigit3, noDigit));
    // At the second digit of a number that starts with 0.
    const __m256i leadingZero =
        _mm256_andnot_si256(noDigit, _mm256_and_si256(_mm256_and_si256(class1, Load(t.zero)), noDigit2));
    const __m256i colon = _mm256_and_si256(classes, Load(t.colon));
    const __m256i flagged = _mm256_or_si256(_mm256_or_si256(oneDigit, twoDigits), _mm256_or_si256(leadingZero, colon));
    const uint32_t flaggedAt = ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(flagged, none)));

    // The runs of parameter bytes that start after an ESC [ (or go on from
    // the block before), and where each ends.
    const auto parameterAt = static_cast<uint32_t>(_mm256_movemask_epi8(classes));
    const uint64_t sum = uint64_t{parameterAt} + (starts & parameterAt) + r.carry;
    r.carry = static_cast<uint32_t>(sum >> 32);
    const auto carried = static_cast<uint32_t>(sum);
    const uint32_t ends = (carried | starts) & ~parameterAt;
    const auto finalAt = static_cast<uint32_t>(_mm256_movemask_epi8(
        _mm256_or_si256(_mm256_cmpeq_epi8(bytes, Load(t.finalM)), _mm256_cmpeq_epi8(bytes, Load(t.finalK)))));
    if ((ends & ~finalAt) != 0) return false;
    r.unsure = flaggedAt & ((parameterAt & ~carried) | ends);
    return true;
}

// Blocks with numbers that may give extras: where each starts and which.
struct UnsureBlocks {
    static constexpr size_t most = 64;
    size_t count = 0;
    size_t readTo = 0;   // the sequences before this were read through
    std::array<size_t, most> at;
    std::array<uint32_t, most> unsure;
};

// Whether the SGR sequences of the numbers that may give extras give none,
// read by the table of sgr_extras_scan.h (the bytes end with a line feed,
// which ends every sequence's parameters). The blocks are then gone.
__attribute__((noinline)) bool UnsureGiveNone(const char* data, UnsureBlocks& blocks) {
    for (size_t b = 0; b < blocks.count; ++b) {
        for (uint32_t unsure = blocks.unsure[b]; unsure != 0; unsure &= unsure - 1) {
            const size_t at = blocks.at[b] + static_cast<size_t>(std::countr_zero(unsure));
            if (at < blocks.readTo) continue;
            // The sequence's ESC is the last before (no ESC is a parameter
            // byte), a few bytes back.
            const char* escape = data + at;
            while (*--escape != 0x1B) {
            }
            const SgrScan scan = ScanSgrParameters(escape + 2);
            if (*scan.final == 'm' && !scan.noExtras) return false;
            blocks.readTo = static_cast<size_t>(scan.final - data) + 1;
        }
    }
    blocks.count = 0;
    return true;
}

__attribute__((target("avx2"))) bool SgrTextLinesAvx2(const char* data, size_t size) {
    // (A line feed last also ends every sequence's parameters before the
    // bytes end.)
    if (size == 0 || data[size - 1] != '\n') return false;
    const Tables& t = *tablesInMemory;
    SgrReader r{_mm256_setzero_si256(), _mm256_setzero_si256()};
    UnsureBlocks unsure;
    size_t k = 0;
    for (; k + 32 <= size; k += 32) {
        if (!SgrBlock(t, r, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + k)))) return false;
        if (r.unsure == 0) continue;
        unsure.at[unsure.count] = k;
        unsure.unsure[unsure.count] = r.unsure;
        if (++unsure.count == UnsureBlocks::most && !UnsureGiveNone(data, unsure)) return false;
    }
    if (k < size) {
        // The last bytes, spaces after them.
        alignas(32) char last[32];
        std::memset(last, ' ', sizeof last);
        std::memcpy(last, data + k, size - k);
        if (!SgrBlock(t, r, _mm256_load_si256(reinterpret_cast<const __m256i*>(last)))) return false;
        unsure.at[unsure.count] = k;
        unsure.unsure[unsure.count++] = r.unsure;
    }
    return UnsureGiveNone(data, unsure);
}

bool HasAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

const bool hasAvx2 = HasAvx2();

}  // namespace

size_t PlainUtf8End(const char* data, size_t size) { return hasAvx2 ? PlainUtf8EndAvx2(data, size) : plainUtf8Unsure; }

bool PlainTextLines(const char* data, size_t size) { return hasAvx2 && PlainTextLinesAvx2(data, size); }

bool SgrTextLines(const char* data, size_t size) { return hasAvx2 && SgrTextLinesAvx2(data, size); }

#else

size_t PlainUtf8End(const char*, size_t) { return plainUtf8Unsure; }

bool PlainTextLines(const char*, size_t) { return false; }

bool SgrTextLines(const char*, size_t) { return false; }

#endif
