// The user's own commands in the command table, and the job each command
// sent becomes: its name, port, bytes and result.
#include <gtest/gtest.h>

#include <string>

#include "core/command_table.h"
#include "core/escape_sender.h"
#include "platform/runtime_error.h"
#include "tests/fake/fake_platform.h"

namespace {

// Fills the user's command arrays, loads the command table from them and checks both the table and
// the print jobs that sending its entries produces. The count selects the source: -1 means that
// the user has no table and the built-in one is loaded, while 0 is a user table without entries.
// SetUserCommands must come before LoadCommandTable, which builds the table that SendCommandCode
// reads. The fake records one job per send, with port, label, bytes and error.
struct UserCommandsTest : ::testing::Test {
    void SetUp() override {
        FakeReset();
        printerPortName = "LPT1:";
        userCommandLabels = {};
        userCommandCodes = {};
        userCommandCount = -1;
    }
    // The count is a global that outlives the test; left at 0 or more, it would make a later
    // LoadCommandTable use the user's arrays.
    void TearDown() override { userCommandCount = -1; }

    void SetUserCommands(const std::vector<std::pair<std::string, std::string>>& entries) {
        userCommandCount = static_cast<int16_t>(entries.size());
        // Entries start at index 1, as in the command table itself.
        for (size_t i = 0; i < entries.size(); ++i) {
            userCommandLabels[i + 1] = entries[i].first;
            userCommandCodes[i + 1] = entries[i].second;
        }
    }
};

// Pads to the 29 columns of a table label. The label must not be longer than that, because the
// subtraction is unsigned.
std::string Padded(const std::string& label) { return label + std::string(29 - label.size(), ' '); }

TEST_F(UserCommandsTest, UserEntriesThenRemovalAndExitAtTheEnd) {
    SetUserCommands({{"A4", "&l26A"}, {"A label of more than twenty-nine columns", "E"}, {"Ends in CR", "z\r"}});
    LoadCommandTable();
    ASSERT_EQ(commandCount, 5);
    EXPECT_EQ(commandLabels[1], Padded("A4"));
    EXPECT_EQ(commandCodes[1], "&l26A");
    EXPECT_EQ(commandLabels[2], "A label of more than twenty-n");
    EXPECT_EQ(commandCodes[3], "z\r");
    EXPECT_EQ(commandLabels[4], Padded("Remove TSR (from DOS prompt)"));
    EXPECT_EQ(commandCodes[4], "");
    EXPECT_EQ(commandLabels[5], Padded("Exit utility"));
    EXPECT_EQ(commandCodes[5], "");
}

TEST_F(UserCommandsTest, NoUserEntriesLeavesTheTwoOfThePopUp) {
    SetUserCommands({});
    LoadCommandTable();
    ASSERT_EQ(commandCount, 2);
    EXPECT_EQ(commandLabels[1], Padded("Remove TSR (from DOS prompt)"));
    EXPECT_EQ(commandLabels[2], Padded("Exit utility"));
}

TEST_F(UserCommandsTest, TheTableHoldsFiftyEntriesAtMost) {
    std::vector<std::pair<std::string, std::string>> many;
    // 48 user entries plus the two that the pop-up adds fill the table of 50 exactly.
    for (int i = 1; i <= 48; ++i) many.emplace_back("Command " + std::to_string(i), "&l" + std::to_string(i) + "A");
    SetUserCommands(many);
    LoadCommandTable();
    ASSERT_EQ(commandCount, 50);
    EXPECT_EQ(commandLabels[48], Padded("Command 48"));
    EXPECT_EQ(commandLabels[49], Padded("Remove TSR (from DOS prompt)"));
    EXPECT_EQ(commandLabels[50], Padded("Exit utility"));
}

TEST_F(UserCommandsTest, ReloadRestoresMarkersAndTheBuiltInTableComesBack) {
    // The ">" marks where a further escape sequence begins. Sending replaces it with ESC in the
    // loaded table only, so a reload from the user's arrays brings it back.
    SetUserCommands({{"Two sequences", "E>&l1O"}});
    LoadCommandTable();
    SendCommandCode(1);
    EXPECT_EQ(commandCodes[1], "E\x1B&l1O");
    LoadCommandTable();
    EXPECT_EQ(commandCodes[1], "E>&l1O");
    // The literal is split after \x1B because the E that follows would otherwise be read as
    // another hex digit.
    EXPECT_EQ(fake.printers["LPT1:"].bytes, "\x1B" "E\x1B&l1O\r\n");
    userCommandCount = -1;
    LoadCommandTable();
    // The 20 built-in printer commands and the two entries of the pop-up.
    EXPECT_EQ(commandCount, 22);
    EXPECT_EQ(commandCodes[1], "&l1O");
}

TEST_F(UserCommandsTest, EachCommandSentIsOneJobWithItsLabelAndBytes) {
    SetUserCommands({{"A4", "&l26A"}, {"Eject page", "12"}});
    LoadCommandTable();
    // The port is changed after loading, which shows that its name is read when a command is sent.
    printerPortName = "LPT2:";
    SendCommandCode(1);
    SendCommandCode(2);
    ASSERT_EQ(fake.jobs.size(), 2u);
    EXPECT_EQ(fake.jobs[0].portName, "LPT2:");
    EXPECT_EQ(fake.jobs[0].name, Padded("A4"));
    EXPECT_EQ(fake.jobs[0].bytes, "\x1B&l26A\r\n");
    EXPECT_EQ(fake.jobs[0].error, 0);
    EXPECT_EQ(fake.jobs[1].name, Padded("Eject page"));
    EXPECT_EQ(fake.jobs[1].bytes, "\x0C");
}

TEST_F(UserCommandsTest, AFailedJobIsRecordedOnceWithItsError) {
    LoadCommandTable();
    fake.failAfterBytes = 3;
    fake.failError = 24;
    // The error still reaches the caller, although the job has been recorded with its number.
    EXPECT_THROW(SendCommandCode(1), RuntimeError);
    ASSERT_EQ(fake.jobs.size(), 1u);
    EXPECT_EQ(fake.jobs[0].name, Padded("Landscape orientation"));
    EXPECT_EQ(fake.jobs[0].error, 24);
    // The bytes handed to the port, including the one refused.
    EXPECT_EQ(fake.jobs[0].bytes.substr(0, 3), "\x1B&l");
}

TEST_F(UserCommandsTest, ALongCodeIsRecordedWithTheLineEndsThePrinterLineInserted) {
    SetUserCommands({{"Long", std::string(85, 'x')}});
    LoadCommandTable();
    SendCommandCode(1);
    ASSERT_EQ(fake.jobs.size(), 1u);
    // ESC is not counted: 80 printable bytes, CR LF, the other 5, CR LF.
    EXPECT_EQ(fake.jobs[0].bytes, "\x1B" + std::string(80, 'x') + "\r\n" + std::string(5, 'x') + "\r\n");
    // The inserted line end is part of what was sent, so the job and the port must agree on 1 + 80
    // + 2 + 5 + 2 = 90 bytes.
    EXPECT_EQ(fake.jobs[0].bytes, fake.printers["LPT1:"].bytes);
}

}  // namespace
