// Without a terminal to draw on (standard input or output not a terminal,
// TERM dumb or unset) the program says so in one line on standard error and
// ends with status 1, having written nothing else and left nothing behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/e2e/tmux_session.h"

namespace {

struct NoTerminalCase {
    std::string arguments;
    std::vector<std::string> environment;
    std::string line;
};

TEST(NoTerminal, OneLineOnStandardErrorAndStatusOne) {
    const NoTerminalCase cases[] = {
        {"</dev/null", {}, "printstand: standard input is not a terminal"},
        {">stdout.txt", {}, "printstand: standard output is not a terminal"},
        {"", {"TERM=dumb"}, "printstand: the terminal (TERM=dumb) cannot show the panel"},
        {"", {"TERM="}, "printstand: TERM is not set"},
    };
    for (const NoTerminalCase& c : cases) {
        TmuxSession session(c.arguments, c.environment);
        ASSERT_TRUE(session.WaitForText("OUTER-EXIT")) << session.Screen();
        // Standard error goes to the pane: the line, then the outer script's
        // report, and nothing else (no banner, no escape codes).
        EXPECT_EQ(session.Row(1), c.line) << c.arguments;
        EXPECT_EQ(session.Row(2), "OUTER-EXIT 1");
        if (c.arguments == ">stdout.txt") {
            EXPECT_EQ(session.File("stdout.txt"), "");
        }
        EXPECT_EQ(session.Row(3), "");
        EXPECT_EQ(session.Screen(true).find("\x1b"), std::string::npos) << session.Screen(true);
        ASSERT_TRUE(TmuxSession::WaitFor([&] { return session.FileExists("stty-after"); }));
        EXPECT_EQ(session.File("stty-after"), session.File("stty-before"));
        // No socket, no directory of its own.
        EXPECT_TRUE(std::filesystem::is_empty(session.Directory() + "/xdg")) << c.arguments;
    }
}

}  // namespace
