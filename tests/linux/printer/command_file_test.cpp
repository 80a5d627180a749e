// The user's command table file: line ends, escapes, the end byte, the
// entry limit and every kind of bad line, then the example table shipped
// with the program.
#include "platform/linux/printer/command_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Entries = std::vector<CommandFileEntry>;

// One accepted table: the text handed to the parser and the label and code pairs it must yield, in
// file order. The codes are compared as whole strings, so they may hold a zero byte.
struct GoodCase {
    // Shown in the trace of a failure, but also compared in the loop: the row called "48 entries"
    // is checked by another route.
    const char* what;
    std::string text;
    // Left empty by the 48 entry row, whose entries are checked by count and last label instead.
    std::vector<std::pair<std::string, std::string>> entries;
};

std::string Lines(int count) {
    std::string text;
    for (int i = 1; i <= count; ++i) text += "\"C" + std::to_string(i) + "\",\"E\"\n";
    return text;
}

// In the rows below a doubled backslash reaches the parser as an escape to decode, while a single
// one, as in \x1A, puts the raw byte in the text. The "Bytes" code is given with its length of 4
// because a plain literal would stop at the zero byte, after two.
TEST(CommandFile, GoodTables) {
    const GoodCase cases[] = {
        {"LF", "\"A4\",\"&l26A\"\n\"A5\",\"&l25A\"\n", {{"A4", "&l26A"}, {"A5", "&l25A"}}},
        {"CR LF", "\"A4\",\"&l26A\"\r\n\"A5\",\"&l25A\"\r\n", {{"A4", "&l26A"}, {"A5", "&l25A"}}},
        {"CR", "\"A4\",\"&l26A\"\r\"A5\",\"&l25A\"\r", {{"A4", "&l26A"}, {"A5", "&l25A"}}},
        {"mixed, no last line end", "\"A\",\"1\"\r\n\"B\",\"2\"\r\"C\",\"3\"", {{"A", "1"}, {"B", "2"}, {"C", "3"}}},
        {"end byte, then anything", "\"A4\",\"&l26A\"\r\x1A\"not\",\"read\"\r", {{"A4", "&l26A"}}},
        {"built-in form with its terminating pair", "\"A4\",\"&l26A\"\r\"\",\"\"\r\x1A", {{"A4", "&l26A"}}},
        {"empty label ends the table", "\"A\",\"1\"\n\"\",\"\"\n\"B\",\"2\"\n", {{"A", "1"}}},
        {"escapes",
         "\"Esc\",\"\\e&l1O\\e(s3B\"\n\"Bytes\",\"\\x0c\\xFF\\x00\\\\\"\n\"Line\",\"text\\r\\n\"\n",
         {{"Esc", "\x1B&l1O\x1B(s3B"}, {"Bytes", std::string("\x0C\xFF\x00\\", 4)}, {"Line", "text\r\n"}}},
        {"escapes in a label", "\"Tab\\x09here \\xDB\",\"E\"\n", {{"Tab\there \xDB", "E"}}},
        {"UTF-8 label to code page 437", "\"F\xC3\xBCr \xC3\xA9t\xC3\xA9 \xE2\x96\x88\",\"E\"\n",
         {{"F\x81r \x82t\x82 \xDB", "E"}}},
        {"blanks, comments and blank lines", "# a comment\n\n   \t\n  \"A\" , \"1\"  \n\t# another\n", {{"A", "1"}}},
        {"code without closing quote at the line end", "\"16.67\",\"(s16.67H\n\"B\",\"2\"\n",
         {{"16.67", "(s16.67H"}, {"B", "2"}}},
        {"unquoted items", "Reset printer , E  \n", {{"Reset printer", "E"}}},
        {"markers kept for the sender", "\"Two\",\"E>&l1O\"\n", {{"Two", "E>&l1O"}}},
        {"empty code", "\"Blank\",\"\"\n", {{"Blank", ""}}},
        {"nothing", "", {}},
        {"48 entries", Lines(48), {}},
    };
    for (const GoodCase& c : cases) {
        SCOPED_TRACE(c.what);
        Entries entries;
        std::string fault;
        // An ASSERT leaves the whole test, so the cases after a refused table are not run; the
        // fault text is printed with the failure.
        ASSERT_TRUE(ParseCommandFile(c.text, 48, entries, fault)) << fault;
        // Must match the row's name in the table. If only one of them is changed, the 48 parsed
        // entries are compared with an empty list and the case fails.
        if (std::string(c.what) == "48 entries") {
            ASSERT_EQ(entries.size(), 48u);
            EXPECT_EQ(entries[47].label, "C48");
            continue;
        }
        // The sizes must agree before the loop below indexes both lists by the same number.
        ASSERT_EQ(entries.size(), c.entries.size());
        for (size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(entries[i].label, c.entries[i].first) << i;
            EXPECT_EQ(entries[i].code, c.entries[i].second) << i;
        }
    }
}

// One refused table. The fault holds only the start of the expected message, so the parser may add
// more after it.
struct BadCase {
    const char* what;
    std::string text;
    const char* fault;
};

TEST(CommandFile, BadTablesNameTheLineAndTheFault) {
    const BadCase cases[] = {
        {"too many entries", Lines(49), "line 49: more than 48 commands"},
        {"label only", "\"A\",\"1\"\n\"Label alone\"\n", "line 2: no comma after the label"},
        {"third item", "\"A\",\"1\",\"2\"\n", "line 1: more after the code"},
        {"unknown escape", "# c\r\n\r\n\"A\",\"\\q\"\r\n", "line 3: unknown escape \\q"},
        {"short hex escape", "\"A\",\"\\x4\"\n", "line 1: \\x needs two hexadecimal digits"},
        {"bad hex escape", "\"A\",\"\\xG1\"\n", "line 1: \\x needs two hexadecimal digits"},
        {"backslash at the end", "\"A\",E\\\n", "line 1: a backslash at the end of the line"},
        {"label without closing quote", "\"A\n", "line 1: the label has no closing quote"},
        {"quote inside an unquoted item", "A\"B,\"1\"\n", "line 1: a quote inside the unquoted label"},
        {"label not UTF-8", "\"\xFC\",\"E\"\n", "line 1: the label is not UTF-8"},
        {"no code page 437 form", "\"\xE2\x82\xAC\",\"E\"\n", "line 1: the label's character U+20AC has no code page 437 form"},
        {"CR line ends counted", "\"A\",\"1\"\r\"B\",\"2\"\r\"C\"\r", "line 3: no comma after the label"},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.what);
        Entries entries;
        std::string fault;
        EXPECT_FALSE(ParseCommandFile(c.text, 48, entries, fault));
        // Searching backwards from position 0 can match only there, so a result of 0 means that
        // the message starts with the expected text.
        EXPECT_EQ(fault.rfind(c.fault, 0), 0u) << fault;
        // Nothing is handed out from a bad table, not even the good entries before the fault: in
        // "label only" the first line is valid and must still not appear.
        EXPECT_TRUE(entries.empty());
    }
}

// Gives each test a fresh directory and removes it with all its contents afterwards, so the files
// planted by a test need no clean-up of their own.
struct CommandFileOnDisk : ::testing::Test {
    void SetUp() override {
        // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the
        // X characters.
        char name[] = "/tmp/command-file-test-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string dir;
};

// The return value and found are separate answers: a missing file gives true with found false, a
// file that is there but bad gives false with found true.
TEST_F(CommandFileOnDisk, MissingIsNoFaultOtherFailuresNameTheFile) {
    Entries entries;
    // Starts as the opposite of the expected answer, so the check below passes only if the call
    // has set it.
    bool found = true;
    std::string fault;
    EXPECT_TRUE(ReadCommandFile(dir + "/none", 48, entries, found, fault));
    EXPECT_FALSE(found);

    EXPECT_FALSE(ReadCommandFile(dir, 48, entries, found, fault));
    EXPECT_EQ(fault, dir + ": not a regular file");

    // Nothing ever writes to this FIFO. An ordinary blocking open for reading would wait for a
    // writer and hang the test, so the refusal has to come without such a wait.
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
    EXPECT_FALSE(ReadCommandFile(dir + "/fifo", 48, entries, found, fault));
    EXPECT_EQ(fault, dir + "/fifo: not a regular file");

    // The text is one long comment line, which leaves the size, 70000 against 65536, as the reason
    // for refusal. The unnamed stream is closed at the end of the statement, so the file is
    // complete before it is read.
    std::ofstream(dir + "/big") << std::string(70000, '#');
    EXPECT_FALSE(ReadCommandFile(dir + "/big", 48, entries, found, fault));
    EXPECT_EQ(fault, dir + "/big: larger than 65536 bytes");

    // The first line is good and the second lacks its comma, which shows that the file name is put
    // before the parser's own line number.
    std::ofstream(dir + "/bad") << "\"A\",\"1\"\n\"B\" \"2\"\n";
    EXPECT_FALSE(ReadCommandFile(dir + "/bad", 48, entries, found, fault));
    EXPECT_TRUE(found);
    EXPECT_EQ(fault.rfind(dir + "/bad: line 2: no comma after the label", 0), 0u) << fault;
}

// Ties the shipped example to the list below in number, order and bytes. A change to the example
// needs the same change here, at the same place.
TEST(CommandFile, ExampleTableLoads) {
    Entries entries;
    bool found = false;
    std::string fault;
    ASSERT_TRUE(ReadCommandFile(std::string(PRINTSTAND_SOURCE_DIR) + "/docs/examples/commands", 48, entries, found, fault))
        << fault;
    // A true result alone would also fit a missing file, so found has to be checked as well.
    ASSERT_TRUE(found);
    // The built-in commands (less the pop-up's two) and the additions.
    const std::vector<std::pair<std::string, std::string>> wanted = {
        {"Landscape orientation", "&l1O"}, {"Portrait orientation", "&l0O"},
        {"10 characters per inch", "(s10H"}, {"16.67 characters per inch", "(s16.67H"},
        {"20 characters per inch", "(s20H"}, {"Microtext (20 cpi/6 point)", "(s6V>(s20H>&l4C"},
        {"6 point height characters", "(s6V"}, {"12 point height characters", "(s12V>&l8C"},
        {"Upright type style", "(s0S"}, {"Italic type style", "(s1S"},
        {"Normal weight", "(s0B"}, {"Bold weight", "(s3B"},
        {"Letter quality", "(s2Q"}, {"Draft quality", "(s1Q"},
        {"US-Letter", "&l2A"}, {"US-Legal", "&l3A"},
        {"#10 Envelope", "&l81A"}, {"A4", "&l26A"},
        {"A5", "&l25A"}, {"DL Envelope", "&l90A"},
        {"Duplex on (long edge)", "&l1S"}, {"Duplex off", "&l0S"},
        {"Display functions on", "Y"}, {"Display functions off", "Z"},
        {"Printer self test", "z"}, {"Reset printer", "E"},
        {"Eject page", "12"},
    };
    // Guards the indexing below, and also catches an entry added to the example but not to the
    // list.
    ASSERT_EQ(entries.size(), wanted.size());
    for (size_t i = 0; i < wanted.size(); ++i) {
        EXPECT_EQ(entries[i].label, wanted[i].first) << i;
        EXPECT_EQ(entries[i].code, wanted[i].second) << i;
    }
}

}  // namespace
