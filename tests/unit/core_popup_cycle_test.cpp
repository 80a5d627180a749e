// The pop-up cycle: a whole pop-up over a saved screen, the second copy's
// notice, removal, and the error report.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/command_table.h"
#include "core/commands.h"
#include "core/escape_sender.h"
#include "core/multiplex_words.h"
#include "core/popup_cycle.h"
#include "platform/resident.h"
#include "tests/fake/fake_platform.h"
#include "tests/unit/core_test_screen.h"
#include "textwin/library_startup.h"
#include "textwin/windows.h"

namespace {

// Scripts wake-ups and key presses for the resident program, runs RunPopupCycle over them and
// checks what is left on the screen, at the printer and in the record of sleeps. A test fills
// fake.wakes and calls RunCycle, which goes to sleep once and then lets the cycle serve the wakes
// until the script is used up or the program ends. Both endings arrive as exceptions from the
// fake, which RunCycle turns into true or false. Screens captured while a key was awaited show
// what the user saw in between.
const std::string enter = "\r";
const std::string esc = "\x1B";
const std::string left = FakeExtendedKey(75), end = FakeExtendedKey(79);

FakeWake HotKey(std::vector<std::string> keys, bool removalPossible = true) {
    FakeWake wake;
    wake.keys = std::move(keys);
    wake.removalPossible = removalPossible;
    return wake;
}

// The wake-up caused by another copy asking whether one is resident: no hot key, and the query
// words in AX and DX.
FakeWake SecondCopy() {
    FakeWake wake;
    wake.hotKey = false;
    wake.ax = MultiplexQueryAX;
    wake.dx = MultiplexQueryDX;
    return wake;
}

struct PopupCycleTest : ::testing::Test {
    std::string before;   // the interrupted program's screen

    // The cursor and the attribute below it are set before InitTextWindows, which takes its colour
    // from that cell; row 12, column 34 is cell 11 * 80 + 33 = 913, so its attribute is byte 1827.
    // The pattern is drawn last, so that it is the screen the pop-up interrupts.
    void SetUp() override {
        FakeReset();
        commandCount = 0;
        selectedCommand = 0;
        printerPortName = "LPT1:";
        MoveCursor(12, 34);
        ScreenCells()[2 * (11 * 80 + 33) + 1] = 0x07;
        InitTextWindows();
        fake.resident = true;
        before = FillPattern();
    }
    // Sleeps as the end of start-up does, then runs the cycle until the
    // script runs out (true) or the program ends (false).
    bool RunCycle() {
        // This sleep takes the first scripted wake-up and lies outside the try, so a test must
        // script at least one. It also counts in fake.sleeps: with n wakes served and no removal
        // there are n + 1 sleeps.
        SleepUntilWoken(1, "C:\\$INKJET$.SWP");
        try {
            RunPopupCycle();
        } catch (const FakeSleepForever&) {
            return true;
        } catch (const FakeProgramEnded& ended) {
            EXPECT_TRUE(ended.wasResident);
            return false;
        }
    }
    void ExpectRestored() {
        EXPECT_EQ(Screen(), before);
        EXPECT_EQ(CursorRow(), 12);
        EXPECT_EQ(CursorColumn(), 34);
        EXPECT_EQ(WindowLevel, 0);
        EXPECT_TRUE(fake.openPort.empty());
    }
    // Later sleeps differ from the one at start-up: no expanded memory and no swap file path are
    // passed again, only the answer words for another copy's query.
    void ExpectAsleepWithAnswer() {
        ASSERT_FALSE(fake.sleeps.empty());
        const FakeSleepCall& last = fake.sleeps.back();
        EXPECT_EQ(last.useExpandedMemory, 0);
        EXPECT_EQ(last.swapFilePath, "");
        EXPECT_EQ(last.ax, MultiplexAnswerAX);
        EXPECT_EQ(last.dx, MultiplexAnswerDX);
    }
};

TEST_F(PopupCycleTest, PopUpToEscPutsEverythingBack) {
    fake.wakes = {HotKey({esc})};
    EXPECT_TRUE(RunCycle());
    ExpectRestored();
    ExpectAsleepWithAnswer();
    EXPECT_EQ(fake.sleeps.size(), 2u);
    EXPECT_TRUE(fake.printers.empty());

    // What the pop-up showed while the list waited for its key.
    const std::string& shown = fake.keyScreens.at(0);
    EXPECT_EQ(CharAt(shown, 1, 1), 0xDB);
    EXPECT_EQ(AttrAt(shown, 1, 1), 0x09);
    EXPECT_EQ(CharAt(shown, 25, 80), 0xDB);
    EXPECT_EQ(AttrAt(shown, 25, 80), 0x09);
    EXPECT_EQ(TextAt(shown, 5, 26, 30), "QUELLMARK PRINTSTAND ESC CODES");
    for (int c = 9; c <= 73; ++c) EXPECT_EQ(AttrAt(shown, 5, c), 0x1F) << c;
    // The panel covers columns 8 to 74, so its middle is 8 + 33 = 41, and half the text length is
    // taken off that. The 30-character title above follows the same sum: 41 - 15 = 26.
    const int creditColumn = 8 + 67 / 2 - static_cast<int>(panelCreditLine.size()) / 2;
    EXPECT_EQ(TextAt(shown, 6, creditColumn, static_cast<int>(panelCreditLine.size())), panelCreditLine);
    EXPECT_EQ(AttrAt(shown, 6, creditColumn), 0x1F);
    EXPECT_EQ(AttrAt(shown, 4, 8), 0x1F);     // the panel's frame
    EXPECT_EQ(AttrAt(shown, 8, 12), 0x70);    // the bar on entry 1 in the list
    EXPECT_EQ(AttrAt(shown, 22, 76), 0x00);   // the panel's shadow
}

TEST_F(PopupCycleTest, PopUpsOneAfterAnother) {
    fake.wakes = {HotKey({enter, esc}), HotKey({enter, esc})};
    EXPECT_TRUE(RunCycle());
    ExpectRestored();
    EXPECT_EQ(fake.printers["LPT1:"].bytes, "\x1B&l1O\r\n\x1B&l1O\r\n");
    EXPECT_EQ(fake.sleeps.size(), 3u);
}

// Here the old screen is not put back: the notice stands on a cleared screen, with the cursor two
// rows below it.
TEST_F(PopupCycleTest, SecondCopyGetsTheNotice) {
    fake.wakes = {SecondCopy()};
    EXPECT_TRUE(RunCycle());
    const std::string shown = Screen();
    const std::string notice = "QUELLMARK PRINTSTAND already installed!";
    EXPECT_EQ(TextAt(shown, 1, 1, 80), notice + std::string(80 - notice.size(), ' '));
    for (int r = 2; r <= 25; ++r) EXPECT_EQ(TextAt(shown, r, 1, 80), std::string(80, ' ')) << r;
    // Attributes are the odd bytes of the screen copy, hence the start at 1 and the step of 2.
    for (int i = 1; i < screenBytes; i += 2) ASSERT_EQ(shown[i], 0x07) << i;
    EXPECT_EQ(CursorRow(), 3);
    EXPECT_EQ(CursorColumn(), 1);
    ExpectAsleepWithAnswer();
}

TEST_F(PopupCycleTest, Removal) {
    struct Case {
        const char* name;
        std::vector<std::string> keys;
        bool removalPossible;
        bool removed;
    };
    // End moves to the last entry, Exit utility, and Left from there to Remove TSR, entry 21.
    // Choosing removal ends the program only when the wake says removal is possible.
    const Case cases[] = {
        {"Remove TSR at the prompt", {end, left, enter}, true, true},
        {"Remove TSR with another program running", {end, left, enter}, false, false},
        {"Exit utility", {end, enter}, true, false},
        {"Esc", {esc}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture's own SetUp runs once per test, so each case calls it again to get a fresh
        // screen, script and sleep record.
        SetUp();
        fake.wakes = {HotKey(c.keys, c.removalPossible)};
        EXPECT_EQ(RunCycle(), !c.removed);
        ExpectRestored();
        if (!c.removed) ExpectAsleepWithAnswer();
        // A removed program never goes back to sleep, which leaves only the sleep made by
        // RunCycle.
        EXPECT_EQ(fake.sleeps.size(), c.removed ? 1u : 2u);
    }
}

// The refused removal leaves selectedCommand at 21. The next wake-up is a query and not a hot key,
// so it must be answered without acting on that old choice.
TEST_F(PopupCycleTest, MultiplexWakeUpAfterRemovalChoiceDoesNotRemove) {
    fake.wakes = {HotKey({end, left, enter}, false), SecondCopy()};
    EXPECT_TRUE(RunCycle());
    EXPECT_EQ(selectedCommand, 21);
    EXPECT_EQ(fake.sleeps.size(), 3u);
    ExpectAsleepWithAnswer();
}

TEST_F(PopupCycleTest, PrinterFailureIsReportedInThePanel) {
    // The address the fake's printer gives its errors.
    fake.failAfterBytes = 3;
    fake.failError = 27;
    LoadCommandTable();
    int16_t address = -1;
    // A trial send outside the pop-up brings out the same error, only to learn the address that
    // the report will have to show.
    try {
        SendCommandCode(1);
    } catch (const RuntimeError& error) {
        address = error.address;
    }
    ASSERT_GE(address, 0);
    fake.printers.clear();
    // The byte total goes back to zero so that the limit of 3 is reached again inside the pop-up
    // and not before its first byte.
    fake.bytesSentTotal = 0;

    // Enter sends entry 1 and fails; the "x" is the key that dismisses the report. That gives two
    // captured screens, the list and then the report.
    fake.wakes = {HotKey({enter, "x"})};
    EXPECT_TRUE(RunCycle());
    ExpectRestored();
    ExpectAsleepWithAnswer();
    const FakePrinterPort& port = fake.printers["LPT1:"];
    EXPECT_EQ(port.bytes, "\x1B&l");   // what reached the printer stays sent
    EXPECT_EQ(port.opens, 1);
    EXPECT_EQ(port.closes, 1);
    EXPECT_EQ(selectedCommand, 1);

    // The screen while the report waited for its key.
    ASSERT_EQ(fake.keyScreens.size(), 2u);
    const std::string& shown = fake.keyScreens[1];
    const std::string line = "Error  27  at  " + std::to_string(address) + " ";
    EXPECT_EQ(TextAt(shown, 5, 9, static_cast<int>(line.size())), line);
    for (int c = 9; c < 9 + static_cast<int>(line.size()); ++c) EXPECT_EQ(AttrAt(shown, 5, c), 0x1F) << c;
    EXPECT_EQ(CharAt(shown, 5, 8), ' ');
    EXPECT_EQ(AttrAt(shown, 5, 8), 0x1F);

    // The next pop-up works as before.
    fake.failAfterBytes.reset();
    fake.wakes = {HotKey({enter, esc})};
    EXPECT_TRUE(RunCycle());
    ExpectRestored();
    // The port was not cleared between the two runs, so the three bytes of the failed send still
    // stand before the complete command.
    EXPECT_EQ(fake.printers["LPT1:"].bytes, "\x1B&l\x1B&l1O\r\n");
}

TEST_F(PopupCycleTest, WindowErrorInsideThePickerIsReported) {
    // Two windows already open: the panel takes the last slot, so the
    // picker's window is refused with error 9.
    OpenWindow(1, 1, 3, 3, 0x07, 0x07, 0, 0, 0, 0);
    OpenWindow(1, 1, 3, 3, 0x07, 0x07, 0, 0, 0, 0);
    // Opening the windows changed the screen, so the cursor and the pattern are set again to give
    // the state that the pop-up must restore.
    MoveCursor(12, 34);
    before = FillPattern();
    fake.wakes = {HotKey({"x"}), HotKey({esc})};
    EXPECT_TRUE(RunCycle());
    ASSERT_GE(fake.keyScreens.size(), 1u);
    // Only the text up to the address is compared, since the address of this error is not known to
    // the test.
    EXPECT_EQ(TextAt(fake.keyScreens[0], 5, 9, 14), "Error  9  at  ");
    EXPECT_EQ(Screen(), before);
    EXPECT_EQ(CursorRow(), 12);
    EXPECT_EQ(CursorColumn(), 34);
    EXPECT_EQ(WindowLevel, 2);   // the windows of before the pop-up stay
    EXPECT_EQ(fake.sleeps.size(), 3u);
    ExpectAsleepWithAnswer();
}

TEST_F(PopupCycleTest, ErrorAfterTheMenuKeepsTheProgramResident) {
    // The error comes when the program asks whether it can be removed, after the menu has been
    // left. Three sleeps show that it went back to sleep and also served the second hot key.
    fake.removalCheckError = 5;
    fake.wakes = {HotKey({end, left, enter}), HotKey({esc})};
    EXPECT_TRUE(RunCycle());
    ExpectRestored();
    ExpectAsleepWithAnswer();
    EXPECT_EQ(fake.sleeps.size(), 3u);
}

}  // namespace
