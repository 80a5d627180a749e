// The PCL explainer on every command of the built-in and the example table,
// on the forms a user hands in (bytes, hex, job log lines), and on what it
// does not know.
#include "platform/linux/printer/pcl_explain.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Adds a newline after each line, the last one included, because the comparisons cover the
// explainer's whole output byte for byte. An empty list gives an empty string.
std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// One row is a command's bytes and the lines they must be explained as. The command name only
// labels a failure; the explainer never sees it.
struct ExplainCase {
    const char* command;
    std::string bytes;
    std::vector<std::string> lines;
};

// Neither string ends in a newline: Joined adds it, and the tests that build their expected text
// by hand must add "\n" themselves.
const std::string cr = "CR              carriage return";
const std::string lf = "LF              line feed";

TEST(PclExplain, EveryCommandOfBothTables) {
    // The explanation starts at column 16, with at least two spaces before it: "ESC & l 1 O" has
    // 11 characters and gets 5 spaces, while "ESC ( s 16.67 H" has 15 and still gets 2, which
    // moves its text to column 17. In the reset row the literal is split before the E, since E is
    // a hex digit and would otherwise be read as part of the \x escape.
    const ExplainCase cases[] = {
        {"Landscape orientation", "\x1B&l1O\r\n", {"ESC & l 1 O     page orientation: landscape", cr, lf}},
        {"Portrait orientation", "\x1B&l0O\r\n", {"ESC & l 0 O     page orientation: portrait", cr, lf}},
        {"10 characters per inch", "\x1B(s10H\r\n",
         {"ESC ( s 10 H    primary font pitch: 10 characters per inch", cr, lf}},
        {"16.67 characters per inch", "\x1B(s16.67H\r\n",
         {"ESC ( s 16.67 H  primary font pitch: 16.67 characters per inch", cr, lf}},
        {"20 characters per inch", "\x1B(s20H\r\n",
         {"ESC ( s 20 H    primary font pitch: 20 characters per inch", cr, lf}},
        {"Microtext (20 cpi/6 point)", "\x1B(s6V\x1B(s20H\x1B&l4C\r\n",
         {"ESC ( s 6 V     primary font height: 6 points", "ESC ( s 20 H    primary font pitch: 20 characters per inch",
          "ESC & l 4 C     line spacing: 4/48 inch (12 lines per inch)", cr, lf}},
        {"6 point height characters", "\x1B(s6V\r\n", {"ESC ( s 6 V     primary font height: 6 points", cr, lf}},
        {"12 point height characters", "\x1B(s12V\x1B&l8C\r\n",
         {"ESC ( s 12 V    primary font height: 12 points",
          "ESC & l 8 C     line spacing: 8/48 inch (6 lines per inch)", cr, lf}},
        {"Upright type style", "\x1B(s0S\r\n", {"ESC ( s 0 S     primary font style: upright", cr, lf}},
        {"Italic type style", "\x1B(s1S\r\n", {"ESC ( s 1 S     primary font style: italic", cr, lf}},
        {"Normal weight", "\x1B(s0B\r\n", {"ESC ( s 0 B     primary font stroke weight: medium (normal)", cr, lf}},
        {"Bold weight", "\x1B(s3B\r\n", {"ESC ( s 3 B     primary font stroke weight: bold", cr, lf}},
        {"Letter quality", "\x1B(s2Q\r\n", {"ESC ( s 2 Q     print quality: letter quality", cr, lf}},
        {"Draft quality", "\x1B(s1Q\r\n", {"ESC ( s 1 Q     print quality: draft", cr, lf}},
        {"US-Letter", "\x1B&l2A\r\n", {"ESC & l 2 A     page size: Letter", cr, lf}},
        {"US-Legal", "\x1B&l3A\r\n", {"ESC & l 3 A     page size: Legal", cr, lf}},
        {"#10 Envelope", "\x1B&l81A\r\n", {"ESC & l 81 A    page size: Commercial 10 envelope", cr, lf}},
        {"Printer self test", "\x1Bz\r\n", {"ESC z           self test", cr, lf}},
        {"Reset printer", "\x1B" "E\r\n", {"ESC E           printer reset: the user's default settings", cr, lf}},
        {"Eject page", "\x0C", {"FF              form feed: print the page and eject it"}},
        // The example table's additions.
        {"A4", "\x1B&l26A\r\n", {"ESC & l 26 A    page size: A4", cr, lf}},
        {"A5", "\x1B&l25A\r\n", {"ESC & l 25 A    page size: A5", cr, lf}},
        {"DL Envelope", "\x1B&l90A\r\n", {"ESC & l 90 A    page size: DL envelope", cr, lf}},
        {"Duplex on (long edge)", "\x1B&l1S\r\n", {"ESC & l 1 S     duplex: duplex, long-edge binding", cr, lf}},
        {"Duplex off", "\x1B&l0S\r\n", {"ESC & l 0 S     duplex: simplex (one side)", cr, lf}},
        {"Display functions on", "\x1BY\r\n",
         {"ESC Y           display functions on: control codes are printed, not obeyed, until ESC Z",
          "CR              printed as a character, not obeyed (display functions on)",
          "LF              printed as a character, not obeyed (display functions on)"}},
        {"Display functions off", "\x1BZ\r\n",
         {"ESC Z           display functions off", cr, lf}},
    };
    for (const ExplainCase& c : cases) {
        SCOPED_TRACE(c.command);
        // The whole output is compared at once, so an extra, missing or reordered line fails as
        // well as a wrong one.
        EXPECT_EQ(ExplainPcl(c.bytes), Joined(c.lines));
    }
}

TEST(PclExplain, CombinedGroupsTextDataAndSymbolSets) {
    // The lower-case v keeps the "ESC ( s" group open, so 20H needs no prefix of its own and is
    // shown indented under it. The text counts as 6 characters, H, i, space, quote, x, quote,
    // although its quotes are displayed as \x22 to keep them apart from the enclosing ones. The 3
    // in b3W makes ABC raster data; without that count the letters would be listed as text.
    EXPECT_EQ(ExplainPcl("\x1B(s6v20H\x1B(10U\x1B(0NHi \"x\"\x1B*b3WABC\x1B%-12345X"),
              Joined({"ESC ( s 6 v     primary font height: 6 points",
                      "        20 H    primary font pitch: 20 characters per inch",
                      "ESC ( 10 U      primary symbol set: PC-8 (code page 437)",
                      "ESC ( 0 N       primary symbol set: ISO 8859-1 Latin 1",
                      "\"Hi \\x22x\\x22\"  text: 6 characters",
                      "ESC * b 3 W     raster data: 3 bytes",
                      "  (data)        3 bytes of data",
                      "ESC % -12345 X  universal exit language: end of the PCL job, back to PJL"}));
}

TEST(PclExplain, WhatItDoesNotKnowIsSaidSo) {
    struct Case {
        std::string bytes;
        // Holds the complete expected output, newlines included, so a row may expect two lines, as
        // the raster and stray CR rows do.
        std::string line;
    };
    // The same final letter can be known in one group and unknown in another: Q is print quality
    // after "ESC ( s" but no known command after "ESC & l". A sequence that stops at the end of
    // the input is "cut off"; one interrupted by a control byte is "without its final character",
    // and that byte is still explained on its own line. For b9W followed by AB, the announced 9
    // and the 2 bytes present are both reported.
    const Case cases[] = {
        {"\x1B&l9Q", "ESC & l 9 Q     unknown command (not one this program knows)\n"},
        {"\x1B&l77A", "ESC & l 77 A    page size: 77 (a value this program does not know)\n"},
        {"\x1B(s0Q", "ESC ( s 0 Q     print quality: 0 (a value this program does not know)\n"},
        {"\x1B(99Q", "ESC ( 99 Q      primary symbol set: 99Q (a symbol set this program does not know)\n"},
        {"\x1Bq", "ESC q           unknown two-character sequence (not one this program knows)\n"},
        {"\x1B&l1", "ESC & l 1       sequence cut off before its final character\n"},
        {"\x1B", "ESC             escape with nothing after it\n"},
        {"\x07", "\\x07            control code not used by PCL\n"},
        {"\x1B*b9WAB", "ESC * b 9 W     raster data: 9 bytes\n  (data)        2 bytes of data, cut off\n"},
        {"\x1B&l1\x0D", "ESC & l 1       sequence without its final character (byte 0D follows)\n" + cr + "\n"},
    };
    for (const Case& c : cases) {
        // The expected text serves as the label because the input bytes are mostly control
        // characters.
        SCOPED_TRACE(c.line);
        EXPECT_EQ(ExplainPcl(c.bytes), c.line);
    }
}

TEST(PclExplain, HexAndJobLogLinesAreRead) {
    // Three forms of the same seven bytes must lead to this one text: spaced hex, unspaced
    // lower-case hex and the hex field of a log line.
    const std::string landscape = "ESC & l 1 O     page orientation: landscape\n" + cr + "\n" + lf + "\n";
    EXPECT_EQ(ExplainInput("1B 26 6C 31 4F 0D 0A\n"), landscape);
    EXPECT_EQ(ExplainInput("1b266c314f0d0a"), landscape);
    // Fields are separated by tabs: time, port, target, command, bytes in hex, result. A line that
    // starts with a tab is output belonging to the entry above and adds nothing to the
    // explanation. A "-" in the bytes field stands for no bytes.
    const std::string log =
        "2026-12-20T09:14:03+0100\tLPT1:\tcups:office\tLandscape orientation\t1B 26 6C 31 4F 0D 0A\tsent\n"
        "\toutput: request id is office-3 (1 file(s))\n"
        "2026-12-20T09:14:09+0100\tLPT1:\tcups:nosuch\tEject page\t0C\terror 57: queue nosuch: gone\n"
        "2026-12-20T09:14:10+0100\tLPT2:\t|false\tReset printer\t-\terror 57: the command failed\n";
    // Each entry gets a "#" heading with its result in parentheses, and a blank line separates it
    // from the entry before, so the first heading has none.
    EXPECT_EQ(ExplainInput(log),
              "# 2026-12-20T09:14:03+0100  LPT1: cups:office  Landscape orientation  (sent)\n" + landscape +
                  "\n# 2026-12-20T09:14:09+0100  LPT1: cups:nosuch  Eject page  (error 57: queue nosuch: gone)\n"
                  "FF              form feed: print the page and eject it\n"
                  "\n# 2026-12-20T09:14:10+0100  LPT2: |false  Reset printer  (error 57: the command failed)\n"
                  "(no bytes)\n");
    // Text that is not hex is taken as the bytes themselves.
    EXPECT_EQ(ExplainInput("1B 2"), "\"1B 2\"          text: 4 characters\n");
}

}  // namespace
