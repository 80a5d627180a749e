// The command picker: layout, the keys, the first-character jump, leaving.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/command_picker.h"
#include "core/command_table.h"
#include "tests/fake/fake_platform.h"
#include "tests/unit/core_test_screen.h"
#include "textwin/library_startup.h"
#include "textwin/windows.h"

namespace {

// Runs PickCommand on scripted keys in a 13 by 65 window and judges it by the selection it leaves
// and by the screens the fake captured at each key read. SetUp loads the built-in 22 entries,
// which fill one page of 11 rows and two columns; LoadLongTable replaces them with 30 to get a
// second page. Bars and BarLabel find the highlight by its attribute, 0x70, so that tests can
// compare it with the label expected there.
const std::string enter = "\r";
const std::string esc = "\x1B";
const std::string left = FakeExtendedKey(75), right = FakeExtendedKey(77), up = FakeExtendedKey(72),
                  down = FakeExtendedKey(80), pageUp = FakeExtendedKey(73),
                  pageDown = FakeExtendedKey(81), home = FakeExtendedKey(71), end = FakeExtendedKey(79);

struct CommandPickerTest : ::testing::Test {
    void SetUp() override {
        FakeReset();
        InitTextWindows();
        LoadCommandTable();
    }
    // PickCommand changes its selection argument in place, so the local copy holds the result: the
    // entry chosen, or 0 after Esc. The last key in the list must close the window, as nothing is
    // queued after it.
    int16_t Pick(int16_t selection, const std::vector<std::string>& keys) {
        for (const std::string& key : keys) fake.keys.push_back(key);
        PickCommand(7, 9, 13, 65, 0x17, 0x17, commandLabels, commandCount, selection);
        return selection;
    }
};

// Where the bar stands on a screen of the picker: every cell of the grid
// that starts a 0x70 run, with the run's length.
struct Bar {
    int row, column, length;
};
std::vector<Bar> Bars(const std::string& screen) {
    std::vector<Bar> bars;
    for (int r = 8; r <= 18; ++r) {
        for (int c = 10; c <= 72; ++c) {
            // A cell whose left neighbour is also 0x70 belongs to a run already recorded. At
            // column 10 the neighbour is the frame, column 9.
            if (AttrAt(screen, r, c) != 0x70 || AttrAt(screen, r, c - 1) == 0x70) continue;
            int length = 0;
            while (AttrAt(screen, r, c + length) == 0x70) ++length;
            bars.push_back({r, c, length});
        }
    }
    return bars;
}

// The one bar on the screen and the label it lies on.
std::string BarLabel(const std::string& screen) {
    const std::vector<Bar> bars = Bars(screen);
    // Returns a description in place of a label, so that a failed comparison shows how many bars
    // there were or how long the bar was.
    if (bars.size() != 1) return "bars: " + std::to_string(bars.size());
    if (bars[0].length != 29) return "bar length " + std::to_string(bars[0].length);
    return TextAt(screen, bars[0].row, bars[0].column, 29);
}

TEST_F(CommandPickerTest, WindowLayout) {
    const std::string before = FillPattern();
    EXPECT_EQ(Pick(1, {esc}), 0);
    const std::string& shown = fake.keyScreens.at(0);
    // The loop goes one cell beyond the window on each side, to prove that opening it leaves the
    // surrounding pattern alone.
    for (int r = 6; r <= 20; ++r) {
        for (int c = 8; c <= 74; ++c) {
            const bool inside = r >= 7 && r <= 19 && c >= 9 && c <= 73;
            if (!inside) {
                EXPECT_EQ(AttrAt(shown, r, c), AttrAt(before, r, c)) << r << "," << c;
                continue;
            }
            const bool frame = r == 7 || r == 19 || c == 9 || c == 73;
            // With entry 1 selected the bar covers its 29 label cells, columns 12 to 40, and not
            // the blanks beside them.
            const bool bar = r == 8 && c >= 12 && c <= 40;
            EXPECT_EQ(AttrAt(shown, r, c), bar ? 0x70 : 0x17) << r << "," << c;
            if (frame) {
                EXPECT_EQ(CharAt(shown, r, c), ' ') << r << "," << c;
            }
        }
    }
    for (int n = 1; n <= 22; ++n) {
        // Odd entries are on the left and even ones on the right: entry 22 is at row 8 + 21 / 2 =
        // 18, column 43.
        EXPECT_EQ(TextAt(shown, 8 + (n - 1) / 2, n % 2 == 1 ? 12 : 43, 29), commandLabels[n]) << n;
        EXPECT_EQ(entryColumns[n], n % 2 == 1 ? 12 : 43) << n;
    }
    EXPECT_EQ(TextAt(shown, 8, 10, 2), "  ");
    EXPECT_EQ(TextAt(shown, 8, 41, 2), "  ");
    EXPECT_EQ(TextAt(shown, 8, 72, 1), " ");
    EXPECT_FALSE(CursorVisible());
}

struct KeyCase {
    const char* name;
    int16_t selection;                 // on entry
    std::vector<std::string> keys;     // the last one is the key under test
    // firstVisible is the entry in the top left corner of the page. It is odd in these cases,
    // since the list scrolls by whole rows of two.
    int16_t current, firstVisible;     // after the last key
};

TEST_F(CommandPickerTest, KeysMoveTheBar) {
    // Up and Down move by 2 and stay put when that leaves the list: Down on 21 would be 23. Page
    // Down on 1 would be 23 too, but it goes to the last row in the same column, 21, which becomes
    // the top row. Up from there scrolls by a single row, to 19. Page Up from 22 likewise keeps
    // the right column and gives 2. Only Right wraps, from 22 to 1.
    const std::vector<KeyCase> cases = {
        {"selection 0 starts on entry 1", 0, {}, 1, 1},
        {"selection -3 starts on entry 1", -3, {}, 1, 1},
        {"selection 6 starts on Microtext", 6, {}, 6, 1},
        {"Right on 22 goes back to 1", 22, {right}, 1, 1},
        {"Right on 21", 21, {right}, 22, 1},
        {"Right on 1", 1, {right}, 2, 1},
        {"Left on 1", 1, {left}, 1, 1},
        {"Left on 2", 2, {left}, 1, 1},
        {"Up on 1", 1, {up}, 1, 1},
        {"Up on 2", 2, {up}, 2, 1},
        {"Up on 5", 5, {up}, 3, 1},
        {"Down on 21", 21, {down}, 21, 1},
        {"Down on 22", 22, {down}, 22, 1},
        {"Down on 20", 20, {down}, 22, 1},
        {"Down on 1", 1, {down}, 3, 1},
        {"Page Down on 1", 1, {pageDown}, 21, 21},
        {"Page Down then Up", 1, {pageDown, up}, 19, 19},
        {"Page Up from 22 on the last page", 1, {pageDown, right, pageUp}, 2, 1},
        {"Left from the first entry of a page", 1, {pageDown, left}, 20, 19},
        {"Page Down on 2", 2, {pageDown}, 22, 21},
        {"Page Up on 16", 16, {pageUp}, 2, 1},
        {"Page Up on 1", 1, {pageUp}, 1, 1},
        {"End", 3, {end}, 22, 1},
        {"Home", 17, {home}, 1, 1},
        {"Home from the last page", 1, {pageDown, home}, 1, 1},
        {"l", 5, {"l"}, 1, 1},
        {"L", 5, {"L"}, 1, 1},
        {"p", 5, {"p"}, 2, 1},
        {"1", 5, {"1"}, 3, 1},
        {"2", 1, {"2"}, 5, 1},
        {"6", 5, {"6"}, 7, 1},
        {"u", 5, {"u"}, 9, 1},
        {"r is Reset printer, not Remove", 5, {"r"}, 19, 1},
        {"e is Eject page, not Exit", 5, {"e"}, 20, 1},
        {"# is below the letters and digits", 5, {"#"}, 5, 1},
        {"space", 5, {" "}, 5, 1},
        {"z matches no label", 5, {"z"}, 5, 1},
        {"an unknown extended key", 5, {FakeExtendedKey(59)}, 5, 1},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a fresh fake, because the checks below count the captured screens and
        // take the last ones.
        SetUp();
        std::vector<std::string> keys = c.keys;
        // The fake captures the screen as a key is read, so the added Enter is what makes the
        // effect of the key under test visible.
        keys.push_back(enter);
        EXPECT_EQ(Pick(c.selection, keys), c.current);
        // The screen as Enter was read: the bar on `current`, the page from
        // `firstVisible`.
        const std::string& shown = fake.keyScreens.back();
        EXPECT_EQ(BarLabel(shown), commandLabels[c.current]);
        EXPECT_EQ(TextAt(shown, 8, 12, 29), commandLabels[c.firstVisible]);
        // Without a key under test there is just the screen at Enter and nothing to compare it
        // with.
        if (fake.keyScreens.size() < 2) continue;
        const std::string& previous = fake.keyScreens[fake.keyScreens.size() - 2];
        // An unchanged top left label means the page did not scroll. The step of 2 below visits
        // character bytes and skips attributes, which may change as the bar moves.
        if (TextAt(previous, 8, 12, 29) == TextAt(shown, 8, 12, 29)) {
            // The bar moved on the same page: no character changed.
            for (int i = 0; i < screenBytes; i += 2) ASSERT_EQ(shown[i], previous[i]) << i;
        }
    }
}

TEST_F(CommandPickerTest, LastPageShowsOneRowAndBlanks) {
    Pick(1, {pageDown, esc});
    const std::string& shown = fake.keyScreens.back();
    EXPECT_EQ(TextAt(shown, 8, 12, 29), commandLabels[21]);
    EXPECT_EQ(TextAt(shown, 8, 43, 29), commandLabels[22]);
    // The rows below 21 and 22 must lose both the text and the bar of the previous page.
    for (int r = 9; r <= 18; ++r) {
        EXPECT_EQ(TextAt(shown, r, 10, 63), std::string(63, ' ')) << r;
        for (int c = 10; c <= 72; ++c) EXPECT_EQ(AttrAt(shown, r, c), 0x17) << r << "," << c;
    }
}

TEST_F(CommandPickerTest, EnterAndEscCloseTheWindow) {
    struct Case {
        std::vector<std::string> keys;
        int16_t selection;
    };
    // The extended keys are built from a one-character string because a literal starting with a
    // zero byte would convert to an empty string. Their last byte decides, so they act like plain
    // Enter and Esc.
    const Case cases[] = {
        {{down, enter}, 3},
        {{down, esc}, 0},
        {{down, std::string(1, '\0') + '\r'}, 3},     // an extended key ending in 13
        {{down, std::string(1, '\0') + '\x1B'}, 0},   // and in 27
    };
    for (const Case& c : cases) {
        SetUp();
        const std::string before = FillPattern();
        // The cursor is put at a known place after the pattern is drawn, so that its return can be
        // checked along with the screen bytes.
        MoveCursor(5, 9);
        EXPECT_EQ(Pick(1, c.keys), c.selection);
        EXPECT_EQ(Screen(), before);
        EXPECT_EQ(WindowLevel, 0);
        EXPECT_EQ(CursorRow(), 5);
        EXPECT_EQ(CursorColumn(), 9);
        EXPECT_TRUE(fake.keys.empty());
    }
}

// 30 entries: two pages, entry 27 the only one starting with T.
void LoadLongTable() {
    // Must run after SetUp, which loads the built-in table. The first character of 27 differs from
    // that of the other 29 labels, so a jump to it has one possible target.
    std::string text;
    for (int n = 1; n <= 30; ++n) {
        text += "\"" + std::string(n == 27 ? "Target " : "Item ") + std::to_string(n) + "\",\"c\"\r";
    }
    LoadCommandTableFrom(text + "\"\",\"\"\r\x1A");
    // ASSERT returns from this helper alone; the calling test would go on after a failure.
    ASSERT_EQ(commandCount, 30);
}

TEST_F(CommandPickerTest, FirstCharacterJumpsToAnotherPage) {
    LoadLongTable();
    EXPECT_EQ(Pick(1, {"t", enter}), 27);
    const std::string& shown = fake.keyScreens.back();
    // Entry 27's row is the first row of the page, its row-mate beside it.
    EXPECT_EQ(TextAt(shown, 8, 12, 29), commandLabels[27]);
    EXPECT_EQ(TextAt(shown, 8, 43, 29), commandLabels[28]);
    EXPECT_EQ(TextAt(shown, 9, 12, 29), commandLabels[29]);
    EXPECT_EQ(BarLabel(shown), commandLabels[27]);
    // Going back by first character to an entry on another page.
    SetUp();
    LoadLongTable();
    // End goes to the second page first, so the jump to entry 1 has to bring the first page back.
    EXPECT_EQ(Pick(1, {end, "i", enter}), 1);
    EXPECT_EQ(TextAt(fake.keyScreens.back(), 8, 12, 29), commandLabels[1]);
}

TEST_F(CommandPickerTest, SelectionBeyondTheFirstPageIsShown) {
    LoadLongTable();
    EXPECT_EQ(Pick(27, {enter}), 27);
    const std::string& shown = fake.keyScreens.back();
    EXPECT_EQ(BarLabel(shown), commandLabels[27]);
    // An initial selection opens on a page boundary, 1 + 22 = 23, with the bar on the third row. A
    // jump by first character puts the row of 27 at the top instead.
    EXPECT_EQ(TextAt(shown, 8, 12, 29), commandLabels[23]);
    // A selection above the count stands on the last entry.
    SetUp();
    // SetUp has brought back the 22 built-in entries, so 40 is cut to 22.
    EXPECT_EQ(Pick(40, {enter}), 22);
    EXPECT_EQ(BarLabel(fake.keyScreens.back()), commandLabels[22]);
}

}  // namespace
