// Fast scans over output bytes, shared by the parsers that follow the
// hosted programs' output: where a run of printable ASCII text ends, where
// the next control is, and what a UTF-8 lead byte starts and which bytes
// continue it.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The first byte from `i` on (before `size`) that is no printable ASCII
// character (0x20-0x7E), sixteen or eight bytes at a time; `size` if none.
inline size_t PrintableAsciiEnd(const char* data, size_t i, size_t size) {
#if defined(__SSE2__)
    // Plus one, as signed bytes, the printable ones are those above 0x20
    // (0x7F and more become negative).
    const __m128i one = _mm_set1_epi8(1);
    const __m128i space = _mm_set1_epi8(0x20);
    while (i + 16 <= size) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        const __m128i printable = _mm_cmpgt_epi8(_mm_add_epi8(bytes, one), space);
        const unsigned stops = static_cast<unsigned>(_mm_movemask_epi8(printable)) ^ 0xFFFFu;
        if (stops != 0) return i + static_cast<size_t>(std::countr_zero(stops));
        i += 16;
    }
#endif
    constexpr uint64_t ones = 0x0101010101010101u;
    constexpr uint64_t highs = 0x8080808080808080u;
    while (i + 8 <= size) {
        uint64_t word;
        std::memcpy(&word, data + i, 8);
        // A byte below 0x20 sets its high bit in `below`; one above 0x7E,
        // in `above` (a byte of 0x80 or more has it set already).
        // A borrow or carry reaches only the bytes after the first such
        // byte, so the lowest bit set marks it exactly.
        const uint64_t below = (word - 0x20 * ones) & ~word;
        const uint64_t above = (word + ones) | word;
        const uint64_t stops = (below | above) & highs;
        if (stops != 0) {
            if constexpr (std::endian::native == std::endian::little) {
                return i + static_cast<size_t>(std::countr_zero(stops) / 8);
            }
            break;
        }
        i += 8;
    }
    while (i < size && static_cast<uint8_t>(data[i] - 0x20) < 0x5F) ++i;
    return i;
}

// The first C0 control or DEL from `i` on (before `size`); `size` if
// none. Every other byte, 0x80 and above too, may stand in text.
inline size_t FirstControl(const char* data, size_t i, size_t size) {
#if defined(__SSE2__)
    // As signed bytes, the controls are those from 0 to 0x1F.
    const __m128i minusOne = _mm_set1_epi8(-1);
    const __m128i space = _mm_set1_epi8(0x20);
    const __m128i delete_ = _mm_set1_epi8(0x7F);
    while (i + 16 <= size) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        const __m128i c0 = _mm_and_si128(_mm_cmpgt_epi8(bytes, minusOne), _mm_cmplt_epi8(bytes, space));
        const __m128i stop = _mm_or_si128(c0, _mm_cmpeq_epi8(bytes, delete_));
        const unsigned stops = static_cast<unsigned>(_mm_movemask_epi8(stop));
        if (stops != 0) return i + static_cast<size_t>(std::countr_zero(stops));
        i += 16;
    }
#endif
    constexpr uint64_t ones = 0x0101010101010101u;
    constexpr uint64_t highs = 0x8080808080808080u;
    while (i + 8 <= size) {
        uint64_t word;
        std::memcpy(&word, data + i, 8);
        // A byte below 0x20 sets its high bit in `below`, DEL (made zero)
        // in `del`; as above, only the bytes after the first such byte may
        // be set falsely.
        const uint64_t below = (word - 0x20 * ones) & ~word;
        const uint64_t deleted = word ^ (0x7F * ones);
        const uint64_t del = (deleted - ones) & ~deleted;
        const uint64_t stops = (below | del) & highs;
        if (stops != 0) {
            if constexpr (std::endian::native == std::endian::little) {
                return i + static_cast<size_t>(std::countr_zero(stops) / 8);
            }
            break;
        }
        i += 8;
    }
    while (i < size && static_cast<uint8_t>(data[i]) >= 0x20 && data[i] != 0x7F) ++i;
    return i;
}

// A UTF-8 lead byte (C2-F4): the length of the character it starts (2-4)
// and its own bits of the code point. False for any other byte.
inline bool Utf8Lead(uint8_t byte, size_t& length, char32_t& bits) {
    if (byte >= 0xC2 && byte <= 0xDF) {
        length = 2;
        bits = byte & 0x1F;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
        length = 3;
        bits = byte & 0x0F;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
        length = 4;
        bits = byte & 0x07;
    } else {
        return false;
    }
    return true;
}

// A UTF-8 continuation byte (10xxxxxx).
inline bool Utf8Continues(uint8_t byte) { return (byte & 0xC0) == 0x80; }
