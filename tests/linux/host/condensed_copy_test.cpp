// Output the condensers once got wrong, each the smallest the copy's fuzz
// target found: the condensing copy (on its thread) must show what the copy
// fed every byte shows, and a pop-up must repaint and restore the same.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/host/screen_copy.h"
#include "platform/linux/terminal/terminal_profile.h"

namespace {

struct Case {
    const char* name;
    int rows;
    int columns;
    std::string output;
};

std::string Cup(int row, int column) { return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H"; }

// Everything a pop-up takes from the copy, in the order it takes it.
std::string PopUp(ScreenCopy& copy) {
    std::string out = copy.Dump();
    out += copy.PendingWrap() ? "\npending wrap\n" : "\nno wrap\n";
    out += copy.ModeResets();
    out += copy.Repaint(nullptr, nullptr, 0, 0, copy.Rows(), copy.Columns());
    out += copy.Restores();
    out += copy.EndResets();
    return out;
}

// Fed at once, and in reads of a few bytes (the copy's thread then takes
// them in batches of its own).
void ExpectSameAsEveryByte(const Case& c) {
    for (const size_t read : {c.output.size(), size_t{7}}) {
        // The watchdog far off: a loaded machine must not renew the copy
        // midway (its own tests are in copy_watchdog_test.cpp).
        ScreenCopy condensed(c.rows, c.columns, true, std::chrono::minutes(1));
        ScreenCopy exact(c.rows, c.columns, false);
        for (size_t pos = 0; pos < c.output.size(); pos += read) {
            const std::string_view bytes = std::string_view(c.output).substr(pos, read);
            condensed.Feed(bytes);
            exact.Feed(bytes);
        }
        ASSERT_TRUE(exact.AtBoundary()) << c.name;
        EXPECT_EQ(PopUp(condensed), PopUp(exact)) << c.name << ", reads of " << read;
    }
}

// `count` repaints of every row, each row's text ended by `rowEnd`.
std::string Repaints(int rows, int columns, int count, const std::string& rowEnd) {
    std::string out;
    for (int frame = 0; frame < count; ++frame) {
        for (int row = 1; row <= rows; ++row) {
            out += Cup(row, 1) + "\x1b[3" + std::to_string(row % 8) + "m";
            out += std::string(static_cast<size_t>(columns / 2), static_cast<char>('a' + (frame + row) % 26));
            out += rowEnd + "\x1b[K";
        }
    }
    return out;
}

// Lines that scroll the whole screen, each CR LF terminated.
std::string Lines(int count) {
    std::string out;
    for (int n = 0; n < count; ++n) out += "line " + std::to_string(n) + "\r\n";
    return out;
}

// The same, with colours and an erasure to the end of each line.
std::string ColouredLines(int count) {
    std::string out;
    for (int n = 0; n < count; ++n) out += "\x1b[3" + std::to_string(n % 8) + "mline " + std::to_string(n) + "\x1b[0m\x1b[K\r\n";
    return out;
}

TEST(CondensedCopy, ShowsWhatEveryByteShows) {
    const Case cases[] = {
        // ED 3 erases the lines scrolled off, not the screen: what the rows
        // showed before it stays.
        {"erasing the scrollback", 6, 20, "abc\r\nm49h" + Cup(1, 1) + "\x1b[3Jx"},
        // Margins that leave no region are ignored: the ones before stay
        // for the line feed after the repaint.
        {"margins ignored", 6, 20, "\x1b[2;5r\x1b[5;2r" + Cup(1, 1) + "\x1b[2J" + Cup(5, 1) + "\nZ"},
        {"margins past the screen ignored", 6, 20, "\x1b[2;5r\x1b[9;9r" + Cup(1, 1) + "\x1b[2J" + Cup(5, 1) + "\nZ"},
        // libvterm keeps origin mode over DECSTR, where xterm resets it (and
        // over ESC 8 and CSI u, unless told the one saved): the repaints'
        // moves count from the margins' top row in the copy, and cover no
        // whole screen there (the erase before them stays).
        {"origin mode kept over a cursor restore", 9, 18,
         "\x1b[?6hold text\r\n\x1b[3;8r\x1b" "8" + Repaints(9, 18, 1, "") + Cup(4, 4) + "\x1b[2J" +
             Repaints(9, 18, 2, "")},
        {"origin mode kept over a soft reset", 9, 18,
         "\x1b[?6hold text\r\n\x1b[3;8r\x1b[!p" + Repaints(9, 18, 1, "") + Cup(4, 4) + "\x1b[2J" +
             Repaints(9, 18, 2, "")},
        {"origin mode kept over CSI u", 9, 18,
         "\x1b[?6hold text\r\n\x1b[3;8r\x1b[u" + Repaints(9, 18, 1, "") + Cup(4, 4) + "\x1b[2J" +
             Repaints(9, 18, 2, "")},
    };
    for (const Case& c : cases) ExpectSameAsEveryByte(c);
}

// The extras of cells on the screen left, still held back by a condenser
// when it was left, stay theirs while the other screen uses up every slot;
// switching screens back and forth changes nothing.
// A wide character shows no mark of what its right half stood on before.
TEST(CondensedCopy, WideCharacterOverAMarkShowsNoMark) {
    for (const bool condense : {true, false}) {
        ScreenCopy copy(2, 10, condense);
        copy.Feed("xye\xcc\x87z\r\x1b[1C\xe6\x9d\xa0");
        const std::string dump = copy.Dump();
        std::string row = "x\x1b[0m\xe6\x9d\xa0\x1b[0m>z\x1b[0m";
        for (int c = 4; c < 10; ++c) row += " \x1b[0m";
        EXPECT_EQ(dump.substr(0, dump.find('\n')), row)
            << condense;
    }
}

// A screen written to its last row, the cursor high up, made fewer rows:
// libvterm scrolls by the rows written and would leave the cursor above the
// screen, and the next erase or glyph wrote outside its cells.
TEST(CondensedCopy, ShrinkingWithTheCursorAboveWhatScrollsOff) {
    for (const bool condense : {true, false}) {
        ScreenCopy copy(25, 80, condense);
        for (int row = 1; row <= 25; ++row) copy.Feed(Cup(row, 1) + "row " + std::to_string(row));
        copy.Feed(Cup(5, 3));
        copy.Resize(8, 230);
        int row = -1;
        int column = -1;
        copy.Cursor(row, column);
        EXPECT_TRUE(row >= 0 && row < 8 && column == 2) << row << "," << column;
        copy.Feed("\x1b[3Xabc\r\nnext");
        copy.Cursor(row, column);
        EXPECT_TRUE(row >= 0 && row < 8 && column == 4) << row << "," << column;
        EXPECT_NE(copy.Dump().find("a\x1b[0mb\x1b[0mc\x1b[0m"), std::string::npos);
    }
}

// Made smaller than its scrolling margins, the screen scrolls as a whole
// again (xterm and tmux reset the margins on a resize; libvterm kept them
// and scrolled rows beyond its cells).
TEST(CondensedCopy, ResizeResetsTheScrollingMargins) {
    for (const bool condense : {true, false}) {
        ScreenCopy copy(25, 80, condense);
        copy.Feed(Cup(1, 1) + "top\x1b[13;16r" + Cup(14, 5));
        copy.Resize(4, 52);
        EXPECT_EQ(copy.Modes().marginTop, 0);
        EXPECT_EQ(copy.Modes().marginBottom, 0);
        int row = -1;
        int column = -1;
        copy.Cursor(row, column);
        EXPECT_TRUE(row == 3 && column == 4) << row << "," << column;
        copy.Feed(Cup(4, 1) + "a\nb\n");
        const std::string dump = copy.Dump();
        // "top" scrolled off, "a" and "b" moved up with the whole screen.
        const size_t second = dump.find('\n') + 1;
        const size_t third = dump.find('\n', second) + 1;
        EXPECT_EQ(dump.find("t\x1b[0mo"), std::string::npos) << dump;
        EXPECT_EQ(dump.compare(second, 6, "a\x1b[0m "), 0) << dump;
        EXPECT_EQ(dump.compare(third, 11, " \x1b[0mb\x1b[0m "), 0) << dump;
        // Made taller after margins were reset to the screen it had, a line
        // feed on the new bottom row scrolls the whole screen.
        ScreenCopy taller(25, 80, condense);
        taller.Feed(Cup(1, 1) + "top\x1b[r");
        taller.Resize(30, 80);
        taller.Feed(Cup(30, 1) + "x\n");
        EXPECT_EQ(taller.Dump().rfind("t\x1b[0mo", 0), std::string::npos) << taller.Dump();
    }
}

TEST(CondensedCopy, ExtrasOfTheScreenLeftKeepTheirSlots) {
    for (const bool condense : {true, false}) {
        ScreenCopy copy(3, 20, condense);
        copy.Feed("\x1b[2;53mA\x1b[0m\x1b[?1049h");
        for (int n = 1; n <= 12; ++n) copy.Feed("\x1b[H\x1b[2J\x1b[4;58;5;" + std::to_string(n) + "mU\x1b[0m");
        copy.Feed("\x1b[?1049l");
        const std::string dump = copy.Dump();
        EXPECT_EQ(dump.rfind("A\x1b[0;2;53m ", 0), 0u) << condense << dump;
        for (int n = 0; n < 50; ++n) copy.Feed(n % 2 == 0 ? "\x1b[?1049h" : "\x1b[?1049l");
        EXPECT_EQ(copy.Dump(), dump);
    }
}

// REP repeats the last character only when it was written just before (as
// tmux does), whatever a condenser dropped before it: never a character of
// dropped text the real terminal did not repeat, always the one it did.
TEST(CondensedCopy, RepeatAfterWhatTheCondensersDrop) {
    const std::string run(400, 'r');
    const Case cases[] = {
        {"after dropped lines", 6, 20, Cup(6, 1) + Lines(40) + "\x1b[3b" + "x\x1b[3b"},
        {"after dropped lines with a pen", 6, 20, Cup(6, 1) + "\x1b[31m" + Lines(40) + "\x1b[3b"},
        {"inside a held line", 6, 20, Cup(6, 1) + Lines(40) + "ab\x1b[2b\r\n" + Lines(3)},
        {"after a cut run", 3, 10, Cup(3, 1) + run + "xy\x1b[5b"},
        {"after a cut run with its pen", 3, 10, Cup(3, 4) + "\x1b[32m" + run + "\x1b[0mq\x1b[b"},
        {"after a cut run, a line feed between", 3, 10, Cup(3, 1) + run + "z\n\x1b[4b"},
        {"after dropped repaints", 6, 20, Repaints(6, 20, 4, "") + Cup(2, 2) + "\x1b[3b" + "k\x1b[2b"},
        {"inside dropped repaints", 6, 20, Repaints(6, 20, 4, "m\x1b[3b") + Cup(3, 5) + "\x1b[b"},
        {"after text before a dropped repaint", 6, 20, "\r\nzz" + Repaints(6, 20, 3, "") + "\x1b[b"},
        {"large: after dropped lines", 25, 80, Cup(25, 1) + Lines(200) + "\x1b[b" + "w\x1b[9b"},
        {"large: after dropped repaints", 25, 80, Repaints(25, 80, 3, "") + "\x1b[2b" + Cup(9, 9) + "\x1b[7b"},
    };
    for (const Case& c : cases) ExpectSameAsEveryByte(c);
    // And the repeats are there.
    ScreenCopy copy(3, 10, true);
    copy.Feed(Cup(3, 1) + run + "xy\x1b[5b");
    const std::string dump = copy.Dump();
    EXPECT_NE(dump.find("x\x1b[0my\x1b[0my\x1b[0my\x1b[0my\x1b[0my\x1b[0my\x1b[0m \x1b[0m"), std::string::npos) << dump;
}

// `chars` characters of words and spaces, an SGR sequence from `sgrs` (in
// turn) after every `every` of them, none when `sgrs` is empty.
std::string TextRun(size_t chars, size_t every, const std::vector<std::string>& sgrs) {
    std::string out;
    size_t next = 0;
    for (size_t n = 0; n < chars; ++n) {
        out += n % 7 == 6 ? ' ' : static_cast<char>('a' + n % 23);
        if (!sgrs.empty() && n % every == every - 1) out += "\x1b[" + sgrs[next++ % sgrs.size()] + "m";
    }
    return out;
}

// Fed in the batches given (or in pieces of `piece` bytes), each one batch
// of the copy's thread (it has caught up before the next comes): both
// copies stand on a boundary after the same pieces, and show the same in
// the end.
void ExpectSameInBatches(const Case& c, const std::vector<std::string_view>& batches, const std::string& how) {
    ScreenCopy condensed(c.rows, c.columns, true, std::chrono::minutes(1));
    ScreenCopy exact(c.rows, c.columns, false);
    size_t pos = 0;
    for (const std::string_view bytes : batches) {
        condensed.Feed(bytes);
        exact.Feed(bytes);
        ASSERT_EQ(condensed.AtBoundary(), exact.AtBoundary()) << c.name << ", " << how << ", at " << pos;
        pos += bytes.size();
    }
    ASSERT_TRUE(exact.AtBoundary()) << c.name;
    EXPECT_EQ(PopUp(condensed), PopUp(exact)) << c.name << ", " << how;
}

void ExpectSameInBatches(const Case& c, size_t piece) {
    std::vector<std::string_view> batches;
    for (size_t pos = 0; pos < c.output.size(); pos += piece) batches.push_back(std::string_view(c.output).substr(pos, piece));
    ExpectSameInBatches(c, batches, "pieces of " + std::to_string(piece));
}

// Long runs of text, whose front the copy drops unread once they go on
// from one batch to the next, and whatever ends them: what libvterm gets
// of them must be the screen, the pen and the cursor that every byte
// gives.
TEST(CondensedCopy, LongRunsShowWhatEveryByteShows) {
    const std::vector<std::string> pens = {"1;31", "0", "38;5;200", "22", "48;2;1;2;3", "4", "24", "7;27", "39;49", "0;32"};
    const std::vector<std::string> neverReset = {"31", "1", "4", "38;5;99", "7", "22", "44", "24", "27", "35"};
    const size_t chars = 3000;
    // A run starts where a batch starts with text, after a plain line or
    // a mode set in the middle of a row.
    const std::string lineBefore = "start\r\n";
    const std::string modeBefore = "abc\x1b[?1h";
    const Case cases[] = {
        {"ended by SGR that gives extras", 6, 20,
         lineBefore + TextRun(chars, 9, pens) + "\x1b[2mdim" + TextRun(300, 9, pens) + "\x1b[22;53mover" +
             TextRun(300, 5, pens)},
        {"marks beyond libvterm's on its last character", 6, 20,
         modeBefore + TextRun(chars, 11, pens) + "x\xcc\x81\xcc\x82\xcc\x83\xcc\x84\xcc\x85\xcc\x86\xcc\x87z"},
        {"its pen never reset", 6, 20, lineBefore + TextRun(chars, 1, neverReset) + "q"},
        // (From a number it does not know on, the pen is kept as it came,
        // and grows with every SGR.)
        {"its pen never reset, a number no pen knows in it", 6, 20,
         lineBefore + TextRun(chars, 1, {"31", "99", "1", "4", "33", "7", "22", "44"}) + "q"},
        // A pen set only in what is dropped, in the first batch (read) or
        // a later one (unread).
        {"its pen set first", 6, 20, lineBefore + "x\x1b[1;4;35;44m" + TextRun(chars, 0, {}) + "q"},
        {"its pen set in a later batch", 6, 20,
         lineBefore + TextRun(700, 0, {}) + "\x1b[1;4;35;44m" + TextRun(chars, 0, {}) + "\x1b[22mq"},
        {"to the end of a row", 6, 20, lineBefore + TextRun(chars - 4, 13, pens)},
        {"colours in the colon form", 6, 20, modeBefore + TextRun(chars, 50, {"38:5:196", "0", "48:2::9:8:7"}) + "k"},
        {"extras on the screen before it", 6, 20, "\x1b[2mdim\x1b[22m\r\n" + TextRun(chars, 9, pens)},
        {"lines after it", 6, 20, lineBefore + TextRun(chars, 9, pens) + "\r\n" + Lines(4) + "end"},
        {"the cursor moved after it", 6, 20, modeBefore + TextRun(chars, 9, pens) + Cup(2, 3) + "xyz\x1b[K"},
        {"a small screen", 2, 3, lineBefore + TextRun(chars / 4, 2, pens) + "\x1b[3b"},
        {"large", 25, 80, modeBefore + TextRun(10 * chars, 9, pens) + "\x1b[0m" + TextRun(3000, 4, neverReset)},
    };
    for (const Case& c : cases) {
        for (const size_t piece : {size_t{7}, size_t{500}}) ExpectSameInBatches(c, piece);
    }
}

// Extras that fill every slot in output a condenser drops unread, their
// cells still on the screen when what follows asks for one more set: the
// copy fed every byte finds no slot free then, and what follows goes
// without its extras. Read after the dropped cells, which libvterm never
// gets, that set would find slots free: such sets end what is held unread.
TEST(CondensedCopy, WhatIsDroppedUnreadUsingEverySlotShowsWhatEveryByteShows) {
    const struct {
        const char* name;
        std::vector<std::string> nine;   // each gives the pen a set of extras of its own
        std::string tenth;
    } sets[] = {
        {"fonts", {"11", "12", "13", "14", "15", "16", "17", "18", "19"}, "2"},
        {"underline colours", {"58;5;1", "58;5;2", "58;5;3", "58;5;4", "58;5;5", "58;5;6", "58;5;7", "58;5;8", "58;5;9"},
         "58:2::1:2:3"},
        {"dim, concealed, overline, underline styles",
         {"2", "8", "22", "53", "28", "58:5:196", "55", "4:4", "59;12"}, "4:5"},
        {"overline with fonts", {"53", "11", "12", "13", "14", "15", "16", "17", "18"}, "8"},
        // Each after a colour's own numbers, which give no extras.
        {"fonts after colours",
         {"38;5;1;11", "48;5;2;12", "38;2;1;2;3;13", "38;05;14", "48;2;8;8;8;15", "38;5;200;16", "38;12;17",
          "1;38;5;1;18", "38;7;19"},
         "38;5;9;2"},
    };
    for (const auto& set : sets) {
        // The nine sets on one row, the tenth a few rows later, and what
        // comes after it on the screen at the end. The condenser holds what
        // it reads from the first batch on (a run starts with the second),
        // and holds unread what comes in later ones (or after the first
        // piece of a long batch).
        const std::string nineCells = TextRun(18, 2, set.nine);
        const std::string tenthSgr = "\x1b[" + set.tenth + "m";
        std::string repaint;
        for (int row = 1; row <= 5; ++row) repaint += Cup(row, 1) + "row " + std::to_string(row) + "\x1b[K";
        const struct {
            const char* name;
            std::string first;
            std::string nine;
            std::string tenth;
        } paths[] = {
            {"a long run", "start\r\n", TextRun(5000, 0, {}) + nineCells + TextRun(60, 0, {}),
             tenthSgr + "TENTH" + TextRun(85, 0, {})},
            {"plain lines", Cup(6, 1) + Lines(40), nineCells + "\r\n" + Lines(2), tenthSgr + "TENTH\r\n" + Lines(12)},
            {"coloured lines", Cup(6, 1) + ColouredLines(40), nineCells + "\r\n" + ColouredLines(2),
             tenthSgr + "TENTH\r\n" + ColouredLines(12)},
            {"repaints", Repaints(6, 20, 2, ""), repaint + Cup(6, 1) + nineCells + "\x1b[K",
             Cup(1, 1) + tenthSgr + "TENTH\x1b[K" + repaint.substr(repaint.find('\x1b', 1)) + Cup(6, 1) + "end\x1b[K"},
        };
        for (const auto& path : paths) {
            const std::string name = std::string(path.name) + ", " + set.name;
            const Case c{name.c_str(), 6, 20, path.first + path.nine + path.tenth};
            std::vector<std::string_view> batches = {path.first};
            for (size_t pos = 0; pos < path.nine.size(); pos += 500) batches.push_back(std::string_view(path.nine).substr(pos, 500));
            batches.push_back(path.tenth);
            ExpectSameInBatches(c, batches, "the nine and the tenth in batches of their own");
            const std::string later = path.nine + path.tenth;
            ExpectSameInBatches(c, {path.first, later}, "all after the first batch in one");
            for (const size_t piece : {size_t{7}, size_t{500}}) ExpectSameInBatches(c, piece);
        }
    }
}

// The rows' text and the cursor of a dump, the pens left out.
std::string Shown(ScreenCopy& copy) {
    const std::string dump = copy.Dump();
    std::string out;
    for (size_t i = 0; i < dump.size(); ++i) {
        if (dump[i] != '\x1b') {
            out += dump[i];
            continue;
        }
        // (Any CSI: the pen's SGR, a protected cell's DECSCA.)
        for (i += 2; i < dump.size() && (dump[i] < 0x40 || dump[i] > 0x7E);) ++i;
    }
    return out;
}

// A carriage return, line feed, IND or RI that leaves the cursor where it
// was (on a screen one column wide, on the bottom or top row) ends the wait
// to wrap as anywhere else: the next glyph takes the cursor's cell, and a
// wider screen keeps the cursor where it is. (libvterm went on waiting and
// wrapped, or stepped right on the resize.)
TEST(CondensedCopy, NoWaitToWrapAfterALineFeedOrReturnThatDoesNotMove) {
    const struct {
        const char* name;
        int rows;
        int columns;
        std::string output;
        int newRows;   // 0: no resize
        int newColumns;
        std::string shown;
    } cases[] = {
        {"return, one column", 3, 1, "a\rb", 0, 0, "b\n \n \ncursor 0,0 "},
        {"backspace, one column", 3, 1, "a\bb", 0, 0, "b\n \n \ncursor 0,0 "},
        {"return and line feed, one column", 3, 1, Cup(3, 1) + "a\r\nb", 0, 0, " \na\nb\ncursor 2,0 "},
        {"line feed on the bottom row", 3, 5, Cup(3, 1) + "abcde\nx", 0, 0,
         "     \nabcde\n    x\ncursor 2,4 "},
        {"line feed inside a sequence", 3, 5, Cup(3, 1) + "abcde\x1b[\n1mx", 0, 0,
         "     \nabcde\n    x\ncursor 2,4 "},
        {"IND on the bottom row", 3, 5, Cup(3, 1) + "abcde\x1b" "Dx", 0, 0, "     \nabcde\n    x\ncursor 2,4 "},
        {"RI on the top row", 3, 5, "abcde\x1bMx", 0, 0, "    x\nabcde\n     \ncursor 0,4 "},
        {"one cell, then wider", 1, 1, "k\x1b[0m\r\n", 2, 3, "   \n   \ncursor 0,0 "},
        {"line feed on the bottom row, then wider", 2, 3, Cup(2, 1) + "abc\n", 2, 5,
         "abc  \n     \ncursor 1,2 "},
        {"tab into the last column, then wider", 2, 3, "ab\t", 2, 5, "ab   \n     \ncursor 0,2 "},
        // A tab from the last column leaves xterm waiting, as below.
        {"tab while waiting, then wider", 2, 3, "abc\t", 2, 5, "abc  \n     \ncursor 0,3 "},
        // Still waiting, the cursor goes on into the room made.
        {"waiting, then wider", 2, 3, "abc", 2, 5, "abc  \n     \ncursor 0,3 "},
    };
    for (const auto& c : cases) {
        for (const bool condense : {true, false}) {
            ScreenCopy copy(c.rows, c.columns, condense);
            copy.Feed(c.output);
            if (c.newRows != 0) copy.Resize(c.newRows, c.newColumns);
            EXPECT_EQ(Shown(copy), c.shown) << c.name << (condense ? ", condensed" : "");
        }
    }
}

// Where xterm's cursor waits to wrap and where it does not, as xterm showed
// it: after a wide character in the last two cells the cursor is in the
// last column (libvterm keeps it on the character's left half), a tab
// leaves it waiting there, and a cursor restore takes back whether it
// waited. The next glyph shows where the cursor was.
TEST(CondensedCopy, WaitToWrapAsXtermAfterWideCharactersAndRestores) {
    const std::string wide = "\xe4\xb8\x80";
    const std::string right = wide + ">";   // a wide character's two cells as shown
    const struct {
        const char* name;
        std::vector<std::string> writes;
        std::string shown;
    } cases[] = {
        {"wide, then a line feed on the bottom row", {Cup(3, 4) + wide + "\nx"},
         "     \n   " + right + "\n    x\ncursor 2,4 "},
        {"wide, then a line feed", {Cup(1, 4) + wide + "\nx"}, "   " + right + "\n    x\n     \ncursor 1,4 "},
        {"wide, then a line feed in another write", {Cup(1, 4) + wide, "\nx"},
         "   " + right + "\n    x\n     \ncursor 1,4 "},
        {"wide, then a backspace", {Cup(1, 4) + wide + "\bx"}, "   x \n     \n     \ncursor 0,4 "},
        {"wide, then RI", {Cup(2, 4) + wide + "\x1bMx"}, "    x\n   " + right + "\n     \ncursor 0,4 "},
        {"wide, then IND on the bottom row", {Cup(3, 4) + wide + "\x1b" "Dx"},
         "     \n   " + right + "\n    x\ncursor 2,4 "},
        {"wide, then two tabs", {Cup(1, 4) + wide + "\t\tx"}, "   " + right + "\nx    \n     \ncursor 1,1 "},
        {"wide, then a return", {Cup(1, 4) + wide + "\rx"}, "x  " + right + "\n     \n     \ncursor 0,1 "},
        // The cursor after it in the column before the last, not waiting.
        {"wide short of the end, then a line feed", {Cup(1, 2) + wide + "\nx"},
         " " + right + "  \n   x \n     \ncursor 1,4 "},
        {"restore before a glyph at the end", {Cup(2, 5) + "\x1b" "7a\x1b" "8b"}, "     \n    b\n     \ncursor 1,4 "},
        {"CSI u before a glyph at the end", {Cup(2, 5) + "\x1b[sa\x1b[ub"}, "     \n    b\n     \ncursor 1,4 "},
        {"restore before a wide character at the end", {Cup(2, 4) + "\x1b" "7" + wide + "\x1b" "8b"},
         "     \n   b \n     \ncursor 1,4 "},
        {"restore of a wait", {Cup(2, 5) + "a\x1b" "7\x1b" "8b"}, "     \n    a\nb    \ncursor 2,1 "},
        {"restore after a glyph short of the end", {Cup(2, 4) + "\x1b" "7a\x1b" "8b"},
         "     \n   b \n     \ncursor 1,4 "},
        {"origin mode, line feed at the bottom margin", {"\x1b[1;2r\x1b[?6h" + Cup(2, 5) + "a\nb"},
         "    a\n    b\n     \ncursor 1,4 "},
        {"origin mode, restore before a glyph at the end", {"\x1b[2;3r\x1b[?6h" + Cup(1, 5) + "\x1b" "7a\x1b" "8b"},
         "     \n    b\n     \ncursor 1,4 "},
        // A wait restored after the cursor moved: libvterm, which ends its
        // wait at the move, waits again.
        {"restore of a wait after a return", {Cup(2, 5) + "a\x1b" "7\r\x1b" "8b"}, "     \n    a\nb    \ncursor 2,1 "},
        {"restore of a wait in writes of its own", {Cup(2, 5) + "a\x1b" "7\r", "\x1b" "8", "b"},
         "     \n    a\nb    \ncursor 2,1 "},
        {"CSI u of a wait after a return", {Cup(2, 5) + "a\x1b[s\r\x1b[ub"}, "     \n    a\nb    \ncursor 2,1 "},
        {"restore of a wait after a wide character", {Cup(2, 4) + wide + "\x1b" "7\r\x1b" "8b"},
         "     \n   " + right + "\nb    \ncursor 2,1 "},
        {"restore of a wait, the cell written over",
         {Cup(2, 5) + "\x1b[31ma\x1b" "7\x1b[32m" + Cup(2, 5) + "c\r\x1b" "8b"},
         "     \n    c\nb    \ncursor 2,1 "},
        {"restore of a cursor saved in the last column, not waiting", {Cup(2, 4) + "a\x1b" "7b\x1b" "8c"},
         "     \n   ac\n     \ncursor 1,4 "},
        // A restored wait ends at an erase from the cursor, as any other.
        {"restore of a wait, then EL", {Cup(2, 5) + "a\x1b" "7\r\x1b" "8\x1b[Kb"}, "     \n    b\n     \ncursor 1,4 "},
        {"restore of a wait, then ECH", {Cup(2, 5) + "a\x1b" "7\r\x1b" "8\x1b[Xb"}, "     \n    b\n     \ncursor 1,4 "},
        {"restore of a wait, then DCH", {Cup(2, 5) + "a\x1b" "7\r\x1b" "8", "\x1b[Pb"},
         "     \n    b\n     \ncursor 1,4 "},
        // A wait saved, its cell erased meanwhile: restored all the same.
        {"restore of a wait, the cell erased", {Cup(2, 5) + "a\x1b" "7\x1b[K\r\x1b" "8b"},
         "     \n     \nb    \ncursor 2,1 "},
        {"restore of a wait, the cell erased, in writes of their own", {Cup(2, 5) + "a\x1b" "7\x1b[K\r", "\x1b" "8", "b"},
         "     \n     \nb    \ncursor 2,1 "},
    };
    for (const auto& c : cases) {
        for (const bool condense : {true, false}) {
            ScreenCopy copy(3, 5, condense);
            for (const std::string& bytes : c.writes) copy.Feed(bytes);
            EXPECT_EQ(Shown(copy), c.shown) << c.name << (condense ? ", condensed" : "");
        }
    }
}

// The same around screen switches, sequences after a glyph in the last
// column (a wide one in the last two) and with DECAWM off, as xterm showed
// them: clearing a screen ends the wait, ?1048 and ?1049 save and restore it
// with the cursor; ICH, ED and EL 1 end it, CHT and CBT leave the cursor
// waiting where it is, IL and DL put it in the first column; with DECAWM off
// xterm still waits (and wraps once it is on again) but writes the next
// glyph into the last cell, and leaves out a wide character that starts
// there.
TEST(CondensedCopy, WaitToWrapAsXtermAroundSwitchesSequencesAndWithoutAutowrap) {
    const std::string wide = "\xe4\xb8\x80";
    const std::string right = wide + ">";
    const struct {
        const char* name;
        std::string output;
        std::string shown;
    } cases[] = {
        {"1048 save, a return, a restore", Cup(2, 5) + "a\x1b[?1048h\r\x1b[?1048lb",
         "     \n    a\nb    \ncursor 2,1 "},
        {"1049 entered while waiting", Cup(2, 5) + "a\x1b[?1049hb", "     \n    b\n     \ncursor 1,4 "},
        {"1049 entered after a wide character", Cup(2, 4) + wide + "\x1b[?1049hb", "     \n    b\n     \ncursor 1,4 "},
        {"1049 left restores the wait", Cup(2, 5) + "a\x1b[?1049h" + Cup(3, 3) + "q\x1b[?1049lb",
         "     \n    a\nb    \ncursor 2,1 "},
        {"1047 left while waiting", "\x1b[?1049h" + Cup(2, 5) + "a\x1b[?1047l\x1b[?1047hb",
         "     \n    b\n     \ncursor 1,4 "},
        {"wide, then EL", Cup(2, 4) + wide + "\x1b[Kx", "     \n    x\n     \ncursor 1,4 "},
        {"wide, then CUB", Cup(2, 4) + wide + "\x1b[Dx", "     \n   x \n     \ncursor 1,4 "},
        {"wide, then CUU", Cup(2, 4) + wide + "\x1b[Ax", "    x\n   " + right + "\n     \ncursor 0,4 "},
        {"wide, then ICH", Cup(2, 4) + wide + "\x1b[@x", "     \n    x\n     \ncursor 1,4 "},
        {"wide, then CBT", Cup(1, 4) + wide + "\x1b[Zx", "   " + right + "\nx    \n     \ncursor 1,1 "},
        {"wide, then HTS", Cup(1, 4) + wide + "\x1bH" + Cup(2, 1) + "\tx",
         "   " + right + "\n    x\n     \ncursor 1,4 "},
        {"wide, then IL", Cup(2, 4) + wide + "\x1b[Lx", "     \nx    \n   " + right + "\ncursor 1,1 "},
        {"glyph, then ED", Cup(2, 5) + "a\x1b[Jx", "     \n    x\n     \ncursor 1,4 "},
        {"glyph, then EL 1", Cup(2, 5) + "a\x1b[1Kx", "     \n    x\n     \ncursor 1,4 "},
        {"glyph, then CBT", Cup(1, 5) + "a\x1b[Zx", "    a\nx    \n     \ncursor 1,1 "},
        {"glyph, then DL", Cup(2, 5) + "a\x1b[Mx", "     \nx    \n     \ncursor 1,1 "},
        {"IL, not waiting", Cup(2, 2) + "a\x1b[Lx", "     \nx    \n a   \ncursor 1,1 "},
        {"DECAWM off while waiting", Cup(2, 5) + "a\x1b[?7lb\x1b[?7h", "     \n    b\n     \ncursor 1,4 "},
        {"DECAWM on again in the last column", "\x1b[?7l" + Cup(2, 5) + "a\x1b[?7hb",
         "     \n    a\nb    \ncursor 2,1 "},
        {"DECAWM off, a wide character in the last column", "\x1b[?7l" + Cup(2, 5) + wide + "\x1b[?7h",
         "     \n     \n     \ncursor 1,4 "},
        {"DECAWM off, a glyph after a wide character", "\x1b[?7l" + Cup(2, 4) + wide + "x\x1b[?7h",
         "     \n    x\n     \ncursor 1,4 "},
        {"DECAWM on again after a wide character", "\x1b[?7l" + Cup(2, 4) + wide + "\x1b[?7hb",
         "     \n   " + right + "\nb    \ncursor 2,1 "},
        // REP as xterm: the character before, as text written again.
        {"REP past the line's end", Cup(1, 3) + "a\x1b[4b", "  aaa\naa   \n     \ncursor 1,2 "},
        {"REP while waiting", Cup(1, 5) + "a\x1b[2b", "    a\naa   \n     \ncursor 1,2 "},
        {"REP of a wide character", Cup(1, 1) + wide + "\x1b[2b",
         right + right + " \n" + right + "   \n     \ncursor 1,2 "},
        {"REP of a wide character waiting", Cup(1, 4) + wide + "\x1b[b",
         "   " + right + "\n" + right + "   \n     \ncursor 1,2 "},
        {"REP after a combining mark", "e\xcc\x81\x1b[2b", "e\xcc\x81" "ee  \n     \n     \ncursor 0,3 "},
        {"REP after REP", "a\x1b[b\x1b[2b", "aa   \n     \n     \ncursor 0,2 "},
        {"REP of many screenfuls", Cup(2, 2) + "a\x1b[65535b", "aaaaa\naaaaa\naa   \ncursor 2,2 "},
        {"REP of many screenfuls of a wide character", Cup(2, 2) + wide + "\x1b[65535b",
         right + right + " \n" + right + right + " \n" + right + right + " \ncursor 2,4 "},
        {"REP of many screenfuls without DECAWM", "\x1b[?7l" + Cup(2, 2) + "ab\x1b[65535b\x1b[?7h",
         "     \n abbb\n     \ncursor 1,4 "},
        {"wide, then DECAWM off and on again", Cup(2, 4) + wide + "\x1b[?7l\x1b[?7hb",
         "     \n   " + right + "\nb    \ncursor 2,1 "},
        {"wide, then DECAWM off and on again in one sequence", Cup(2, 4) + wide + "\x1b[?7l\x1b[1m\x1b[?7;1hb",
         "     \n   " + right + "\nb    \ncursor 2,1 "},
    };
    for (const auto& c : cases) {
        for (const bool condense : {true, false}) {
            ScreenCopy copy(3, 5, condense);
            copy.Feed(c.output);
            EXPECT_EQ(Shown(copy), c.shown) << c.name << (condense ? ", condensed" : "");
        }
    }
}

// Behind tmux the copy shows what tmux shows: a cursor restore takes back
// no wait (tmux's cursor, beyond the last cell when saved, comes back in
// the last column), nor does DECAWM on again after a glyph in the last
// column.
TEST(CondensedCopy, WaitToWrapAsTmuxBehindAMultiplexer) {
    const std::string wide = "\xe4\xb8\x80";
    const struct {
        const char* name;
        std::string output;
        std::string shown;
    } cases[] = {
        {"restore of a wait", Cup(2, 5) + "a\x1b" "7\r\x1b" "8b", "     \n    b\n     \ncursor 1,4 "},
        {"CSI u of a wait", Cup(2, 5) + "a\x1b[s\r\x1b[ub", "     \n    b\n     \ncursor 1,4 "},
        {"restore of a wait after a wide character", Cup(2, 4) + wide + "\x1b" "7\r\x1b" "8b",
         "     \n    b\n     \ncursor 1,4 "},
        {"restore of a cursor saved in the last column, not waiting", Cup(2, 4) + "a\x1b" "7b\x1b" "8c",
         "     \n   ac\n     \ncursor 1,4 "},
        {"DECAWM on again in the last column", "\x1b[?7l" + Cup(2, 5) + "a\x1b[?7hb", "     \n    b\n     \ncursor 1,4 "},
        {"DECAWM on again after a wide character", "\x1b[?7l" + Cup(2, 4) + wide + "\x1b[?7hb",
         "     \n    b\n     \ncursor 1,4 "},
        // Waiting already when DECAWM went off, tmux goes on waiting.
        {"wide, then DECAWM off and on again", Cup(2, 4) + wide + "\x1b[?7l\x1b[?7hb",
         "     \n   " + wide + ">\nb    \ncursor 2,1 "},
        {"glyph, then DECAWM off and on again", Cup(2, 5) + "a\x1b[?7l\x1b[?7hb", "     \n    a\nb    \ncursor 2,1 "},
    };
    TerminalProfile profile;
    profile.multiplexer = true;
    SetTerminalProfile(profile);
    for (const auto& c : cases) {
        for (const bool condense : {true, false}) {
            ScreenCopy copy(3, 5, condense);
            copy.Feed(c.output);
            EXPECT_EQ(Shown(copy), c.shown) << c.name << (condense ? ", condensed" : "");
        }
    }
    SetTerminalProfile(TerminalProfile{});
}

// REP shows what the character written as many times shows, however many
// (the copy writes fewer past a few screenfuls), wherever it starts and in
// whatever mode.
TEST(CondensedCopy, RepeatShowsWhatTheCharactersWrittenShow) {
    const std::string wide = "\xe4\xb8\x80";
    const struct {
        const char* name;
        std::string before;
        std::string character;
    } cases[] = {
        {"a letter", Cup(2, 2), "a"},
        {"a wide character", Cup(2, 2), wide},
        {"a wide character from the last column", Cup(2, 7), wide},
        {"a line-drawing character in a scrolling region", "\x1b[2;3r\x1b(0" + Cup(1, 3), "q"},
        {"a letter below the scrolling region", "\x1b[1;2r" + Cup(3, 3), "b"},
        {"in origin mode", "\x1b[2;3r\x1b[?6h" + Cup(1, 2), "c"},
        {"insert mode", "xyz\x1b[4h" + Cup(1, 2), "d"},
        {"without DECAWM", "\x1b[?7l" + Cup(2, 2), "e"},
        {"a wide character without DECAWM", "\x1b[?7l" + Cup(2, 2), wide},
    };
    for (const auto& c : cases) {
        for (const int count : {1, 6, 7, 20, 41, 42, 43, 1000, 65535}) {
            for (const bool condense : {true, false}) {
                ScreenCopy repeated(3, 7, condense);
                ScreenCopy written(3, 7, condense);
                repeated.Feed(c.before + c.character + "\x1b[" + std::to_string(count) + "b");
                std::string text = c.before;
                for (int n = 0; n <= count; ++n) text += c.character;
                written.Feed(text);
                EXPECT_EQ(Shown(repeated), Shown(written))
                    << c.name << ", " << count << (condense ? ", condensed" : "");
                EXPECT_EQ(repeated.PendingWrap(), written.PendingWrap()) << c.name << ", " << count;
            }
        }
    }
}

// A pop-up over a cursor that waits to wrap leaves it waiting: a terminal
// that showed the output (here a copy fed every byte) is given what a
// pop-up writes, then the output goes on, and the next glyph lands where
// xterm put it without the pop-up. The wait here was restored with the
// cursor, or comes with DECAWM off (xterm wraps once it is on again).
TEST(CondensedCopy, APopUpLeavesTheCursorWaitingToWrap) {
    const std::string wide = "\xe4\xb8\x80";
    const std::string right = wide + ">";
    const struct {
        const char* name;
        std::string output;
        std::string after;
        std::string shown;
        bool multiplexer = false;   // behind tmux
    } cases[] = {
        {"restore of a wait", Cup(2, 5) + "a\x1b" "7\r\x1b" "8", "b", "     \n    a\nb    \ncursor 2,1 "},
        {"REP to the last column", Cup(2, 2) + "a\x1b[3b", "b", "     \n aaaa\nb    \ncursor 2,1 "},
        {"REP to the last column behind tmux", Cup(2, 2) + "a\x1b[3b", "b", "     \n aaaa\nb    \ncursor 2,1 ", true},
        {"REP while waiting behind tmux", Cup(2, 5) + "a\x1b[3b", "b", "     \n    a\nb    \ncursor 2,1 ", true},
        {"CSI u of a wait", Cup(2, 5) + "a\x1b[s\r\x1b[u", "b", "     \n    a\nb    \ncursor 2,1 "},
        {"1048 restore of a wait", Cup(2, 5) + "a\x1b[?1048h\r\x1b[?1048l", "b", "     \n    a\nb    \ncursor 2,1 "},
        {"1049 left, restoring a wait", Cup(2, 5) + "a\x1b[?1049h" + Cup(3, 3) + "q\x1b[?1049l", "b",
         "     \n    a\nb    \ncursor 2,1 "},
        {"restore of a wait after a wide character", Cup(2, 4) + wide + "\x1b" "7\r\x1b" "8", "b",
         "     \n   " + right + "\nb    \ncursor 2,1 "},
        {"restore of a wait, then SGR", Cup(2, 5) + "a\x1b" "7\r\x1b" "8\x1b[1m", "b", "     \n    a\nb    \ncursor 2,1 "},
        {"restore of a wait, the cell erased", Cup(2, 5) + "a\x1b" "7\x1b[K\r\x1b" "8", "b",
         "     \n     \nb    \ncursor 2,1 "},
        {"DECAWM off", "\x1b[?7l" + Cup(2, 5) + "a", "\x1b[?7hb", "     \n    a\nb    \ncursor 2,1 "},
        {"DECAWM off after a wide character", Cup(2, 4) + wide + "\x1b[?7l", "\x1b[?7hb",
         "     \n   " + right + "\nb    \ncursor 2,1 "},
        {"a wide character with DECAWM off", "\x1b[?7l" + Cup(2, 4) + wide, "\x1b[?7hb",
         "     \n   " + right + "\nb    \ncursor 2,1 "},
        {"restore of a cursor saved in the last column, not waiting", Cup(2, 4) + "a\x1b" "7b\x1b" "8", "c",
         "     \n   ac\n     \ncursor 1,4 "},
    };
    for (const auto& c : cases) {
        TerminalProfile profile;
        profile.multiplexer = c.multiplexer;
        SetTerminalProfile(profile);
        for (const bool condense : {true, false}) {
            ScreenCopy copy(3, 5, condense);
            ScreenCopy terminal(3, 5, false);
            copy.Feed(c.output);
            terminal.Feed(c.output);
            std::string popUp = copy.ModeResets() + "\x1b[H\x1b[2Jpanel";
            popUp += copy.Repaint(nullptr, nullptr, 0, 0, copy.Rows(), copy.Columns()) + copy.Restores();
            terminal.Feed(popUp + c.after);
            copy.Feed(c.after);
            EXPECT_EQ(Shown(terminal), c.shown) << c.name << (condense ? ", condensed" : "");
            EXPECT_EQ(Shown(copy), c.shown) << c.name << (condense ? ", condensed" : "");
        }
        SetTerminalProfile(TerminalProfile{});
    }
}

// After a glyph in the last column xterm's cursor goes on waiting to wrap
// over what leaves it where it is: sequences xterm ignores (an unknown
// final, intermediates it does not act on, a malformed CSI), the keypad's
// mode, character sets, cursor saves, tab stops, reports, DECSCA, DECSTR,
// controls but BS, LF, VT, FF and CR, a tab or CHT from the last column.
// What moves the cursor or erases from it ends the wait. The copy says
// so, and after a pop-up a terminal that showed the output (a copy fed
// every byte) puts the next glyph where xterm put it without the pop-up:
// on the next row, or over the glyph.
TEST(CondensedCopy, WaitToWrapKeptOverWhatLeavesTheCursor) {
    const std::string wide = "\xe4\xb8\x80";
    const struct {
        const char* name;
        std::string sequence;
        bool waits;
        bool multiplexer = false;   // behind tmux
    } cases[] = {
        {"an unknown final", "\x1b" "b", true},
        {"two unknown finals", "\x1b" "b\x1bq", true},
        {"keypad mode", "\x1b=", true},
        {"normal keypad", "\x1b>", true},
        {"G0 designated", "\x1b(B", true},
        {"G1 designated", "\x1b)0", true},
        {"an intermediate not acted on", "\x1b F", true},
        {"two intermediates", "\x1b#(A", true},
        {"a line size", "\x1b#5", true},
        {"SS2", "\x1bN", true},
        {"LS2", "\x1bn", true},
        {"a lone string terminator", "\x1b\\", true},
        {"a cursor saved", "\x1b" "7", true},
        {"a cursor saved by CSI s", "\x1b[s", true},
        {"a tab stop set", "\x1bH", true},
        {"tab stops cleared", "\x1b[3g", true},
        {"shift in", "\x0f", true},
        {"NUL, ENQ and DEL", std::string("\0\x05\x7f", 3), true},
        {"a tab", "\t", true},
        {"CHT", "\x1b[2I", true},
        {"a status report asked", "\x1b[5n", true},
        {"device attributes asked", "\x1b[c\x1b[>c", true},
        {"an unknown CSI", "\x1b[y", true},
        {"a malformed CSI", "\x1b[1;?2m", true},
        {"a malformed CUP", "\x1b[3;?2H", true},
        {"modifyOtherKeys", "\x1b[>4;1m", true},
        {"DECSCA", "\x1b[0\"q", true},
        {"DECSTR", "\x1b[!p", true},
        {"a cursor style", "\x1b[2 q", true},
        {"an unknown final behind tmux", "\x1b" "b", true, true},
        {"a cursor saved behind tmux", "\x1b" "7", true, true},
        {"a tab behind tmux", "\t", true, true},
        // What ends the wait, the cursor left in the last column.
        {"EL", "\x1b[K", false},
        {"ECH", "\x1b[X", false},
        {"DECSEL", "\x1b[?K", false},
        {"DECSEL to the line's end", "\x1b[?0K", false},
        {"CUF", "\x1b[C", false},
        {"CHA to the last column", "\x1b[5G", false},
        {"an unknown final, then EL", "\x1b" "b\x1b[K", false},
        {"a cursor saved, then CUF", "\x1b" "7\x1b[C", false},
    };
    const std::string waited = "     \n    a\nb    \ncursor 2,1 ";
    const std::string ended = "     \n    b\n     \ncursor 1,4 ";
    for (const auto& c : cases) {
        TerminalProfile profile;
        profile.multiplexer = c.multiplexer;
        SetTerminalProfile(profile);
        const std::string output = Cup(2, 5) + "a" + c.sequence;
        for (const bool condense : {true, false}) {
            ScreenCopy copy(3, 5, condense);
            ScreenCopy terminal(3, 5, false);
            copy.Feed(output);
            terminal.Feed(output);
            EXPECT_EQ(copy.PendingWrap(), c.waits) << c.name << (condense ? ", condensed" : "");
            std::string popUp = copy.ModeResets() + "\x1b[H\x1b[2Jpanel";
            popUp += copy.Repaint(nullptr, nullptr, 0, 0, copy.Rows(), copy.Columns()) + copy.Restores();
            terminal.Feed(popUp + "b");
            copy.Feed("b");
            const std::string& shown = c.waits ? waited : ended;
            EXPECT_EQ(Shown(terminal), shown) << c.name << (condense ? ", condensed" : "");
            EXPECT_EQ(Shown(copy), shown) << c.name << (condense ? ", condensed" : "");
        }
        // After a wide character in the last two cells, the same.
        if (c.waits && !c.multiplexer) {
            ScreenCopy copy(3, 5, true);
            copy.Feed(Cup(2, 4) + wide + c.sequence);
            EXPECT_TRUE(copy.PendingWrap()) << c.name << ", wide";
        }
        SetTerminalProfile(TerminalProfile{});
    }
}

// The screens as xterm switches them: ?47 both ways and ?1047h keep the
// cells of the screen entered, ?1049h clears it, ?1047l clears the
// alternate screen as it leaves it, and the cursor stays where it is.
TEST(CondensedCopy, ScreensSwitchedAsXtermKeepTheirCells) {
    const struct {
        const char* name;
        std::string output;
        std::string shown;
    } cases[] = {
        {"47 after 1049 left", "ab\x1b[?1049h" + Cup(2, 1) + "ALT\x1b[?1049l\x1b[?47h",
         "     \nALT  \n     \ncursor 0,2 "},
        {"47 there and back", "ab\x1b[?47h" + Cup(2, 1) + "cd\x1b[?47lx\x1b[?47hy", "     \ncd y \n     \ncursor 1,4 "},
        {"47 back to the normal screen", "ab\x1b[?47h" + Cup(2, 1) + "cd\x1b[?47lx\x1b[?47hy\x1b[?47l",
         "ab   \n  x  \n     \ncursor 1,4 "},
        {"1047 entered after 47 left", "\x1b[?47hALT\x1b[?47l\x1b[?1047h", "ALT  \n     \n     \ncursor 0,3 "},
        {"1047 entered on the alternate screen", "\x1b[?1049hALT\x1b[?1047h", "ALT  \n     \n     \ncursor 0,3 "},
        {"47 entered on the alternate screen", "\x1b[?1049hALT\x1b[?47h", "ALT  \n     \n     \ncursor 0,3 "},
        {"1047 left clears it", "ab\x1b[?1049hALT\x1b[?1047l\x1b[?47h", "     \n     \n     \ncursor 0,4 "},
        {"1049 entered clears it", "\x1b[?47hALT\x1b[?47l\x1b[?1049h", "     \n     \n     \ncursor 0,3 "},
        {"47 among other modes", "\x1b[?47;7hALT\x1b[?25;47l\x1b[?1047;25hB", "ALTB \n     \n     \ncursor 0,4 "},
        {"47 and the normal screen among other modes", "ab\x1b[?47;7hALT\x1b[?25;47;7l", "ab   \n     \n     \ncursor 0,4 "},
        {"47 before a second leader: all ignored", "\x1b[?1049hALT\x1b[?47;?1lB", "ALTB \n     \n     \ncursor 0,4 "},
    };
    for (const auto& c : cases) {
        for (const bool condense : {true, false}) {
            ScreenCopy copy(3, 5, condense);
            copy.Feed(c.output);
            EXPECT_EQ(Shown(copy), c.shown) << c.name << (condense ? ", condensed" : "");
        }
    }
    // ?1047l clears in the pen of the moment, as an ED does.
    for (const bool condense : {true, false}) {
        ScreenCopy copy(3, 5, condense);
        copy.Feed("\x1b[?1049hALT\x1b[44m\x1b[?1047l\x1b[0m\x1b[?47h");
        ScreenCopy erased(3, 5, condense);
        erased.Feed("\x1b[?1049h\x1b[1;4H\x1b[44m\x1b[2J\x1b[0m");
        EXPECT_EQ(copy.Dump(), erased.Dump()) << (condense ? "condensed" : "");
    }
}

// Cells DECSCA protects, erased by DECSED and DECSEL (not by ED, EL or
// ECH) as xterm erases them: written again unprotected they are no longer
// protected, an SGR reset leaves the protection on, DECSTR ends it, and
// the cursor's saves and restores take it with them.
TEST(CondensedCopy, ProtectedCellsAsXterm) {
    const struct {
        const char* name;
        std::string output;
        std::string shown;
    } cases[] = {
        {"erased selectively", "ab\x1b[1\"qCD\x1b[0\"qe\x1b[?2K", "  CD \n     \ncursor 0,4 "},
        {"written again", "ab\x1b[1\"qCD\x1b[0\"qe\x1b[1;3HX\x1b[?2K", "   D \n     \ncursor 0,3 "},
        {"erased by EL", "ab\x1b[1\"qCD\x1b[0\"qe\x1b[2K", "     \n     \ncursor 0,4 "},
        {"erased by ECH", "\x1b[1\"qCD\x1b[1;1H\x1b[2X\x1b[0\"q", "     \n     \ncursor 0,0 "},
        {"kept over an SGR reset", "\x1b[1\"q\x1b[0mX\x1b[mY\x1b[0;1mZ\x1b[?2K", "XYZ  \n     \ncursor 0,3 "},
        {"ended by DECSTR", "\x1b[1\"q\x1b[!pX\x1b[?2K", "     \n     \ncursor 0,1 "},
        {"taken back by ESC 8", "\x1b" "7\x1b[1\"q\x1b" "8X\x1b[?2K", "     \n     \ncursor 0,1 "},
        {"taken back on by ESC 8", "\x1b[1\"q\x1b" "7\x1b[0\"q\x1b" "8X\x1b[?2K", "X    \n     \ncursor 0,1 "},
        {"taken back by CSI u", "\x1b[s\x1b[1\"q\x1b[uX\x1b[?2K", "     \n     \ncursor 0,1 "},
        {"taken back by 1049", "\x1b[1\"q\x1b[?1049h\x1b[0\"q\x1b[?1049lX\x1b[?2K", "X    \n     \ncursor 0,1 "},
        {"taken back by 1048 among other modes", "\x1b[1\"q\x1b[?1048h\x1b[0\"q\x1b[?25;1048lX\x1b[?2K",
         "X    \n     \ncursor 0,1 "},
        // A wait to wrap restored writes the last cell again: in its own
        // protection.
        {"written again for a restored wait", Cup(1, 5) + "\x1b[1\"qA\x1b[0\"q\x1b" "7\r\x1b" "8\x1b[?2K",
         "    A\n     \ncursor 0,4 "},
    };
    for (const auto& c : cases) {
        for (const bool condense : {true, false}) {
            ScreenCopy copy(2, 5, condense);
            copy.Feed(c.output);
            EXPECT_EQ(Shown(copy), c.shown) << c.name << (condense ? ", condensed" : "");
        }
    }
    // DECSCA's parameter read by its value, leading zeros and all.
    for (const bool condense : {true, false}) {
        ScreenCopy zeros(2, 5, condense);
        zeros.Feed("\x1b[01\"qX\x1b[00\"qY\x1b[001\"q");
        ScreenCopy plain(2, 5, condense);
        plain.Feed("\x1b[1\"qX\x1b[0\"qY\x1b[1\"q");
        EXPECT_EQ(zeros.Dump(), plain.Dump()) << (condense ? "condensed" : "");
    }
}

// A pop-up over cells DECSCA protects leaves them protected, and the rest
// not, as the program left them, whatever the program's DECSCA: the
// program's DECSED after it erases what it would have erased.
TEST(CondensedCopy, PopUpKeepsTheProtectionOfEveryCell) {
    for (const bool penProtected : {false, true}) {
        for (const bool condense : {true, false}) {
            ScreenCopy copy(3, 6, condense);
            std::string output = "\x1b[?1049hab\x1b[1\"q\x1b[31mCD \x1b[0\"qe" + Cup(2, 1) + "\x1b[1\"q\x1b[44m  \x1b[0m" +
                                 Cup(3, 6) + "g" + Cup(2, 3);
            if (!penProtected) output += "\x1b[0\"q";
            copy.Feed(output);
            const std::string name = std::string(penProtected ? "pen protected" : "pen not protected") +
                                     (condense ? ", condensed" : "");
            // As the host writes them: the resets at the wake-up, the
            // repaint and the restores at the end.
            copy.Write(copy.ModeResets());
            const std::string back = copy.Repaint(nullptr, nullptr, 0, 0, copy.Rows(), copy.Columns()) + copy.Restores();
            copy.Write(back);
            ScreenCopy without(3, 6, condense);
            without.Feed(output);
            EXPECT_EQ(copy.Dump(), without.Dump()) << name;
            copy.Feed("X\x1b[?2J");
            without.Feed("X\x1b[?2J");
            EXPECT_EQ(copy.Dump(), without.Dump()) << name;
            EXPECT_EQ(Shown(copy), std::string(penProtected ? "  CD  \n  X   \n     g\ncursor 1,3 "
                                                            : "  CD  \n      \n     g\ncursor 1,3 "))
                << name;
        }
    }
}

// The output the fuzz target found, in its reads: on one cell the
// condensing copy and the copy fed every byte gave libvterm different
// bytes, one of them leaving it waiting to wrap after the line feed.
TEST(CondensedCopy, OneCellMadeWiderKeepsTheCursor) {
    ScreenCopy condensed(1, 1, true);
    ScreenCopy exact(1, 1, false);
    for (const std::string_view read : {"\r\n", "iik\x1b[0m\r\n", "\x1b[0m\r\n", "\x1b[0m\r\n"}) {
        condensed.Feed(read);
        exact.Feed(read);
    }
    condensed.Resize(15, 39);
    exact.Resize(15, 39);
    EXPECT_EQ(PopUp(condensed), PopUp(exact));
    int row = -1;
    int column = -1;
    exact.Cursor(row, column);
    EXPECT_TRUE(row == 0 && column == 0) << row << "," << column;
}

// A long run that starts while the cursor waits to wrap after a wide
// character in the last two columns (libvterm's cursor on its left half)
// starts on the next row, as the text fed every byte does.
TEST(CondensedCopy, LongRunAfterAWideCharacterWaitingToWrap) {
    std::string text;
    for (int n = 0; n < 3000; ++n) text += "puwuw puweH, p";
    // After an escape sequence that does nothing the copy no longer takes
    // the cursor as waiting; libvterm still does.
    for (const std::string after : {"", "\x1b" "b"}) {
        for (const size_t piece : {size_t{7}, size_t{64}, size_t{4096}, text.size()}) {
            ScreenCopy condensed(5, 7, true);
            ScreenCopy exact(5, 7, false);
            for (ScreenCopy* copy : {&condensed, &exact}) {
                copy->Feed(Cup(2, 6) + "\xe4\xb8\xad" + after);
                // Read (as a pop-up or a comparison reads it): nothing is
                // held back when the text comes.
                copy->Dump();
                for (size_t at = 0; at < text.size(); at += piece) copy->Feed(std::string_view(text).substr(at, piece));
            }
            EXPECT_EQ(PopUp(condensed), PopUp(exact)) << "reads of " << piece << (after.empty() ? "" : ", after ESC b");
        }
    }
}

}  // namespace
