// The font (SGR 10-19) that the SGR sequences among bytes the screen copy
// holds leave the pen in: the bytes the copy's filter gave (text, controls
// and control sequences of digits, ';' and ':' among others).
#pragma once

#include <algorithm>
#include <cstring>

// The font (SGR 10-19) the SGR sequences in [p, stop) leave a pen of font
// `font` in; colour parameters are skipped, a reset gives font 0.
inline int FontAfter(const char* p, const char* stop, int font) {
    while ((p = static_cast<const char*>(std::memchr(p, 0x1B, static_cast<size_t>(stop - p)))) != nullptr) {
        if (p + 1 >= stop || p[1] != '[') {
            ++p;
            continue;
        }
        const char* final = p + 2;
        while (final < stop && ((*final >= '0' && *final <= '9') || *final == ';' || *final == ':')) ++final;
        if (final >= stop) break;
        if (*final == 'm') {
            // Groups split at ';', each read by its number's value (a group
            // with sub-parameters by the number before them); 38, 48 and 58
            // take the colour's own after them.
            const char* group = p + 2;
            int skip = 0;
            int colourStep = 0;
            for (;;) {
                const char* end = group;
                unsigned n = 0;
                while (end < final && *end >= '0' && *end <= '9') {
                    n = std::min(65535u, n * 10 + static_cast<unsigned>(*end - '0'));
                    ++end;
                }
                const bool subParameters = end < final && *end == ':';
                while (end < final && *end != ';') ++end;
                if (skip > 0) {
                    --skip;
                } else if (colourStep == 1) {
                    skip = subParameters ? 0 : n == 5 ? 1 : n == 2 ? 3 : 0;
                    colourStep = 0;
                } else if (n == 0) {
                    font = 0;
                } else if (!subParameters && (n == 38 || n == 48 || n == 58)) {
                    colourStep = 1;
                } else if (n >= 10 && n <= 19) {
                    font = static_cast<int>(n) - 10;
                }
                if (end >= final) break;
                group = end + 1;
            }
        }
        p = final + 1;
    }
    return font;
}

// The same, looking back from `stop` for the last SGR that sets the font
// or resets the pen (what comes before it does not matter). -1 when a
// sequence after it may have set the pen otherwise: a reset (ESC c,
// DECSTR), a cursor restore (ESC 8, CSI u, ?1048 l and ?1049 l) or
// anything else with a leader or intermediates.
inline int FontAtEnd(const char* begin, const char* stop, int font) {
    const char* p = stop;
    while (p > begin) {
        const char* escape = static_cast<const char*>(memrchr(begin, 0x1B, static_cast<size_t>(p - begin)));
        if (escape == nullptr) break;
        if (escape + 1 < stop && escape[1] == '[') {
            const char* final = escape + 2;
            while (final < stop && ((*final >= '0' && *final <= '9') || *final == ';' || *final == ':')) ++final;
            if (final < stop && *final == 'm' && FontAfter(escape, final + 1, -1) != -1) {
                return FontAfter(escape, stop, font);
            }
            if (final < stop && (*final < 0x40 || *final == 'u' || *final == 'l')) return -1;
        } else if (escape + 1 < stop && (escape[1] == 'c' || escape[1] == '8')) {
            return -1;
        }
        p = escape;
    }
    return font;
}
