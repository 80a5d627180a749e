// The built-in command table text and the loader's reading rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/command_table.h"
#include "platform/runtime_error.h"
#include "tests/fake/fake_platform.h"

namespace {

// Checks the built-in table text byte for byte where its shape matters, then passes texts to
// LoadCommandTableFrom to pin down how labels and codes are read. Both loaders fill the global
// commandLabels and commandCodes from slot 1 and set commandCount. Reading stops at an empty label
// or after 50 entries; a text that runs out earlier raises a RuntimeError and leaves the count at
// 0.
struct CommandTableTest : ::testing::Test {
    void SetUp() override {
        FakeReset();
        commandLabels = {};
        commandCodes = {};
        commandCount = 0;
    }
};

// The label may have at most 29 characters: the subtraction is unsigned, and a longer one would
// ask for a huge string and throw.
std::string Padded(const std::string& label) { return label + std::string(29 - label.size(), ' '); }

TEST_F(CommandTableTest, BuiltInTextHasItsExactShape) {
    const std::string& text = CommandTableText;
    EXPECT_EQ(text.size(), 616u);
    EXPECT_EQ(text.back(), '\x1A');
    // 22 entries and the closing line with an empty label, each ended by CR without LF.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 23);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 7), "\"\",\"\"\r\x1A");
    // The 20 after the CR is the start of entry 5, which shows that its line follows directly and
    // without quotes of its own being skipped.
    EXPECT_NE(text.find("\"16.67 characters per inch\",\"(s16.67H\r\"20"), std::string::npos);
}

TEST_F(CommandTableTest, LoadsTheBuiltInEntries) {
    LoadCommandTable();
    ASSERT_EQ(commandCount, 22);
    EXPECT_EQ(commandLabels[1], Padded("Landscape orientation"));
    EXPECT_EQ(commandLabels[4], "16.67 characters per inch    ");
    EXPECT_EQ(commandCodes[4], "(s16.67H");
    EXPECT_EQ(commandCodes[6], "(s6V>(s20H>&l4C");
    EXPECT_EQ(commandLabels[21], "Remove TSR (from DOS prompt) ");
    EXPECT_EQ(commandCodes[21], "");
    EXPECT_EQ(commandLabels[22], Padded("Exit utility"));
    // Slot 0 is unused, so entry numbers serve directly as indexes.
    EXPECT_EQ(commandLabels[0], "");
    for (int n = 1; n <= commandCount; ++n) EXPECT_EQ(commandLabels[n].size(), 29u) << n;
}

TEST_F(CommandTableTest, ReloadGivesTheSameArraysAndRestoresMarkers) {
    LoadCommandTable();
    // These have to be copies, because the second load overwrites the global arrays.
    const CommandStrings labels = commandLabels;
    const CommandStrings codes = commandCodes;
    commandCodes[6] = "(s6V\x1B(s20H\x1B&l4C";
    commandCodes[8] = "changed";
    LoadCommandTable();
    EXPECT_EQ(commandCount, 22);
    EXPECT_EQ(commandLabels, labels);
    EXPECT_EQ(commandCodes, codes);
    EXPECT_EQ(commandCodes[6], "(s6V>(s20H>&l4C");
}

struct ReadingCase {
    const char* name;
    std::string text;
    int16_t count;
    std::vector<std::pair<std::string, std::string>> entries;   // label (unpadded), code
};

TEST_F(CommandTableTest, ReadingRules) {
    // In the unquoted case "code  \t  " loses the spaces after the tab, but the tab stops the
    // trimming and keeps the two before it. An empty label ends the table even without a code
    // item, and entries after it are not read. In the last case the blanks before the end byte
    // make it read as an empty label, so the load ends normally.
    const std::vector<ReadingCase> cases = {
        {"blanks and tabs before items", " \t \"A b\", \t\"x\"\r\t\"B\",  \"y\"\r\"\",\"\"\r\x1A", 2,
         {{"A b", "x"}, {"B", "y"}}},
        {"unquoted: trailing spaces dropped, tabs kept", "Alpha   ,code  \t  \rBeta,c d  \r,\r\x1A", 2,
         {{"Alpha", "code  \t"}, {"Beta", "c d"}}},
        {"spaces inside quotes stay", "\"  In  \",\" x \"\r\"\"\r\x1A", 1, {{"  In  ", " x "}}},
        {"text after the closing quote skipped to the comma", "\"L\"junk,\"C\"junk\r\"\",\"\"\r\x1A",
         1, {{"L", "C"}}},
        {"missing closing quote ends at the line end", "\"L1\",\"c1\r\"L2\",\"c2\"\r\"\",\"\"\r\x1A",
         2, {{"L1", "c1"}, {"L2", "c2"}}},
        {"label longer than 29 is cut", "\"123456789012345678901234567890XYZ\",\"c\"\r\"\"\r\x1A", 1,
         {{"12345678901234567890123456789", "c"}}},
        {"empty first label loads nothing", "\"\",\"x\"\r\"A\",\"b\"\r\x1A", 0, {}},
        {"lone end byte after blanks reads as an empty label", "\"A\",\"b\"\r  \x1A", 1,
         {{"A", "b"}}},
    };
    for (const ReadingCase& c : cases) {
        SCOPED_TRACE(c.name);
        LoadCommandTableFrom(c.text);
        ASSERT_EQ(commandCount, c.count);
        for (size_t i = 0; i < c.entries.size(); ++i) {
            // The expected entries count from 0, the loaded ones from 1.
            EXPECT_EQ(commandLabels[i + 1], Padded(c.entries[i].first));
            EXPECT_EQ(commandCodes[i + 1], c.entries[i].second);
        }
    }
}

TEST_F(CommandTableTest, FiftyEntriesAtMost) {
    std::string text;
    // The last three lines exceed the limit. Loading must stop after entry 50 without looking for
    // an empty label, or the text would run out and raise an error.
    for (int n = 1; n <= 53; ++n) text += "\"L" + std::to_string(n) + "\",\"c" + std::to_string(n) + "\"\r";
    text += "\x1A";   // no terminating line: never reached
    LoadCommandTableFrom(text);
    EXPECT_EQ(commandCount, 50);
    EXPECT_EQ(commandLabels[50], Padded("L50"));
    EXPECT_EQ(commandCodes[50], "c50");
}

TEST_F(CommandTableTest, TextEndingBeforeEmptyLabelIsOutOfData) {
    // In the first text the end byte comes directly after a CR, with no blanks before it, and that
    // counts as running out of data.
    const std::vector<std::string> texts = {
        "\"A\",\"b\"\r\x1A",       // no terminating line
        "\"A\",\x1A",              // ends before the code item
        "\"A\",\"b\"\r",           // no end byte either
        "\x1A",
    };
    for (const std::string& text : texts) {
        // Sets the count to 22 first, so the final check proves that the failed load cleared it.
        LoadCommandTable();
        try {
            LoadCommandTableFrom(text);
            ADD_FAILURE() << "no error for " << ::testing::PrintToString(text);
        } catch (const RuntimeError& error) {
            EXPECT_EQ(error.number, 4);
            EXPECT_GE(error.address, 0);
        }
        // An interrupted load leaves no entries that could be taken for the
        // pop-up's own commands.
        EXPECT_EQ(commandCount, 0);
    }
}

}  // namespace
