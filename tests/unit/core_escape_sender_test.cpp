// The bytes that reach the printer port for each command.
#include <gtest/gtest.h>

#include <string>

#include "core/command_table.h"
#include "core/escape_sender.h"
#include "platform/runtime_error.h"
#include "tests/fake/fake_platform.h"

namespace {

// Sends table entries through SendCommandCode and compares what the fake port received, byte by
// byte, with the expected printer sequence. Each test starts from a reset fake, port LPT1: and a
// freshly loaded command table, because sending rewrites the stored codes. The expected bytes show
// the framing: ESC, the code, then CR LF, except for the form feed entry, which goes out as a
// single byte. The last tests cover empty codes and a port that fails halfway.
struct EscapeSenderTest : ::testing::Test {
    void SetUp() override {
        FakeReset();
        printerPortName = "LPT1:";
        LoadCommandTable();
    }
};

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char b : bytes) {
        if (!out.empty()) out += ' ';
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

struct SentCase {
    const char* label;
    int16_t entry;
    const char* bytes;
};

const SentCase builtInCases[] = {
    {"Landscape orientation", 1, "1B 26 6C 31 4F 0D 0A"},
    {"Portrait orientation", 2, "1B 26 6C 30 4F 0D 0A"},
    {"10 characters per inch", 3, "1B 28 73 31 30 48 0D 0A"},
    {"16.67 characters per inch", 4, "1B 28 73 31 36 2E 36 37 48 0D 0A"},
    {"20 characters per inch", 5, "1B 28 73 32 30 48 0D 0A"},
    {"Microtext (20 cpi/6 point)", 6, "1B 28 73 36 56 1B 28 73 32 30 48 1B 26 6C 34 43 0D 0A"},
    {"6 point height characters", 7, "1B 28 73 36 56 0D 0A"},
    {"12 point height characters", 8, "1B 28 73 31 32 56 1B 26 6C 38 43 0D 0A"},
    {"Upright type style", 9, "1B 28 73 30 53 0D 0A"},
    {"Italic type style", 10, "1B 28 73 31 53 0D 0A"},
    {"Normal weight", 11, "1B 28 73 30 42 0D 0A"},
    {"Bold weight", 12, "1B 28 73 33 42 0D 0A"},
    {"Letter quality", 13, "1B 28 73 32 51 0D 0A"},
    {"Draft quality", 14, "1B 28 73 31 51 0D 0A"},
    {"US-Letter", 15, "1B 26 6C 32 41 0D 0A"},
    {"US-Legal", 16, "1B 26 6C 33 41 0D 0A"},
    {"#10 Envelope", 17, "1B 26 6C 38 31 41 0D 0A"},
    {"Printer self test", 18, "1B 7A 0D 0A"},
    {"Reset printer", 19, "1B 45 0D 0A"},
    {"Eject page", 20, "0C"},
};

// Labels are compared only over the length of the expected text, so padding after it in the table
// does not matter.
TEST_F(EscapeSenderTest, EveryBuiltInEntrySendsItsBytes) {
    for (const SentCase& c : builtInCases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(commandLabels[c.entry].substr(0, std::string(c.label).size()), c.label);
        // Clearing the ports makes the open and close counts start from zero for each entry.
        fake.printers.clear();
        SendCommandCode(c.entry);
        const FakePrinterPort& port = fake.printers["LPT1:"];
        EXPECT_EQ(Hex(port.bytes), c.bytes);
        EXPECT_EQ(port.opens, 1);
        EXPECT_EQ(port.closes, 1);
        EXPECT_TRUE(fake.openPort.empty());
        // count() is used here because looking up "LPT2:" with [] would itself create the port.
        EXPECT_EQ(fake.printers.count("LPT2:"), 0u);
    }
}

// The second send works on a code the first one has already rewritten, so it shows that the
// rewriting does no further harm. Entries 6 and 8 hold several escape sequences, 20 is the bare
// form feed and 1 is a plain single sequence.
TEST_F(EscapeSenderTest, SendingTwiceSendsTheSameBytesTwice) {
    for (int16_t entry : {int16_t{6}, int16_t{8}, int16_t{20}, int16_t{1}}) {
        SCOPED_TRACE(entry);
        fake.printers.clear();
        SendCommandCode(entry);
        const std::string once = fake.printers["LPT1:"].bytes;
        SendCommandCode(entry);
        const FakePrinterPort& port = fake.printers["LPT1:"];
        EXPECT_EQ(port.bytes, once + once);
        EXPECT_EQ(port.opens, 2);
        EXPECT_EQ(port.closes, 2);
    }
}

TEST_F(EscapeSenderTest, RewritesTheCodeInPlace) {
    SendCommandCode(6);
    EXPECT_EQ(commandCodes[6], "(s6V\x1B(s20H\x1B&l4C");
}

// Two sends to one port run together: the 0C of entry 20 follows the CR LF of entry 6 directly,
// with no ESC before it and no line end after it.
TEST_F(EscapeSenderTest, SecondPortGetsEveryByte) {
    printerPortName = "LPT2:";
    SendCommandCode(6);
    SendCommandCode(20);
    EXPECT_EQ(Hex(fake.printers["LPT2:"].bytes),
              "1B 28 73 36 56 1B 28 73 32 30 48 1B 26 6C 34 43 0D 0A 0C");
    EXPECT_EQ(fake.printers.count("LPT1:"), 0u);
}

TEST_F(EscapeSenderTest, EmptyCodeSendsEscapeAndLineEnd) {
    // The table text is a quoted label and a quoted code per entry, each entry ended by CR, with
    // 1A after the last.
    LoadCommandTableFrom("\"Blank\",\"\"\r\"Form feed look-alike\",\"12 \"\r\"R\",\"\"\r\"X\",\"\"\r\"\",\"\"\r\x1A");
    SendCommandCode(1);
    SendCommandCode(2);   // "12 " is not the form feed
    EXPECT_EQ(Hex(fake.printers["LPT1:"].bytes), "1B 0D 0A 1B 31 32 20 0D 0A");
}

TEST_F(EscapeSenderTest, PrinterFailureKeepsBytesSentBefore) {
    // Entry 1 starts ESC & l 1, so the port takes 1B 26 6C and refuses the fourth byte.
    fake.failAfterBytes = 3;
    fake.failError = 27;
    try {
        SendCommandCode(1);
        ADD_FAILURE() << "no error";
    } catch (const RuntimeError& error) {
        EXPECT_EQ(error.number, 27);
    }
    EXPECT_EQ(Hex(fake.printers["LPT1:"].bytes), "1B 26 6C");
    // The port has to be closed on the error path too, although the exception leaves
    // SendCommandCode early.
    EXPECT_TRUE(fake.openPort.empty());
}

}  // namespace
