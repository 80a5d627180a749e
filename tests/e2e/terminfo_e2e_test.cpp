// Terminfo is asked only for a terminal that is not UTF-8: the resident
// program on a UTF-8 terminal has no libtinfo in its memory and frames its
// banner in UTF-8 box characters; on an 8-bit terminal it loads the
// library and frames the banner in the DEC graphics set its terminfo entry
// names.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/pty_terminal.h"

namespace {

bool MapsTerminfo(pid_t pid) {
    return ReadWholeFile("/proc/" + std::to_string(pid) + "/maps").find("libtinfo") != std::string::npos;
}

TEST(Terminfo, LoadedOnlyForATerminalThatIsNotUtf8) {
    char pattern[] = "/tmp/terminfo-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const struct {
        const char* lang;
        bool loaded;
        const char* frameCorner;
    } cases[] = {
        {"C.UTF-8", false, "\xe2\x94\x8c"},
        {"C", true, "\x1b(0l"},
    };
    for (const auto& c : cases) {
        PtyTerminal terminal({PRINTSTAND_BINARY},
                             {"PATH=/usr/bin:/bin", "TERM=xterm-256color", std::string("LANG=") + c.lang,
                              "HOME=" + dir, "SHELL=/bin/sh", "XDG_RUNTIME_DIR=" + dir,
                              "PRINTSTAND_LPT1=" + dir + "/lpt1", "PRINTSTAND_LPT2=" + dir + "/lpt2"});
        ASSERT_TRUE(terminal.WaitForOutput("activate utility")) << c.lang << ": " << terminal.Output();
        EXPECT_EQ(MapsTerminfo(terminal.Pid()), c.loaded) << c.lang;
        EXPECT_NE(terminal.Output().find(c.frameCorner), std::string::npos) << c.lang << ": " << terminal.Output();
        terminal.Write("exit\r");
        EXPECT_NE(terminal.WaitForExit(), -1) << c.lang;
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

}  // namespace
