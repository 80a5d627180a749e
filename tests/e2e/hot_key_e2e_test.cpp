// The hot key of one's own, against the real program on the test's own
// pseudo-terminal: values from the environment, the configuration file and
// --hotkey, each with the banner's line, the bytes that open the panel and
// the bytes that are then only typed text; and values refused, each with
// its message, status 2 and nothing drawn.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/cat_program.h"

namespace {

struct ValidCase {
    const char* name;
    CatProgram::Setup setup;
    std::string shown;      // after "To activate utility, press "
    std::string opens;      // what a terminal sends for the chosen key
    std::string typed;      // another key: it reaches the hosted program
};

void PrintTo(const ValidCase& c, std::ostream* out) { *out << c.name; }

CatProgram::Setup FromEnvironment(const std::string& value) {
    return CatProgram::Setup{CatProgram::Hosted::cat, {}, {"PRINTSTAND_HOTKEY=" + value}, ""};
}

class ChosenHotKey : public testing::TestWithParam<ValidCase> {};

TEST_P(ChosenHotKey, NamedInTheBannerOpensThePanelAndOtherKeysAreTyped) {
    const ValidCase& c = GetParam();
    CatProgram program(c.setup);
    ASSERT_TRUE(program.Ready()) << program.Terminal().Output();
    // The banner's row, written out to the row's end in blanks.
    const std::string output = program.Terminal().Output();
    const size_t row = output.find("\x1b[9H");
    ASSERT_NE(row, std::string::npos);
    EXPECT_EQ(output.substr(row + 4, 36 + c.shown.size()), "   To activate utility, press " + c.shown + "      ")
        << c.name;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    size_t mark = program.Terminal().OutputSize();
    program.Terminal().Write(c.opens);
    ASSERT_TRUE(program.Terminal().WaitForOutput(panelTitle, mark)) << c.name;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    program.Terminal().Write("\x1b");
    ASSERT_TRUE(program.Settle()) << c.name;

    mark = program.Terminal().OutputSize();
    program.Terminal().Write(c.typed);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(program.Settle()) << c.name;
    EXPECT_EQ(program.Terminal().Output().find(panelTitle, mark), std::string::npos) << c.name;
    EXPECT_EQ(testing::PrintToString(program.Received()), testing::PrintToString(c.typed)) << c.name;
    EXPECT_EQ(program.Printer(), "") << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Values, ChosenHotKey,
    testing::Values(
        ValidCase{"Default", {}, "ALT+I", "\x1bi", "\x1bp"},
        ValidCase{"AltIByName", FromEnvironment("Alt+I"), "ALT+I", "\x1b[105;3u", "\x1bp"},
        ValidCase{"AltP", FromEnvironment("alt+p"), "ALT+P", "\x1bp", "\x1bi"},
        ValidCase{"CtrlAltPOption", {CatProgram::Hosted::cat, {"--hotkey", "ctrl+alt+p"}, {}, ""}, "CTRL+ALT+P",
                  "\x1b\x10", "\x1bp"},
        ValidCase{"F12InTheFile", {CatProgram::Hosted::cat, {}, {}, "hotkey = f12\n"}, "F12", "\x1b[24~", "\x1b[23~"},
        ValidCase{"ShiftF12OptionOverTheEnvironment",
                  {CatProgram::Hosted::cat, {"--hotkey=shift+f12"}, {"PRINTSTAND_HOTKEY=alt+p"}, ""}, "SHIFT+F12",
                  "\x1b[24;2~", "\x1b[24~"},
        ValidCase{"F1", FromEnvironment("F1"), "F1", "\x1bOP", "\x1bi"}),
    [](const testing::TestParamInfo<ValidCase>& param) { return std::string(param.param.name); });

struct InvalidCase {
    CatProgram::Setup setup;
    std::string message;   // the one line on standard error, "{config}" for the file's path
};

TEST(ChosenHotKeyRefused, OneLineStatusTwoNothingDrawn) {
    const std::string usage =
        " names no key: modifiers (ctrl, alt, shift) and one key (a to z, 0 to 9, f1 to f12, insert, delete, home, "
        "end, pageup, pagedown, up, down, left, right) joined by +, as alt+i, ctrl+alt+p, f12 or shift+f12";
    const InvalidCase cases[] = {
        {FromEnvironment("i"),
         "environment: PRINTSTAND_HOTKEY \"i\" is a key that types a character: hold alt or ctrl with it, as alt+i"},
        {FromEnvironment("ctrl+i"),
         "environment: PRINTSTAND_HOTKEY \"ctrl+i\" cannot be told apart: terminals send Ctrl+H, Ctrl+I and Ctrl+M as "
         "Backspace, Tab and Enter"},
        {FromEnvironment("alt+\x1b[2J"), "environment: PRINTSTAND_HOTKEY \"alt+\\x1B[2J\"" + usage},
        {{CatProgram::Hosted::cat, {"--hotkey", "f13"}, {}, ""}, "command line: --hotkey \"f13\"" + usage},
        {{CatProgram::Hosted::cat, {"--hotkey", "ctrl+shift+p"}, {}, ""},
         "command line: --hotkey \"ctrl+shift+p\" cannot be told apart: terminals send Ctrl+Shift with a letter as "
         "Ctrl with the letter"},
        {{CatProgram::Hosted::cat, {"--hotkey", ""}, {}, ""}, "command line: --hotkey \"\" is empty: name a key, as alt+i"},
        {{CatProgram::Hosted::cat, {"--hotkey"}, {}, ""}, "option \"--hotkey\" needs a value (KEY)"},
        {{CatProgram::Hosted::cat, {}, {}, "# mine\nhotkey = alt+i+p\n"},
         "{config}:2: hotkey \"alt+i+p\" names more than one key"},
    };
    for (const InvalidCase& c : cases) {
        CatProgram program(c.setup);
        std::string message = c.message;
        const size_t at = message.find("{config}");
        if (at != std::string::npos) message.replace(at, 8, program.Directory() + "/config/printstand/config");
        SCOPED_TRACE(message);
        const int status = program.Terminal().WaitForExit(10000);
        ASSERT_NE(status, -1);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // The terminal shows the message line and nothing else.
        EXPECT_EQ(testing::PrintToString(program.Terminal().Output()),
                  testing::PrintToString("printstand: " + message + "\r\n"));
    }
}

}  // namespace
