// The keyboard over a pipe the test writes into: keys whole, the wait for
// the rest of an escape sequence, handed-over bytes, the end of input.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/console.h"
#include "platform/linux/event_loop.h"
#include "platform/linux/terminal/keyboard.h"
#include "platform/linux/terminal/renderer.h"
#include "platform/linux/terminal/terminal.h"
#include "platform/screen_state.h"
#include "tests/linux/terminal/keyboard_pipe.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How long the keyboard waits for the rest of a sequence.
constexpr auto escapeWait = 25ms;
// A test that measures against that wait and is held up by a busy machine
// makes its case again, up to this many times.
constexpr int attempts = 10;

class KeyboardTest : public KeyboardPipeTest {};

TEST_F(KeyboardTest, KeysComeWholeAndInOrder) {
    Type("\x1b[<0;5;5Mx\x1bOP\x1b[99~\xc3\xa9" "a");
    EXPECT_TRUE(KeyWaiting());
    EXPECT_TRUE(KeyWaiting());   // nothing consumed
    EXPECT_EQ(ReadKey(), "x");
    EXPECT_EQ(WaitKey(), 0);     // F1: extended, read whole
    EXPECT_EQ(WaitKey(), 0x82);  // e acute in code page 437
    EXPECT_EQ(ReadKey(), "a");
    EXPECT_FALSE(KeyWaiting());
    EXPECT_EQ(ReadKey(), "");
}

// A caller that asks again and again with nothing changed only waits for a
// key: the first answer comes after a short wait, the next ones when input
// comes (or a request is served on the loop), with no wake-ups between.
TEST_F(KeyboardTest, AskedAgainWithNothingChangedWaitsForInput) {
    const auto first = std::chrono::steady_clock::now();
    EXPECT_FALSE(KeyWaiting());
    EXPECT_LT(std::chrono::steady_clock::now() - first, 200ms);

    std::thread typist([this] {
        std::this_thread::sleep_for(150ms);
        Type("k");
    });
    const auto again = std::chrono::steady_clock::now();
    EXPECT_TRUE(KeyWaiting());
    EXPECT_GE(std::chrono::steady_clock::now() - again, 140ms);
    typist.join();
    EXPECT_EQ(ReadKey(), "k");

    // Something shown changed between the answers: the short wait again.
    EXPECT_FALSE(KeyWaiting());
    MoveCursor(3, 4);
    const auto moved = std::chrono::steady_clock::now();
    EXPECT_FALSE(KeyWaiting());
    EXPECT_LT(std::chrono::steady_clock::now() - moved, 200ms);

    // A request served on the loop ends the wait, still without a key.
    int served[2];
    ASSERT_EQ(pipe(served), 0);
    ProgramLoop().Watch(served[0], POLLIN, [&](short) {
        char byte;
        return read(served[0], &byte, 1) == 1;
    });
    std::thread caller([&] {
        std::this_thread::sleep_for(100ms);
        ASSERT_EQ(write(served[1], "r", 1), 1);
    });
    const auto request = std::chrono::steady_clock::now();
    EXPECT_FALSE(KeyWaiting());
    EXPECT_GE(std::chrono::steady_clock::now() - request, 90ms);
    caller.join();
    ProgramLoop().Unwatch(served[0]);
    close(served[0]);
    close(served[1]);
}

TEST_F(KeyboardTest, LoneEscIsEscOnlyAfterTheWait) {
    // Asked at once, the keyboard says no. A test held up past the wait
    // before it asks may get the Esc, never sooner than the wait: it empties
    // the queue and tries again.
    bool saidNo = false;
    for (int attempt = 0; attempt < attempts && !saidNo; ++attempt) {
        const auto typed = Clock::now();
        Type("\x1b");
        saidNo = !KeyWaiting();
        if (!saidNo) {
            EXPECT_GE(Clock::now() - typed, escapeWait);
            EXPECT_EQ(ReadKey(), "\x1b");
        }
    }
    ASSERT_TRUE(saidNo);
    std::this_thread::sleep_for(40ms);
    EXPECT_EQ(ReadKey(), "\x1b");
    EXPECT_EQ(ReadKey(), "");

    // WaitKey waits out the pause itself: not before it is over.
    const auto typed = Clock::now();
    Type("\x1b");
    EXPECT_EQ(WaitKey(), 27);
    EXPECT_GE(Clock::now() - typed, escapeWait);
    EXPECT_LT(Clock::now() - typed, 2s);
}

TEST_F(KeyboardTest, EscapeSequenceSplitOverTwoReads) {
    // The first part alone is no key yet (as for the lone Esc above, a test
    // held up past the wait tries again).
    bool saidNo = false;
    for (int attempt = 0; attempt < attempts && !saidNo; ++attempt) {
        const auto pushed = Clock::now();
        KeyboardPushInput("\x1b");
        saidNo = !KeyWaiting();
        if (!saidNo) {
            EXPECT_GE(Clock::now() - pushed, escapeWait);
            EXPECT_EQ(ReadKey(), "\x1b");
        }
    }
    ASSERT_TRUE(saidNo);
    KeyboardPushInput("[A");
    EXPECT_EQ(ReadKey(), std::string("\0H", 2));

    // The same through the terminal, the second part while WaitKey waits.
    // Only a second part written within the wait must join the first: an
    // attempt where the writer was held up longer is emptied and made again.
    bool inTime = false;
    for (int attempt = 0; attempt < attempts && !inTime; ++attempt) {
        const auto typed = Clock::now();
        Type("\x1b[1;");
        Clock::time_point written;
        std::thread late([this, &written] {
            std::this_thread::sleep_for(5ms);
            Type("5B");
            written = Clock::now();
        });
        const int16_t key = WaitKey();
        late.join();
        inTime = written - typed < escapeWait;
        if (inTime) {
            EXPECT_EQ(key, 0);
            EXPECT_EQ(ReadKey(), "");
        } else {
            DropInput();
        }
    }
    EXPECT_TRUE(inTime);
}

TEST_F(KeyboardTest, HandedOverBytesComeFirstAndTheRestGoesBack) {
    Type("c");
    KeyboardPushInput("ab");
    EXPECT_EQ(ReadKey(), "a");
    EXPECT_EQ(ReadKey(), "b");
    EXPECT_EQ(ReadKey(), "c");
    Type("de\x1b[");
    EXPECT_EQ(ReadKey(), "d");
    EXPECT_EQ(KeyboardTakePending(), "e\x1b[");
    EXPECT_EQ(ReadKey(), "");
}

TEST_F(KeyboardTest, EndOfInputGivesEscKeysWithoutSpinning) {
    Type("q");
    close(writeFd_);
    writeFd_ = -1;
    EXPECT_EQ(ReadKey(), "q");
    const auto start = std::chrono::steady_clock::now();
    const clock_t cpuStart = clock();
    for (int i = 0; i < 10; ++i) {
        EXPECT_TRUE(KeyWaiting());
        EXPECT_EQ(ReadKey(), "\x1b");
        EXPECT_EQ(WaitKey(), 27);
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const double cpuSeconds = static_cast<double>(clock() - cpuStart) / CLOCKS_PER_SEC;
    // Each Esc of the ended input waits a little instead of returning at once.
    EXPECT_GE(elapsed, 150ms);
    EXPECT_LT(cpuSeconds, 0.5 * std::chrono::duration<double>(elapsed).count());
}

}  // namespace

namespace {

int servedCalls = 0;

// Drains the served pipe, as the resident host's answer drains its socket.
void ServePipe(int fd) {
    char byte;
    if (read(fd, &byte, 1) == 1) ++servedCalls;
}

TEST_F(KeyboardTest, AnotherDescriptorIsServedWhileWaitingForKeys) {
    int served[2];
    ASSERT_EQ(pipe(served), 0);
    servedCalls = 0;
    ProgramLoop().Watch(served[0], POLLIN, [&](short) {
        ServePipe(served[0]);
        return true;
    });

    ASSERT_EQ(write(served[1], "r", 1), 1);
    EXPECT_FALSE(KeyWaiting());   // served, and still no key
    EXPECT_EQ(servedCalls, 1);

    // While WaitKey blocks, a call is served first, then the key comes.
    std::thread caller([&] {
        std::this_thread::sleep_for(30ms);
        ASSERT_EQ(write(served[1], "r", 1), 1);
        std::this_thread::sleep_for(30ms);
        Type("k");
    });
    EXPECT_EQ(WaitKey(), 'k');
    caller.join();
    EXPECT_EQ(servedCalls, 2);

    ProgramLoop().Unwatch(served[0]);
    ASSERT_EQ(write(served[1], "r", 1), 1);
    EXPECT_FALSE(KeyWaiting());
    EXPECT_EQ(servedCalls, 2);   // no longer watched
    close(served[0]);
    close(served[1]);
}

}  // namespace
