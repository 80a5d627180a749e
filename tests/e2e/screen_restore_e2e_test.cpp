// The screen comes back exactly: output streams that terminals and libvterm
// read differently are replayed into the hosted shell (at the prompt's
// screen and inside a program on the alternate screen), a pop-up is opened
// and closed, and the screen, the cursor and what the next typed character
// does are compared with a session that never had a pop-up, in tmux and in
// an independent libvterm fed with everything the program wrote to the pane.
// Then the terminal's own line structure (scrollback, reflow) and the
// panel's placement at 132 x 43 and 40 x 10.
#include <gtest/gtest.h>
#include <signal.h>
#include <vterm.h>

#include <sstream>
#include <vector>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/tmux_session.h"

namespace {

const std::string title = "QUELLMARK PRINTSTAND ESC CODES";
const std::vector<std::string> inTmux = {"TERM=tmux-256color"};

std::string Repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// Every cell libvterm keeps and the cursor, after `stream`.
std::string LibvtermScreen(const std::string& stream, int rows, int columns) {
    VTerm* vt = vterm_new(rows, columns);
    vterm_set_utf8(vt, 1);
    VTermScreen* screen = vterm_obtain_screen(vt);
    vterm_screen_enable_altscreen(screen, 1);
    vterm_screen_reset(screen, 1);
    vterm_input_write(vt, stream.data(), stream.size());
    std::ostringstream out;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            VTermScreenCell cell;
            vterm_screen_get_cell(screen, VTermPos{r, c}, &cell);
            const bool plain = cell.chars[0] == 0 && !cell.attrs.reverse && !cell.attrs.underline &&
                               VTERM_COLOR_IS_DEFAULT_BG(&cell.bg);
            if (plain) continue;
            out << r << ',' << c << '[';
            for (int k = 0; k < VTERM_MAX_CHARS_PER_CELL && cell.chars[k] != 0; ++k) out << std::hex << cell.chars[k] << ' ';
            out << std::dec << cell.attrs.bold << cell.attrs.italic << cell.attrs.underline << cell.attrs.blink
                << cell.attrs.reverse << cell.attrs.strike << cell.attrs.font << ' ' << int(cell.fg.type) << ':'
                << int(cell.fg.rgb.red) << ',' << int(cell.fg.rgb.green) << ',' << int(cell.fg.rgb.blue) << ' '
                << int(cell.bg.type) << ':' << int(cell.bg.rgb.red) << ',' << int(cell.bg.rgb.green) << ','
                << int(cell.bg.rgb.blue) << ']';
        }
        out << '\n';
    }
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt), &pos);
    out << "cursor " << pos.row << ',' << pos.col;
    vterm_free(vt);
    return out.str();
}

// tmux's capture with escapes read cell by cell: each character with the
// attributes and colours tmux gives it (tmux tells cells erased by the
// repaint from cells never written only by where its SGR sequences stand).
std::string Shown(TmuxSession& session) {
    const std::string capture = session.Screen(true);
    std::string fg = "d", bg = "d", ul = "d", flags;
    std::string out;
    for (size_t i = 0; i < capture.size(); ++i) {
        if (capture[i] == '\x1b' && i + 1 < capture.size() && capture[i + 1] == '[') {
            const size_t end = capture.find('m', i);
            if (end == std::string::npos) break;
            const std::string parameters = capture.substr(i + 2, end - i - 2);
            i = end;
            std::vector<std::string> p;
            std::istringstream split(parameters);
            for (std::string item; std::getline(split, item, ';');) p.push_back(item);
            if (p.empty()) p.push_back("0");
            for (size_t k = 0; k < p.size(); ++k) {
                const std::string& q = p[k];
                const auto colour = [&](std::string& target) {
                    if (k + 1 < p.size() && p[k + 1] == "5" && k + 2 < p.size()) {
                        target = "i" + p[k + 2];
                        k += 2;
                    } else if (k + 1 < p.size() && p[k + 1] == "2" && k + 4 < p.size()) {
                        target = "r" + p[k + 2] + "," + p[k + 3] + "," + p[k + 4];
                        k += 4;
                    }
                };
                if (q == "0" || q.empty()) {
                    fg = bg = ul = "d";
                    flags.clear();
                } else if (q == "38") {
                    colour(fg);
                } else if (q == "48") {
                    colour(bg);
                } else if (q == "58") {
                    colour(ul);
                } else if (q == "39") {
                    fg = "d";
                } else if (q == "49") {
                    bg = "d";
                } else if (q.size() == 2 && (q[0] == '3' || q[0] == '9') && q[1] <= '7') {
                    fg = q;
                } else if ((q.size() == 2 && q[0] == '4' && q[1] <= '7') || (q.size() == 3 && q[0] == '1')) {
                    bg = q;
                } else {
                    flags += "," + q;
                }
            }
            continue;
        }
        if (capture[i] == '\n') {
            out += '\n';
            continue;
        }
        out += capture[i];
        if ((static_cast<unsigned char>(capture[i]) & 0xC0) == 0x80) continue;
        out += "{" + flags + " " + fg + " " + bg + " " + ul + "}";
    }
    return out;
}

// A session with the shell at its prompt below the banner.
void WaitForPrompt(TmuxSession& session) {
    ASSERT_TRUE(TmuxSession::WaitFor([&] { return session.Row(10) == "$"; })) << session.Screen();
}

// Replays the file `case.bin` on a cleared screen and waits until all of it
// has been shown; a foreground program keeps the prompt away.
void Replay(TmuxSession& session) {
    session.Type("clear; cat case.bin; touch shown; sleep 1000");
    session.Keys({"Enter"});
    ASSERT_TRUE(TmuxSession::WaitFor([&] { return session.FileExists("shown"); }));
    std::string last;
    ASSERT_TRUE(TmuxSession::WaitFor([&] {
        const std::string now = session.Screen(true);
        const bool settled = now == last;
        last = now;
        return settled;
    }));
}

void WriteFile(const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

struct ReplayCase {
    const char* name;
    std::string stream;
    bool libvtermAgrees = true;   // libvterm reads the stream as tmux does
};

// The case in two sessions, one with a pop-up: the same screen, cursor and
// behaviour of the next typed character.
void CheckCase(const ReplayCase& c, bool alternateScreen) {
    const std::string stream = (alternateScreen ? "\x1b[?1049h" : "") + c.stream;
    const std::string label = std::string(c.name) + (alternateScreen ? " (alternate screen)" : "");
    TmuxSession reference("", inTmux);
    TmuxSession popped("", inTmux);
    for (TmuxSession* s : {&reference, &popped}) {
        WriteFile(s->Directory() + "/case.bin", stream);
        WaitForPrompt(*s);
    }
    popped.PipeOutput("pane.bin");
    for (TmuxSession* s : {&reference, &popped}) Replay(*s);
    // At the prompt's screen the terminal's own cells are back exactly; on
    // the alternate screen the repaint's, which show the same.
    const auto view = [alternateScreen](TmuxSession& session) {
        return alternateScreen ? Shown(session) : session.Screen(true);
    };
    const std::string before = view(popped);
    const auto cursor = popped.Cursor();
    ASSERT_EQ(before, view(reference)) << label;
    const std::string paneBefore = popped.File("pane.bin");

    popped.Keys({"M-i"});
    ASSERT_TRUE(popped.WaitForText(title)) << label << "\n" << popped.Screen();
    popped.Keys({"Escape"});
    EXPECT_TRUE(TmuxSession::WaitFor([&] { return view(popped) == before && popped.Cursor() == cursor; }))
        << label << "\nbefore:\n" << before << "\nafter:\n" << view(popped);
    if (c.libvtermAgrees) {
        // What the pane was sent, read by an emulator of its own.
        std::string paneAfter;
        TmuxSession::WaitFor([&] {
            paneAfter = popped.File("pane.bin");
            return LibvtermScreen(paneAfter, 25, 80) == LibvtermScreen(paneBefore, 25, 80);
        }, 3000);
        EXPECT_EQ(LibvtermScreen(paneAfter, 25, 80), LibvtermScreen(paneBefore, 25, 80)) << label;
    }

    // The next character goes where it would have gone without a pop-up.
    for (TmuxSession* s : {&reference, &popped}) s->Type("Z");
    EXPECT_TRUE(TmuxSession::WaitFor([&] {
        return view(popped) == view(reference) && popped.Cursor() == reference.Cursor();
    })) << label << "\nreference:\n" << view(reference) << "\nafter a pop-up:\n" << view(popped);
}

const std::string fullLine = Repeat("w", 80);

const ReplayCase attributeCases[] = {
    // libvterm reads 5 in 58;5;196 as blink and 38:2::R:G:B wrongly: the
    // copy does not, and there the two disagree.
    {"underline colour", "\x1b[4;58;5;196mcoloured underline\x1b[0m plain\r\n", false},
    {"concealed, dim, overline, curly underline",
     "\x1b[8mhidden\x1b[0m \x1b[2mdim\x1b[0m \x1b[53mover\x1b[0m \x1b[4:3mcurly\x1b[0m \x1b[9mstruck\x1b[0m\r\n"},
    {"colon-form colours", "\x1b[38:2::255:128:0morange\x1b[48:5:19m on blue\x1b[0m\r\n", false},
    {"seven combining marks", "a\xcc\x81\xcc\x82\xcc\x83\xcc\x84\xcc\x85\xcc\x86\xcc\x87z\r\n"},
};

const ReplayCase streamCases[] = {
    {"UK character set", "\x1b(A#\x1b(B#\r\n", false},
    {"Latin-1 bytes", "ab\xe9" "cd\xfc" "ef\r\n", false},
    {"DECCOLM", "line one\r\nline two\r\n\x1b[?3hafter", false},
    {"a full line waiting to wrap", "first\r\n" + fullLine},
    {"erase-line while waiting to wrap", Repeat("e", 79) + "\x1b[7mR\x1b[0m\x1b[K", false},
    // tmux ignores DECSED and DECSEL, and clears the alternate screen on
    // entering it by ?47 too; libvterm does neither.
    {"selective erases", "ab\x1b[1\"qCD\x1b[0\"qe\x1b[?2K\r\nfg\x1b[?J\r\n", false},
    {"?47 after ?1049 left", "\x1b[?1049hleft there\x1b[?1049l\x1b[?47hshown\r\n", false},
    // tmux repeats no REP, and nothing while waiting to wrap.
    {"REP after REP", "t\x1b[b\x1b[2b\r\n", false},
    {"REP while waiting to wrap", "first\r\n" + Repeat("r", 80) + "\x1b[2b", false},
    // tmux takes back no wait with a saved cursor, and keeps none with
    // DECAWM off.
    {"a wait saved and restored", "first\r\n" + Repeat("s", 80) + "\x1b" "7\r\x1b" "8", false},
    {"a wait saved and restored, then a glyph", "first\r\n" + Repeat("s", 80) + "\x1b" "7\r\x1b" "8G\r\n", false},
    {"DECAWM on again in the last column", "\x1b[?7lfirst\r\n" + Repeat("d", 80) + "\x1b[?7hG\r\n", false},
    // A sequence tmux ignores, a cursor saved and a tab leave it waiting.
    {"an unknown escape while waiting to wrap", "first\r\n" + Repeat("u", 80) + "\x1b" "b"},
    {"a cursor saved while waiting to wrap", "first\r\n" + Repeat("v", 80) + "\x1b" "7"},
    {"a tab while waiting to wrap", "first\r\n" + Repeat("t", 80) + "\t"},
};

TEST(ScreenRestore, AttributesComeBack) {
    for (const ReplayCase& c : attributeCases) {
        CheckCase(c, false);
        CheckCase(c, true);
    }
}

TEST(ScreenRestore, StreamsReadAsTheTerminalReadsThem) {
    for (const ReplayCase& c : streamCases) {
        CheckCase(c, false);
        CheckCase(c, true);
    }
}

TEST(ScreenRestore, ResizeWhileOpenPushesNothingIntoTheScrollback) {
    TmuxSession session("", inTmux);
    WaitForPrompt(session);
    session.Type("seq 1 40");
    session.Keys({"Enter"});
    ASSERT_TRUE(TmuxSession::WaitFor([&] { return session.Screen().find("\n40\n") != std::string::npos; }));
    const std::string historyBefore = session.History();
    session.Keys({"M-i"});
    ASSERT_TRUE(session.WaitForText(title));
    session.Resize(80, 12);
    session.Resize(80, 25);
    session.Resize(80, 8);
    session.Resize(80, 25);
    ASSERT_TRUE(session.WaitForText(title)) << session.Screen();
    // Nothing of the panel above the screen, during and after.
    const auto noPanelInHistory = [&session] {
        const std::string history = session.History();
        for (const char* text : {"ESC CODES", "Landscape orientation", "Exit utility", "\xe2\x96\x88\xe2\x96\x88"}) {
            if (history.find(text) != std::string::npos) return false;
        }
        return true;
    };
    EXPECT_TRUE(noPanelInHistory()) << session.History();
    session.Keys({"Escape"});
    ASSERT_TRUE(TmuxSession::WaitFor([&] { return session.Screen().find(title) == std::string::npos; }));
    EXPECT_TRUE(noPanelInHistory()) << session.History();
    EXPECT_EQ(session.History().rfind(historyBefore, 0), 0u) << session.History();
}

TEST(ScreenRestore, NarrowingAndWideningAfterAPopUpReflowsAsWithout) {
    TmuxSession reference("", inTmux);
    TmuxSession popped("", inTmux);
    for (TmuxSession* s : {&reference, &popped}) {
        WaitForPrompt(*s);
        s->Type("printf 'short\\n%078d\\nlast\\n' 0");
        s->Keys({"Enter"});
        ASSERT_TRUE(TmuxSession::WaitFor([&] { return s->Screen().find("last\n$") != std::string::npos; }));
    }
    popped.Keys({"M-i"});
    ASSERT_TRUE(popped.WaitForText(title));
    popped.Keys({"Escape"});
    ASSERT_TRUE(TmuxSession::WaitFor([&] { return popped.Screen() == reference.Screen(); })) << popped.Screen();
    for (TmuxSession* s : {&reference, &popped}) {
        s->Resize(40, 25);
        s->Resize(80, 25);
    }
    EXPECT_TRUE(TmuxSession::WaitFor([&] {
        return popped.Screen() == reference.Screen() && popped.History() == reference.History();
    })) << "reference:\n" << reference.Screen() << "\nafter a pop-up:\n" << popped.Screen();
}

TEST(ScreenRestore, PanelCentredOnALargeTerminal) {
    TmuxSession session("", inTmux, "", 132, 43);
    ASSERT_TRUE(TmuxSession::WaitFor([&] { return session.Row(10) == "$"; })) << session.Screen();
    session.Type("printf '%0132d\\n' 7; echo right-edge-text | sed 's/^/                                                                                                                  /'");
    session.Keys({"Enter"});
    ASSERT_TRUE(session.WaitForText("right-edge-text\n"));
    const std::string before = session.Screen(true);
    const auto cursor = session.Cursor();
    session.Keys({"M-i"});
    ASSERT_TRUE(session.WaitForText(title));
    // The 80 x 25 cells start at row (43 - 25) / 2 + 1 = 10, column (132 - 80) / 2 + 1 = 27.
    int titleRow = 0;
    for (int r = 1; r <= 43; ++r) {
        if (session.Row(r).find(title) != std::string::npos) titleRow = r;
    }
    ASSERT_NE(titleRow, 0);
    const int titleColumn = ColumnOf(session.Row(titleRow), title);
    EXPECT_EQ(titleColumn, 27 + (80 - static_cast<int>(title.size())) / 2) << session.Screen();
    EXPECT_GE(titleRow, 10);
    EXPECT_LE(titleRow, 10 + 24);
    // The inner screen stays around the cells: the long line shows
    // left and right of the panel.
    EXPECT_NE(session.Screen().find("\n" + std::string(26, '0') + "\xe2\x96\x88"), std::string::npos) << session.Screen();
    EXPECT_NE(session.Screen().find("\xe2\x96\x88" + std::string(25, '0') + "7\n"), std::string::npos) << session.Screen();
    EXPECT_NE(session.Screen().find("right-edge-text"), std::string::npos) << session.Screen();
    session.Keys({"Escape"});
    EXPECT_TRUE(TmuxSession::WaitFor([&] { return session.Screen(true) == before && session.Cursor() == cursor; }))
        << session.Screen();
}

// tmux copies the cells of its alternate screen that lie beyond the old size
// back into the inner screen when it leaves the alternate screen after a
// resize: the panel, centred on the larger terminal, must not be among them.
// The screen and the scrollback end as in a session resized without a pop-up.
TEST(ScreenRestore, WideningWhileOpenLeavesNothingOfThePanel) {
    TmuxSession reference("", inTmux);
    TmuxSession popped("", inTmux);
    for (TmuxSession* s : {&reference, &popped}) {
        WaitForPrompt(*s);
        s->Type("seq 1 40");
        s->Keys({"Enter"});
        ASSERT_TRUE(TmuxSession::WaitFor([&] { return s->Screen().find("\n40\n") != std::string::npos; }));
    }
    popped.Keys({"M-i"});
    ASSERT_TRUE(popped.WaitForText(title));
    for (TmuxSession* s : {&reference, &popped}) s->Resize(120, 40);
    ASSERT_TRUE(TmuxSession::WaitFor([&] { return popped.Screen().find(title) != std::string::npos && popped.Row(1).empty(); }))
        << popped.Screen();
    popped.Keys({"Escape"});
    ASSERT_TRUE(TmuxSession::WaitFor([&] { return popped.Screen().find(title) == std::string::npos; }))
        << popped.Screen();
    for (const char* text : {"ESC CODES", "Landscape orientation", "Exit utility", "\xe2\x96\x88"}) {
        EXPECT_EQ(popped.Screen().find(text), std::string::npos) << text << "\n" << popped.Screen();
        EXPECT_EQ(popped.History().find(text), std::string::npos) << text << "\n" << popped.History();
    }
    EXPECT_TRUE(TmuxSession::WaitFor([&] {
        return popped.Screen() == reference.Screen() && popped.History() == reference.History();
    })) << "reference:\n" << reference.Screen() << "\nafter a pop-up:\n" << popped.Screen();
}

// tmux keeps the inner screen's lines down to the cursor when it leaves its
// alternate screen after the terminal shrank: the inner cursor it saved on
// entering, not the panel's, so that the lines below the panel's cursor
// and the prompt stay.
TEST(ScreenRestore, ShrinkingWhileOpenKeepsEveryLine) {
    TmuxSession reference("", inTmux, "", 132, 43);
    TmuxSession popped("", inTmux, "", 132, 43);
    for (TmuxSession* s : {&reference, &popped}) {
        ASSERT_TRUE(TmuxSession::WaitFor([&] { return s->Row(10) == "$"; })) << s->Screen();
        s->Type("seq 1 60");
        s->Keys({"Enter"});
        ASSERT_TRUE(TmuxSession::WaitFor([&] { return s->Screen().find("\n60\n$") != std::string::npos; }));
    }
    popped.Keys({"M-i"});
    ASSERT_TRUE(popped.WaitForText(title));
    for (TmuxSession* s : {&reference, &popped}) s->Resize(100, 30);
    ASSERT_TRUE(TmuxSession::WaitFor([&] { return popped.Screen().find(title) != std::string::npos && popped.Row(1).empty(); }))
        << popped.Screen();
    popped.Keys({"Escape"});
    ASSERT_TRUE(TmuxSession::WaitFor([&] { return popped.Screen().find(title) == std::string::npos; }))
        << popped.Screen();
    EXPECT_TRUE(TmuxSession::WaitFor([&] {
        return popped.Screen() == reference.Screen() && popped.History() == reference.History() &&
               popped.Cursor() == reference.Cursor();
    })) << "reference:\n" << reference.Screen() << "\nafter a pop-up:\n" << popped.Screen();
}

TEST(ScreenRestore, SmallTerminalShowsTheNoticeAndSendsNothing) {
    TmuxSession session("", inTmux, "", 40, 10);
    ASSERT_TRUE(TmuxSession::WaitFor([&] { return session.Screen().find("$") != std::string::npos; })) << session.Screen();
    session.Type("echo small");
    session.Keys({"Enter"});
    ASSERT_TRUE(session.WaitForText("small\n"));
    const std::string before = session.Screen(true);
    const auto cursor = session.Cursor();
    session.Keys({"M-i"});
    ASSERT_TRUE(session.WaitForText("The panel needs 80x25; press any key")) << session.Screen();
    // No part of the panel.
    EXPECT_EQ(session.Screen().find("Landscape"), std::string::npos) << session.Screen();
    EXPECT_EQ(session.Screen().find("\xe2\x94"), std::string::npos) << session.Screen();
    // Enter would send the highlighted command: here it only closes.
    session.Keys({"Enter"});
    EXPECT_TRUE(TmuxSession::WaitFor([&] { return session.Screen(true) == before && session.Cursor() == cursor; }))
        << session.Screen();
    EXPECT_EQ(session.File("lpt1"), "");
    // The shell has the keyboard again.
    session.Type("echo again");
    session.Keys({"Enter"});
    EXPECT_TRUE(session.WaitForText("again\n")) << session.Screen();
    EXPECT_EQ(session.File("lpt1"), "");
}

TEST(ScreenRestore, ShrinkingWhileOpenTurnsThePanelIntoTheNotice) {
    TmuxSession session("", inTmux);
    WaitForPrompt(session);
    session.Keys({"M-i"});
    ASSERT_TRUE(session.WaitForText(title));
    session.Resize(40, 10);
    ASSERT_TRUE(session.WaitForText("The panel needs 80x25")) << session.Screen();
    EXPECT_EQ(session.Screen().find(title), std::string::npos);
    session.Keys({"Enter"});
    ASSERT_TRUE(TmuxSession::WaitFor([&] { return session.Screen().find("The panel needs") == std::string::npos; }));
    EXPECT_EQ(session.File("lpt1"), "");
}

}  // namespace

namespace {

TEST(ScreenRestore, TerminationWhileOpenLeavesTheAlternateScreen) {
    TmuxSession session("", inTmux);
    WaitForPrompt(session);
    session.Type("echo before-the-pop-up");
    session.Keys({"Enter"});
    ASSERT_TRUE(session.WaitForText("before-the-pop-up\n"));
    session.Keys({"M-i"});
    ASSERT_TRUE(session.WaitForText(title));
    ASSERT_EQ(session.Format("#{alternate_on}"), "1");
    const pid_t pid = static_cast<pid_t>(std::stol(session.File("pid")));
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    ASSERT_TRUE(session.WaitForText("OUTER-EXIT 143")) << session.Screen();
    EXPECT_EQ(session.Format("#{alternate_on}"), "0");
    EXPECT_NE(session.Screen().find("before-the-pop-up"), std::string::npos) << session.Screen();
    EXPECT_EQ(session.Screen().find(title), std::string::npos) << session.Screen();
}

}  // namespace
