// Where plain UTF-8 text ends, and whether bytes are lines of it or of ASCII
// text and SGR sequences, read 32 bytes at a time: tables of cases, and
// agreement with decoding character by character over every code point at
// places around the blocks' edges and over many generated strings.
#include "platform/linux/host/utf8_blocks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "bench/workloads.h"
#include "platform/linux/host/sgr_extras_scan.h"
#include "platform/linux/host/utf8_text.h"
#include "tests/linux/host/utf8_encode.h"

namespace {

bool HasAvx2() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

// Decoded a character at a time up to the first control: every character
// whole and valid, no C1 control, and no two in a row whose first two bytes
// are those of a mark.
size_t Reference(std::string_view s) {
    constexpr size_t unsure = plainUtf8Unsure;
    bool markBefore = false;
    for (size_t i = 0; i < s.size();) {
        const auto byte = static_cast<uint8_t>(s[i]);
        if (byte < 0x20 || byte == 0x7F) return i;
        if (byte < 0x80) {
            markBefore = false;
            ++i;
            continue;
        }
        size_t length = 0;
        char32_t c = 0;
        if (byte >= 0xC2 && byte <= 0xDF) {
            length = 2;
            c = byte & 0x1Fu;
        } else if (byte >= 0xE0 && byte <= 0xEF) {
            length = 3;
            c = byte & 0x0Fu;
        } else if (byte >= 0xF0 && byte <= 0xF4) {
            length = 4;
            c = byte & 0x07u;
        } else {
            return unsure;
        }
        if (i + length > s.size()) return unsure;
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<uint8_t>(s[i + k]);
            if ((next & 0xC0) != 0x80) return unsure;
            c = (c << 6) | (next & 0x3Fu);
        }
        const char32_t fewest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
        if (c < fewest || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF || (c >= 0x80 && c <= 0x9F)) return unsure;
        const bool mark = length < 4 && utf8_text::MarkLastBytes(c >> 6) != 0;
        if (mark && markBefore) return unsure;
        markBefore = mark;
        i += length;
    }
    return s.size();
}

std::string Hex(std::string_view s) {
    std::string out;
    for (char c : s) {
        static const char digits[] = "0123456789ABCDEF";
        out += digits[static_cast<uint8_t>(c) >> 4];
        out += digits[static_cast<uint8_t>(c) & 15];
        out += ' ';
    }
    return out;
}

void ExpectAsReference(std::string_view s) {
    ASSERT_EQ(PlainUtf8End(s.data(), s.size()), Reference(s)) << Hex(s);
}

TEST(Utf8Blocks, EndsWherePlainTextDoes) {
    if (!HasAvx2()) GTEST_SKIP() << "no AVX2: the caller reads every byte itself";
    const std::string text = "\xe4\xb8\x80 e\xcc\x80\xe2\x94\x80word\xc3\xa9\xf0\x9f\x98\x80 \xe1\xaa\xb0x\xed\x9f\xbf";
    const std::string grave = "\xcc\x80";
    constexpr size_t unsure = plainUtf8Unsure;
    struct Case {
        const char* name;
        std::string bytes;
        size_t end;   // where the plain text ends, if it does
    };
    const Case cases[] = {
        {"text of every length of character", text, text.size()},
        {"the first and the last of each length",
         "\xc2\xa0\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf\xf0\x90\x80\x80\xf4\x8f\xbf\xbf", 18},
        {"a mark after a letter, twice", "e" + grave + "e" + grave, 6},
        {"two marks in a row", "e" + grave + grave, unsure},
        {"a mark of three bytes, then one of two", "e\xe2\x83\x90" + grave, unsure},
        {"a mark of two bytes, then one of three", "e" + grave + "\xef\xb8\xa0", unsure},
        {"a mark, then a letter of the same block's first two bytes", "e\xe1\xb7\x80\xe1\xaa\x80", unsure},
        {"a mark, then Greek of the marks' lead", "e" + grave + "\xcd\xb0", unsure},
        {"a mark, then box drawing", "e\xe2\x83\x90\xe2\x94\x80", 7},
        {"a mark, then Vietnamese", "e" + grave + "\xe1\xba\xa0\xe1\xbb\x80", 9},
        {"a C1 control", "\xc2\x9b", unsure},
        {"the last C1 control", "\xc2\x9f", unsure},
        {"a tab", "a\tb", 1},
        {"a carriage return", "\xc3\xa9\r\n", 2},
        {"ESC", "\xe4\xb8\x80\x1b[m", 3},
        {"DEL", "\xc3\xa9\x7f", 2},
        {"a null", std::string("a\0b", 3), 1},
        {"a control first", "\x1b" "abc", 0},
        {"what is wrong after the control does not count", "ab\r\xff\xc2\x9b", 2},
        {"two marks after the control do not count", "ab\re" + grave + grave, 2},
        {"a lead before the control", "ab\xe2\r", unsure},
        {"two of three bytes before the control", "ab\xe2\x94\r", unsure},
        {"three of four bytes before the control", "ab\xf0\x9f\x98\x1b", unsure},
        {"a continuation first", "\x80" "abc", unsure},
        {"an overlong of two bytes", "\xc1\xbf", unsure},
        {"an overlong of three", "\xe0\x9f\xbf", unsure},
        {"an overlong of four", "\xf0\x8f\xbf\xbf", unsure},
        {"a surrogate", "\xed\xa0\x80", unsure},
        {"above U+10FFFF", "\xf4\x90\x80\x80", unsure},
        {"no lead at all", "\xf5\x80\x80\x80", unsure},
        {"a lead before ASCII", "\xe2\x94x", unsure},
        {"a lead at the end", "ab\xe2", unsure},
        {"three of four bytes at the end", "ab\xf0\x9f\x98", unsure},
        {"a continuation too many", "\xc3\xa9\xa9", unsure},
    };
    for (const Case& c : cases) {
        // Alone, and where each byte stands at every place of a block, with
        // more text after it.
        for (size_t before = 0; before <= 40; ++before) {
            const std::string bytes = std::string(before, 'x') + c.bytes;
            const size_t end = c.end == unsure ? unsure : before + c.end;
            EXPECT_EQ(PlainUtf8End(bytes.data(), bytes.size()), end) << c.name << " after " << before;
            const std::string amid = bytes + text + "\r\n" + text;
            const size_t amidEnd = end == unsure ? unsure : end == bytes.size() ? bytes.size() + text.size() : end;
            EXPECT_EQ(PlainUtf8End(amid.data(), amid.size()), amidEnd) << c.name << " amid, after " << before;
            ExpectAsReference(bytes);
            ExpectAsReference(amid);
        }
    }
}

// Every code point, after text of each length up to a block and a half
// (in turn), whole and cut, and after a mark.
TEST(Utf8Blocks, EveryCharacterAsDecoded) {
    if (!HasAvx2()) GTEST_SKIP() << "no AVX2: the caller reads every byte itself";
    const std::string before = "\xe4\xb8\x80 e\xcc\x80\xe2\x94\x80word\xc3\xa9\xf0\x9f\x98\x80 \xe1\xaa\xb0x\xed\x9f\xbf"
                               "abcdefghijklmnopqrstuvwxyz0123456789";
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        const std::string encoded = Encode(c);
        const size_t at = c % 48;
        const std::string bytes = before.substr(0, at) + encoded + "z";
        ExpectAsReference(bytes);
        ExpectAsReference(std::string_view(bytes).substr(0, bytes.size() - 1));
        ExpectAsReference(std::string_view(bytes).substr(0, bytes.size() - 2));
        ExpectAsReference(before.substr(0, at) + "e\xcc\x80" + encoded);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

// Strings of the bytes that matter, in every order (seeded), of lengths
// around one, two and three blocks.
TEST(Utf8Blocks, MixedBytesAsDecoded) {
    if (!HasAvx2()) GTEST_SKIP() << "no AVX2: the caller reads every byte itself";
    const char* const pieces[] = {"e", "word", " ", "\xc3\xa9", "\xc2\xa0", "\xe2\x94\x80", "\xe4\xb8\x80",
                                  "\xf0\x9f\x98\x80", "\xcc\x80", "\xcd\xaf", "\xcd\xb0", "\xe2\x83\x90",
                                  "\xe1\xaa\xb0", "\xe1\xb7\x80", "\xef\xb8\xa0", "\xed\x9f\xbf", "\xf4\x8f\xbf\xbf"};
    const uint8_t stray[] = {0x00, 0x09, 0x0D, 0x1B, 0x1F, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0,
                             0xC1, 0xC2, 0xCC, 0xCD, 0xDF, 0xE0, 0xE1, 0xE2, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
    workloads::Random random(41);
    for (int n = 0; n < 100000; ++n) {
        std::string s;
        const int length = 1 + random.Below(n % 2 == 0 ? 40 : 120);
        // Mostly plain, so that a stray byte or two marks in a row stand alone.
        const int strayOneIn = 1 + random.Below(n % 4 == 0 ? 4 : 200);
        for (int k = 0; k < length; ++k) {
            if (random.OneIn(strayOneIn)) {
                s += static_cast<char>(stray[random.Below(static_cast<int>(sizeof stray))]);
            } else {
                s += pieces[random.Below(static_cast<int>(std::size(pieces)))];
            }
        }
        ExpectAsReference(s);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

// Lines of plain text as decoded a character at a time: each ends with CR
// LF, and its text before them is plain to its end.
bool ReferenceLines(std::string_view s) {
    if (s.empty() || s.back() != '\n') return false;
    for (size_t at = 0; at < s.size();) {
        const size_t feed = s.find('\n', at);
        if (feed == at || s[feed - 1] != '\r') return false;
        const std::string_view text = s.substr(at, feed - 1 - at);
        if (Reference(text) != text.size()) return false;
        at = feed + 1;
    }
    return true;
}

void ExpectLinesAsReference(std::string_view s) {
    ASSERT_EQ(PlainTextLines(s.data(), s.size()), ReferenceLines(s)) << Hex(s);
}

TEST(Utf8Blocks, LinesOfPlainText) {
    if (!HasAvx2()) GTEST_SKIP() << "no AVX2: the caller reads every byte itself";
    const std::string ascii = "plain text of a line\r\n";
    const std::string utf8 = "\xe4\xb8\x80 e\xcc\x80\xe2\x94\x80word\xc3\xa9\xf0\x9f\x98\x80 \xe1\xaa\xb0x\xed\x9f\xbf\r\n";
    const struct Case {
        const char* name;
        std::string line;
        bool plain;
    } cases[] = {
        {"ASCII", ascii, true},
        {"UTF-8", utf8, true},
        {"an empty line", "\r\n", true},
        {"a line feed alone", "text\n", false},
        {"a carriage return alone", "te\rxt\r\n", false},
        {"two carriage returns", "text\r\r\n", false},
        {"a tab", "te\txt\r\n", false},
        {"ESC", "\x1b[mtext\r\n", false},
        {"DEL", "te\x7fxt\r\n", false},
        {"a C1 control", "te\xc2\x9bxt\r\n", false},
        {"a character cut by the line's end", "text\xe4\xb8\r\n", false},
        {"a continuation after the line feed", "text\r\n\x80\r\n", false},
        {"two marks in a row", "e\xcc\x80\xcc\x80\r\n", false},
        {"marks at the ends of two lines", "e\xcc\x80\r\n\xcc\x80\r\n", true},
    };
    for (const Case& c : cases) {
        // Among lines of both kinds, at every place of a block.
        for (size_t before = 0; before <= 40; ++before) {
            const std::string pad = std::string(before, 'x') + "\r\n";
            for (const std::string& around : {ascii, utf8}) {
                const std::string bytes = pad + around + ascii + c.line + around + utf8;
                EXPECT_EQ(PlainTextLines(bytes.data(), bytes.size()), c.plain) << c.name << " after " << before;
                ExpectLinesAsReference(bytes);
                ExpectLinesAsReference(pad + c.line);
            }
        }
    }
    // What does not end with a line feed.
    EXPECT_FALSE(PlainTextLines(ascii.data(), ascii.size() - 1));
    EXPECT_FALSE(PlainTextLines(utf8.data(), utf8.size() - 2));
    EXPECT_FALSE(PlainTextLines("", 0));
}

// Lines of the pieces that matter, a stray byte now and then, long and
// short, ASCII alone or not.
TEST(Utf8Blocks, MixedLinesAsDecoded) {
    if (!HasAvx2()) GTEST_SKIP() << "no AVX2: the caller reads every byte itself";
    const char* const pieces[] = {"e", "word", " ", "\r\n", "\r\n", "\xc3\xa9", "\xe2\x94\x80", "\xf0\x9f\x98\x80",
                                  "\xcc\x80", "\xe2\x83\x90", "\xcd\xb0"};
    const uint8_t stray[] = {0x00, 0x09, 0x0A, 0x0D, 0x1B, 0x7F, 0x80, 0xBF, 0xC2, 0xE0, 0xED, 0xF4, 0xFF};
    workloads::Random random(43);
    for (int n = 0; n < 50000; ++n) {
        std::string s;
        const int length = 1 + random.Below(n % 2 == 0 ? 40 : 200);
        const bool ascii = n % 3 == 0;
        const int strayOneIn = 1 + random.Below(n % 4 == 0 ? 8 : 400);
        for (int k = 0; k < length; ++k) {
            if (random.OneIn(strayOneIn)) {
                s += static_cast<char>(stray[random.Below(static_cast<int>(sizeof stray))]);
            } else {
                s += pieces[random.Below(ascii ? 5 : static_cast<int>(std::size(pieces)))];
            }
        }
        s += "\r\n";
        ExpectLinesAsReference(s);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

// Lines of ASCII text, SGR and EL read a byte at a time: each ends with CR
// LF, and before them holds printable ASCII and sequences of ESC [ and
// parameter bytes, ended by m (giving no extras, as the table reads them)
// or K.
bool ReferenceSgrLines(std::string_view s) {
    if (s.empty() || s.back() != '\n') return false;
    for (size_t i = 0; i < s.size(); ++i) {
        const auto byte = static_cast<uint8_t>(s[i]);
        if (byte >= 0x20 && byte < 0x7F) continue;
        if (byte == '\r') {
            if (i + 1 == s.size() || s[i + 1] != '\n') return false;
            ++i;
            continue;
        }
        if (byte != 0x1B || i + 1 == s.size() || s[i + 1] != '[') return false;
        size_t final = i + 2;
        while (final < s.size() && ((s[final] >= '0' && s[final] <= '9') || s[final] == ';' || s[final] == ':')) ++final;
        if (final == s.size()) return false;
        if (s[final] == 'm') {
            const std::string sgr(s.substr(i + 2, final + 1 - (i + 2)));
            if (!ScanSgrParameters(sgr.c_str()).noExtras) return false;
        } else if (s[final] != 'K') {
            return false;
        }
        i = final;
    }
    return true;
}

void ExpectSgrLinesAsReference(std::string_view s) {
    ASSERT_EQ(SgrTextLines(s.data(), s.size()), ReferenceSgrLines(s)) << Hex(s);
}

TEST(Utf8Blocks, LinesOfTextAndSgr) {
    if (!HasAvx2()) GTEST_SKIP() << "no AVX2: the caller reads every byte itself";
    const std::string ascii = "plain text of a line\r\n";
    const std::string sgr = "\x1b[1;31mred\x1b[0m and \x1b[38;5;208mmore\x1b[m\x1b[K\r\n";
    // Digits up to a block's end after a sequence, then text to the next.
    const std::string digits = "\x1b[m" + std::string(40, '1') + "\r\n" + std::string(29, 'y') + "\r\n";
    const struct Case {
        const char* name;
        std::string line;
        bool plain;
    } cases[] = {
        {"ASCII", ascii, true},
        {"SGR", sgr, true},
        {"an empty line", "\r\n", true},
        {"SGR alone", "\x1b[m\r\n", true},
        {"empty numbers", "\x1b[;;1;m\r\n", true},
        {"256 and true colours", "\x1b[38;5;2m\x1b[48;5;8mx\x1b[38;2;2;8;53m\x1b[48;2;11;19;58m\r\n", true},
        {"attributes that give none", "\x1b[1;3;4;5;7;9;22;24;27;39;49;100;111;211m\r\n", true},
        {"erasing in the line", "ab\x1b[K\x1b[0K\x1b[1K\x1b[2Kcd\r\n", true},
        {"dim", "a\x1b[2mb\r\n", false},
        {"concealed", "\x1b[1;8m\r\n", false},
        {"a font", "\x1b[12m\r\n", false},
        {"overline", "\x1b[53m\r\n", false},
        {"an underline colour", "\x1b[58;5;1m\r\n", false},
        {"a leading zero", "\x1b[02m\r\n", false},
        {"leading zeros before a font", "\x1b[0011m\r\n", false},
        {"the colon form", "\x1b[4:3m\r\n", false},
        {"a number after a colour's own", "\x1b[38;5;38;2m\r\n", false},
        {"a colour of no kind", "\x1b[38;3;2m\r\n", false},
        {"a cursor move", "a\x1b[5;5Hb\r\n", false},
        {"moving right", "a\x1b[3Cb\r\n", false},
        {"a private mode", "\x1b[?25h\r\n", false},
        {"an SGR with a private marker", "\x1b[>4;2m\r\n", false},
        {"an intermediate byte", "\x1b[1 m\r\n", false},
        {"an OSC", "\x1b]0;title\x07\r\n", false},
        {"ESC alone", "a\x1b b\r\n", false},
        {"ESC before the line's end", "ab\x1b\r\n", false},
        {"ESC [ before the line's end", "ab\x1b[\r\n", false},
        {"an SGR cut by the line's end", "ab\x1b[31\r\n", false},
        {"two ESCs", "\x1b\x1b[m\r\n", false},
        {"a C1 CSI", "a\xc2\x9b" "1mb\r\n", false},
        {"UTF-8", "caf\xc3\xa9\r\n", false},
        {"an invalid byte", "a\xff" "b\r\n", false},
        {"a line feed alone", "text\n", false},
        {"a carriage return alone", "te\rxt\r\n", false},
        {"a tab", "te\txt\r\n", false},
        {"a backspace", "te\bxt\r\n", false},
        {"DEL", "te\x7fxt\r\n", false},
    };
    for (const Case& c : cases) {
        // Among lines of both kinds, at every place of a block, and as a
        // read's last line.
        for (size_t before = 0; before <= 40; ++before) {
            const std::string pad = std::string(before, 'x') + "\r\n";
            for (const std::string& around : {ascii, sgr, digits}) {
                const std::string bytes = pad + around + sgr + c.line + around + ascii;
                EXPECT_EQ(SgrTextLines(bytes.data(), bytes.size()), c.plain) << c.name << " after " << before;
                const std::string after = pad + digits + around + c.line;
                EXPECT_EQ(SgrTextLines(after.data(), after.size()), c.plain) << c.name << " after " << before;
                ExpectSgrLinesAsReference(bytes);
                ExpectSgrLinesAsReference(pad + c.line);
                const std::string padded = std::string(before, 'x') + c.line;
                EXPECT_EQ(SgrTextLines(padded.data(), padded.size()), c.plain) << c.name << " after " << before;
            }
        }
    }
    // What does not end with a line feed, or holds a sequence up to there.
    EXPECT_FALSE(SgrTextLines(sgr.data(), sgr.size() - 1));
    EXPECT_FALSE(SgrTextLines("\x1b[", 2));
    EXPECT_FALSE(SgrTextLines("\x1b[\n", 3));
    EXPECT_FALSE(SgrTextLines("", 0));
}

// Lines of text, SGR sequences of every kind the workloads write and of
// those that give extras, a stray byte now and then, long and short.
TEST(Utf8Blocks, MixedSgrLinesAsRead) {
    if (!HasAvx2()) GTEST_SKIP() << "no AVX2: the caller reads every byte itself";
    const char* const pieces[] = {"e", "word", " ", "12", ";", "m", "[", "\r\n", "\r\n", "\x1b[K", "\x1b[2K", "\x1b[m",
                                  "\x1b[0m", "\x1b[38;5;", "\x1b[48;2;", "2;", "8m", "11m", "53;", "0", ":", "\x1b["};
    const uint8_t stray[] = {0x00, 0x07, 0x08, 0x09, 0x0A, 0x0D, 0x1B, 0x7F, 0x80, 0x9B, 0xC2, 0xFF, '?', '>', 'H', ' '};
    workloads::Random random(47);
    for (int n = 0; n < 50000; ++n) {
        std::string s;
        const int length = 1 + random.Below(n % 2 == 0 ? 30 : 150);
        const int strayOneIn = 1 + random.Below(n % 4 == 0 ? 8 : 400);
        for (int k = 0; k < length; ++k) {
            if (random.OneIn(strayOneIn)) {
                s += static_cast<char>(stray[random.Below(static_cast<int>(sizeof stray))]);
            } else if (random.OneIn(3)) {
                workloads::AppendSgr(s, random);
            } else {
                s += pieces[random.Below(static_cast<int>(std::size(pieces)))];
            }
        }
        s += "\r\n";
        ExpectSgrLinesAsReference(s);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

}  // namespace
