// Where xterm stops waiting to wrap after a glyph in the last column, and
// where it does not: each stream is written by a program in the hosted
// shell on the alternate screen, a pop-up is opened and closed, and xterm's
// screen must come back pixel for pixel (the cursor included). The glyph written after the
// waiting cursor shows where xterm put it; a copy of the screen that read
// the stream otherwise repaints it elsewhere.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/xterm_session.h"

namespace {

const std::string title = "QUELLMARK PRINTSTAND ESC CODES";
const std::string wide = "\xe4\xb8\x80";   // U+4E00, two cells

struct WrapCase {
    const char* name;
    std::string stream;
};

void PrintTo(const WrapCase& c, std::ostream* out) { *out << c.name; }

// Each stream ends with the modes it set put back and "done" on row 1.
const std::string done = "\x1b[1;1Hdone";

const WrapCase wrapCases[] = {
    // A wide character in the last two columns (xterm's cursor then in the
    // last one), then a line feed on the bottom row (the screen scrolls,
    // the cursor does not move), elsewhere, and other moves.
    {"WideGlyphThenLineFeedOnTheBottomRow", "\x1b[25;79H" + wide + "\nX" + done},
    {"WideGlyphThenLineFeedAboveTheBottom", "\x1b[10;79H" + wide + "\nX" + done},
    {"WideGlyphThenBackspace", "\x1b[10;79H" + wide + "\bX" + done},
    {"WideGlyphThenReverseIndex", "\x1b[10;79H" + wide + "\x1bMX" + done},
    {"WideGlyphThenCarriageReturn", "\x1b[11;79H" + wide + "\rX" + done},
    // Tabs at the last column and into it.
    {"TabWhileWaitingToWrap", "\x1b[5;80HA\tB" + done},
    {"TabIntoTheLastColumnThenGlyphs", "\x1b[6;76HA\tB\tC" + done},
    {"TabAfterAWideGlyphAtTheEnd", "\x1b[7;79H" + wide + "\tY" + done},
    // Cursor save and restore around the waiting state: xterm takes back
    // whether it waited.
    {"SaveWhileWaitingThenRestore", "\x1b[13;80HA\x1b" "7\x1b" "8B" + done},
    {"SaveBeforeTheGlyphThenRestore", "\x1b[14;80H\x1b" "7A\x1b" "8B" + done},
    {"SaveAfterAMoveThenRestore", "\x1b[15;80HA\x1b[15;80H\x1b" "7C\x1b" "8B" + done},
    {"SaveBeforeAWideGlyphThenRestore", "\x1b[18;79H\x1b" "7" + wide + "\x1b" "8Z" + done},
    {"CsiSaveBeforeTheGlyphThenRestore", "\x1b[16;80H\x1b[sA\x1b[uB" + done},
    // Origin mode: a line feed at the scroll region's bottom margin.
    {"OriginModeLineFeedAtTheBottomMargin",
     "\x1b[15;20r\x1b[?6h\x1b[6;80HA\nB\x1b[?6l\x1b[r" + done},
    {"OriginModeLineFeedOnTheBottomRow",
     "\x1b[18;25r\x1b[?6h\x1b[8;80HA\nB\x1b[?6l\x1b[r" + done},
    {"OriginModeCarriageReturn", "\x1b[15;20r\x1b[?6h\x1b[3;80HA\rB\x1b[?6l\x1b[r" + done},
};

class XtermWrap : public testing::TestWithParam<WrapCase> {};

TEST_P(XtermWrap, ScreenBackPixelForPixelAfterAPopUp) {
    const WrapCase& c = GetParam();
    XtermSession session;
    ASSERT_EQ(session.Error(), "");
    ASSERT_TRUE(session.WaitForText("$ ")) << session.Screen();
    FILE* f = std::fopen((session.Directory() + "/case.bin").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // On the alternate screen, where the pop-up's backdrop is repainted
    // from the program's copy of the screen.
    const std::string stream = "\x1b[?1049h" + c.stream;
    std::fwrite(stream.data(), 1, stream.size(), f);
    std::fclose(f);
    // The terminal driver passes the line feeds as they are; a foreground
    // program keeps the prompt away.
    session.Type("clear; stty -opost; cat case.bin; stty opost; sleep 1000\n");
    ASSERT_TRUE(WaitUntil([&] { return session.Screen().rfind("done", 0) == 0; })) << session.Screen();
    std::string pixelsBefore;
    ASSERT_TRUE(WaitUntil([&] {
        const std::string now = session.Screenshot();
        const bool settled = now == pixelsBefore && !now.empty();
        pixelsBefore = now;
        return settled;
    }));
    const std::string screenBefore = session.Screen();

    session.Keys({"alt+i"});
    ASSERT_TRUE(session.WaitForText(title)) << session.Screen();
    session.Keys({"Escape"});
    EXPECT_TRUE(WaitUntil([&] { return session.Screen() == screenBefore; }, 10000))
        << "before:\n" << screenBefore << "\nafter:\n" << session.Screen();
    EXPECT_TRUE(WaitUntil([&] { return session.Screenshot() == pixelsBefore; }, 10000)) << session.Screen();
}

INSTANTIATE_TEST_SUITE_P(Cases, XtermWrap, testing::ValuesIn(wrapCases),
                         [](const testing::TestParamInfo<WrapCase>& param) { return std::string(param.param.name); });

}  // namespace
