// The relay loop with a real shell on a pseudo-terminal and pipes for the
// terminal: output relayed unchanged, a hot key that arrives mid-sequence
// waits for the boundary, and multiplex calls that cannot be served at once
// are answered with AX = 0.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/host/mux_socket.h"
#include "platform/linux/host/pty_host.h"
#include "platform/linux/host/relay.h"
#include "platform/linux/host/screen_copy.h"
#include "platform/linux/terminal/keyboard.h"
#include "platform/resident.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint16_t queryAx = 0xD200;
constexpr uint16_t queryDx = 0x5150;

class RelayLoop : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/printstand-relay-XXXXXX";
        directory_ = mkdtemp(pattern);
        setenv("XDG_RUNTIME_DIR", directory_.c_str(), 1);
        ASSERT_EQ(pipe2(keyboard_, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(display_, O_CLOEXEC | O_NONBLOCK), 0);
        ports_.terminalIn = keyboard_[0];
        ports_.terminalOut = display_[1];
        ports_.signalPipe = RelayInstallSignals();
        ports_.listener = MuxListen(socket_);
        ASSERT_GE(ports_.listener, 0);
        ASSERT_NO_THROW(PtyHostStart(host_, "/bin/sh", 25, 80, -1, ""));
        ports_.host = &host_;
        ports_.screen = &screen_;
        ports_.hotKey.set = true;
        ports_.hotKey.shiftState = 0x08;
        ports_.hotKey.scanCode = 0x17;
        ports_.hotKey.ignoreMask = 0xF7;
        ports_.identity.set = true;
        ports_.identity.ax = queryAx;
        ports_.identity.dx = queryDx;
    }
    void TearDown() override {
        PtyHostEnd(host_, 200);
        MuxCloseListener(ports_.listener, socket_);
        for (int fd : {keyboard_[0], keyboard_[1], display_[0], display_[1]}) close(fd);
        display_[0] = display_[1] = -1;
        std::error_code error;
        std::filesystem::remove_all(directory_, error);
    }
    // A real terminal in place of the pipe, read only when the test reads
    // it: it holds a few kilobytes, then takes nothing more.
    void UsePseudoTerminalDisplay() {
        struct termios raw {};
        cfmakeraw(&raw);
        int master = -1;
        int slave = -1;
        ASSERT_EQ(openpty(&master, &slave, nullptr, &raw, nullptr), 0);
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
        close(display_[0]);
        close(display_[1]);
        display_[0] = master;
        display_[1] = slave;
        ports_.terminalOut = slave;
    }
    void Type(const std::string& keys) {
        ASSERT_EQ(write(keyboard_[1], keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    // What reached the terminal so far.
    std::string& Shown() {
        char buffer[4096];
        ssize_t n;
        while ((n = read(display_[0], buffer, sizeof buffer)) > 0) shown_.append(buffer, static_cast<size_t>(n));
        return shown_;
    }
    bool WaitShown(const std::string& text) {
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < deadline) {
            if (Shown().find(text) != std::string::npos) return true;
            usleep(5000);
        }
        return false;
    }

    std::string directory_;
    std::string socket_;
    int keyboard_[2] = {-1, -1};
    int display_[2] = {-1, -1};
    PtyHost host_;
    ScreenCopy screen_{25, 80};
    RelayPorts ports_;
    Relay relay_;
    std::string shown_;
};

TEST_F(RelayLoop, HotKeyMidSequenceWaitsForTheBoundary) {
    auto relay = std::async(std::launch::async, [this] { return relay_.Run(ports_); });
    // The shell leaves an SGR sequence open for a moment; "o-k" comes from
    // the shell, not from the echo of the command line.
    Type("printf 'o-''k\\033[3'; sleep 0.4; printf '1mX'\n");
    ASSERT_TRUE(WaitShown("o-k\x1b[3"));
    Type("\x1bi");
    ASSERT_EQ(relay.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const RelayWake wake = relay.get();
    EXPECT_EQ(wake.end, RelayEnd::hotKey);
    EXPECT_NE(Shown().find("1mX"), std::string::npos);
    EXPECT_TRUE(screen_.AtBoundary());
}

TEST_F(RelayLoop, HotKeyLapsesWhenTheOutputStaysMidSequence) {
    auto relay = std::async(std::launch::async, [this] { return relay_.Run(ports_); });
    Type("printf 'o-''k\\033[3'; sleep 2; printf '1m'\n");
    ASSERT_TRUE(WaitShown("o-k\x1b[3"));
    // The keys typed while the hot key waits would be the pop-up's; once
    // the hot key has lapsed, it and they reach the shell as typed.
    Type("\x1bi");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Type("\necho typed-$((2+2))\n");
    EXPECT_EQ(relay.wait_for(std::chrono::milliseconds(1500)), std::future_status::timeout);
    ASSERT_TRUE(WaitShown("typed-4"));
    EXPECT_NE(Shown().find("\x1bi: not found"), std::string::npos) << Shown();
    Type("\x1bI");
    ASSERT_EQ(relay.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const RelayWake wake = relay.get();
    EXPECT_EQ(wake.end, RelayEnd::hotKey);
    EXPECT_EQ(KeyboardTakePending(), "");   // nothing read after the hot key for the pop-up
}

TEST_F(RelayLoop, MultiplexCallsAnsweredOrServed) {
    auto relay = std::async(std::launch::async, [this] { return relay_.Run(ports_); });
    uint16_t other[muxWords] = {0, 0x1234, 1, 2, 0x5678, 3, 4, 5, 6, 7};
    ASSERT_TRUE(MuxCall(socket_, other, 2000));
    EXPECT_EQ(other[AX], 0x1234);   // not ours: unchanged

    Type("printf 'o-''k\\033[3'; sleep 1; printf '1m'\n");
    ASSERT_TRUE(WaitShown("o-k\x1b[3"));
    uint16_t query[muxWords] = {0, queryAx, 9, 8, queryDx, 7, 6, 5, 4, 3};
    ASSERT_TRUE(MuxCall(socket_, query, 2000));
    EXPECT_EQ(query[AX], 0);        // mid-sequence: cannot be served now
    EXPECT_EQ(query[DX], queryDx);
    EXPECT_EQ(query[BX], 9);

    ASSERT_TRUE(WaitShown("\x1b[31m"));
    auto caller = std::async(std::launch::async, [this] {
        uint16_t words[muxWords] = {0, queryAx, 9, 8, queryDx, 7, 6, 5, 4, 3};
        const bool answered = MuxCall(socket_, words, 5000);
        return std::make_pair(answered, words[AX]);
    });
    ASSERT_EQ(relay.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    RelayWake wake = relay.get();
    ASSERT_EQ(wake.end, RelayEnd::multiplex);
    EXPECT_EQ(wake.words[AX], queryAx);
    EXPECT_EQ(wake.words[BX], 9);
    wake.words[AX] = 0xD2FF;
    MuxAnswer(wake.connection.Release(), wake.words);
    const auto answer = caller.get();
    EXPECT_TRUE(answer.first);
    EXPECT_EQ(answer.second, 0xD2FF);
}

TEST_F(RelayLoop, CallerThatGaveUpDoesNotWake) {
    // Called while nothing serves the socket (the program awake): the
    // caller gives up before the loop runs again.
    uint16_t query[muxWords] = {0, queryAx, 0, 0, queryDx, 0, 0, 0, 0, 0};
    EXPECT_FALSE(MuxCall(socket_, query, 50));
    auto relay = std::async(std::launch::async, [this] { return relay_.Run(ports_); });
    EXPECT_EQ(relay.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    Type("\x1bi");
    ASSERT_EQ(relay.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(relay.get().end, RelayEnd::hotKey);
}

TEST_F(RelayLoop, ShellEndingEndsTheLoopWithItsStatus) {
    auto relay = std::async(std::launch::async, [this] { return relay_.Run(ports_); });
    Type("printf 'last-''words'; exit 5\n");
    ASSERT_EQ(relay.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const RelayWake wake = relay.get();
    EXPECT_EQ(wake.end, RelayEnd::shellEnded);
    EXPECT_EQ(wake.exitStatus, 5);
    EXPECT_NE(Shown().find("last-words"), std::string::npos);
}

// A shell that lets go of the terminal a moment before it exits (as head
// and other programs run with exec do when they close their streams) ends
// with its own status: it is not hung up for closing the terminal.
TEST_F(RelayLoop, ShellThatClosesTheTerminalJustBeforeItExitsGivesItsOwnStatus) {
    auto relay = std::async(std::launch::async, [this] { return relay_.Run(ports_); });
    Type("exec sh -c 'exec </dev/null >/dev/null 2>&1; sleep 0.3; exit 7'\n");
    ASSERT_EQ(relay.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const RelayWake wake = relay.get();
    EXPECT_EQ(wake.end, RelayEnd::shellEnded);
    EXPECT_EQ(wake.exitStatus, 7);
}

// A terminal that can no longer be written or read ends the relay as a
// hang-up does, within moments, whatever the shell goes on doing.
TEST_F(RelayLoop, TerminalThatIsGoneEndsTheLoop) {
    struct Case {
        const char* name;
        std::function<void()> spoil;   // done to the terminal before the relay runs
        const char* typed;
    };
    const Case cases[] = {
        {"output that cannot be written (/dev/full)",
         [this] {
             const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
             ASSERT_GE(full, 0);
             dup2(full, display_[1]);
             close(full);
         },
         "echo written\n"},
        {"input at its end", [this] { close(keyboard_[1]); keyboard_[1] = -1; }, ""},
        {"input no longer open", [this] { close(keyboard_[0]); keyboard_[0] = -1; }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        c.spoil();
        const auto start = Clock::now();
        auto relay = std::async(std::launch::async, [this] { return relay_.Run(ports_); });
        if (c.typed[0] != '\0') Type(c.typed);
        ASSERT_EQ(relay.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        EXPECT_EQ(relay.get().end, RelayEnd::terminalGone);
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
    }
}

// The output of a numbered flood, whole and in order: the lines that are
// only digits count 1 to `last`, the others (the command's echo) aside. The
// shell's first prompt may come after the echo of a line typed at once.
::testing::AssertionResult CountsOneTo(const std::string& shown, int last) {
    std::istringstream lines(shown);
    std::string line;
    int expected = 1;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.starts_with("# ") || line.starts_with("$ ")) line.erase(0, 2);
        if (line.empty() || line.find_first_not_of("0123456789") != std::string::npos) continue;
        if (std::stoi(line) != expected) {
            return ::testing::AssertionFailure() << "line " << line << " where " << expected << " was due";
        }
        ++expected;
    }
    if (expected != last + 1) return ::testing::AssertionFailure() << "ended at " << expected - 1;
    return ::testing::AssertionSuccess();
}

// A terminal that is behind (slow, or not reading for a while) holds the
// shell's output back in the shell's pseudo-terminal, but not the keyboard:
// what is typed still reaches the shell's programs, and once the terminal
// reads again the flood comes out whole.
TEST_F(RelayLoop, KeysReachTheShellWhileTheTerminalTakesNothing) {
    UsePseudoTerminalDisplay();
    auto relay = std::async(std::launch::async, [this] { return relay_.Run(ports_); });
    const std::string mark = directory_ + "/typed";
    Type("PS1=''; stty -echo; (seq 1 100000 &); cat > " + mark + "\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Type("typed while the terminal was full\n");
    std::string typed;
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < deadline && typed.find("full\n") == std::string::npos) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::ifstream in(mark);
        typed.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    EXPECT_EQ(typed, "typed while the terminal was full\n");
    Type("\x04");
    ASSERT_TRUE(WaitShown("\r\n100000\r\n"));
    EXPECT_TRUE(CountsOneTo(Shown(), 100000));
    Type("exit\n");
    ASSERT_EQ(relay.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

// The pop-up is drawn after all of the shell's output that was read: at the
// wake-up the terminal has been given every byte the copy holds, even when
// it was behind as the hot key came.
TEST_F(RelayLoop, AtTheWakeTheTerminalHasEverythingTheCopyHas) {
    UsePseudoTerminalDisplay();
    auto relay = std::async(std::launch::async, [this] { return relay_.Run(ports_); });
    Type("stty -echo; seq 1 30000; echo done\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    Type("\x1bi");
    // The terminal reads again only now, until the relay has woken.
    std::atomic<bool> woken{false};
    std::thread reader([&] {
        while (!woken) {
            Shown();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const bool ready = relay.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    woken = true;
    reader.join();
    ASSERT_TRUE(ready);
    EXPECT_EQ(relay.get().end, RelayEnd::hotKey);
    // What the terminal had at the wake, and nothing that came after it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string atWake = Shown();
    ScreenCopy shownCopy(25, 80, false);
    shownCopy.Feed(atWake);
    EXPECT_EQ(shownCopy.Dump(), screen_.Dump());
    EXPECT_GT(atWake.size(), 16u * 1024) << "the terminal was not behind";
}

// Callers that connect and send nothing do not hold the relay: an echo
// with 20 of them waiting comes through in tens of milliseconds (it took
// 0.6 s when each could hold the relay 200 ms).
TEST_F(RelayLoop, IdleCallersDoNotHoldTheRelay) {
    auto relay = std::async(std::launch::async, [this] { return relay_.Run(ports_); });
    Type("echo rea''dy\n");
    ASSERT_TRUE(WaitShown("ready"));
    std::vector<int> idle;
    for (int i = 0; i < 20; ++i) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socket_.c_str(), sizeof address.sun_path - 1);
        connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        idle.push_back(fd);
    }
    const auto start = Clock::now();
    Type("echo ec''ho\n");
    EXPECT_TRUE(WaitShown("echo\r\n"));
    const auto took = Clock::now() - start;
    EXPECT_LT(took, std::chrono::milliseconds(300))
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    for (int fd : idle) close(fd);
    Type("exit\n");
    ASSERT_EQ(relay.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST_F(RelayLoop, OneRuleForCallsAwakeOrAsleep) {
    // The rule the relay and the awake host share: a call for this program
    // is served only when it can be, else busy (AX = 0); others unchanged.
    struct Case {
        const char* what;
        uint16_t ax;
        bool servable;
        bool served;
        uint16_t answerAx;
    } cases[] = {
        {"ours, busy", queryAx, false, false, 0},
        {"another's, busy", 0x1234, false, false, 0x1234},
        {"another's, servable", 0x1234, true, false, 0x1234},
        {"ours, servable", queryAx, true, true, 0xD2FF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto caller = std::async(std::launch::async, [this, &c] {
            uint16_t words[muxWords] = {0, c.ax, 9, 8, queryDx, 7, 6, 5, 4, 3};
            const bool answered = MuxCall(socket_, words, 5000);
            return std::make_pair(answered, words[AX]);
        });
        struct pollfd p = {ports_.listener, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 5000), 1);
        uint16_t words[muxWords] = {};
        Descriptor connection = MuxTakeRequest(ports_.listener, ports_.identity, c.servable, words);
        EXPECT_EQ(connection.Valid(), c.served);
        EXPECT_EQ(words[BX], 9);
        if (connection.Valid()) {
            words[AX] = 0xD2FF;
            MuxAnswer(connection.Release(), words);
        }
        const auto answer = caller.get();
        EXPECT_TRUE(answer.first);
        EXPECT_EQ(answer.second, c.answerAx);
    }
}

}  // namespace
