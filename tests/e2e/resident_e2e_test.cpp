// The whole program on a real terminal (tmux), used as a new user would:
// the banner, the pop-up over the prompt and over a full-screen program,
// the second port, a second copy, removal, a printer error, ESC and i typed
// apart, and the shell ending by itself.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/tmux_session.h"

namespace {

const std::string title = "QUELLMARK PRINTSTAND ESC CODES";
// What the first entry, "Landscape orientation", sends: seven bytes, from ESC to the line feed.
// Tests wait for the port's file to reach this length and then compare it.
const std::string landscape = "\x1b&l1O\r\n";

// Box characters as UTF-8.
const std::string boxTopLeft = "\xe2\x94\x8c", boxTopRight = "\xe2\x94\x90", boxHorizontal = "\xe2\x94\x80",
                  boxVertical = "\xe2\x94\x82", boxLeftTee = "\xe2\x94\x9c", boxRightTee = "\xe2\x94\xa4",
                  boxBottomLeft = "\xe2\x94\x94", boxBottomRight = "\xe2\x94\x98";

// n counts copies, not bytes: a box character takes three bytes in UTF-8, so 38 of them are 114
// bytes but 38 columns. Zero or less gives an empty string.
std::string Repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// Started, with the banner shown and the prompt below it.
void WaitForPrompt(TmuxSession& session) {
    ASSERT_TRUE(session.WaitFor([&] { return session.Row(10) == "$"; })) << session.Screen();
}

// M-i is tmux's name for Alt+I, which reaches the program as ESC and i together. Sent apart, the
// two do not open the pop-up.
void OpenPopUp(TmuxSession& session) {
    session.Keys({"M-i"});
    ASSERT_TRUE(session.WaitForText(title)) << session.Screen();
}

// From entry 1: End goes to "Exit utility", Left to the removal entry.
void ChooseRemoval(TmuxSession& session) { session.Keys({"End", "Left", "Enter"}); }

// Once the program has ended, the outer terminal's settings are as they
// were before it started.
void ExpectTerminalGivenBack(TmuxSession& session) {
    // The file can appear a little after the exit report, so it is waited for before the
    // comparison.
    ASSERT_TRUE(session.WaitFor([&] { return session.FileExists("stty-after"); }));
    EXPECT_EQ(session.File("stty-after"), session.File("stty-before"));
}

TEST(Program, BannerThenThePrompt) {
    TmuxSession session;
    WaitForPrompt(session);
    // The box is 40 columns wide, 38 between the borders. For the two rows that hold only a border
    // here, just the left edge is checked, since the comparison below is by prefix.
    const std::string lines[7] = {
        boxTopLeft + Repeat(boxHorizontal, 38) + boxTopRight,
        boxVertical + "      THE QUELLMARK PRINTSTAND        " + boxVertical,
        boxVertical + "      Printer ESC code utility        " + boxVertical,
        boxLeftTee + Repeat(boxHorizontal, 38) + boxRightTee,
        boxVertical,
        boxVertical,
        boxBottomLeft + Repeat(boxHorizontal, 38) + boxBottomRight,
    };
    // The true argument keeps the colour codes in the text, which the prefix below depends on.
    std::istringstream screen(session.Screen(true));
    std::string row;
    for (int r = 0; r < 7; ++r) {
        std::getline(screen, row);
        // Black on light grey from column 1.
        EXPECT_EQ(row.rfind("\x1b[30m\x1b[47m" + lines[r], 0), 0u) << r + 1 << ": " << row;
    }
    EXPECT_EQ(session.Row(8), "");
    EXPECT_EQ(session.Row(9), "   To activate utility, press ALT+I");
    // Row 10, column 3: the cursor stands behind the prompt "$ ", whose trailing space Row does
    // not show.
    EXPECT_EQ(session.Cursor(), std::make_pair(10, 3));
}

TEST(Program, LandscapeAtThePromptThenEscapeRestoresEverything) {
    TmuxSession session;
    WaitForPrompt(session);
    // Coloured text is put on the screen first, so that the restored screen has to bring back
    // attributes as well as characters. The command is in row 10, its output in rows 11 and 12 and
    // the new prompt in row 13.
    session.Type("echo one; printf '\\033[1;32mgreen\\033[0m\\n'");
    session.Keys({"Enter"});
    ASSERT_TRUE(session.WaitFor([&] { return session.Row(12) == "green" && session.Row(13) == "$"; }));
    // Taken only once the prompt is back, when nothing more will change the screen by itself.
    const std::string before = session.VisibleScreen();
    const auto cursor = session.Cursor();

    OpenPopUp(session);
    EXPECT_NE(session.Row(8).find("Landscape orientation"), std::string::npos);
    session.Keys({"Enter"});
    // Waits for the length only. A job that is too long or sent twice also ends the wait and is
    // caught by the exact comparison after the pop-up has closed.
    ASSERT_TRUE(session.WaitFor([&] { return session.File("lpt1").size() >= landscape.size(); }));
    session.Keys({"Escape"});
    EXPECT_TRUE(session.WaitForExactly(before, cursor)) << before << session.VisibleScreen();
    EXPECT_EQ(session.File("lpt1"), landscape);

    // Still resident, and the shell still takes keys.
    session.Type("echo two");
    session.Keys({"Enter"});
    EXPECT_TRUE(session.WaitFor([&] { return session.Row(14) == "two"; })) << session.Screen();
}

TEST(Program, OutputWrittenWhileThePopUpIsOpenIsShownAfterIt) {
    TmuxSession session;
    WaitForPrompt(session);
    // The shell works out 6*7, so "late-42" is not in the typed line and can only come from the
    // command's output. The second of sleep leaves time to open the pop-up, and the file made by
    // touch shows that the echo has already run.
    session.Type("sleep 1; echo late-$((6*7)); touch " + session.Directory() + "/written");
    session.Keys({"Enter"});
    OpenPopUp(session);
    ASSERT_TRUE(session.WaitFor([&] { return session.FileExists("written"); }));
    // Held in the pseudo-terminal while the pop-up is open.
    EXPECT_NE(session.Screen().find(title), std::string::npos);
    EXPECT_EQ(session.Screen().find("late-42"), std::string::npos);
    session.Keys({"Escape"});
    // The command was typed in row 10, so the held output belongs in row 11 with the prompt below
    // it, as if the pop-up had not been there.
    EXPECT_TRUE(session.WaitFor([&] { return session.Row(11) == "late-42" && session.Row(12) == "$"; }))
        << session.Screen();
    EXPECT_EQ(session.Screen().find(title), std::string::npos);
}

TEST(Program, PopUpOverAFullScreenProgramInTheAlternateScreen) {
    TmuxSession session;
    WaitForPrompt(session);
    // The script switches to the alternate screen and fills it with what is hard to restore:
    // 24-bit colours in front and behind, a character two columns wide, and bold, underlined
    // italics. "ready" is printed last, so seeing it means the screen is complete, and the sleep
    // keeps the program in the foreground.
    std::ofstream(session.Directory() + "/full.sh")
        << "printf '\\033[?1049h\\033[2J\\033[3;5H\\033[38;2;255;100;0mORANGE "
           "\\033[48;2;0;0;200mON BLUE\\033[0m \\344\\270\\255 \\033[1;4;3mmarked\\033[0m\\033[20;70Hready'\n"
           "sleep 60\n";
    session.Type("sh " + session.Directory() + "/full.sh");
    session.Keys({"Enter"});
    ASSERT_TRUE(session.WaitForText("ready")) << session.Screen();
    const std::string before = session.VisibleScreen();
    const auto cursor = session.Cursor();
    // Guards the test itself: if the snapshot did not carry the 24-bit colour, the comparison at
    // the end would say nothing about it.
    ASSERT_NE(before.find("r255,100,0"), std::string::npos) << before;

    OpenPopUp(session);
    session.Keys({"Escape"});
    EXPECT_TRUE(session.WaitForExactly(before, cursor)) << before << session.VisibleScreen();
}

TEST(Program, SecondPortFromTheCommandLine) {
    TmuxSession session("lpt2");
    WaitForPrompt(session);
    OpenPopUp(session);
    session.Keys({"Enter"});
    ASSERT_TRUE(session.WaitFor([&] { return session.File("lpt2").size() >= landscape.size(); }));
    session.Keys({"Escape"});
    ASSERT_TRUE(session.WaitFor([&] { return session.Screen().find(title) == std::string::npos; }));
    EXPECT_EQ(session.File("lpt2"), landscape);
    // The first port's file must not even be created when the second port was chosen.
    EXPECT_FALSE(session.FileExists("lpt1"));
}

TEST(Program, SecondCopyIsTurnedAwayWithTheNotice) {
    TmuxSession session;
    WaitForPrompt(session);
    session.Type(std::string(PRINTSTAND_BINARY) + "; echo status=$?");
    session.Keys({"Enter"});
    // The first prompt was in row 10, yet the notice is expected in row 1: the second copy clears
    // the screen before it prints. It ends with status 0, so being turned away does not count as a
    // failure.
    ASSERT_TRUE(session.WaitFor([&] { return session.Row(3) == "status=0"; })) << session.Screen();
    EXPECT_EQ(session.Row(1), "QUELLMARK PRINTSTAND already installed!");
    EXPECT_EQ(session.Row(2), "");
    EXPECT_EQ(session.Row(4), "$");
    // The first copy is still resident.
    OpenPopUp(session);
    session.Keys({"Escape"});
}

TEST(Program, RemovalAtThePromptGivesTheTerminalBack) {
    TmuxSession session;
    WaitForPrompt(session);
    OpenPopUp(session);
    // The same keys as in ChooseRemoval, with Enter sent by a separate call.
    session.Keys({"End", "Left"});
    session.Keys({"Enter"});
    ASSERT_TRUE(session.WaitForText("OUTER-EXIT 0")) << session.Screen();
    ExpectTerminalGivenBack(session);
    EXPECT_EQ(session.Screen().find(title), std::string::npos);
    // The socket between copies is gone with it.
    EXPECT_TRUE(session.WaitFor([&] {
        // With an error code the iterator does not throw when the directory is missing. A missing
        // directory and an empty one both count as gone; the default-made iterator is the end.
        std::error_code error;
        auto it = std::filesystem::directory_iterator(session.Directory() + "/xdg/printstand", error);
        return error || it == std::filesystem::directory_iterator();
    }));
}

TEST(Program, RemovalTurnsOffTheModesLeftOnInside) {
    TmuxSession session;
    WaitForPrompt(session);
    // Each flag prints as 0 or 1, so the four together read "0000" when all are off and "1111"
    // when all are on.
    const std::string flags = "#{keypad_cursor_flag}#{keypad_flag}#{mouse_standard_flag}#{mouse_sgr_flag}";
    ASSERT_EQ(session.Format(flags), "0000");
    // Switches on, in the order of the flags above, cursor key mode, keypad mode, mouse reports
    // and their SGR form. Nothing inside switches them off again, so the program has to do it when
    // it is removed.
    session.Type("printf '\\033[?1h\\033=\\033[?1000h\\033[?1006h'");
    session.Keys({"Enter"});
    ASSERT_TRUE(session.WaitFor([&] { return session.Format(flags) == "1111"; }));
    OpenPopUp(session);
    ChooseRemoval(session);
    ASSERT_TRUE(session.WaitForText("OUTER-EXIT 0")) << session.Screen();
    EXPECT_EQ(session.Format(flags), "0000");
}

TEST(Program, RemovalIsRefusedWhileAProgramRunsInTheForeground) {
    TmuxSession session;
    WaitForPrompt(session);
    // A command that waits for input keeps the foreground, which is the state in which removal is
    // refused.
    session.Type("cat");
    session.Keys({"Enter"});
    session.Type("typed");
    session.Keys({"Enter"});
    // The terminal's echo, then cat's copy: cat is running.
    ASSERT_TRUE(session.WaitFor([&] { return session.Row(12) == "typed"; })) << session.Screen();
    const std::string before = session.VisibleScreen();
    const auto cursor = session.Cursor();
    OpenPopUp(session);
    ChooseRemoval(session);
    EXPECT_TRUE(session.WaitForExactly(before, cursor)) << before << session.VisibleScreen();
    // Text that should not appear cannot be waited for, so a late exit is given a moment to show
    // itself before the check.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(session.Screen().find("OUTER-EXIT"), std::string::npos);
    // Still resident: cat takes its end of input, and the pop-up comes again.
    session.Keys({"C-d"});
    ASSERT_TRUE(session.WaitFor([&] { return session.Row(13) == "$"; })) << session.Screen();
    OpenPopUp(session);
    session.Keys({"Escape"});
}

TEST(Program, PrinterOutOfPaperIsReportedInThePanel) {
    // Linux fails each write to /dev/full with "no space left on device", which stands in for a
    // printer without paper.
    TmuxSession session("", {"PRINTSTAND_LPT1=/dev/full"});
    WaitForPrompt(session);
    const std::string before = session.VisibleScreen();
    const auto cursor = session.Cursor();
    OpenPopUp(session);
    session.Keys({"Enter"});
    ASSERT_TRUE(session.WaitFor([&] { return ColumnOf(session.Row(5), "Error  27  at ") == 9; })) << session.Screen();
    // A key that is no command: it closes the error report, and the pop-up goes with it.
    session.Keys({"x"});
    EXPECT_TRUE(session.WaitForExactly(before, cursor)) << before << session.VisibleScreen();
    // An error must not leave the panel unusable: it opens again with its list in place, and
    // closing it restores the same screen a second time.
    OpenPopUp(session);
    EXPECT_NE(session.Row(8).find("Landscape orientation"), std::string::npos);
    session.Keys({"Escape"});
    EXPECT_TRUE(session.WaitForExactly(before, cursor)) << before << session.VisibleScreen();
}

TEST(Program, EscAndITypedApartReachTheShell) {
    TmuxSession session;
    WaitForPrompt(session);
    session.Keys({"Escape"});
    // The pause makes the two keys arrive as separate input, as from someone typing them one after
    // the other.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    session.Keys({"i"});
    // The shell's line shows ESC (echoed as ^[) and the i.
    ASSERT_TRUE(session.WaitFor([&] { return session.Row(10) == "$ ^[i"; })) << session.Screen();
    // Leaves time for a pop-up that comes late, since its absence cannot be waited for.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(session.Screen().find(title), std::string::npos);
}

TEST(Program, ResizesReachTheShellAsleepAndAfterThePopUp) {
    TmuxSession session;
    WaitForPrompt(session);
    // Resize takes columns first, while stty prints rows first, so 100 by 30 is read back as "30
    // 100".
    session.Resize(100, 30);
    session.Type("stty size");
    session.Keys({"Enter"});
    ASSERT_TRUE(session.WaitFor([&] { return session.Row(11) == "30 100"; })) << session.Screen();
    // A resize while the pop-up is open is applied at the sleep.
    OpenPopUp(session);
    session.Resize(90, 28);
    session.Keys({"Escape"});
    ASSERT_TRUE(session.WaitFor([&] { return session.Screen().find(title) == std::string::npos; }));
    // tmux passes the size on to the terminal a little later: ask again
    // until the shell has it.
    bool seen = false;
    // Each round clears the screen, so its answer stands in row 1 whatever earlier rounds printed.
    // With a second of waiting per round, the loop gives up after about 20 seconds.
    for (int attempt = 0; attempt < 20 && !seen; ++attempt) {
        session.Type("clear; stty size");
        session.Keys({"Enter"});
        seen = session.WaitFor([&] { return session.Row(1) == "28 90"; }, 1000);
    }
    EXPECT_TRUE(seen) << session.Screen();
}

TEST(Program, PopUpDuringHeavyOutputThenTheRestOfIt) {
    TmuxSession session;
    WaitForPrompt(session);
    // Three million characters without a line break fill 37,500 rows of 80 columns, enough to
    // still be running when the pop-up opens. The sum keeps "done-2" out of the typed line, so it
    // can only be output.
    session.Type("head -c 3000000 /dev/zero | tr '\\0' 'x'; echo; echo done-$((1+1))");
    session.Keys({"Enter"});
    ASSERT_TRUE(session.WaitForText("xxxxxxxxxx")) << session.Screen();
    OpenPopUp(session);
    session.Keys({"Escape"});
    // A longer limit than elsewhere, because the rest of the output has to pass through the
    // terminal first.
    ASSERT_TRUE(session.WaitForText("done-2", 60000)) << session.Screen();
    EXPECT_EQ(session.Screen().find(title), std::string::npos);
    // The screen has scrolled, so the prompt ends up in the last of the 25 rows.
    EXPECT_TRUE(session.WaitFor([&] { return session.Row(25) == "$"; })) << session.Screen();
}

TEST(Program, UnderBashWithItsBracketedPasteMode) {
    // Comes before anything is created, so a skipped test leaves nothing to clean up.
    if (access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "no bash";
    // Without the system's start-up files, so that PS1 stays "$ ".
    char pattern[] = "/tmp/printstand-bash-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string wrapper = std::string(pattern) + "/bash";
    // SHELL names a program and has no room for options, so a small script passes them to bash.
    // The temporary stream closes at the end of the statement, which puts the script on disk
    // before it is made executable and run.
    std::ofstream(wrapper) << "#!/bin/sh\nexec /bin/bash --norc --noprofile -i\n";
    std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
    TmuxSession session("", {"SHELL=" + wrapper});
    WaitForPrompt(session);
    session.Type("echo in-bash");
    session.Keys({"Enter"});
    ASSERT_TRUE(session.WaitFor([&] { return session.Row(11) == "in-bash" && session.Row(12) == "$"; }));
    const std::string before = session.VisibleScreen();
    const auto cursor = session.Cursor();
    OpenPopUp(session);
    session.Keys({"Escape"});
    EXPECT_TRUE(session.WaitForExactly(before, cursor)) << session.VisibleScreen();
    OpenPopUp(session);
    ChooseRemoval(session);
    ASSERT_TRUE(session.WaitForText("OUTER-EXIT 0")) << session.Screen();
    ExpectTerminalGivenBack(session);
    std::error_code error;
    // Errors go into the code instead of being thrown, so a failed clean-up does not fail the
    // test.
    std::filesystem::remove_all(pattern, error);
}

TEST(Program, ShellEndingEndsTheProgramWithItsStatus) {
    TmuxSession session;
    WaitForPrompt(session);
    // A status other than 0 or 1 shows that it is the shell's own and not one the program chose.
    session.Type("exit 3");
    session.Keys({"Enter"});
    ASSERT_TRUE(session.WaitForText("OUTER-EXIT 3")) << session.Screen();
    ExpectTerminalGivenBack(session);
}

TEST(Program, TerminationSignalHangsUpTheShellAndRestoresTheTerminal) {
    TmuxSession session;
    WaitForPrompt(session);
    // The signal goes to the program itself, by the process number from the session's file, and
    // not to the shell inside it.
    const pid_t pid = static_cast<pid_t>(std::stol(session.File("pid")));
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    // 143 is 128 + 15, the usual shell status for SIGTERM.
    ASSERT_TRUE(session.WaitForText("OUTER-EXIT 143")) << session.Screen();
    ExpectTerminalGivenBack(session);
}

}  // namespace

namespace {

// Without expanded memory the swap file lies in the root of the filesystem
// that holds the start-up directory: a directory on /dev/shm (a tmpfs of
// its own) keeps it out of the way.
class SwapFile : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/dev/shm/printstand-start-XXXXXX";
        if (mkdtemp(pattern) == nullptr) GTEST_SKIP() << "no /dev/shm";
        // Set only once the directory exists; while it is empty, TearDown has no start directory
        // to delete.
        start_ = pattern;
        std::error_code error;
        // The tests judge the program by whether this file exists, so one that is there beforehand
        // would make their checks meaningless.
        if (std::filesystem::exists(swapPath, error)) GTEST_SKIP() << swapPath << " is in use";
    }
    // Runs after failed tests too. The error code forms do not throw, so a swap file already
    // deleted by the program is no problem here.
    void TearDown() override {
        std::error_code error;
        if (!start_.empty()) std::filesystem::remove_all(start_, error);
        std::filesystem::remove(swapPath, error);   // not there before the test
    }
    const std::string swapPath = "/dev/shm/$INKJET$.SWP";
    std::string start_;
};

TEST_F(SwapFile, MadeWhileResidentAndDeletedAtRemoval) {
    // Turning expanded memory off makes the program use the swap file, and start_ as the start-up
    // directory decides which filesystem it goes to.
    TmuxSession session("", {"PRINTSTAND_EMS=off"}, start_);
    WaitForPrompt(session);
    // Checked before any pop-up: the file is there from the moment the program is resident, not
    // only from its first use.
    EXPECT_TRUE(std::filesystem::exists(swapPath));
    const std::string before = session.VisibleScreen();
    const auto cursor = session.Cursor();
    OpenPopUp(session);
    session.Keys({"Escape"});
    EXPECT_TRUE(session.WaitForExactly(before, cursor)) << session.VisibleScreen();
    OpenPopUp(session);
    ChooseRemoval(session);
    ASSERT_TRUE(session.WaitForText("OUTER-EXIT 0")) << session.Screen();
    // Checked after the exit report, so the program must have deleted the file itself; TearDown
    // has not run yet.
    EXPECT_FALSE(std::filesystem::exists(swapPath));
}

TEST_F(SwapFile, StateThatCannotBeReadBackHalts) {
    TmuxSession session("", {"PRINTSTAND_EMS=off"}, start_);
    WaitForPrompt(session);
    ASSERT_TRUE(std::filesystem::exists(swapPath));
    std::filesystem::resize_file(swapPath, 10);
    session.Keys({"M-i"});
    ASSERT_TRUE(session.WaitForText("OUTER-EXIT 1")) << session.Screen();
    EXPECT_NE(session.Screen().find("TSR Error: HALT"), std::string::npos);
    // The halt comes before the panel is drawn, and even on this path the terminal settings have
    // to be given back.
    EXPECT_EQ(session.Screen().find(title), std::string::npos);
    ExpectTerminalGivenBack(session);
}

}  // namespace

namespace {

TEST_F(SwapFile, HeldByAnotherResidentCopyIsError55BeforeResidency) {
    TmuxSession first("", {"PRINTSTAND_EMS=off"}, start_);
    WaitForPrompt(first);
    // Another terminal, no socket to the first copy: it gets as far as the
    // swap file and stops there with the report.
    TmuxSession second("", {"PRINTSTAND_EMS=off"}, start_);
    ASSERT_TRUE(second.WaitForText("OUTER-EXIT 1")) << second.Screen();
    EXPECT_NE(second.Screen().find("Error 55 at pgm-ctr:"), std::string::npos) << second.Screen();
    ExpectTerminalGivenBack(second);
    // The first copy is not disturbed.
    EXPECT_TRUE(std::filesystem::exists(swapPath));
    OpenPopUp(first);
    ChooseRemoval(first);
    ASSERT_TRUE(first.WaitForText("OUTER-EXIT 0")) << first.Screen();
    // The file survived the second copy's failure and goes only now, when the copy that owns it is
    // removed.
    EXPECT_FALSE(std::filesystem::exists(swapPath));
}

TEST_F(SwapFile, HangUpRemovesItAndRestoresTheTerminal) {
    TmuxSession session("", {"PRINTSTAND_EMS=off"}, start_);
    WaitForPrompt(session);
    ASSERT_TRUE(std::filesystem::exists(swapPath));
    const pid_t pid = static_cast<pid_t>(std::stol(session.File("pid")));
    ASSERT_EQ(kill(pid, SIGHUP), 0);
    // 129 is 128 + 1, the status for SIGHUP. Ending by a signal must clean up as fully as removal
    // through the panel: swap file gone, terminal settings back.
    ASSERT_TRUE(session.WaitForText("OUTER-EXIT 129")) << session.Screen();
    EXPECT_FALSE(std::filesystem::exists(swapPath));
    ExpectTerminalGivenBack(session);
}

}  // namespace
