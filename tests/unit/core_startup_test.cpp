// Start-up: the installed-copy query, the drive test, the swap file path, the
// printer port, the banner and the first sleep.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/commands.h"
#include "core/multiplex_words.h"
#include "core/startup.h"
#include "tests/fake/fake_platform.h"
#include "tests/unit/core_test_screen.h"
#include "textwin/windows.h"

namespace {

// Runs StartUp against a fake machine and checks its decisions and their traces: whether it ends
// or goes on, which port and swap file it picks, what it prints and what it registers. StartUp
// leaves by an exception in each test, FakeSleepForever when it reaches its first sleep with no
// wake-up scripted, or FakeProgramEnded when it gives up earlier. The results are then read from
// globals, the screen and the calls recorded by the fake. SetUp clears the globals, and tests that
// loop over cases call it again for each one.
struct StartUpTest : ::testing::Test {
    void SetUp() override {
        FakeReset();
        textWindowsInitialised = 0;
        swapFilePath.clear();
        printerPortName.clear();
        commandCount = 0;
        selectedCommand = 0;
    }
};

// Runs start-up up to its first sleep (no wake-up is scripted).
void StartUpToFirstSleep() {
    EXPECT_THROW(StartUp(), FakeSleepForever);
}

TEST_F(StartUpTest, CommandTailChoosesThePort) {
    struct Case {
        const char* tail;
        const char* port;
    };
    // LPT2 is found anywhere in the tail and in either case. Anything else falls back to LPT1:,
    // including "LPT 2", where the space breaks the match.
    const Case cases[] = {
        {"lpt2", "LPT2:"}, {"/LPT2", "LPT2:"}, {"XLPT2Y", "LPT2:"}, {"a b Lpt2", "LPT2:"},
        {"LPT3", "LPT1:"}, {"LPT1", "LPT1:"},  {"", "LPT1:"},        {"LPT 2", "LPT1:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tail);
        SetUp();
        fake.commandTail = c.tail;
        StartUpToFirstSleep();
        EXPECT_EQ(printerPortName, c.port);
    }
}

TEST_F(StartUpTest, DriveDecidesAndGivesTheSwapPath) {
    struct Case {
        const char* directory;
        bool hardDisk;
        const char* swapPath;
    };
    // Drives A and B are refused. From C on, the swap file goes in the root of the current drive
    // whatever the directory: D:\WORK\TOOLS gives D:\$INKJET$.SWP.
    const Case cases[] = {
        {"A:\\", false, ""},
        {"B:\\GAMES", false, ""},
        {"C:\\", true, "C:\\$INKJET$.SWP"},
        {"C:\\UTIL", true, "C:\\$INKJET$.SWP"},
        {"D:\\WORK\\TOOLS", true, "D:\\$INKJET$.SWP"},
        {"Z:\\", true, "Z:\\$INKJET$.SWP"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.directory);
        SetUp();
        // The screen is filled first so that the blank rows checked below prove that start-up
        // cleared it.
        FillPattern();
        MoveCursor(12, 30);
        SetColor(7, 0);
        fake.currentDirectory = c.directory;
        if (c.hardDisk) {
            StartUpToFirstSleep();
            ASSERT_EQ(fake.sleeps.size(), 1u);
            EXPECT_EQ(fake.sleeps[0].swapFilePath, c.swapPath);
            EXPECT_EQ(swapFilePath, c.swapPath);
            continue;
        }
        try {
            StartUp();
            ADD_FAILURE() << "start-up went on";
        } catch (const FakeProgramEnded& ended) {
            // The program ends as an ordinary one here, before anything has become resident.
            EXPECT_FALSE(ended.wasResident);
        }
        EXPECT_TRUE(fake.sleeps.empty());
        const std::string shown = Screen();
        const std::string message = "Program must be initialized from a hard disk!";
        EXPECT_EQ(TextAt(shown, 1, 1, 80), message + std::string(80 - message.size(), ' '));
        for (int r = 2; r <= 25; ++r) EXPECT_EQ(TextAt(shown, r, 1, 80), std::string(80, ' ')) << r;
        for (int i = 1; i < screenBytes; i += 2) ASSERT_EQ(shown[i], 0x07) << i;
        EXPECT_EQ(CursorRow(), 2);
        EXPECT_EQ(CursorColumn(), 1);
    }
}

TEST_F(StartUpTest, ResidentCopyAnswering) {
    struct Case {
        const char* name;
        std::optional<std::pair<uint16_t, uint16_t>> answer;
        bool goesOn;
    };
    // A copy counts as resident only when both words come back changed. One changed word is not
    // enough, so a busy copy that returns AX 0 with DX untouched does not stop start-up.
    const Case cases[] = {
        {"both words changed: silent end", std::make_pair(MultiplexAnswerAX, MultiplexAnswerDX), false},
        {"busy copy: AX 0, DX unchanged", std::make_pair(uint16_t{0}, MultiplexQueryDX), true},
        {"only DX changed", std::make_pair(MultiplexQueryAX, MultiplexAnswerDX), true},
        {"no copy resident", std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        const std::string before = FillPattern();
        fake.residentAnswer = c.answer;
        if (c.goesOn) {
            StartUpToFirstSleep();
        } else {
            EXPECT_THROW(StartUp(), FakeProgramEnded);
            // Ending because of a resident copy prints nothing; that copy shows the notice itself.
            EXPECT_EQ(Screen(), before);
            EXPECT_TRUE(fake.sleeps.empty());
        }
        ASSERT_EQ(fake.interruptCalls.size(), 1u);
        EXPECT_EQ(fake.interruptCalls[0], std::make_pair(MultiplexQueryAX, MultiplexQueryDX));
    }
}

// Start-up recognises an answer by both words differing from the query, so the constants must
// differ pairwise. The answer in AX must also not be 0, the value a busy copy gives.
TEST_F(StartUpTest, MultiplexWordsHaveTheirForms) {
    EXPECT_EQ(MultiplexQueryAX & 0x00FF, 0);
    EXPECT_NE(MultiplexAnswerAX, 0);
    EXPECT_NE(MultiplexAnswerAX, MultiplexQueryAX);
    EXPECT_NE(MultiplexAnswerDX, MultiplexQueryDX);
}

TEST_F(StartUpTest, AChosenHotKeyIsRegisteredAndNamedInTheBanner) {
    // 0x0C is Ctrl (4) plus Alt (8) in the keyboard shift flags, 0x19 is the scan code of P, and
    // the mask 0xF3 is the complement of 0x0C in one byte.
    fake.chosenHotKey = FakeHotKey{0x0C, 0x19, 0xF3, "CTRL+ALT+P"};
    StartUpToFirstSleep();
    EXPECT_EQ(fake.hotKeyShift, 0x0C);
    EXPECT_EQ(fake.hotKeyScan, 0x19);
    EXPECT_EQ(fake.hotKeyMask, 0xF3);
    const std::string hint = "   To activate utility, press CTRL+ALT+P";
    EXPECT_EQ(TextAt(Screen(), 9, 1, 80), hint + std::string(80 - hint.size(), ' '));
}

TEST_F(StartUpTest, Banner) {
    FillPattern();
    StartUpToFirstSleep();
    const std::string shown = Screen();
    // 38 line characters and a corner at each side make the box 40 columns wide.
    const std::string rule(38, '\xC4');
    const std::string rows[7] = {
        "\xDA" + rule + "\xBF",
        "\xB3      THE QUELLMARK PRINTSTAND        \xB3",
        "\xB3      Printer ESC code utility        \xB3",
        "\xC3" + rule + "\xB4",
        "", "",
        "\xC0" + rule + "\xD9",
    };
    for (int r = 1; r <= 7; ++r) {
        SCOPED_TRACE(r);
        const std::string line = TextAt(shown, r, 1, 40);
        // The wording of these two rows is left open: only the frame at both ends and printable
        // ASCII between them are required.
        if (r == 5 || r == 6) {
            EXPECT_EQ(line.front(), '\xB3');
            EXPECT_EQ(line.back(), '\xB3');
            for (char ch : line.substr(1, 38)) EXPECT_TRUE(ch >= ' ' && ch <= '~');
        } else {
            EXPECT_EQ(line, rows[r - 1]);
        }
        for (int c = 1; c <= 40; ++c) EXPECT_EQ(AttrAt(shown, r, c), 0x70) << c;
        EXPECT_EQ(TextAt(shown, r, 41, 40), std::string(40, ' '));
        for (int c = 41; c <= 80; ++c) EXPECT_EQ(AttrAt(shown, r, c), 0x07) << c;
    }
    const std::string hint = "   To activate utility, press ALT+I";
    EXPECT_EQ(TextAt(shown, 8, 1, 80), std::string(80, ' '));
    EXPECT_EQ(TextAt(shown, 9, 1, 80), hint + std::string(80 - hint.size(), ' '));
    for (int r = 8; r <= 25; ++r) {
        for (int c = 1; c <= 80; ++c) ASSERT_EQ(AttrAt(shown, r, c), 0x07) << r << "," << c;
    }
    for (int r = 10; r <= 25; ++r) EXPECT_EQ(TextAt(shown, r, 1, 80), std::string(80, ' ')) << r;
    // The cursor stands below the hint in row 9, at the place where the next output would go.
    EXPECT_EQ(CursorRow(), 10);
    EXPECT_EQ(CursorColumn(), 1);
    EXPECT_EQ(PrintColor(), 0x07);
}

TEST_F(StartUpTest, RegistersAndTheFirstSleep) {
    // The library takes the colour under the cursor before anything is printed.
    MoveCursor(4, 6);
    // Row 4, column 6 is cell 3 * 80 + 5 = 245, and its attribute is byte 491 of the screen.
    ScreenCells()[2 * (3 * 80 + 5) + 1] = 0x1E;
    fake.currentDirectory = "E:\\BIN";
    StartUpToFirstSleep();
    EXPECT_EQ(textWindowsInitialised, 1);
    EXPECT_EQ(WindowStack[0].textAttr, 0x1E);
    EXPECT_EQ(WindowLevel, 0);
    EXPECT_EQ(fake.memoryReleases, std::vector<int32_t>{-700000});
    EXPECT_EQ(fake.hotKeyShift, 0x08);
    EXPECT_EQ(fake.hotKeyScan, 0x17);
    EXPECT_EQ(fake.hotKeyMask, 0xF7);
    // Two pairs of words are involved: the query pair is registered as what the resident copy
    // listens for, and the answer pair is handed to the sleep as its reply.
    EXPECT_EQ(fake.identityAx, MultiplexQueryAX);
    EXPECT_EQ(fake.identityDx, MultiplexQueryDX);
    ASSERT_EQ(fake.sleeps.size(), 1u);
    // The first sleep is the one that passes the expanded memory flag and the swap file path.
    EXPECT_EQ(fake.sleeps[0].useExpandedMemory, 1);
    EXPECT_EQ(fake.sleeps[0].swapFilePath, "E:\\$INKJET$.SWP");
    EXPECT_EQ(fake.sleeps[0].ax, MultiplexAnswerAX);
    EXPECT_EQ(fake.sleeps[0].dx, MultiplexAnswerDX);
}

}  // namespace
