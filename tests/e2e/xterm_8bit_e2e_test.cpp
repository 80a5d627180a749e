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
    // (Each read of xterm's screen is retried: a dump may be read while
    // xterm still writes it.)
    EXPECT_TRUE(session.WaitForText("THE QUELLMARK PRINTSTAND")) << session.Screen();
    EXPECT_TRUE(WaitUntil([&] { return session.Screen().rfind("\x0el" + std::string(38, 'q') + "k\x0f", 0) == 0; }))
        << ::testing::PrintToString(session.Screen().substr(0, 200));

    // UTF-8 written anyway: e acute (C3 A9: two Latin-1 glyphs), a box line
    // (E2 94 80: a glyph and two C1 controls), an element sign (E2 88 88:
    // two HTS, which set tab stops), then a tab.
    session.Type("clear; printf 'caf\\303\\251 \\342\\224\\200 \\342\\210\\210|\\tT\\n'; echo done\n");
    ASSERT_TRUE(session.WaitForText("done")) << session.Screen();
    ASSERT_TRUE(WaitUntil([&] { return session.Screen().find("$ ", session.Screen().find("done")) != std::string::npos; }));
    std::string screenBefore;
    ASSERT_TRUE(WaitUntil([&] {
        const std::string now = session.Screen();
        const bool settled = now == screenBefore && now.find("done") != std::string::npos;
        screenBefore = now;
        return settled;
    }));
    const std::string pixelsBefore = session.Screenshot();
    ASSERT_FALSE(pixelsBefore.empty());

    session.Keys({"alt+i"});
    ASSERT_TRUE(session.WaitForText(title)) << session.Screen();
    EXPECT_TRUE(session.WaitForText("Landscape orientation")) << session.Screen();
    // The backdrop's blocks are DEC graphics (xterm writes them between SO
    // and SI): the checkerboard.
    EXPECT_TRUE(WaitUntil([&] { return session.Screen().rfind("\x0e" + std::string(80, 'a') + "\x0f\n", 0) == 0; }))
        << ::testing::PrintToString(session.Screen());
    session.Keys({"Escape"});
    EXPECT_TRUE(WaitUntil([&] { return session.Screen().find(title) == std::string::npos; })) << session.Screen();
    EXPECT_TRUE(WaitUntil([&] { return session.Screen() == screenBefore; }, 10000)) << session.Screen();
    EXPECT_TRUE(WaitUntil([&] { return session.Screenshot() == pixelsBefore; }, 10000)) << session.Screen();

    // The tab stops are the inner program's: the same line again lands the
    // same way.
    session.Type("printf 'caf\\303\\251 \\342\\224\\200 \\342\\210\\210|\\tT\\n'; echo again\n");
    ASSERT_TRUE(session.WaitForText("again")) << session.Screen();
    ASSERT_TRUE(WaitUntil([&] { return session.Screen().find("again\n$") != std::string::npos; })) << session.Screen();
    const std::string after = session.Screen();
    const size_t first = screenBefore.find("|");
    const size_t firstLineStart = screenBefore.rfind('\n', first) + 1;
    const std::string firstLine = screenBefore.substr(firstLineStart, screenBefore.find('\n', first) - firstLineStart);
    size_t count = 0;
    for (size_t at = after.find(firstLine); at != std::string::npos; at = after.find(firstLine, at + 1)) ++count;
    EXPECT_EQ(count, 2u) << firstLine << "\n" << after;
}

}  // namespace

namespace {

// A full-screen program in an 8-bit xterm: on the alternate screen the
// program repaints what the copy holds, in the terminal's own set.
TEST(Xterm8Bit, FullScreenProgramBackPixelForPixel) {
    XtermSession::Setup setup;
    setup.locale = "C";
    XtermSession session(setup);
    ASSERT_EQ(session.Error(), "");
    ASSERT_TRUE(session.WaitForText("$ ")) << session.Screen();
    // Latin-1 and UTF-8 text, DEC line drawing, colours, a reverse cell in
    // the last column with the cursor waiting to wrap after it.
    FILE* f = std::fopen((session.Directory() + "/screen.bin").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const std::string stream = std::string("\x1b[?1049h\x1b[H\x1b[2J") + "caf\xe9 caf\xc3\xa9\r\n" +
                               "\x1b(0lqqqk\x1b(B \x1b[1;34mblue\x1b[0m \x1b[7;32mgreen\x1b[0m\r\n" +
                               "\x1b[2;4mdim underlined\x1b[0m\r\n" + "\x1b[5;80H\x1b[7mR\x1b[0m";
    std::fwrite(stream.data(), 1, stream.size(), f);
    std::fclose(f);
    session.Type("cat screen.bin; sleep 1000\n");
    ASSERT_TRUE(session.WaitForText("blue")) << session.Screen();
    std::string pixelsBefore;
    ASSERT_TRUE(WaitUntil([&] {
        const std::string now = session.Screenshot();
        const bool settled = now == pixelsBefore;
        pixelsBefore = now;
        return settled;
    }));
    std::string screenBefore;
    ASSERT_TRUE(WaitUntil([&] {
        const std::string now = session.Screen();
        const bool settled = now == screenBefore && now.find("blue") != std::string::npos;
        screenBefore = now;
        return settled;
    }));
    session.Keys({"alt+i"});
    ASSERT_TRUE(session.WaitForText(title)) << session.Screen();
    session.Keys({"Escape"});
    EXPECT_TRUE(WaitUntil([&] { return session.Screen() == screenBefore; }, 10000))
        << ::testing::PrintToString(session.Screen()) << "\n" << ::testing::PrintToString(screenBefore);
    EXPECT_TRUE(WaitUntil([&] { return session.Screenshot() == pixelsBefore; }, 10000));
    // The cursor still waits to wrap: a typed character (echoed by the
    // terminal driver) starts row 6.
    session.Type("Z");
    EXPECT_TRUE(WaitUntil([&] {
        const std::string screen = session.Screen();
        size_t at = 0;
        for (int row = 1; row < 6 && at != std::string::npos; ++row) at = screen.find('\n', at) + 1;
        return at != std::string::npos && screen.compare(at, 1, "Z") == 0;
    }, 10000)) << ::testing::PrintToString(session.Screen());
}

}  // namespace
