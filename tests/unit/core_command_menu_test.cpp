// The command menu: picking and sending until Esc or a pop-up command.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/command_menu.h"
#include "core/command_table.h"
#include "tests/fake/fake_platform.h"
#include "tests/unit/core_test_screen.h"
#include "textwin/library_startup.h"
#include "textwin/windows.h"

namespace {

// Feeds scripted keys to RunCommandMenu and checks the bytes sent to the fake printer, the entry
// left in selectedCommand and the screens captured as keys were read. The picker's position, size
// and colours and the printer port are globals, which SetUp fills before each run. Run queues the
// keys, and the menu has to end by itself on the last one.
const std::string enter = "\r";
const std::string esc = "\x1B";
const std::string left = FakeExtendedKey(75), down = FakeExtendedKey(80), end = FakeExtendedKey(79);

struct CommandMenuTest : ::testing::Test {
    void SetUp() override {
        FakeReset();
        InitTextWindows();
        commandCount = 0;
        selectedCommand = 0;
        pickerTop = 7;
        pickerLeft = 9;
        pickerHeight = 13;
        pickerWidth = 65;
        pickerTextAttr = 0x17;
        pickerFrameAttr = 0x17;
        printerPortName = "LPT1:";
    }
    void Run(const std::vector<std::string>& keys) {
        for (const std::string& key : keys) fake.keys.push_back(key);
        RunCommandMenu();
        // Keys left over would mean that the menu ended too early.
        EXPECT_TRUE(fake.keys.empty());
    }
};

// Looks at the two columns where labels start, on the 11 rows inside the frame, and returns the
// highlighted label, or an empty string if there is no bar.
std::string BarText(const std::string& screen) {
    for (int r = 8; r <= 18; ++r) {
        for (int c : {12, 43}) {
            if (AttrAt(screen, r, c) == 0x70) return TextAt(screen, r, c, 29);
        }
    }
    return "";
}

TEST_F(CommandMenuTest, SendsEachChoiceAndComesBackOnIt) {
    // Entry 1 is sent twice, Down moves one row to entry 3, which is sent once, and Esc leaves 0
    // selected. Each send opens and closes the port.
    Run({enter, enter, down, enter, esc});
    const FakePrinterPort& port = fake.printers["LPT1:"];
    const std::string landscape = "\x1B&l1O\r\n";
    EXPECT_EQ(port.bytes, landscape + landscape + "\x1B(s10H\r\n");
    EXPECT_EQ(port.opens, 3);
    EXPECT_EQ(port.closes, 3);
    EXPECT_EQ(selectedCommand, 0);
    EXPECT_EQ(commandCount, 22);
    // The list comes back with the entry sent last highlighted.
    ASSERT_EQ(fake.keyScreens.size(), 5u);
    EXPECT_EQ(BarText(fake.keyScreens[1]), commandLabels[1]);
    EXPECT_EQ(BarText(fake.keyScreens[4]), commandLabels[3]);
    EXPECT_EQ(WindowLevel, 0);
}

TEST_F(CommandMenuTest, EndsWithoutSending) {
    struct Case {
        const char* name;
        std::vector<std::string> keys;
        int16_t selected;
    };
    const Case cases[] = {
        {"Esc at the first pick", {esc}, 0},
        {"Remove TSR", {end, left, enter}, 21},
        {"Exit utility", {end, enter}, 22},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Run(c.keys);
        EXPECT_EQ(selectedCommand, c.selected);
        EXPECT_TRUE(fake.printers.empty());
    }
}

TEST_F(CommandMenuTest, StartsFromAFreshTableOnEntryOne) {
    LoadCommandTable();
    commandCodes[6] = "(s6V\x1B(s20H\x1B&l4C";
    commandCodes[1] = "changed";
    selectedCommand = 6;
    // Run must reload the table: the changed codes and the selection of 6 are discarded, and code
    // 6 has its > markers again.
    Run({enter, esc});
    EXPECT_EQ(BarText(fake.keyScreens[0]), commandLabels[1]);
    EXPECT_EQ(fake.printers["LPT1:"].bytes, "\x1B&l1O\r\n");
    EXPECT_EQ(commandCodes[6], "(s6V>(s20H>&l4C");
}

}  // namespace
