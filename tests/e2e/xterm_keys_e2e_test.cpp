// Alt+I in a real xterm, typed as real key events: with xterm's default
// resources (UTF-8, metaSendsEscape off, where Alt+I types "é") the panel
// opens because the program asks for Meta keys as ESC while resident; a
// command reaches the printer; Esc gives the screen back pixel for pixel;
// after removal xterm's Meta setting is what it was before the program
// started, as xterm reports it (DECRQM) and as Alt+I then types.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/xterm_session.h"

namespace {

const std::string title = "QUELLMARK PRINTSTAND ESC CODES";
const std::string tenCpi = "\x1b(s10H\r\n";
// Keys as a person presses them, one read each for the program.
constexpr int keyDelayMs = 150;


// Shell text: xterm's answer to DECRQM for mode 1036 (metaSendsEscape)
// into `file`.
std::string MetaModeProbe(const std::string& file) {
    return "old=$(stty -g); stty raw -echo; printf '\\033[?1036$p'; dd bs=1 count=11 2>/dev/null > " +
           ShellQuote(file) + "; stty \"$old\"";
}

// Shell text: the bytes of the next key pressed into `file`.
std::string KeyProbe(const std::string& file) {
    return "old=$(stty -g); stty raw -echo; printf 'KEY-PROBE'; dd bs=1 count=2 2>/dev/null > " + ShellQuote(file) +
           "; stty \"$old\"; echo KEY-PROBED";
}

struct MetaCase {
    const char* name;
    std::vector<std::string> resources;
    std::string reported;   // xterm's DECRQM answer, before and after
    std::string altI;       // what Alt+I types after the program
};

void PrintTo(const MetaCase& c, std::ostream* out) { *out << c.name; }

class XtermKeys : public testing::TestWithParam<MetaCase> {};

TEST_P(XtermKeys, AltIOpensThePanelAndTheMetaSettingComesBack) {
    const MetaCase& c = GetParam();
    char pattern[] = "/tmp/printstand-xterm-probe-XXXXXX";
    const std::string probes = mkdtemp(pattern);
    XtermSession::Setup setup;
    setup.resources = c.resources;
    setup.beforeProgram = MetaModeProbe(probes + "/meta-before");
    setup.afterProgram = MetaModeProbe(probes + "/meta-after") + "\n" + KeyProbe(probes + "/alt-i-after");
    XtermSession session(setup);
    ASSERT_EQ(session.Error(), "");
    ASSERT_TRUE(session.WaitForText("To activate utility, press ALT+I")) << session.Screen();
    ASSERT_TRUE(session.WaitForText("$ ")) << session.Screen();
    EXPECT_EQ(testing::PrintToString(ReadWholeFile(probes + "/meta-before")), testing::PrintToString(c.reported));

    session.Type("echo before-$((6*7))\n", keyDelayMs);
    ASSERT_TRUE(session.WaitForText("before-42")) << session.Screen();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));   // the prompt after it
    const std::string before = session.Screenshot();
    ASSERT_FALSE(before.empty());

    // Alt+I opens the panel; 1 goes to "10 characters per inch", Enter on
    // its own sends it.
    session.Keys({"alt+i"});
    ASSERT_TRUE(session.WaitForText(title)) << session.Screen();
    session.Keys({"1", "Return"}, keyDelayMs);
    ASSERT_TRUE(WaitUntil([&] { return session.File("lpt1") == tenCpi; })) << session.File("lpt1");
    session.Keys({"Escape"});
    EXPECT_TRUE(WaitUntil([&] { return session.Screenshot() == before; })) << session.Screen();

    // Removal: End, Left is "Remove TSR (from DOS prompt)".
    session.Keys({"alt+i"});
    ASSERT_TRUE(session.WaitForText(title)) << session.Screen();
    session.Keys({"End", "Left", "Return"}, keyDelayMs);
    ASSERT_TRUE(session.WaitForText("OUTER-EXIT 0")) << session.Screen();
    ASSERT_TRUE(session.WaitForText("KEY-PROBE")) << session.Screen();
    EXPECT_EQ(testing::PrintToString(ReadWholeFile(probes + "/meta-after")), testing::PrintToString(c.reported));
    session.Keys({"alt+i"});
    ASSERT_TRUE(session.WaitForText("KEY-PROBED")) << session.Screen();
    EXPECT_EQ(testing::PrintToString(ReadWholeFile(probes + "/alt-i-after")), testing::PrintToString(c.altI));
    EXPECT_EQ(session.File("lpt1"), tenCpi);

    std::error_code ignored;
    std::filesystem::remove_all(probes, ignored);
}

INSTANTIATE_TEST_SUITE_P(
    Resources, XtermKeys,
    testing::Values(MetaCase{"Default", {}, "\x1b[?1036;2$y", "\xc3\xa9"},
                    MetaCase{"MetaSendsEscape", {"XTerm*metaSendsEscape: true"}, "\x1b[?1036;1$y", "\x1bi"}),
    [](const testing::TestParamInfo<MetaCase>& param) { return std::string(param.param.name); });

}  // namespace
