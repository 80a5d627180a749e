// The program in a real xterm with its default resources, typed at with
// real key events: the banner and its colours as xterm shows them, and keys
// reaching the hosted shell through xterm's own keyboard handling.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/xterm_session.h"

namespace {

std::string RowOf(const std::string& screen, int row) {
    std::istringstream lines(screen);
    std::string line;
    for (int r = 1; std::getline(lines, line); ++r) {
        if (r == row) return line;
    }
    return "";
}

TEST(Xterm, BannerInItsColoursThenThePrompt) {
    XtermSession session;
    ASSERT_EQ(session.Error(), "");
    ASSERT_TRUE(session.WaitForText("To activate utility, press ALT+I")) << session.Screen();
    ASSERT_TRUE(session.WaitForText("$ ")) << session.Screen();
    // The banner rows are black on light grey; xterm reads them back so.
    const std::string visible = session.VisibleScreen();
    EXPECT_NE(RowOf(visible, 2).find("i0 i7}"), std::string::npos) << visible;
    EXPECT_EQ(RowOf(session.Screen(), 10).rfind("$ ", 0), 0u) << session.Screen();
}

TEST(Xterm, TypedKeysReachTheHostedShell) {
    XtermSession session;
    ASSERT_EQ(session.Error(), "");
    ASSERT_TRUE(session.WaitForText("$ ")) << session.Screen();
    session.Type("echo typed-in-xterm > typed\n");
    ASSERT_TRUE(session.WaitForText("typed-in-xterm")) << session.Screen();
    ASSERT_TRUE(WaitUntil([&] { return session.File("typed") == "typed-in-xterm\n"; })) << session.File("typed");
}

}  // namespace
