// Where xterm stops waiting to wrap after a glyph in the last column, and
// where it does not, and which screen it shows after switches: each stream
// is written by a program in the hosted shell on the alternate screen, a
// pop-up is opened and closed, and xterm's screen must come back pixel for
// pixel (the cursor included). The glyph written after the waiting cursor
// shows where xterm put it; a copy of the screen that read the stream
// otherwise repaints it elsewhere, or repaints another screen. Where the
// stream leaves the cursor waiting, or cells protected by DECSCA, the
// program writes on after the pop-up, and the screen must be the one an
// xterm without the pop-up shows.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <utility>

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/xterm_session.h"

namespace {

const std::string title = "QUELLMARK PRINTSTAND ESC CODES";
const std::string wide = "\xe4\xb8\x80";   // U+4E00, two cells

struct WrapCase {
    const char* name;
    std::string stream;
    // Where a glyph overwrites a wide character's right half xterm leaves
    // the left half drawn (a few pixels of it) while its screen holds a
    // blank there: no repaint draws that again, the text alone is compared.
    bool pixels = true;
    // Written by the program once the pop-up is closed ("" for nothing).
    std::string after = "";
    // To wait after an erased cell in the last column the pop-up writes it
    // again as a blank, which xterm's dump shows as a space: false compares
    // the rows without their trailing blanks.
    bool trailingBlanks = true;
};

// `screen` without the blanks that end its rows.
std::string WithoutTrailingBlanks(const std::string& screen) {
    std::string out;
    for (const char c : screen) {
        if (c == '\n') {
            while (!out.empty() && out.back() == ' ') out.pop_back();
        }
        out += c;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

void PrintTo(const WrapCase& c, std::ostream* out) { *out << c.name; }

// Each stream ends with the modes it set put back and "done" on row 1; a
// stream that leaves the cursor waiting starts with "done", and what is
// written after the pop-up ends with "ended" there.
const std::string done = "\x1b[1;1Hdone";
const std::string ended = "\x1b[1;1Hended";

// `part` `count` times.
std::string Repeated(const std::string& part, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += part;
    return out;
}

// A wide character in the last two columns of `row`, then `after` and X.
std::string WideThen(int row, const std::string& after) {
    return "\x1b[" + std::to_string(row) + ";79H" + wide + after + "X";
}
// A glyph in the last column of `row`, then `after` and X.
std::string GlyphThen(int row, const std::string& after) {
    return "\x1b[" + std::to_string(row) + ";80HA" + after + "X";
}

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
    // A wait saved and restored after the cursor moved (and the cell under
    // it written over meanwhile), and a restore of a cursor saved in the
    // last column without a wait.
    {"RestoreOfAWaitAfterAReturn", "\x1b[13;80HA\x1b" "7\r\x1b" "8B" + done},
    {"CsiRestoreOfAWaitAfterAReturn", "\x1b[16;80HA\x1b[s\r\x1b[uB" + done},
    {"RestoreOfAWaitAfterWritingElsewhere", "\x1b[14;80HA\x1b" "7\x1b[3;3HQ\x1b" "8B" + done},
    {"RestoreOfAWideWaitAfterAReturn", "\x1b[18;79H" + wide + "\x1b" "7\r\x1b" "8Z" + done},
    {"RestoreOfAWaitTheCellWrittenOver",
     "\x1b[13;80H\x1b[31mA\x1b" "7\x1b[32m\x1b[13;80HC\x1b[0m\r\x1b" "8B\x1b[0m" + done},
    {"SaveInTheLastColumnNotWaitingThenRestore", "\x1b[5;79Ha\x1b" "7b\x1b" "8c" + done},
    // Screen switches: ?47 and ?1047h keep the wait, clearing a screen ends
    // it, ?1048 and ?1049 save and restore it with the cursor.
    {"OtherScreenAndBackWhileWaiting", "\x1b[5;80HA\x1b[?47l\x1b[?47hB" + done},
    {"OtherScreenAndBackAfterAWideGlyph", "\x1b[5;79H" + wide + "\x1b[?47l\x1b[?47hB" + done},
    {"ScreenLeftWith1047WhileWaiting", "\x1b[5;80HA\x1b[?1047l\x1b[?1047hB" + done},
    {"SaveWith1048ThenReturnAndRestore", "\x1b[5;80HA\x1b[?1048h\r\x1b[?1048lB" + done},
    {"SaveWith1048ThenRestore", "\x1b[5;80HA\x1b[?1048h\x1b[?1048lB" + done},
    {"Enter1049WhileWaiting", "\x1b[?1049l\x1b[5;80HA\x1b[?1049hB" + done},
    {"Enter1049AfterAWideGlyph", "\x1b[?1049l\x1b[5;79H" + wide + "\x1b[?1049hB" + done},
    {"Leave1049RestoresTheWait", "\x1b[?1049l\x1b[5;80HA\x1b[?1049h\x1b[9;9H\x1b[?1049l\x1b[?1047hB" + done},
    // Sequences right after a wide character in the last two columns,
    // where xterm's cursor is in the last column.
    {"WideGlyphThenErasesAndInserts",
     WideThen(3, "\x1b[K") + WideThen(5, "\x1b[X") + WideThen(7, "\x1b[@") + WideThen(9, "\x1b[P") +
         WideThen(20, "\x1b[J") + done,
     false},
    {"WideGlyphThenErasesToTheCursor", WideThen(3, "\x1b[1K") + WideThen(5, "\x1b[2K") + done},
    {"WideGlyphThenCursorMoves",
     WideThen(3, "\x1b[D") + WideThen(6, "\x1b[A") + WideThen(8, "\x1b[B") + WideThen(11, "\x1b[e") +
         WideThen(14, "\x1b[16d") + done},
    {"WideGlyphThenStepsRight", WideThen(3, "\x1b[C") + WideThen(5, "\x1b[a") + done, false},
    {"WideGlyphThenTabsByCsi", WideThen(3, "\x1b[I") + WideThen(6, "\x1b[Z") + done},
    {"WideGlyphThenLinesInsertedAndDeleted", WideThen(5, "\x1b[L") + WideThen(12, "\x1b[M") + done},
    {"WideGlyphThenScrolls", WideThen(5, "\x1b[S") + WideThen(12, "\x1b[T") + done},
    {"WideGlyphThenSgr", WideThen(10, "\x1b[1m") + "\x1b[0m" + done},
    {"WideGlyphThenTabStop", WideThen(10, "\x1bH\x1b[10;75H\t") + "\x1b[3g" + done, false},
    // The same after a glyph in the last column: xterm stops waiting at ICH,
    // ED, EL 1 and DECSEL, keeps waiting at CHT and CBT, and IL and DL put the
    // cursor in the first column, waiting or not.
    {"GlyphThenInsertAndErases", GlyphThen(3, "\x1b[@") + GlyphThen(5, "\x1b[1K") + GlyphThen(20, "\x1b[J") + done},
    {"GlyphThenTabsByCsi", GlyphThen(3, "\x1b[Z") + GlyphThen(6, "\x1b[I") + done},
    {"GlyphThenSelectiveErases", GlyphThen(3, "\x1b[?K") + GlyphThen(5, "\x1b[?0K") + GlyphThen(7, "\x1b[?1K") + done},
    {"GlyphThenLinesInsertedAndDeleted", GlyphThen(5, "\x1b[L") + GlyphThen(12, "\x1b[M") + done},
    {"LinesInsertedAndDeleted", "\x1b[5;10HAB\x1b[LX\x1b[12;10HAB\x1b[MX" + done},
    // DECAWM off: xterm still waits in the last column (and wraps once
    // DECAWM is on again) but writes the next glyph over the last cell, and
    // leaves out a wide character that starts in the last column.
    {"AutowrapOffGlyphsAtTheEnd", "\x1b[?7l\x1b[10;78HABCDE\x1b[?7h" + done},
    {"AutowrapOffSecondInAModeList", "\x1b[?25;7l\x1b[10;78HABCDE\x1b[?7;25h" + done},
    {"AutowrapOffWideGlyphsAtTheEnd",
     "\x1b[?7l\x1b[11;80H" + wide + "\x1b[12;79H" + wide + wide + "\x1b[?7h" + done},
    {"AutowrapOffGlyphsAfterAWideGlyph", "\x1b[?7l\x1b[13;79H" + wide + "X\x1b[18;79H" + wide + "XY\x1b[?7h" + done,
     false},
    {"AutowrapOffWhileWaiting", "\x1b[14;80HA\x1b[?7lB\x1b[?7h" + done},
    {"AutowrapOffWhileWaitingAfterAWideGlyph", "\x1b[16;79H" + wide + "\x1b[?7lB\x1b[?7h" + done, false},
    {"AutowrapOnAgainInTheLastColumn", "\x1b[?7l\x1b[15;80HA\x1b[?7hB" + done},
    {"AutowrapOnAgainAfterAWideGlyph", "\x1b[?7l\x1b[17;79H" + wide + "\x1b[?7hB" + done},
    {"WideGlyphThenAutowrapOffAndOn", "\x1b[5;79H" + wide + "\x1b[?7l\x1b[?7hX" + done},
    // REP: xterm writes the character before it again, as text (the one
    // before a combining mark, without it), but not after a REP.
    {"RepeatPastTheLineEndAndWhileWaiting", "\x1b[3;76HA\x1b[6b\x1b[6;80HB\x1b[2b" + done},
    {"RepeatOfAWideGlyph", "\x1b[9;1H" + wide + "\x1b[3b\x1b[12;77H" + wide + "\x1b[3b\x1b[15;79H" + wide + "\x1b[2b" + done},
    {"RepeatAfterAMarkAndAfterARepeat", "\x1b[18;1He\xcc\x81\x1b[2b\x1b[20;1Ht\x1b[b\x1b[2b" + done},
    {"RepeatOfManyScreenfuls", "\x1b[5;10H\x1b[33mB\x1b[65535b\x1b[0m" + done},
    {"PopUpAfterARepeatToTheLastColumn", done + "\x1b[10;70HA\x1b[10b", true, "B" + ended},
    {"RepeatOfManyScreenfulsOfAWideGlyph", "\x1b[5;10H\x1b[33m" + wide + "\x1b[65535b\x1b[0m" + done},
    // A wait restored with the cursor, then the pop-up, or an erase (which
    // ends it) and a glyph; a wait saved, its cell erased, then restored.
    {"PopUpOverARestoredWait", done + "\x1b[13;80HA\x1b" "7\r\x1b" "8", true, "B" + ended},
    {"PopUpOverACsiRestoredWait", done + "\x1b[13;80HA\x1b[s\r\x1b[u", true, "B" + ended},
    {"PopUpOverAWaitRestoredWith1048", done + "\x1b[13;80HA\x1b[?1048h\r\x1b[?1048l", true, "B" + ended},
    {"PopUpOverARestoredWideWait", done + "\x1b[18;79H" + wide + "\x1b" "7\r\x1b" "8", true, "Z" + ended},
    {"PopUpOverARestoredWaitThenSgr", done + "\x1b[13;80HA\x1b" "7\r\x1b" "8\x1b[1;31m", true,
     "B\x1b[0m" + ended},
    {"PopUpOverAWaitRestoredOnTheNormalScreen",
     "\x1b[?1049l\x1b[2J" + done + "\x1b[5;80HA\x1b[?1049h\x1b[9;9H\x1b[?1049l", true, "B" + ended},
    {"RestoredWaitThenErases",
     "\x1b[3;80HA\x1b" "7\r\x1b" "8\x1b[KB\x1b[5;80HA\x1b" "7\r\x1b" "8\x1b[XB\x1b[7;80HA\x1b" "7\r\x1b" "8\x1b[PB" +
         done},
    {"RestoredWaitOverAnErasedCell", "\x1b[13;80HA\x1b" "7\x1b[K\r\x1b" "8B\x1b[44m\x1b[15;80H\x1b[2KA\x1b" "7\x1b[K\x1b[0m\r\x1b" "8B\x1b[0m" + done},
    {"PopUpOverAWaitRestoredOverAnErasedCell", done + "\x1b[13;80HA\x1b" "7\x1b[K\r\x1b" "8", true, "B" + ended,
     false},
    // DECAWM off: xterm waits in the last column all the same, and wraps
    // once DECAWM is on again.
    {"PopUpOverAWaitWithoutAutowrap", done + "\x1b[?7l\x1b[15;80HA", true, "\x1b[?7hB" + ended},
    {"PopUpOverAWideWaitWithoutAutowrap", done + "\x1b[16;79H" + wide + "\x1b[?7l", true, "\x1b[?7hB" + ended},
    {"PopUpOverAWideGlyphWithoutAutowrap", done + "\x1b[?7l\x1b[17;79H" + wide, true, "\x1b[?7hB" + ended},
    // Sequences and controls xterm ignores or that leave the cursor where
    // it is keep the wait: an unknown final, the keypad's mode, a character
    // set designated, one with an intermediate xterm does not act on, a
    // cursor saved, a shift, a tab or CHT in the last column, DECSCA,
    // DECSTR, and a CSI xterm ignores whole.
    {"PopUpOverAWaitThenAnUnknownEscape", done + "\x1b[13;80HA\x1b" "b", true, "B" + ended},
    {"PopUpOverAWaitThenKeypadMode", done + "\x1b[13;80HA\x1b=", true, "\x1b>B" + ended},
    {"PopUpOverAWaitThenACharacterSet", done + "\x1b[13;80HA\x1b(B", true, "B" + ended},
    {"PopUpOverAWaitThenAnIgnoredIntermediate", done + "\x1b[13;80HA\x1b F", true, "B" + ended},
    {"PopUpOverAWaitThenACursorSave", done + "\x1b[13;80HA\x1b" "7", true, "B" + ended},
    {"PopUpOverAWaitThenACsiCursorSave", done + "\x1b[13;80HA\x1b[s", true, "B" + ended},
    {"PopUpOverAWaitThenShiftIn", done + "\x1b[13;80HA\x0f", true, "B" + ended},
    {"PopUpOverAWaitThenATab", done + "\x1b[13;80HA\t", true, "B" + ended},
    {"PopUpOverAWaitThenDecsca", done + "\x1b[13;80HA\x1b[0\"q", true, "B" + ended},
    {"PopUpOverAWaitThenASoftReset", done + "\x1b[13;80HA\x1b[!p", true, "B" + ended},
    {"PopUpOverAWaitThenCht", done + "\x1b[13;80HA\x1b[I", true, "B" + ended},
    {"PopUpOverAWaitThenAMalformedCsi", done + "\x1b[13;80HA\x1b[1;?2m", true, "B" + ended},
    {"PopUpOverAWaitThenAMalformedCup", done + "\x1b[13;80HA\x1b[3;?2H", true, "B" + ended},
    {"PopUpOverAWideWaitThenAnUnknownEscape", done + "\x1b[18;79H" + wide + "\x1b" "b", true, "Z" + ended},
};

// Runs the case in a new xterm: the stream, with `popUp` a pop-up opened
// and closed over what it left (the screen must come back as it was), then
// what the case writes after it. `pixels`: the window at the end.
void RunCase(const WrapCase& c, bool popUp, std::string& pixels, std::string& screen) {
    XtermSession session;
    ASSERT_EQ(session.Error(), "");
    ASSERT_TRUE(session.WaitForText("$ ")) << session.Screen();
    // On the alternate screen, where the pop-up's backdrop is repainted
    // from the program's copy of the screen.
    const std::string stream = "\x1b[?1049h" + c.stream;
    for (const auto& [name, bytes] : {std::pair{"case.bin", stream}, std::pair{"after.bin", c.after}}) {
        FILE* f = std::fopen((session.Directory() + "/" + name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    if (!popUp) std::fclose(std::fopen((session.Directory() + "/go").c_str(), "wb"));
    // The terminal driver passes the line feeds as they are; a foreground
    // program keeps the prompt away. It writes on once "go" is there.
    session.Type(
        "clear; stty -opost; cat case.bin; until [ -e go ]; do sleep 0.05; done; cat after.bin; stty opost; "
        "sleep 1000\n");
    const char* const mark = popUp ? "done" : "ended";
    ASSERT_TRUE(WaitUntil([&] { return session.Screen().rfind(mark, 0) == 0; })) << session.Screen();
    const auto settled = [&] {
        pixels.clear();
        return WaitUntil([&] {
            const std::string now = session.Screenshot();
            const bool same = now == pixels && !now.empty();
            pixels = now;
            return same;
        });
    };
    ASSERT_TRUE(settled());
    screen = session.Screen();
    if (!popUp) return;

    const std::string screenBefore = screen;
    const std::string pixelsBefore = pixels;
    session.Keys({"alt+i"});
    ASSERT_TRUE(session.WaitForText(title)) << session.Screen();
    session.Keys({"Escape"});
    const auto rows = [&](const std::string& text) { return c.trailingBlanks ? text : WithoutTrailingBlanks(text); };
    EXPECT_TRUE(WaitUntil([&] { return rows(session.Screen()) == rows(screenBefore); }, 10000))
        << "before:\n" << screenBefore << "\nafter:\n" << session.Screen();
    if (c.pixels) {
        EXPECT_TRUE(WaitUntil([&] { return session.Screenshot() == pixelsBefore; }, 10000)) << session.Screen();
    }
    if (c.after.empty()) return;
    std::fclose(std::fopen((session.Directory() + "/go").c_str(), "wb"));
    ASSERT_TRUE(WaitUntil([&] { return session.Screen().rfind("ended", 0) == 0; })) << session.Screen();
    ASSERT_TRUE(settled());
    screen = session.Screen();
}

// Screens xterm switches to and from without clearing them (?47 both
// ways, ?1047h), and the one it clears as it leaves it (?1047l).
const WrapCase screenCases[] = {
    {"Screen47AfterLeaving1049", "\x1b[3;3Hwritten on the alternate screen\x1b[?1049l\x1b[?47h" + done},
    {"Screen47ThereAndBack",
     "\x1b[4;4Halternate\x1b[?47l\x1b[5;5Hnormal\x1b[?47h\x1b[6;6Halternate again" + done},
    {"Screen1047AfterLeavingBy47", "\x1b[4;4Hkept\x1b[?47l\x1b[?1047h" + done},
    {"Screen1047LeftClearsItInThePen", "\x1b[4;4Hgone\x1b[44m\x1b[?1047l\x1b[0m\x1b[?47h" + done},
    {"Screen47AmongOtherModes", "\x1b[4;4Hkept\x1b[?25;47l\x1b[5;5Hnormal\x1b[?1047;25h" + done},
    // A long list of modes switches all the same; one with a second leader
    // is ignored whole.
    {"Screen47AfterManyEmptyModes", "\x1b[4;4Hkept\x1b[?" + std::string(80, ';') + "47l\x1b[5;5Hnormal" + done},
    {"Screen47BeforeASecondLeader", "\x1b[4;4Hkept\x1b[?47;?1l\x1b[5;5Hsame" + done},
    // xterm keeps thirty parameters: a separator after the thirtieth is
    // ignored, and the digits after it go on in it (5;47 is 547 there),
    // however long the sequence.
    {"Screen47AsTheThirtiethParameterOnly",
     "\x1b[4;4Hkept\x1b[?" + std::string(29, ';') + "5;47l\x1b[5;5Hsame\x1b[?" + std::string(28, ';') + "5;47l" +
         "\x1b[6;6Hnormal\x1b[?" + std::string(300, ';') + "47h" + done},
    {"SgrOfMoreThanThirtyParameters",
     "\x1b[4;4H\x1b[" + Repeated("0;", 29) + "1;31mplain\x1b[0m\x1b[5;5H\x1b[" + Repeated("0;", 28) +
         "1;31mbold red\x1b[0m\x1b[6;6H\x1b[" + std::string(600, '0') + "2mdim\x1b[0m\x1b[7;7H\x1b[" +
         Repeated("38;5;1;", 10) + "7mcolour 17\x1b[0m" + done},
    // DEL inside a sequence is ignored: the switches there and back, a
    // colour and a line drawing set take effect as without it.
    {"Screen47WithADelAmongItsDigits",
     "\x1b[4;4Hkept\x1b[?4\x7f" "7l\x1b[5;5Hnormal\x1b[?\x7f" "47h\x1b[6;6H\x1b[3\x7f" "1mred\x1b(\x7f" "0qq\x1b(B\x1b[0m" +
         done},
};

// Cells DECSCA protects, which xterm's DECSED and DECSEL leave: the pop-up
// repaints each with the protection it had, whatever the program's DECSCA;
// DECSTR ends the protection, a cursor restore takes it back, and a wait
// to wrap restored keeps the protection of the cell written again.
const WrapCase protectionCases[] = {
    {"ProtectedCellsThroughAPopUp",
     "\x1b[3;3Hab\x1b[1\"qPROTECTED\x1b[0\"qcd\x1b[4;3H\x1b[1\"q\x1b[44m  \x1b[0m\x1b[0\"q" + done, true,
     "\x1b[?2J" + ended},
    {"ProtectingPenThroughAPopUp", "\x1b[3;3Hab\x1b[1\"qPROTECTED" + done, true,
     "\x1b[5;5HX\x1b[0\"q\x1b[?2J" + ended},
    {"SoftResetEndsTheProtection", "\x1b[1\"q\x1b[!p\x1b[5;5HX\x1b[?2J" + done},
    {"CursorRestoreEndsTheProtection", "\x1b" "7\x1b[1\"q\x1b" "8\x1b[5;5HX\x1b[?2J" + done},
    {"CursorRestoreProtectsAgain", "\x1b[1\"q\x1b" "7\x1b[0\"q\x1b" "8\x1b[5;5HX\x1b[0\"q\x1b[?2J" + done},
    {"RestoredWaitKeepsTheProtection", "\x1b[6;80H\x1b[1\"qA\x1b[0\"q\x1b" "7\r\x1b" "8\x1b[?2K" + done},
};

// The case with a pop-up, and when something is written after it, the
// same without one: the screens must be the same.
void ExpectAsWithoutAPopUp(const WrapCase& c) {
    std::string pixels;
    std::string screen;
    ASSERT_NO_FATAL_FAILURE(RunCase(c, true, pixels, screen));
    if (c.after.empty()) return;
    std::string pixelsWithout;
    std::string screenWithout;
    ASSERT_NO_FATAL_FAILURE(RunCase(c, false, pixelsWithout, screenWithout));
    if (c.trailingBlanks) {
        EXPECT_EQ(screen, screenWithout);
    } else {
        EXPECT_EQ(WithoutTrailingBlanks(screen), WithoutTrailingBlanks(screenWithout));
    }
    if (c.pixels) {
        EXPECT_TRUE(pixels == pixelsWithout) << screen;
    }
}

class XtermWrap : public testing::TestWithParam<WrapCase> {};

TEST_P(XtermWrap, ScreenBackPixelForPixelAfterAPopUp) { ExpectAsWithoutAPopUp(GetParam()); }

class XtermScreens : public testing::TestWithParam<WrapCase> {};

TEST_P(XtermScreens, ScreenBackPixelForPixelAfterAPopUp) { ExpectAsWithoutAPopUp(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Cases, XtermScreens, testing::ValuesIn(screenCases),
                         [](const testing::TestParamInfo<WrapCase>& param) { return std::string(param.param.name); });

class XtermProtection : public testing::TestWithParam<WrapCase> {};

TEST_P(XtermProtection, ScreenAsWithoutAPopUp) { ExpectAsWithoutAPopUp(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Cases, XtermProtection, testing::ValuesIn(protectionCases),
                         [](const testing::TestParamInfo<WrapCase>& param) { return std::string(param.param.name); });

INSTANTIATE_TEST_SUITE_P(Cases, XtermWrap, testing::ValuesIn(wrapCases),
                         [](const testing::TestParamInfo<WrapCase>& param) { return std::string(param.param.name); });

}  // namespace
