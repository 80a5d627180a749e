// The repaint against the copy it comes from: seeded random inner output
// of every kind the copy keeps (text, wide characters, combining marks,
// every attribute and colour form, erasing, moves, margins, the alternate
// screen, lines that end waiting to wrap), then the exact bytes of the
// repaint and the restores fed into a fresh emulator give the same cells,
// attributes, cursor, pen and wrap state as the copy.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/linux/host/screen_copy.h"
#include "platform/linux/terminal/terminal_profile.h"

namespace {

std::string RandomPiece(std::mt19937& random, int rows, int columns) {
    const auto number = [&random](int below) { return std::to_string(random() % static_cast<unsigned>(below)); };
    switch (random() % 24) {
    case 0: case 1: case 2: case 3: {
        std::string text;
        const int length = 1 + static_cast<int>(random() % 30);
        for (int i = 0; i < length; ++i) text += static_cast<char>('a' + random() % 26);
        return text;
    }
    case 4: return "\xe4\xb8\xad";                      // wide
    case 5: return "e\xcc\x81\xcc\x82";                 // two marks
    case 6: return "o\xcc\x81\xcc\x82\xcc\x83\xcc\x84\xcc\x85\xcc\x86\xcc\x87";   // seven
    case 7: return "\xc3\xa9\xe2\x94\x80";
    case 8: {
        static const char* attributes[] = {"0", "1", "2", "3", "4", "4:3", "4:4", "5", "7", "8", "9", "21", "22",
                                           "23", "24", "27", "28", "29", "53", "55", "59", "39", "49"};
        std::string sgr = "\x1b[" + std::string(attributes[random() % (sizeof attributes / sizeof *attributes)]);
        if (random() % 2) sgr += ";" + std::string(attributes[random() % (sizeof attributes / sizeof *attributes)]);
        return sgr + "m";
    }
    case 9: return "\x1b[" + std::to_string(30 + random() % 8) + ";" + std::to_string(100 + random() % 8) + "m";
    case 10: return "\x1b[38;5;" + number(256) + "m";
    case 11: return "\x1b[48:2::" + number(256) + ":" + number(256) + ":" + number(256) + "m";
    case 12: return "\x1b[58;5;" + number(256) + "m";
    case 13: return "\x1b[" + number(rows + 2) + ";" + number(columns + 2) + "H";
    case 14: return "\r\n";
    case 15: {
        static const char* erases[] = {"\x1b[K", "\x1b[1K", "\x1b[2K", "\x1b[J", "\x1b[1J", "\x1b[3X", "\x1b[2P",
                                       "\x1b[2@", "\x1b[L", "\x1b[M"};
        return erases[random() % (sizeof erases / sizeof *erases)];
    }
    case 16: return std::string(static_cast<size_t>(columns), 'w');   // ends waiting to wrap, or wraps
    case 17: return "\x1b[" + number(rows) + ";" + std::to_string(columns) + "H" + "X";   // the last column
    case 18: return random() % 2 ? "\x1b[?1049h" : "\x1b[?1049l";
    case 19: return "\x1b[" + std::to_string(1 + random() % 3) + ";" + std::to_string(rows - static_cast<int>(random() % 3)) + "r";
    case 20: return "\x1b[r";
    case 21: return random() % 2 ? "\x1b" "7" : "\x1b" "8";
    case 22: return "\t";
    default: return "\x1b[" + number(4) + (random() % 2 ? "A" : "D");
    }
}

TEST(RepaintDifferential, FreshEmulatorFedTheRepaintShowsTheCopy) {
    std::mt19937 random(20261220);
    for (int trial = 0; trial < 400; ++trial) {
        const int rows = 3 + static_cast<int>(random() % 10);
        const int columns = 8 + static_cast<int>(random() % 40);
        // Every other trial through the shortcut over scrolling text.
        ScreenCopy inner(rows, columns, trial % 2 == 0);
        std::string stream;
        const int pieces = 5 + static_cast<int>(random() % 60);
        for (int i = 0; i < pieces; ++i) stream += RandomPiece(random, rows, columns);
        inner.Feed(stream);

        ScreenCopy fresh(rows, columns, false);
        // A fresh terminal in the same screen: the alternate one if there.
        if (inner.Modes().alternateScreen) fresh.Feed("\x1b[?1049h");
        const std::string repaint = inner.Repaint(nullptr, nullptr, 0, 0, rows, columns) + inner.Restores();
        fresh.Feed(repaint);
        const std::string got = fresh.Dump();
        const std::string want = inner.Dump();
        size_t row = 0;
        size_t at = 0;
        while (at < got.size() && at < want.size() && got[at] == want[at]) {
            if (got[at] == '\n') ++row;
            ++at;
        }
        ASSERT_EQ(got, want) << "row " << row << ": " << ::testing::PrintToString(got.substr(at > 60 ? at - 60 : 0, 120))
                             << " instead of " << ::testing::PrintToString(want.substr(at > 60 ? at - 60 : 0, 120)) << " trial " << trial << " size " << rows << "x" << columns << " stream " << ::testing::PrintToString(stream)
                                              << " repaint " << ::testing::PrintToString(repaint);
        ASSERT_EQ(fresh.PendingWrap(), inner.PendingWrap()) << "trial " << trial << " "
                                                            << ::testing::PrintToString(stream);
    }
}

}  // namespace
