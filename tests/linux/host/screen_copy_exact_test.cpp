// The screen copy stays exact whatever it condenses: every workload of the
// relay benchmark (seeded), fed in reads of odd sizes through the copy's
// thread and condensers, gives the very screen (cells, attributes, cursor,
// pen) and modes that libvterm fed every byte gives, at every point checked.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "bench/workloads.h"
#include "platform/linux/host/screen_copy.h"

namespace {

using workloads::Kind;

struct Size {
    int rows;
    int columns;
};

constexpr Size sizes[] = {{25, 80}, {70, 240}, {7, 33}};

// Feeds `stream` to both copies in reads of seeded sizes and compares them
// every few reads and at the end.
void ExpectSameScreens(const std::string& stream, Size size, uint64_t seed, const std::string& what) {
    // The watchdog far off: a loaded machine must not renew the copy midway
    // (its own tests are in copy_watchdog_test.cpp).
    ScreenCopy condensed(size.rows, size.columns, true, std::chrono::minutes(1));
    ScreenCopy exact(size.rows, size.columns, false);
    workloads::Random random(seed);
    size_t pos = 0;
    int read = 0;
    while (pos < stream.size()) {
        const size_t length = std::min<size_t>(stream.size() - pos, 1 + random.Below(random.OneIn(4) ? 16 : 40000));
        const std::string_view bytes = std::string_view(stream).substr(pos, length);
        condensed.Feed(bytes);
        exact.Feed(bytes);
        pos += length;
        if (++read % 9 == 0 || pos == stream.size()) {
            ASSERT_EQ(condensed.Dump(), exact.Dump()) << what << " at byte " << pos;
            ASSERT_EQ(condensed.AtBoundary(), exact.AtBoundary()) << what << " at byte " << pos;
            const TerminalModes& a = condensed.Modes();
            const TerminalModes& b = exact.Modes();
            ASSERT_TRUE(a.autoWrap == b.autoWrap && a.marginTop == b.marginTop && a.marginBottom == b.marginBottom &&
                        a.alternateScreen == b.alternateScreen && a.originMode == b.originMode)
                << what << " at byte " << pos;
        }
    }
}

TEST(ScreenCopyExact, EveryWorkloadGivesTheScreenOfEveryByte) {
    for (const Size size : sizes) {
        for (Kind kind : workloads::allKinds) {
            for (uint64_t seed = 1; seed <= 2; ++seed) {
                // Enough for several screenfuls of every kind, runs cut more than once.
                const size_t bytes = static_cast<size_t>(size.rows * size.columns) * 12 + 4096;
                const std::string stream =
                    workloads::WithOnlcr(workloads::Generate(kind, size.rows, size.columns, bytes, seed));
                ExpectSameScreens(stream, size, seed * 7 + 1,
                                  std::string(workloads::Name(kind)) + " " + std::to_string(size.columns) + "x" +
                                      std::to_string(size.rows) + " seed " + std::to_string(seed));
            }
        }
    }
}

// The kinds one after another in pieces of every length, so that each
// condenser is left in every state for another.
TEST(ScreenCopyExact, WorkloadsMixedGiveTheScreenOfEveryByte) {
    for (const Size size : sizes) {
        for (uint64_t seed = 1; seed <= 3; ++seed) {
            workloads::Random random(seed);
            std::string stream;
            for (int piece = 0; piece < 40; ++piece) {
                const Kind kind = workloads::allKinds[random.Below(6)];
                const size_t bytes = 1 + static_cast<size_t>(random.Below(size.rows * size.columns * 3));
                std::string part = workloads::Generate(kind, size.rows, size.columns, bytes, seed * 100 + piece);
                part.resize(std::min(part.size(), bytes));   // cut anywhere, even inside a sequence
                stream += workloads::WithOnlcr(part);
            }
            ExpectSameScreens(stream, size, seed,
                              "mixed " + std::to_string(size.columns) + "x" + std::to_string(size.rows) + " seed " +
                                  std::to_string(seed));
        }
    }
}

// A long run of text cut at every column, the last one (where a wrap is
// left pending) included, and with its pen changing along the way.
TEST(ScreenCopyExact, LongRunsCutAtEveryColumn) {
    for (int read = 100; read < 140; ++read) {
        ScreenCopy condensed(5, 10, true);
        ScreenCopy exact(5, 10, false);
        const std::string start = "\x1b[3;4H";
        condensed.Feed(start);
        exact.Feed(start);
        for (int i = 0; i < 12; ++i) {
            std::string bytes;
            for (int k = 0; k < read; ++k) {
                if (k % 37 == 5) bytes += "\x1b[3" + std::to_string((i + k) % 8) + "m";
                bytes += static_cast<char>('a' + (i * 7 + k) % 26);
            }
            condensed.Feed(bytes);
            exact.Feed(bytes);
            ASSERT_EQ(condensed.Dump(), exact.Dump()) << "reads of " << read << ", read " << i;
        }
    }
}

// Rows of a small screen written over one by one (and whole repaints, now
// and then) mixed with everything that may or may not be dropped before
// them: rows written from another column, erasing from mid-row, text that
// wraps, scrolling, inserting and deleting lines and characters, margins,
// the cursor hidden, wide characters, a saved cursor. Compared now and then.
TEST(ScreenCopyExact, RepaintsMixedWithWhatMovesOrKeepsCells) {
    constexpr int rows = 6;
    constexpr int columns = 12;
    const auto cup = [](int row, int column) {
        return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
    };
    for (uint64_t seed = 1; seed <= 60; ++seed) {
        workloads::Random random(seed);
        ScreenCopy condensed(rows, columns, true);
        ScreenCopy exact(rows, columns, false);
        for (int step = 0; step < 600; ++step) {
            const int row = 1 + random.Below(rows);
            const int column = 2 + random.Below(columns - 1);
            std::string text;
            workloads::AppendWord(text, random, 1 + random.Below(columns - 1));
            std::string full;
            workloads::AppendWord(full, random, columns);
            std::string bytes;
            // Mostly rows written over (or nearly: from another column), so
            // that cuts come often, and what moves cells in between.
            static constexpr int ops[] = {1, 2, 3, 4, 5, 1, 2, 3, 4, 5, 6, 7, 6, 7, 6, 7, 0, 8, 9, 10, 11, 12,
                                          13, 14, 15, 16, 17, 18, 19, 9, 18, 8};
            switch (ops[random.Below(static_cast<int>(sizeof ops / sizeof ops[0]))]) {
            case 0:
                for (int r = 1; r <= rows; ++r) bytes += cup(r, 1) + full;
                break;
            case 1: case 2: bytes += cup(row, 1) + full; break;
            case 3: case 4: bytes += cup(row, 1) + text + "\x1b[K"; break;
            case 5: bytes += cup(row, 1) + "\x1b[2K"; break;
            case 6: bytes += cup(row, column) + text + "\x1b[K"; break;
            case 7: bytes += cup(row, column) + "\x1b[J"; break;
            case 8: bytes += cup(rows, 1) + text + "\r\n" + text; break;
            case 9: bytes += cup(row, 1) + (random.OneIn(2) ? "\x1b[2L" : "\x1b[M"); break;
            case 10: bytes += cup(row, 3) + (random.OneIn(2) ? "\x1b[3@" : "\x1b[2P"); break;
            case 11: bytes += "\x1b[2;5r" + cup(5, 1) + "\n" + text + (random.OneIn(2) ? "\x1b[S" : "\x1b[r"); break;
            case 12: bytes += random.OneIn(2) ? "\x1b[?25l" : "\x1b[?25h"; break;
            case 13: workloads::AppendSgr(bytes, random); break;
            case 14: bytes += cup(row, column) + "\xe4\xb8\xad\xe6\x96\x87" + text; break;
            case 15: bytes += random.OneIn(8) ? cup(row, column) + "\x1b" "7" + text + "\x1b" "8x" : "\x1b[H\x1b[2J"; break;
            case 16: bytes += cup(row, column) + "\r" + text + "\b\tz"; break;
            case 17: bytes += cup(row, column) + "\x1b[3X"; break;
            case 18: bytes += cup(row, 1) + full + text; break;
            default: bytes += cup(row, column) + text; break;
            }
            condensed.Feed(bytes);
            exact.Feed(bytes);
            if (step % 30 == 29) {
                ASSERT_EQ(condensed.Dump(), exact.Dump()) << "seed " << seed << " step " << step;
            }
        }
    }
}

// After two whole repaints, rows 1 to 5 are written over, then something
// that moves cells or writes only part of a row, then row 6: only what was
// really written over may be dropped (the second repaint still shows where
// the move brought it).
TEST(ScreenCopyExact, WhatMovesCellsKeepsTheRepaintBeforeIt) {
    constexpr int rows = 6;
    constexpr int columns = 12;
    const auto cup = [](int row, int column) {
        return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
    };
    const auto repaint = [&](char fill) {
        std::string out;
        for (int r = 1; r <= rows; ++r) out += cup(r, 1) + std::string(columns, static_cast<char>(fill + r));
        return out;
    };
    struct Case {
        const char* name;
        std::string between;   // after rows 1 to 5 are written over
        std::string lastRow;   // then
    };
    const Case cases[] = {
        {"lines deleted", cup(3, 1) + "\x1b[M", cup(6, 1) + std::string(columns, 'z')},
        {"lines inserted", cup(2, 1) + "\x1b[L", cup(6, 1) + std::string(columns, 'z')},
        {"scrolled up", "\x1b[S", cup(6, 1) + std::string(columns, 'z')},
        {"scrolled by a line feed", cup(6, 1) + "\n", cup(6, 1) + std::string(columns, 'z')},
        {"text that wraps", cup(6, columns) + "ww", cup(6, 1) + std::string(columns, 'z')},
        {"erased from mid-row", "", cup(6, 5) + "zz\x1b[K"},
        {"erased to the end from mid-row", "", cup(6, 4) + "\x1b[J"},
        {"characters deleted", cup(6, 1) + std::string(columns, 'z') + cup(6, 2) + "\x1b[3P", ""},
        {"written from the second column", "", cup(6, 2) + std::string(columns - 1, 'z')},
    };
    for (const Case& c : cases) {
        std::string stream = repaint('A') + repaint('a');
        for (int r = 1; r <= 5; ++r) stream += cup(r, 1) + std::string(columns, static_cast<char>('0' + r));
        stream += c.between + c.lastRow + cup(1, 1) + "\x1b[K";
        ScreenCopy condensed(rows, columns, true);
        ScreenCopy exact(rows, columns, false);
        condensed.Feed(stream);
        exact.Feed(stream);
        EXPECT_EQ(condensed.Dump(), exact.Dump()) << c.name;
    }
}

// `count` lines of two rows of text, each row of its own letter followed by
// `sequence`, then one more character: where `sequence` ends the wait to
// wrap, the lines fill two rows, not three.
std::string ErasedAtTheEdges(const std::string& sequence, int columns, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        const std::string row(static_cast<size_t>(columns), static_cast<char>('a' + i % 26));
        out += row + sequence + row + sequence + "q\r\n";
    }
    return out;
}

// Floods of plain lines are held unread and all but their last screenful
// dropped (lines that wrap count the rows they fill): what the dropped
// lines leave (the pen), and whatever is not plain among them or after
// them, still reaches the copy.
TEST(ScreenCopyExact, FloodsOfPlainLinesKeepWhatTheDroppedLinesLeave) {
    const auto lines = [](const std::string& line, int count) {
        std::string out;
        for (int i = 0; i < count; ++i) out += line;
        return out;
    };
    // Long enough to span several of the copy's batches.
    const std::string plain = lines("some plain text\r\n", 1200);
    const struct Case {
        const char* name;
        std::string stream;
    } cases[] = {
        {"pen left set by a dropped line", plain + "\x1b[31;1mred\r\n" + plain + "after"},
        {"pens changed without resets", plain + lines("\x1b[32mgreen \x1b[4munder \x1b[38;5;2mindexed\r\n", 700) + "end"},
        // Italic set once, then lines whose pens are never reset: the pen
        // of those dropped folds many times over, or (rapid blink, frames)
        // folds no shorter, and still holds the italic.
        {"pens never reset for a long flood",
         plain + "\x1b[3m" + lines("\x1b[31ma \x1b[94mb \x1b[48;5;200mc \x1b[38;2;1;2;3md\r\n", 3000) + "end"},
        {"pens no fold shortens", plain + "\x1b[3m" + lines("\x1b[6mfast\x1b[25m \x1b[51mframed\x1b[54m\r\n", 3000) + "e"},
        {"true colours with a 2 among them", plain + lines("\x1b[38;2;2;8;53mcolour\x1b[48;5;2mback\r\n", 700) + "x"},
        {"extras in use before the flood", "\x1b[2mdim\x1b[22m\r\n" + plain + "\x1b[53mover"},
        {"extras in the middle of the flood", plain + "\x1b[2mdim\x1b[22m\r\n" + plain + "\x1b[8mhid\x1b[28m\r\n" + plain},
        {"colon SGR and fonts in the flood", plain + "\x1b[4:3mcurly\x1b[0m \x1b[12mfont\x1b[10m\r\n" + plain},
        {"more combining marks than libvterm keeps", plain + "e\xcc\x81\xcc\x82\xcc\x83\xcc\x84\xcc\x85\xcc\x86\xcc\x87!\r\n" + plain},
        {"wide and combining characters", plain + lines("\xe4\xb8\x80\xe4\xb8\x81 e\xcc\x81 \xe2\x94\x80\xe2\x94\x82 \xc3\xa9\r\n", 700)},
        {"a cursor move in the flood", plain + "\x1b[5;5Hmoved" + plain},
        {"line feeds without carriage returns", plain + "bare\nfeeds\n" + plain},
        {"tabs, backspaces, bells and erasing", plain + lines("a\tb\bc\x07\x1b[K d\x1b[3X\x1b[2C\x1b[D e\x1b[P\x1b[@\r\n", 700)},
        {"a C1 control in a line", plain + "c1 \xc2\x9b" "5mx\r\n" + plain},
        {"a line longer than any held", plain + std::string(70000, 'w') + "\r\n" + plain},
        {"lines that wrap", plain + lines(std::string(130, 'q') + "\x1b[7mrev\x1b[27m\r\n", 300)},
        {"the screen's end with a line half written", plain + "half \x1b[3"},
    };
    for (const Size size : sizes) {
        // Lines that wrap count the rows they fill; these fill fewer rows
        // than their text is wide, or exactly as many.
        const std::string wide(static_cast<size_t>(2 * size.columns), 'w');
        std::vector<Case> all(std::begin(cases), std::end(cases));
        all.insert(all.end(), {
            {"lines as wide as the screen", lines(std::string(static_cast<size_t>(size.columns), 'e') + "\r\n", 300)},
            {"lines one wider than the screen",
             lines("\x1b[1m" + std::string(static_cast<size_t>(size.columns) + 1, 'o') + "\x1b[0m\r\n", 300)},
            {"long lines without autowrap", "\x1b[?7l" + plain + lines(wide + "\r\n", 300) + "\x1b[?7h"},
            {"a carriage return inside long lines", lines(wide + "\rback\r\n", 300)},
            {"a backspace after long lines' text", lines(wide + "\b\b\bbs\r\n", 300)},
            {"tabs at a line's end", lines(wide.substr(static_cast<size_t>(size.columns) + 2) + "\t\t\tt\r\n", 300)},
            {"a cursor move back inside long lines", lines(wide + "\x1b[9Gg\x1b[4Dd\r\n", 300)},
            // Each ends the wait to wrap after a row of text, and the next
            // character writes the last column again: a row less.
            {"erasing characters where lines wait to wrap", ErasedAtTheEdges("\x1b[X", size.columns, 300)},
            {"deleting characters where lines wait to wrap", ErasedAtTheEdges("\x1b[P", size.columns, 300)},
            {"inserting characters where lines wait to wrap", ErasedAtTheEdges("\x1b[@", size.columns, 300)},
        });
        for (const Case& c : all) {
            // From a shell's prompt at the bottom row, as a flood starts.
            const std::string start = lines("\r\n", size.rows);
            ExpectSameScreens(start + c.stream, size, 3, std::string(c.name) + " " + std::to_string(size.columns));
        }
    }
}

// Floods of lines of text and SGR (and EL) are checked a read at a time and
// all but their last screenful dropped unread: the pen the dropped lines
// leave, the colour rows scroll in with, what gives extras and whatever is
// not plain among them or after them still reach the copy as every byte
// would; sequences cut between reads at every byte are whole again after
// them.
TEST(ScreenCopyExact, FloodsOfSgrLinesKeepWhatTheDroppedLinesLeave) {
    const auto lines = [](const std::string& line, int count) {
        std::string out;
        for (int i = 0; i < count; ++i) out += line;
        return out;
    };
    // Long enough to span several of the copy's batches.
    const std::string sgr = lines("\x1b[1;31mred\x1b[0m \x1b[38;5;208mamber\x1b[m \x1b[48;5;17mnavy\x1b[0m\x1b[K\r\n", 800);
    const struct Case {
        const char* name;
        std::string stream;
    } cases[] = {
        {"pen left set by a dropped line",
         sgr + "\x1b[1;3;44mset \x1b[38;2;9;8;7mtrue\r\n" + lines("\x1b[4munder\r\n", 200) + lines("kept\r\n", 80) + "tail"},
        {"pens never reset", lines("\x1b[32mg \x1b[7mr \x1b[38;5;2mi \x1b[48;2;1;2;3mt \x1b[27m\r\n", 3000) + "end"},
        {"background set, rows scrolled in with it",
         sgr + lines("\x1b[41mred back\r\n", 300) + lines("\x1b[42m\x1b[Kgreen\r\n", 300) + "\x1b[44m" + lines("\r\n", 90) + "end"},
        {"background set last in the dropped lines", sgr + "\x1b[45m\r\n" + lines("\r\n", 2) + sgr + "\x1b[46m" + lines("\r\n", 90)},
        {"erasing in the line", lines("\x1b[44mab\x1b[K\x1b[1Kcd\x1b[2K\x1b[0Kef\x1b[0m\r\n", 1500) + "x"},
        {"colours' own numbers that look like extras",
         lines("\x1b[38;5;2mA\x1b[48;5;8mB\x1b[38;2;11;53;58mC\x1b[48;2;2;8;19mD\x1b[m\r\n", 1500) + "y"},
        {"colours written with leading zeros",
         lines("\x1b[38;05;2mA\x1b[53mB\x1b[038;5;12mC\x1b[53mD\x1b[48;05;10mE\x1b[2mF\x1b[m\r\n", 1500) + "y"},
        {"dim in the dropped lines", sgr + "\x1b[2mdim\x1b[22m\r\n" + sgr},
        {"overline left set", sgr + "\x1b[53mover\r\n" + sgr + "z"},
        {"a number after a colour's own", sgr + "\x1b[38;5;38;2mdim\x1b[0m\r\n" + sgr},
        {"a font, a leading zero, the colon form", sgr + "\x1b[12mf\x1b[10m \x1b[02m0\x1b[0m \x1b[4:3mc\x1b[0m\r\n" + sgr},
        {"a cursor move and more", sgr + "\x1b[5;5Hmoved\x1b[3C\x1b[2J\r\n" + sgr},
        {"insert mode set", sgr + "\x1b[4hinsert\r\n" + sgr + "\x1b[4lend"},
        {"margins set", sgr + "\x1b[3;6r\r\n" + sgr + "\x1b[r"},
        {"a character set chosen", sgr + "\x1b(0mqx\r\n" + sgr + "\x1b(Bend"},
        {"a title", sgr + "\x1b]0;title\x07\r\n" + sgr},
        {"ESC 7 and ESC 8", sgr + "\x1b" "7saved\x1b" "8\r\n" + sgr},
        {"a private mode", sgr + "\x1b[?7lno wrap\x1b[?7h\r\n" + sgr},
        {"a C1 CSI", sgr + "c1 \xc2\x9b" "5mx\r\n" + sgr},
        {"UTF-8 among SGR", sgr + lines("\x1b[31mcaf\xc3\xa9 \xe4\xb8\x80\x1b[0m\r\n", 300) + "e"},
        {"an invalid byte", sgr + "bad \xff\r\n" + sgr},
        {"a tab among SGR", sgr + "\x1b[1mt\tab\x1b[0m\r\n" + sgr},
        {"the screen's end in a sequence", sgr + "half \x1b[38;5"},
    };
    for (const Size size : sizes) {
        const std::string wide(static_cast<size_t>(size.columns), 'w');
        std::vector<Case> all(std::begin(cases), std::end(cases));
        all.insert(all.end(), {
            // Lines that wrap, counted or not (longer or no longer than
            // two rows in bytes).
            {"lines that wrap", lines("\x1b[7m" + wide + wide + "ww\x1b[27m\r\n", 300) + "w"},
            {"lines one wider than the screen", lines("\x1b[1m" + wide + "o\x1b[0m\r\n", 300) + "o"},
            {"lines as wide as the screen", lines("\x1b[33m" + wide + "\x1b[0m\r\n", 300) + "a"},
            {"sequences in lines that wrap",
             lines("\x1b[31m" + wide + "\x1b[32m" + wide.substr(3) + "\x1b[K\x1b[33mq\r\n", 300) + "q"},
            {"erasing where lines wait to wrap", ErasedAtTheEdges("\x1b[K", size.columns, 300)},
            {"erasing where coloured lines wait to wrap", ErasedAtTheEdges("\x1b[32m\x1b[K\x1b[0m", size.columns, 300)},
        });
        for (const Case& c : all) {
            const std::string start = lines("\r\n", size.rows);
            ExpectSameScreens(start + c.stream, size, 13, std::string(c.name) + " " + std::to_string(size.columns));
        }
        // A read that ends at every byte of a sequence, after enough lines
        // to be held unread.
        const std::string stream = lines("\r\n", size.rows) + sgr;
        const size_t sequence = stream.rfind("\x1b[38;5;208m", stream.size() / 2);
        for (size_t cut = sequence; cut <= sequence + 11; ++cut) {
            ScreenCopy condensed(size.rows, size.columns, true, std::chrono::minutes(1));
            ScreenCopy exact(size.rows, size.columns, false);
            for (const std::string_view bytes : {std::string_view(stream).substr(0, cut), std::string_view(stream).substr(cut)}) {
                condensed.Feed(bytes);
                exact.Feed(bytes);
            }
            ASSERT_EQ(condensed.Dump(), exact.Dump()) << "cut at " << cut - sequence << " " << size.columns;
        }
    }
}

// Repaints of the whole screen are condensed before the filter reads them:
// what a dropped repaint leaves (the pen, the scrolling margins, the
// cursor's visibility) is kept, and whatever the condenser does not follow
// in it goes on in order.
TEST(ScreenCopyExact, RepaintsCondensedUnreadKeepWhatTheDroppedOnesLeave) {
    for (const Size size : sizes) {
        // `count` whole repaints, each row addressed, written and erased to its end,
        // with `inside` in the middle of each.
        const auto repaints = [&](int count, const std::string& inside) {
            std::string out;
            for (int frame = 0; frame < count; ++frame) {
                for (int row = 1; row <= size.rows; ++row) {
                    out += "\x1b[" + std::to_string(row) + ";1H\x1b[3" + std::to_string(row % 8) + "mrow " +
                           std::to_string(row) + " frame " + std::to_string(frame) + "\x1b[K";
                    if (row == size.rows / 2) out += inside;
                }
                out += "\x1b[" + std::to_string(1 + frame % size.rows) + ";3H";
            }
            return out;
        };
        const int many = 40000 / (size.rows * 24) + 4;   // several of the copy's batches
        const struct Case {
            const char* name;
            std::string stream;
        } cases[] = {
            {"margins and a hidden cursor left by dropped repaints",
             repaints(many, "\x1b[?25h\x1b[r\x1b[2;4r\x1b[?25l") + "\x1b[?25h" + repaints(many, "")},
            {"a pen left set", repaints(many, "") + "\x1b[1;44m" + repaints(many, "") + "tail"},
            {"dim and fonts inside", repaints(many, "\x1b[2mdim\x1b[22m\x1b[11mf\x1b[10m")},
            {"box drawing inside", repaints(many, "\xe2\x94\x80\xe2\x94\x82\xe4\xb8\x80")},
            {"insert mode inside", repaints(many, "\x1b[4hins\x1b[4l")},
            {"scrolling inside", repaints(many, "\n\x1b[2M\x1b[S")},
            {"the alternate screen", "\x1b[?1049h" + repaints(many, "") + "\x1b[?1049l" + repaints(many, "")},
            {"a repaint cut inside a sequence", repaints(many, "") + "\x1b[38;5"},
            // Colours whose own numbers are numbers that give extras elsewhere,
            // and such numbers just after a colour's own.
            {"colours of numbers that give extras elsewhere",
             repaints(many, "\x1b[38;5;2mc\x1b[48;2;8;13;53mb\x1b[38;5;58;1m") + "\x1b[0m" + repaints(many, "")},
            {"extras just after a colour's own numbers",
             repaints(many, "\x1b[38;5;1;2md\x1b[22m") + repaints(many, "\x1b[48;05;8mh\x1b[28m\x1b[38;2;1;2;3;53mo\x1b[55m")},
            // Pens set in every repaint and reset only in some, folded over
            // many of them.
            {"pens reset now and then",
             repaints(many, "\x1b[1m\x1b[38;5;99m") + repaints(2, "\x1b[0;4m") + repaints(many, "\x1b[7m\x1b[48;2;9;9;9m") +
                 "\x1b[m" + repaints(many, "\x1b[3m")},
        };
        for (const Case& c : cases) ExpectSameScreens(c.stream, size, 5, std::string(c.name) + " " + std::to_string(size.columns));
    }
}

// Floods of lines with UTF-8 of every kind in them, valid or not: what is
// no valid character, a C1 control, or more combining marks than a cell
// keeps reaches the copy as every byte would; characters cut between reads
// at every byte are whole again after them.
TEST(ScreenCopyExact, FloodsWithUtf8OfEveryKindKeepWhatTheDroppedLinesLeave) {
    const auto lines = [](const std::string& line, int count) {
        std::string out;
        for (int i = 0; i < count; ++i) out += line;
        return out;
    };
    const std::string plain = lines("text \xc3\xa9t\xc3\xa9 \xe2\x94\x80\xe4\xb8\x80\xf0\x9f\x98\x80 e\xcc\x81\r\n", 300);
    const std::string grave = "\xcc\x80";
    const struct Case {
        const char* name;
        std::string odd;
    } cases[] = {
        {"an overlong of three bytes", "\xe0\x82\xa0"},
        {"an overlong of four bytes", "\xf0\x80\x82\xa0"},
        {"an overlong C1 control", "\xe0\x82\x9b" "31m"},
        {"a C1 control", "\xc2\x85" "x\xc2\x9b" "1m"},
        {"a surrogate", "\xed\xa0\x80"},
        {"above U+10FFFF", "\xf4\x90\x80\x80"},
        {"a continuation alone", "\x80x"},
        {"a lead before ASCII", "\xe4\xb8x"},
        {"a lead before a line's end", "\xe4"},
        {"four marks", "e" + grave + grave + grave + grave},
        {"five marks", "e" + grave + grave + grave + grave + grave},
        {"six marks", "e" + grave + grave + grave + grave + grave + grave},
        {"marks of every block", "e\xcd\xaf\xe1\xaa\xb0\xe1\xb7\xbf\xe2\x83\x90\xef\xb8\xaf"},
        {"next to the blocks", "e\xcb\xbf\xe1\xaa\xaf\xe1\xb6\xbf\xe2\x83\x8f\xef\xb8\x9f\xcd\xb0\xe1\xac\x80\xe2\x84\x80"},
        {"marks across an SGR", "e" + grave + grave + "\x1b[1m" + grave + grave + grave + "\x1b[m"},
    };
    for (const Size size : sizes) {
        const std::string start = lines("\r\n", size.rows);
        for (const Case& c : cases) {
            // Among lines that are dropped, and among the last ones.
            const std::string name = std::string(c.name) + " " + std::to_string(size.columns);
            ExpectSameScreens(start + plain + lines("a " + c.odd + " b\r\n", 3) + plain + "end", size, 11, name);
            ExpectSameScreens(start + plain + lines("x " + c.odd + "\r\n", 2 * size.rows) + "end", size, 12, name);
        }
        // Reads of every length up to a character's and more: every
        // character is cut at every byte somewhere.
        for (size_t read = 1; read <= 7; ++read) {
            ScreenCopy condensed(size.rows, size.columns, true, std::chrono::minutes(1));
            ScreenCopy exact(size.rows, size.columns, false);
            const std::string stream = start + plain;
            for (size_t pos = 0; pos < stream.size(); pos += read) {
                const std::string_view bytes = std::string_view(stream).substr(pos, read);
                condensed.Feed(bytes);
                exact.Feed(bytes);
            }
            ASSERT_EQ(condensed.Dump(), exact.Dump()) << "reads of " << read << " " << size.columns;
        }
    }
}

}  // namespace
