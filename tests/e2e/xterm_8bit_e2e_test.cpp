// An 8-bit xterm (LANG=C): the banner and the panel in its character set
// (line glyphs through the DEC special graphics set, never a byte in the
// C1 range), and a screen where a program wrote UTF-8 anyway (its
// continuation bytes are Latin-1 glyphs and C1 controls to xterm) comes back
// pixel for pixel, tab stops included.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/xterm_session.h"

namespace {

const std::string title = "QUELLMARK PRINTSTAND ESC CODES";

TEST(Xterm8Bit, PanelReadableAndScreenBackPixelForPixel) {
    XtermSession::Setup setup;
    setup.locale = "C";
    XtermSession session(setup);
    ASSERT_EQ(session.Error(), "");
    ASSERT_TRUE(session.WaitForText("To activate utility, press ALT+I")) << session.Screen();
    ASSERT_TRUE(session.WaitForText("$ ")) << session.Screen();
    // The banner's frame is there (as DEC line glyphs) and its text reads.
    EXPECT_NE(session.Screen().find("THE QUELLMARK PRINTSTAND"), std::string::npos) << session.Screen();
    EXPECT_EQ(session.Screen().rfind("\x0el" + std::string(38, 'q') + "k\x0f", 0), 0u)
        << ::testing::PrintToString(session.Screen().substr(0, 200));

    // UTF-8 written anyway: e acute (C3 A9: two Latin-1 glyphs), a box line
    // (E2 94 80: a glyph and two C1 controls), an element sign (E2 88 88:
    // two HTS, which set tab stops), then a tab.
    session.Type("clear; printf 'caf\\303\\251 \\342\\224\\200 \\342\\210\\210|\\tT\\n'; echo done\n");
    ASSERT_TRUE(session.WaitForText("done")) << session.Screen();
    ASSERT_TRUE(WaitUntil([&] { return session.Screen().find("$ ", session.Screen().find("done")) != std::string::npos; }));
    const std::string screenBefore = session.Screen();
    const std::string pixelsBefore = session.Screenshot();
    ASSERT_FALSE(pixelsBefore.empty());

    session.Keys({"alt+i"});
    ASSERT_TRUE(session.WaitForText(title)) << session.Screen();
    EXPECT_NE(session.Screen().find("Landscape orientation"), std::string::npos) << session.Screen();
    // The backdrop's blocks are DEC graphics (xterm writes them between SO
    // and SI): the checkerboard.
    const std::string open = session.Screen();
    EXPECT_EQ(open.rfind("\x0e" + std::string(80, 'a') + "\x0f\n", 0), 0u) << ::testing::PrintToString(open);
    session.Keys({"Escape"});
    EXPECT_TRUE(WaitUntil([&] { return session.Screen().find(title) == std::string::npos; })) << session.Screen();
    EXPECT_TRUE(WaitUntil([&] { return session.Screen() == screenBefore; }, 3000)) << session.Screen();
    EXPECT_TRUE(WaitUntil([&] { return session.Screenshot() == pixelsBefore; }, 3000)) << session.Screen();

    // The tab stops are the inner program's: the same line again lands the
    // same way.
    session.Type("printf 'caf\\303\\251 \\342\\224\\200 \\342\\210\\210|\\tT\\n'; echo again\n");
    ASSERT_TRUE(session.WaitForText("again")) << session.Screen();
    const std::string after = session.Screen();
    const size_t first = screenBefore.find("|");
    const size_t firstLineStart = screenBefore.rfind('\n', first) + 1;
    const std::string firstLine = screenBefore.substr(firstLineStart, screenBefore.find('\n', first) - firstLineStart);
    size_t count = 0;
    for (size_t at = after.find(firstLine); at != std::string::npos; at = after.find(firstLine, at + 1)) ++count;
    EXPECT_EQ(count, 2u) << firstLine << "\n" << after;
}

}  // namespace
