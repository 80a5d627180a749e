// The scan of text runs: where printable ASCII and valid UTF-8 end, which
// bytes make them invalid, characters cut by the end of the bytes, and the
// combining marks in a row.
#include "platform/linux/host/utf8_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "bench/workloads.h"
#include "tests/linux/host/utf8_encode.h"

namespace {

// The same reading one character at a time, decoded whole: what the scan
// must find, to the byte.
TextRun Reference(std::string_view s, size_t i, int& marks) {
    while (i < s.size()) {
        const auto byte = static_cast<uint8_t>(s[i]);
        if (byte >= 0x20 && byte < 0x7F) {
            marks = 0;
            ++i;
            continue;
        }
        if (byte < 0x80) return TextRun{TextStop::other, i};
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
            return TextRun{TextStop::invalid, i};
        }
        for (size_t k = 1; k < length; ++k) {
            if (i + k >= s.size()) return TextRun{TextStop::cut, s.size()};
            const auto next = static_cast<uint8_t>(s[i + k]);
            if ((next & 0xC0) != 0x80) return TextRun{TextStop::invalid, i + k};
            c = (c << 6) | (next & 0x3Fu);
            if (k == 1) {
                // The second byte tells whether any character can follow:
                // the least one it starts.
                const char32_t least = c << (6 * (length - 2));
                const char32_t fewest = length == 2 ? 0xA0 : length == 3 ? 0x800 : 0x10000;
                if (least < fewest || (least >= 0xD800 && least <= 0xDFFF) || least > 0x10FFFF) {
                    return TextRun{TextStop::invalid, i + 1};
                }
            }
        }
        if (IsCombiningMark(c)) {
            if (++marks >= marksLibvtermKeeps) return TextRun{TextStop::invalid, i + length - 1};
        } else {
            marks = 0;
        }
        i += length;
    }
    return TextRun{TextStop::ended, s.size()};
}

const char* NameOf(TextStop stop) {
    switch (stop) {
    case TextStop::other: return "other";
    case TextStop::ended: return "ended";
    case TextStop::cut: return "cut";
    case TextStop::invalid: return "invalid";
    }
    return "?";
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

// The scan and the reference agree on how the run from `at` stops, where,
// and on the marks after it.
void ExpectAsReference(std::string_view s, size_t at, int marksBefore) {
    int marks = marksBefore;
    int expectedMarks = marksBefore;
    const TextRun run = Utf8TextEnd(s.data(), at, s.size(), marks);
    const TextRun expected = Reference(s, at, expectedMarks);
    ASSERT_STREQ(NameOf(run.stop), NameOf(expected.stop)) << Hex(s) << "from " << at << ", marks " << marksBefore;
    ASSERT_EQ(run.end, expected.end) << Hex(s) << "from " << at << ", marks " << marksBefore;
    if (expected.stop == TextStop::other || expected.stop == TextStop::ended) {
        ASSERT_EQ(marks, expectedMarks) << Hex(s) << "from " << at << ", marks " << marksBefore;
    }
}

struct Case {
    const char* name;
    std::string bytes;
    TextStop stop;
    size_t end;
    int marks;   // after the run, where it is not invalid
};

TEST(Utf8Text, StopsWhereTheTextDoes) {
    const std::string e = "e";
    const std::string grave = "\xcc\x80";
    const std::string ascii = "was not declared in this scope, ";
    const Case cases[] = {
        {"ASCII to the end", "plain text", TextStop::ended, 10, 0},
        {"ASCII to a carriage return", "plain\r\n", TextStop::other, 5, 0},
        {"DEL stops it", "ab\x7f", TextStop::other, 2, 0},
        {"ESC stops it", "\xc3\xa9\x1b[m", TextStop::other, 2, 0},
        {"two, three and four bytes", "\xc3\xa9\xe2\x94\x80\xe4\xb8\x80\xf0\x9f\x98\x80", TextStop::ended, 12, 0},
        {"the last character of all", "\xf4\x8f\xbf\xbf", TextStop::ended, 4, 0},
        {"the first above C1", "\xc2\xa0", TextStop::ended, 2, 0},
        {"a C1 control", "a\xc2\x9b" "5m", TextStop::invalid, 2, 0},
        {"the last C1 control", "\xc2\x9f", TextStop::invalid, 1, 0},
        {"an overlong of two bytes", "\xc1\xbf", TextStop::invalid, 0, 0},
        {"an overlong of three bytes", "\xe0\x9f\xbf", TextStop::invalid, 1, 0},
        {"an overlong C1 of three bytes", "\xe0\x82\x9b", TextStop::invalid, 1, 0},
        {"an overlong of four bytes", "\xf0\x8f\xbf\xbf", TextStop::invalid, 1, 0},
        {"a surrogate", "\xed\xa0\x80", TextStop::invalid, 1, 0},
        {"the last below the surrogates", "\xed\x9f\xbf", TextStop::ended, 3, 0},
        {"above U+10FFFF", "\xf4\x90\x80\x80", TextStop::invalid, 1, 0},
        {"no lead at all", "\xf5\x80\x80\x80", TextStop::invalid, 0, 0},
        {"a continuation alone", "ab\x80", TextStop::invalid, 2, 0},
        {"a lead before ASCII", "\xe2\x94x", TextStop::invalid, 2, 0},
        {"a lead before a lead", "\xc3\xc3\xa9", TextStop::invalid, 1, 0},
        {"a lead before a carriage return", "\xc3\r\n", TextStop::invalid, 1, 0},
        {"a lead at the end", "ab\xf0", TextStop::cut, 3, 0},
        {"three of four bytes", "\xf0\x9f\x98", TextStop::cut, 3, 0},
        {"an overlong cut", "\xe0\x80", TextStop::invalid, 1, 0},
        {"four marks", e + grave + grave + grave + grave, TextStop::ended, 9, 4},
        {"five marks", e + grave + grave + grave + grave + grave, TextStop::invalid, 10, 0},
        {"six marks", e + grave + grave + grave + grave + grave + grave, TextStop::invalid, 10, 0},
        {"the fifth mark cut", e + grave + grave + grave + grave + "\xcc", TextStop::cut, 10, 0},
        {"four marks, a letter, four marks", e + grave + grave + grave + grave + e + grave + grave + grave + grave,
         TextStop::ended, 18, 4},
        {"four marks, a wide character, a mark", e + grave + grave + grave + grave + "\xf0\x9f\x98\x80" + grave,
         TextStop::ended, 15, 1},
        {"marks across a control", e + grave + grave + "\r", TextStop::other, 5, 2},
        {"marks of every block",
         e + "\xcd\xaf" + "\xe1\xaa\xb0" + "\xe1\xb7\xbf" + "\xe2\x83\x90" + "\xef\xb8\xaf", TextStop::invalid, 14, 0},
        {"next to the blocks, below", e + "\xcb\xbf\xe1\xaa\xaf\xe1\xb6\xbf\xe2\x83\x8f\xef\xb8\x9f", TextStop::ended, 15, 0},
        {"next to the blocks, above", e + "\xcd\xb0\xe1\xac\x80\xe1\xb8\x80\xe2\x84\x80\xef\xb8\xb0", TextStop::ended, 15, 0},
        // Mostly ASCII, read otherwise.
        {"ASCII with a quote", "\xe2\x80\x98name\xe2\x80\x99 was not declared in this scope\r", TextStop::other, 41, 0},
        {"a lead before ASCII amid ASCII", "\xe2\x80name was not declared in this scope", TextStop::invalid, 2, 0},
        {"a C1 control amid ASCII", "\xc2\x9bname was not declared in this scope", TextStop::invalid, 1, 0},
        {"five marks after ASCII", ascii + e + grave + grave + grave + grave + grave + ".", TextStop::invalid, 42, 0},
        {"four marks after ASCII", ascii + e + grave + grave + grave + grave, TextStop::ended, 41, 4},
        {"four marks amid ASCII", ascii + e + grave + grave + grave + grave + ascii, TextStop::ended, 73, 0},
        {"a lead at the end amid ASCII", "name was not declared in this scope \xe2\x80", TextStop::cut, 38, 0},
        // Other controls before the carriage return.
        {"a tab before a carriage return", "\xc3\xa9\tb\r\n", TextStop::other, 2, 0},
        {"a mark before ESC", e + grave + "\x1b[m\r\n", TextStop::other, 3, 1},
        {"an invalid byte after a control", "\xc3\xa9\x1b\xff\r", TextStop::other, 2, 0},
        {"an invalid byte before a control", "\xc3\xa9\xff\x1b\r", TextStop::invalid, 2, 0},
        {"a tab inside a character", "\xc3\xa9\xe2\x94\t\r", TextStop::invalid, 4, 0},
        {"ESC inside a character, no carriage return", "\xc3\xa9\xe2\x94\x1b", TextStop::invalid, 4, 0},
    };
    for (const Case& c : cases) {
        int marks = 0;
        const TextRun run = Utf8TextEnd(c.bytes.data(), 0, c.bytes.size(), marks);
        EXPECT_STREQ(NameOf(run.stop), NameOf(c.stop)) << c.name;
        EXPECT_EQ(run.end, c.end) << c.name;
        if (c.stop != TextStop::invalid) {
            EXPECT_EQ(marks, c.marks) << c.name;
        }
        ExpectAsReference(c.bytes, 0, 0);
    }
}

// The marks in a row carry over from what came before the run.
TEST(Utf8Text, MarksCarryIntoTheRun) {
    const std::string twoMarks = "\xe2\x83\x90\xcc\x80";
    for (int before = 0; before < marksLibvtermKeeps; ++before) {
        int marks = before;
        const TextRun run = Utf8TextEnd(twoMarks.data(), 0, twoMarks.size(), marks);
        if (before + 2 < marksLibvtermKeeps) {
            EXPECT_STREQ(NameOf(run.stop), NameOf(TextStop::ended)) << before;
            EXPECT_EQ(marks, before + 2);
        } else {
            EXPECT_STREQ(NameOf(run.stop), NameOf(TextStop::invalid)) << before;
            EXPECT_EQ(run.end, before + 1 < marksLibvtermKeeps ? 4u : 2u) << before;
        }
    }
}

// Every code point, whole and cut at every byte, alone and after four
// marks, agrees with decoding it whole.
TEST(Utf8Text, EveryCharacterAsDecodedWhole) {
    for (char32_t c = 0x80; c <= 0x10FFFF; ++c) {
        const std::string bytes = "a" + Encode(c) + "\r";
        ExpectAsReference(bytes, 0, 0);
        ExpectAsReference(bytes, 1, marksLibvtermKeeps - 1);
        // Amid ASCII text, read otherwise.
        const std::string amidAscii = "abc" + Encode(c) + "defghijklmnopqrstuvwxyz0123456789" + Encode(c) + "\r";
        ExpectAsReference(amidAscii, 3, marksLibvtermKeeps - 2);
        for (size_t cut = 2; cut < bytes.size() - 1; ++cut) {
            ExpectAsReference(std::string_view(bytes).substr(0, cut), 0, 0);
        }
        if (::testing::Test::HasFatalFailure()) return;
    }
}

// Strings of the bytes that matter, in every order (seeded), read from
// every start and with any marks before them.
TEST(Utf8Text, MixedBytesAsDecodedWhole) {
    const uint8_t alphabet[] = {0x00, 0x0D, 0x1B, 0x20, 0x65, 0x7E, 0x7F, 0x80, 0x82, 0x83, 0x8F, 0x90, 0x9F,
                                0xA0, 0xA9, 0xAA, 0xAB, 0xAF, 0xB0, 0xB6, 0xB7, 0xB8, 0xBF, 0xC0, 0xC1, 0xC2,
                                0xC3, 0xCB, 0xCC, 0xCD, 0xDF, 0xE0, 0xE1, 0xE2, 0xE4, 0xEC, 0xED, 0xEE, 0xEF,
                                0xF0, 0xF1, 0xF4, 0xF5, 0xFF};
    workloads::Random random(13);
    for (int n = 0; n < 200000; ++n) {
        std::string s;
        const int length = 1 + random.Below(20);
        for (int k = 0; k < length; ++k) {
            // Mostly the characters that may be marks, so runs of them occur.
            if (random.OneIn(3)) {
                s += random.OneIn(2) ? "\xcc\x80" : "\xe1\xaa\xb0";
            } else {
                s += static_cast<char>(alphabet[random.Below(static_cast<int>(sizeof alphabet))]);
            }
        }
        ExpectAsReference(s, static_cast<size_t>(random.Below(length)), random.Below(marksLibvtermKeeps));
        if (::testing::Test::HasFatalFailure()) return;
    }
}

// Long runs of valid text, a stray byte now and then: runs read in long
// stretches stop and count marks as when read byte by byte.
TEST(Utf8Text, LongRunsAsDecodedWhole) {
    const char* const pieces[] = {"e", "word", " ", "\xc3\xa9", "\xc2\xa0", "\xe2\x94\x80", "\xe4\xb8\x80",
                                  "\xf0\x9f\x98\x80", "\xcc\x80", "\xcd\xaf", "\xe2\x83\x90", "\xe1\xaa\xb0",
                                  "\xef\xb8\xa0", "\xed\x9f\xbf"};
    const uint8_t stray[] = {0x0D, 0x1B, 0x7F, 0x80, 0xBF, 0xC0, 0xC2, 0xE0, 0xED, 0xF0, 0xF4, 0xFF};
    workloads::Random random(29);
    for (int n = 0; n < 20000; ++n) {
        std::string s;
        // Now and then longer than the window the scan looks for the line's
        // end in.
        const int length = 1 + random.Below(n % 50 == 0 ? 1500 : 160);
        const int strayOneIn = 2 + random.Below(400);
        // Every third mostly ASCII.
        const bool ascii = n % 3 == 0;
        for (int k = 0; k < length; ++k) {
            if (ascii && !random.OneIn(8)) {
                s += pieces[random.Below(3)];
            } else if (random.OneIn(strayOneIn)) {
                s += static_cast<char>(stray[random.Below(static_cast<int>(sizeof stray))]);
            } else if (random.OneIn(3)) {
                // Runs of marks, of every length around the most a cell keeps.
                for (int m = random.Below(7); m > 0; --m) s += pieces[8 + random.Below(5)];
            } else {
                s += pieces[random.Below(static_cast<int>(std::size(pieces)))];
            }
        }
        ExpectAsReference(s, std::min<size_t>(static_cast<size_t>(random.Below(4)), s.size()), random.Below(marksLibvtermKeeps));
        if (::testing::Test::HasFatalFailure()) return;
    }
}

// A byte of each kind at every place of a line long enough for two readers,
// the line ended by CR LF or by the end of the bytes, read from several
// starts with any marks before.
TEST(Utf8Text, AStrayByteAtEveryPlaceOfALine) {
    const std::string line =
        "\xe4\xb8\x80 e\xcc\x80\xe2\x94\x80word\xc3\xa9\xf0\x9f\x98\x80\xe2\x83\x90\xe1\xaa\xb0 \xed\x9f\xbf"
        "\xc2\xa0\xe4\xb8\x80\xe4\xb8\x80" "e\xcc\x80\xcc\x80\xcd\xaf\xcc\x80 \xef\xb8\xa0\xc3\xa9\xe2\x94\x80";
    const uint8_t stray[] = {0x07, 0x09, 0x0D, 0x1B, 0x7F, 0x80, 0xBF, 0xC2, 0xCC, 0xE0, 0xED, 0xF0, 0xF4, 0xFF};
    for (size_t at = 0; at < line.size(); ++at) {
        for (const uint8_t byte : stray) {
            std::string s = line;
            s[at] = static_cast<char>(byte);
            for (const std::string& bytes : {s + s + "\r\n", s + s}) {
                for (const size_t from : {size_t{0}, size_t{4}}) {
                    for (int marks = 0; marks < marksLibvtermKeeps; ++marks) ExpectAsReference(bytes, from, marks);
                }
            }
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
}

}  // namespace
