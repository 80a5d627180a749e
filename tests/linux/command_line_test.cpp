// The command line's parse: the options, the settings they give, the word
// LPT2, the words left for the command tail and the faults; and the tail
// start-up is given for the port in force.
#include "platform/linux/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/environment.h"
#include "platform/linux/arguments.h"

namespace {

// Rows of arguments go through the parser, and the CommandLine that comes back is flattened to
// strings, so one row states a whole outcome. Parse builds the argv, while Joined and SettingsOf
// turn words and settings into text split by bars for the first test to compare. The second test
// starts from words already left over: TailWords fits them to a port, SetCommandTailWords stores
// them and CommandTail reads them back, so each round must set before it reads.
CommandLine Parse(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "printstand");
    std::vector<char*> argv;
    // The pointers lead into the strings' own buffers, so they are taken only after the insert,
    // which may move the strings. They are dead once Parse returns.
    for (std::string& argument : arguments) argv.push_back(argument.data());
    // The null is not counted: for {"lpt2"} argc is 2 and argv has three entries.
    argv.push_back(nullptr);
    return ParseCommandLine(static_cast<int>(arguments.size()), argv.data());
}

// A bar goes in only once the text holds something, so {"a", "b"} gives "a|b", but an empty first
// word would leave no trace.
std::string Joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : "|") + word;
    return text;
}

std::string SettingsOf(const CommandLine& line) {
    std::string text;
    // The settings keep the parser's order, so the rows check that too: the word's port comes
    // before the one from --port, wherever each stood among the arguments.
    for (const CommandLineSetting& s : line.settings) text += (text.empty() ? "" : "|") + s.name + "=" + s.text + " by " + s.origin;
    return text;
}

// The rows also settle which rule wins. After "--" even "--port" is a plain word, and the "lpt2"
// behind it still sets the port. The first of two actions counts, so "-hV" gives help, yet an
// unknown option later on still refuses the line. A long option may be cut short while one name
// fits: "--hot" is --hotkey, but "--h" fits --help as well.
TEST(CommandLineTest, OptionsWordsAndFaults) {
    struct Case {
        std::vector<std::string> arguments;
        std::string fault;
        std::string action;
        std::string settings;
        std::string words;
    } cases[] = {
        {{}, "", "", "", ""},
        {{"lpt2"}, "", "", "port=lpt2 by the argument \"lpt2\"", "lpt2"},
        {{"/LPT2", "now"}, "", "", "port=lpt2 by the argument \"/LPT2\"", "/LPT2|now"},
        {{"XlPt2Y"}, "", "", "port=lpt2 by the argument \"XlPt2Y\"", "XlPt2Y"},
        {{"LPT1", "LPT3"}, "", "", "", "LPT1|LPT3"},
        {{"--port", "lpt2"}, "", "", "port=lpt2 by --port", ""},
        {{"--port=LPT1", "lpt2"}, "", "", "port=lpt2 by the argument \"lpt2\"|port=LPT1 by --port", "lpt2"},
        {{"lpt2", "--port", "lpt1"}, "", "", "port=lpt2 by the argument \"lpt2\"|port=lpt1 by --port", "lpt2"},
        {{"--po", "lpt2"}, "", "", "port=lpt2 by --port", ""},
        {{"--", "--port", "lpt2"}, "", "", "port=lpt2 by the argument \"lpt2\"", "--port|lpt2"},
        {{"-"}, "", "", "", "-"},
        {{"-h"}, "", "help", "", ""},
        {{"--help", "--version"}, "", "help", "", ""},
        {{"-V", "lpt2"}, "", "version", "port=lpt2 by the argument \"lpt2\"", "lpt2"},
        {{"-hV"}, "", "help", "", ""},
        {{"--settings", "--port", "lpt2"}, "", "settings", "port=lpt2 by --port", ""},
        {{"--bogus"}, "unknown option \"--bogus\" (printstand --help lists the options)", "", "", ""},
        {{"--bogus=1"}, "unknown option \"--bogus\" (printstand --help lists the options)", "", "", ""},
        {{"-x"}, "unknown option \"-x\" (printstand --help lists the options)", "", "", ""},
        {{"-lpt2"}, "unknown option \"-l\" (printstand --help lists the options)", "", "", ""},
        {{"--port=lpt1", "-xh"}, "unknown option \"-x\" (printstand --help lists the options)", "", "", ""},
        {{"--settings", "-hx"}, "unknown option \"-x\" (printstand --help lists the options)", "", "", ""},
        {{"--port=lpt1", "-\x1b"}, "unknown option \"-\\x1B\" (printstand --help lists the options)", "", "", ""},
        {{"--h"}, "option \"--h\" is ambiguous", "", "", ""},
        {{"--hot", "f12"}, "", "", "hotkey=f12 by --hotkey", ""},
        {{"--\x1b[2J"}, "unknown option \"--\\x1B[2J\" (printstand --help lists the options)", "", "", ""},
        {{"--port"}, "option \"--port\" needs a value (lpt1|lpt2)", "", "", ""},
        {{"--help=yes"}, "option \"--help\" takes no value", "", "", ""},
        {{"--version", "--bogus"}, "unknown option \"--bogus\" (printstand --help lists the options)", "", "", ""},
        {{"--explain", "a.pcl"}, "", "explain", "", ""},
        {{"--explain=a.pcl", "lpt2"}, "option \"--explain\" reads one file: \"lpt2\" is one too many", "", "", ""},
        {{"--explain", "a.pcl", "b.pcl"}, "option \"--explain\" reads one file: \"b.pcl\" is one too many", "", "",
         ""},
        {{"lpt2", "--explain", "a.pcl"}, "option \"--explain\" reads one file: \"a.pcl\" is one too many", "", "",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Joined(c.arguments));
        const CommandLine line = Parse(c.arguments);
        EXPECT_EQ(line.fault, c.fault);
        // For a refused line only the fault is compared; what else the parser left in it is not
        // checked.
        if (!c.fault.empty()) continue;
        EXPECT_EQ(line.action != nullptr ? line.action->option : "", c.action);
        EXPECT_EQ(SettingsOf(line), c.settings);
        EXPECT_EQ(Joined(line.words), c.words);
    }
}

TEST(CommandLineTest, TheTailCarriesThePortInForce) {
    struct Case {
        std::vector<std::string> words;
        const char* port;
        std::string tail;
    } cases[] = {
        {{}, "lpt1", ""},
        {{"xlpt2y", "now"}, "lpt2", "xlpt2y now"},
        {{"now"}, "LPT2", "now LPT2"},
        {{}, "lpt2", "LPT2"},
        {{"lpt2", "a", "/LPT2"}, "lpt1", "a"},
        {{"lpt1"}, "lpt1", "lpt1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Joined(c.words) + " " + c.port);
        // With lpt2 in force and no word holding it, the tail gains one: "now" becomes "now LPT2",
        // while "xlpt2y now" stays. With lpt1 the words holding lpt2 go: "lpt2 a /LPT2" becomes
        // "a".
        SetCommandTailWords(TailWords(c.words, c.port));
        EXPECT_EQ(CommandTail(), c.tail);
    }
}

}  // namespace
