// The terminal is given back as it was on every way out: a child process on
// a pseudo-terminal the test opens goes raw, then exits, is killed or
// crashes, is stopped and continued, or ends with a run-time error report.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/console.h"
#include "platform/linux/terminal/renderer.h"
#include "platform/linux/terminal/terminal.h"
#include "platform/program.h"
#include "platform/screen_state.h"

namespace {

// Parent and child share a pseudo-terminal and three pipes opened before the fork: the child sends
// R once it is raw, the parent sends g to let a waiting child go on, and the end hook sends H. The
// parent keeps the slave open too, so it can read the terminal's settings after the child has
// stopped or ended, and it collects the child's output from the master. A test must see WaitReady
// succeed before it signals the child, and WaitEnd before it compares the final state with what
// SetUp stored.
int hookFd = -1;
// Also runs when a signal ends the child, so it keeps to write and _exit, which are allowed in a
// signal handler. The descriptor is a global because the hook takes no arguments.
void EndHook() {
    const char h = 'H';
    if (write(hookFd, &h, 1) < 0) _exit(99);
}

class TerminalRestoreTest : public testing::Test {
protected:
    void SetUp() override {
        struct winsize size = {};
        size.ws_row = 25;
        size.ws_col = 80;
        ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, &size), 0);
        // The flag belongs to the master's own open file description; the slave stays blocking, as
        // ExpectAsBefore requires at the end.
        fcntl(master_, F_SETFL, O_NONBLOCK);
        ASSERT_EQ(tcgetattr(slave_, &before_), 0);
        // If echo and line mode were already off, finding them restored later would prove nothing.
        ASSERT_TRUE(before_.c_lflag & ECHO);
        ASSERT_TRUE(before_.c_lflag & ICANON);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        readyRead_ = fds[0];
        readyWrite_ = fds[1];
        ASSERT_EQ(pipe(fds), 0);
        hookRead_ = fds[0];
        hookWrite_ = fds[1];
        // The parent holds the write end as well, so a blocking read would hang in HookCalled if
        // the hook never ran; this way it returns false.
        fcntl(hookRead_, F_SETFL, O_NONBLOCK);
        ASSERT_EQ(pipe(fds), 0);
        goRead_ = fds[0];
        goWrite_ = fds[1];
    }
    void TearDown() override {
        // TearDown runs even when SetUp stopped early; close on a descriptor still at -1 merely
        // fails.
        for (int fd : {master_, slave_, readyRead_, readyWrite_, hookRead_, hookWrite_, goRead_, goWrite_}) {
            close(fd);
        }
    }

    // In the child: the terminal raw, a non-blocking descriptor as a host
    // would leave it, something drawn; then tells the parent.
    void ChildTakesTerminal() {
        hookFd = hookWrite_;
        TerminalUseDescriptors(slave_, slave_);
        TerminalSetEndHook(EndHook);
        TerminalInit();
        TerminalEnterRaw();
        // O_NONBLOCK lives in the open file description that fork shares, so the parent sees it
        // through its own slave_, and it would outlast the child if nobody cleared it.
        fcntl(slave_, F_SETFL, fcntl(slave_, F_GETFL) | O_NONBLOCK);
        TerminalWrite("drawn");
        // Comes before the R, so that the text precedes anything the parent's signal causes to be
        // written.
        TerminalFlush();
        const char r = 'R';
        if (write(readyWrite_, &r, 1) != 1) _exit(98);
    }

    // In the parent: waits for the child's signal that it is raw.
    bool WaitReady() {
        struct pollfd p = {readyRead_, POLLIN, 0};
        char r = 0;
        // A timeout or poll error gives false before the read. The parent's own copy of the write
        // end means a dead child brings no end of file, so the ten seconds are what bounds the
        // wait.
        return poll(&p, 1, 10000) == 1 && read(readyRead_, &r, 1) == 1 && r == 'R';
    }

    // Reads the master while waiting for the child to end; its status.
    int WaitEnd(pid_t child) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        int status = 0;
        for (;;) {
            // Draining on each round keeps a child from blocking on a full pseudo-terminal and so
            // never ending. Its 10 ms poll also paces the loop.
            Drain();
            const pid_t done = waitpid(child, &status, WNOHANG);
            if (done == child) break;
            if (std::chrono::steady_clock::now() > deadline) {
                // The killed child is still reaped, and its status then shows SIGKILL, which no
                // caller expects.
                kill(child, SIGKILL);
                waitpid(child, &status, 0);
                ADD_FAILURE() << "child did not end";
                break;
            }
        }
        // Takes what the child wrote between the last drain and its end.
        Drain();
        return status;
    }
    void Drain() {
        struct pollfd p = {master_, POLLIN, 0};
        char buffer[65536];
        // Returns once nothing has arrived for 10 ms.
        while (poll(&p, 1, 10) > 0) {
            const ssize_t n = read(master_, buffer, sizeof buffer);
            if (n <= 0) break;
            output_.append(buffer, static_cast<size_t>(n));
        }
    }

    void ExpectRaw() {
        struct termios now;
        ASSERT_EQ(tcgetattr(slave_, &now), 0);
        // The masked value is non-zero if even one of the flags is still on, so all three must be
        // off.
        EXPECT_FALSE(now.c_lflag & (ECHO | ICANON | ISIG));
        EXPECT_FALSE(now.c_iflag & (ICRNL | IXON));
        EXPECT_FALSE(now.c_oflag & OPOST);
        EXPECT_EQ(now.c_cc[VMIN], 1);
        EXPECT_TRUE(fcntl(slave_, F_GETFL) & O_NONBLOCK);
    }
    void ExpectAsBefore() {
        struct termios now;
        ASSERT_EQ(tcgetattr(slave_, &now), 0);
        // Whole flag words are compared, so a change to a bit that raw mode has no business with
        // shows up too.
        EXPECT_EQ(now.c_iflag, before_.c_iflag);
        EXPECT_EQ(now.c_oflag, before_.c_oflag);
        EXPECT_EQ(now.c_lflag, before_.c_lflag);
        EXPECT_EQ(now.c_cflag, before_.c_cflag);
        EXPECT_EQ(now.c_cc[VMIN], before_.c_cc[VMIN]);
        EXPECT_EQ(now.c_cc[VTIME], before_.c_cc[VTIME]);
        EXPECT_FALSE(fcntl(slave_, F_GETFL) & O_NONBLOCK);
    }
    bool HookCalled() {
        char h = 0;
        // Reading takes the byte out, so the next case in a loop needs an H of its own.
        return read(hookRead_, &h, 1) == 1 && h == 'H';
    }

    int master_ = -1, slave_ = -1;
    int readyRead_ = -1, readyWrite_ = -1, hookRead_ = -1, hookWrite_ = -1, goRead_ = -1, goWrite_ = -1;
    struct termios before_ = {};
    std::string output_;
};

// With a null new action sigaction only reads the current one. An ignored signal stays ignored
// across fork, so the parent's answer holds for the child; SIGHUP under nohup is an example.
bool IgnoredHere(int signalNumber) {
    struct sigaction old = {};
    sigaction(signalNumber, nullptr, &old);
    return old.sa_handler == SIG_IGN;
}

TEST_F(TerminalRestoreTest, EveryWayOutGivesTheTerminalBack) {
    enum Way { exitNormally, killedBy, raisesItself, aborts };
    const struct {
        const char* name;
        Way way;
        int signalNumber;
    } cases[] = {
        {"exit", exitNormally, 0},      {"SIGTERM", killedBy, SIGTERM},
        {"SIGHUP", killedBy, SIGHUP},   {"SIGINT", killedBy, SIGINT},
        {"SIGQUIT", killedBy, SIGQUIT}, {"SIGSEGV", raisesItself, SIGSEGV},
        {"SIGBUS", raisesItself, SIGBUS}, {"abort", aborts, SIGABRT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.way == killedBy && IgnoredHere(c.signalNumber)) continue;   // stays ignored, by design
        // The fixture lives through all the cases of the loop, and each compares the whole output.
        output_.clear();
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ChildTakesTerminal();
            char go = 0;
            // Holds the child in raw mode until the parent has checked it. A child to be killed
            // from outside needs no go-ahead.
            if (c.way != killedBy && read(goRead_, &go, 1) != 1) _exit(96);
            switch (c.way) {
            case exitNormally:
                // Runs the exit handlers, which _exit would skip, and keeps the child from
                // returning into the parent's loop.
                std::exit(0);
            case killedBy:
                // pause returns after a handled signal, so the loop keeps the child from falling
                // into the next case.
                for (;;) pause();
            case raisesItself:
                raise(c.signalNumber);
                // Reached only if the signal did not end the process; a normal exit with 97 then
                // fails the check for death by signal.
                _exit(97);
            case aborts:
                std::abort();
            }
        }
        ASSERT_TRUE(WaitReady());
        ExpectRaw();
        if (c.way == killedBy) {
            kill(child, c.signalNumber);
        } else {
            ASSERT_EQ(write(goWrite_, "g", 1), 1);
        }
        const int status = WaitEnd(child);
        if (c.way == exitNormally) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        } else {
            // The child must die of the very signal, not exit with a code after handling it, so
            // that whoever waits for it sees the true cause.
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signalNumber) << status;
        }
        ExpectAsBefore();
        EXPECT_TRUE(HookCalled());
        // An exact match: attributes reset and cursor shown, once. A second restore would repeat
        // the pair and fail.
        EXPECT_EQ(output_, "drawn\x1b[0m\x1b[?25h");
    }
}

// Meta keys as ESC and bracketed paste, asked of the terminal, are given
// back on every way out: the terminal's own Meta setting restored, bracketed
// paste off; each once.
TEST_F(TerminalRestoreTest, AskedModesAreGivenBackOnEveryWayOut) {
    const struct {
        const char* name;
        int signalNumber;   // 0: exit; SIGSEGV is raised by the child itself
    } cases[] = {{"exit", 0}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}, {"SIGSEGV", SIGSEGV}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.signalNumber == SIGHUP && IgnoredHere(SIGHUP)) continue;
        output_.clear();
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ChildTakesTerminal();
            TerminalAskMetaKeys(true);
            TerminalAskMetaKeys(true);   // asked once only
            TerminalAskBracketedPaste(true);
            char go = 0;
            if (read(goRead_, &go, 1) != 1) _exit(96);
            if (c.signalNumber == SIGSEGV) raise(SIGSEGV);
            if (c.signalNumber == 0) std::exit(0);
            for (;;) pause();
        }
        ASSERT_TRUE(WaitReady());
        ASSERT_EQ(write(goWrite_, "g", 1), 1);
        if (c.signalNumber != 0 && c.signalNumber != SIGSEGV) {
            // The R was sent before the modes were asked for, so this gives the child time to ask;
            // a signal too early would find nothing to give back.
            usleep(50000);
            kill(child, c.signalNumber);
        }
        WaitEnd(child);
        ExpectAsBefore();
        // Mode 1036 is saved and then set, and 2004 set; at the end they go back in reverse order,
        // 2004 off first and then 1036 restored to the saved value.
        EXPECT_EQ(output_,
                  "drawn\x1b[?1036s\x1b[?1036h\x1b[?2004h\x1b[0m\x1b[?25h\x1b[?2004l\x1b[?1036r");
    }
}

TEST_F(TerminalRestoreTest, AskedModesGoBackForAStopAndComeAgainAtTheContinue) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The default stop of SIGTSTP is dropped in an orphaned process group. In its own group,
        // with its parent in another group of the same session, the child can be stopped wherever
        // the tests run.
        setpgid(0, 0);
        ChildTakesTerminal();
        TerminalAskMetaKeys(true);
        TerminalAskBracketedPaste(true);
        TerminalAskBracketedPaste(false);   // given back at once
        char go = 0;
        if (read(goRead_, &go, 1) != 1) _exit(96);
        std::exit(0);
    }
    ASSERT_TRUE(WaitReady());
    usleep(50000);
    Drain();
    EXPECT_EQ(output_, "drawn\x1b[?1036s\x1b[?1036h\x1b[?2004h\x1b[?2004l");
    output_.clear();
    ASSERT_EQ(kill(child, SIGTSTP), 0);
    int status = 0;
    // Without WUNTRACED waitpid would report only an ended child and hang here.
    ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
    ASSERT_TRUE(WIFSTOPPED(status));
    Drain();
    // Bracketed paste was already given back, so only the Meta setting is restored, and 2004 must
    // not come again after the continue.
    EXPECT_EQ(output_, "\x1b[0m\x1b[?25h\x1b[?1036r");
    output_.clear();
    ASSERT_EQ(kill(child, SIGCONT), 0);
    for (int i = 0; i < 200 && output_.empty(); ++i) {
        usleep(10000);
        Drain();
    }
    EXPECT_EQ(output_, "\x1b[?1036s\x1b[?1036h");
    output_.clear();
    ASSERT_EQ(write(goWrite_, "g", 1), 1);
    status = WaitEnd(child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // Nothing was drawn since the continue, and the exit is expected to send the Meta restore
    // alone, without the reset and cursor sequences seen at the stop.
    EXPECT_EQ(output_, "\x1b[?1036r");
}

TEST_F(TerminalRestoreTest, StopLeavesRawModeAndContinueTakesItAgain) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setpgid(0, 0);   // a group of its own that job control can stop
        ChildTakesTerminal();
        char go = 0;
        if (read(goRead_, &go, 1) != 1) _exit(96);
        // Raw again, and the screen is to be painted again.
        std::exit(TerminalIsRaw() && TerminalTakeRepaintRequest() ? 0 : 3);
    }
    ASSERT_TRUE(WaitReady());
    ExpectRaw();
    ASSERT_EQ(kill(child, SIGTSTP), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
    ASSERT_TRUE(WIFSTOPPED(status));
    {
        SCOPED_TRACE("stopped");
        ExpectAsBefore();
    }
    ASSERT_EQ(kill(child, SIGCONT), 0);
    struct termios now = {};
    // kill returns before the child has acted on SIGCONT, so line mode going off is polled for
    // about two seconds; if it never does, ExpectRaw below reports it.
    for (int i = 0; i < 200; ++i) {
        tcgetattr(slave_, &now);
        if (!(now.c_lflag & ICANON)) break;
        usleep(10000);
    }
    {
        SCOPED_TRACE("continued");
        ExpectRaw();
    }
    ASSERT_EQ(write(goWrite_, "g", 1), 1);
    status = WaitEnd(child);
    // Status 0 also carries the child's own answer: 3 would mean it was not raw or had no repaint
    // request.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ExpectAsBefore();
}

TEST_F(TerminalRestoreTest, RuntimeErrorIsReportedBelowTheProgramsCursor) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // fork copies the screen and renderer state that earlier tests in this process left
        // behind, so the child starts from a fresh one.
        ResetScreenState();
        RendererReset();
        ChildTakesTerminal();
        PrintText("hello");
        EndLine();
        PrintText("world");
        EndWithError(RuntimeError(5, 123, ENOENT));
    }
    ASSERT_TRUE(WaitReady());
    const int status = WaitEnd(child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    ExpectAsBefore();

    // The captured bytes are replayed on a screen of the pseudo-terminal's size, so the checks are
    // on what a user would see and not on particular sequences.
    VTerm* vt = vterm_new(25, 80);
    vterm_set_utf8(vt, 1);
    VTermScreen* screen = vterm_obtain_screen(vt);
    vterm_screen_reset(screen, 1);
    vterm_input_write(vt, output_.data(), output_.size());
    const auto row = [screen](int r) {
        char text[256] = {};
        const size_t n = vterm_screen_get_text(screen, text, sizeof text - 1, VTermRect{r, r + 1, 0, 80});
        std::string s(text, n);
        // For a blank row find_last_not_of gives npos, and adding 1 wraps to 0, so the result is
        // an empty string.
        return s.substr(0, s.find_last_not_of(' ') + 1);
    };
    EXPECT_EQ(row(0), "hello");
    EXPECT_EQ(row(1), "world");
    EXPECT_EQ(row(2), "Error 5 at pgm-ctr:123 (" + std::string(std::strerror(ENOENT)) + ")");
    VTermPos cursor;
    vterm_state_get_cursorpos(vterm_obtain_state(vt), &cursor);
    // Rows count from 0: two lines of text, the report on row 2, and the cursor at the start of
    // the row after it, where a shell's prompt would begin.
    EXPECT_EQ(cursor.row, 3);
    EXPECT_EQ(cursor.col, 0);
    vterm_free(vt);
}

}  // namespace
