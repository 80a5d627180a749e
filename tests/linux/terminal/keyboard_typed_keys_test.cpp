// The keyboard's rules for keys as people type them, over a pipe the test
// writes into (one write is one read): an Enter counts only when pressed on
// its own, Alt given as ESC before a key is Esc and that key, and pastes
// give no keys.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/console.h"
#include "platform/linux/terminal/keyboard.h"
#include "platform/linux/terminal/renderer.h"
#include "platform/linux/terminal/terminal.h"
#include "platform/screen_state.h"
#include "tests/linux/terminal/keyboard_pipe.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How long the keyboard waits for the rest of a sequence, and the quiet that
// ends a paste without its end marker.
constexpr auto escapeWait = 25ms;
constexpr auto pasteQuiet = 500ms;
// A case measured against those waits that a busy machine held up is made
// again, up to this many times.
constexpr int attempts = 10;

class TypedKeys : public KeyboardPipeTest {
protected:
    // Every key the keyboard gives until none is waiting.
    std::string Keys() {
        std::string keys;
        for (;;) {
            const std::string key = ReadKey();
            if (key.empty()) return keys;
            keys += key;
        }
    }
};

TEST_F(TypedKeys, EnterCountsOnlyAsAReadOfItsOwn) {
    struct Case {
        const char* name;
        std::string first;    // a read before the Enter's, "" for none
        std::string enter;    // the read that holds the Enter
        std::string keys;     // the keys given
    };
    const Case cases[] = {
        {"alone", "1", "\r", "1\r"},
        {"the keypad's Enter alone", "", "\x1bOM", "\r"},
        {"CSI-u Enter alone", "", "\x1b[13u", "\r"},
        {"after a key in the same read", "", "1\r", "1"},
        {"before a key in the same read", "", "\r1", "1"},
        {"two in one read", "", "\r\r", ""},
        {"after an arrow in the same read", "", "\x1b[B\r", std::string{'\0', 'P'}},
        {"after a mouse report in the same read", "", "\x1b[<0;5;5M\r", ""},
        {"after a paste in the same read", "", "\x1b[200~x\x1b[201~\r", ""},
    };
    for (const Case& c : cases) {
        if (!c.first.empty()) {
            Type(c.first);
            ASSERT_TRUE(KeyWaiting()) << c.name;
        }
        Type(c.enter);
        std::this_thread::sleep_for(30ms);   // past the wait for the rest of a sequence
        EXPECT_EQ(testing::PrintToString(Keys()), testing::PrintToString(c.keys)) << c.name;
        EXPECT_EQ(KeyboardTakePending(), "") << c.name;
    }
}

TEST_F(TypedKeys, EnterTypedBeforeThePopUpShowedChoosesNothing) {
    KeyboardPushInput("\r");
    EXPECT_EQ(Keys(), "");
    KeyboardPushInput("1");
    Type("\r");
    EXPECT_EQ(Keys(), "1\r");   // the Enter read on its own afterwards counts
}

TEST_F(TypedKeys, AltAsEscBeforeAKeyIsEscThenTheKeyStaysForTheProgram) {
    struct Case {
        std::string input;
        std::string left;   // what goes on to the program after the Esc
    };
    const Case cases[] = {
        {"\x1bi", "i"},
        {"\x1bls\r", "ls\r"},
        {"\x1b\x10", "\x10"},
        {"\x1b\x1b[A", "\x1b[A"},
        {"\x1b\r", "\r"},
    };
    for (const Case& c : cases) {
        Type(c.input);
        std::this_thread::sleep_for(30ms);
        EXPECT_EQ(ReadKey(), "\x1b") << testing::PrintToString(c.input);
        EXPECT_EQ(KeyboardTakePending(), c.left) << testing::PrintToString(c.input);
    }
    // Esc, then a key 5 ms later: the same. Only a key written within the
    // wait for a sequence must stay: an attempt where the writer was held up
    // longer is emptied and made again.
    bool inTime = false;
    for (int attempt = 0; attempt < attempts && !inTime; ++attempt) {
        const auto typed = Clock::now();
        Type("\x1b");
        Clock::time_point written;
        std::thread late([this, &written] {
            std::this_thread::sleep_for(5ms);
            Type("echo");
            written = Clock::now();
        });
        EXPECT_EQ(WaitKey(), 27);
        late.join();
        inTime = written - typed < escapeWait;
        std::this_thread::sleep_for(10ms);
        if (inTime) {
            EXPECT_EQ(KeyboardTakePending(), "echo");
        } else {
            DropInput();
        }
    }
    EXPECT_TRUE(inTime);
}

TEST_F(TypedKeys, AltReportedAsAModifierIsAnAltKey) {
    Type("\x1b[105;3u");
    EXPECT_EQ(ReadKey(), std::string({'\0', '\x17'}));
    Type("\x1b[1;3A");
    EXPECT_EQ(ReadKey(), std::string({'\0', 'H'}));
    EXPECT_EQ(KeyboardTakePending(), "");
}

TEST_F(TypedKeys, PastesGiveNoKeys) {
    // Whole, split over reads (the end marker too), and holding Esc.
    Type("\x1b[200~ls -l\rrm junk\r\x1b[201~");
    EXPECT_EQ(Keys(), "");
    Type("\x1b[200~ls");
    EXPECT_EQ(Keys(), "");
    Type(" -l\r\x1b[2");
    EXPECT_EQ(Keys(), "");
    std::this_thread::sleep_for(40ms);   // longer than the wait for a sequence
    EXPECT_EQ(Keys(), "");
    Type("01~");
    EXPECT_EQ(Keys(), "");
    Type("\x1b[200~\x1b\r\x1bi\x1b[201~");
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(Keys(), "");
    // Keys come again after the paste.
    Type("\r");
    EXPECT_EQ(Keys(), "\r");
    EXPECT_EQ(KeyboardTakePending(), "");
}

TEST_F(TypedKeys, APasteThatLosesItsEndEndsWhenItGoesQuiet) {
    // Bytes after 300 ms are still the paste; an attempt held up until the
    // paste had gone quiet is emptied and made again.
    bool inTime = false;
    for (int attempt = 0; attempt < attempts && !inTime; ++attempt) {
        const auto typed = Clock::now();
        Type("\x1b[200~half a paste");
        EXPECT_EQ(Keys(), "");
        std::this_thread::sleep_for(300ms);
        Type("x");
        const std::string keys = Keys();
        inTime = Clock::now() - typed < pasteQuiet;
        if (inTime) {
            EXPECT_EQ(keys, "");   // still the paste
        } else {
            DropInput();
        }
    }
    ASSERT_TRUE(inTime);
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(Keys(), "");
    Type("\x1b");
    EXPECT_EQ(WaitKey(), 27);
}

}  // namespace
