// The terminal's backlog on a real pseudo-terminal: writes never wait for a
// terminal that is behind, what it has not taken comes out whole and in
// order, the terminal's own descriptor keeps its flags, and a terminal that
// has gone ends the writes instead of hanging them.
#include "platform/linux/host/terminal_backlog.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

// A terminal the test reads at its own pace: the slave is the terminal the
// program writes, the master what the terminal has been shown.
struct TestTerminal {
    int master = -1;
    int slave = -1;
    TestTerminal() {
        struct termios raw {};
        cfmakeraw(&raw);
        if (openpty(&master, &slave, nullptr, &raw, nullptr) != 0) master = slave = -1;
    }
    ~TestTerminal() {
        if (master >= 0) close(master);
        if (slave >= 0) close(slave);
    }
    // Reads up to `most` bytes that have arrived, waiting at most `waitMs` for the first.
    std::string Take(size_t most, int waitMs) const {
        std::string got;
        char buffer[4096];
        struct pollfd p = {master, POLLIN, 0};
        while (got.size() < most && poll(&p, 1, got.empty() ? waitMs : 0) > 0) {
            const ssize_t n = read(master, buffer, std::min(sizeof buffer, most - got.size()));
            if (n <= 0) break;
            got.append(buffer, static_cast<size_t>(n));
        }
        return got;
    }
};

// Numbered lines, so that a lost, doubled or reordered piece shows.
std::string Numbered(size_t size) {
    std::string out;
    for (int i = 0; out.size() < size; ++i) out += "line " + std::to_string(i) + " of the flood\r\n";
    out.resize(size);
    return out;
}

TEST(TerminalBacklog, WritesNeverWaitAndWhatWaitsComesOutWholeAndInOrder) {
    TestTerminal terminal;
    ASSERT_GE(terminal.master, 0);
    const std::string flood = Numbered(300 * 1024);

    TerminalBacklog backlog;
    backlog.Open(terminal.slave);
    ASSERT_GE(backlog.Fd(), 0);

    // The terminal reads nothing: writes go on until the bound and return,
    // where a blocking write would hang once the terminal's buffer is full.
    auto fill = std::async(std::launch::async, [&] {
        size_t sent = 0;
        while (!backlog.Full() && sent < flood.size()) {
            const size_t piece = std::min<size_t>(4096, flood.size() - sent);
            if (!backlog.Write(std::string_view(flood).substr(sent, piece))) return size_t{0};
            sent += piece;
        }
        return sent;
    });
    ASSERT_EQ(fill.wait_for(10s), std::future_status::ready) << "a write waited for the terminal";
    size_t sent = fill.get();
    ASSERT_GT(sent, 0u);
    EXPECT_TRUE(backlog.Full());
    EXPECT_LT(sent, flood.size());
    EXPECT_LT(backlog.Waiting(), TerminalBacklog::bound + 4096);

    // The terminal takes a little at a time, the writer goes on as it drains.
    std::string shown;
    while (sent < flood.size()) {
        shown += terminal.Take(1500, 1000);
        ASSERT_TRUE(backlog.Drain());
        while (!backlog.Full() && sent < flood.size()) {
            const size_t piece = std::min<size_t>(3000, flood.size() - sent);
            ASSERT_TRUE(backlog.Write(std::string_view(flood).substr(sent, piece)));
            sent += piece;
        }
    }
    // Flush waits until all is written, while the terminal reads it.
    auto flush = std::async(std::launch::async, [&] { return backlog.Flush(); });
    while (shown.size() < flood.size()) {
        const std::string more = terminal.Take(flood.size() - shown.size(), 2000);
        if (more.empty()) break;
        shown += more;
    }
    ASSERT_EQ(flush.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(flush.get());
    EXPECT_TRUE(backlog.Empty());
    EXPECT_EQ(shown.size(), flood.size());
    EXPECT_TRUE(shown == flood) << "the flood came out changed";
}

TEST(TerminalBacklog, TheTerminalsOwnDescriptorKeepsItsFlags) {
    TestTerminal terminal;
    ASSERT_GE(terminal.master, 0);
    const int before = fcntl(terminal.slave, F_GETFL);
    ASSERT_EQ(before & O_NONBLOCK, 0);
    TerminalBacklog backlog;
    backlog.Open(terminal.slave);
    ASSERT_GE(backlog.Fd(), 0);
    EXPECT_NE(backlog.Fd(), terminal.slave);
    EXPECT_NE(fcntl(backlog.Fd(), F_GETFL) & O_NONBLOCK, 0);
    ASSERT_TRUE(backlog.Write("shown"));
    EXPECT_EQ(terminal.Take(5, 1000), "shown");
    // Something else writing the same terminal still waits as it always did.
    EXPECT_EQ(fcntl(terminal.slave, F_GETFL), before);
    backlog.Close();
    EXPECT_EQ(fcntl(terminal.slave, F_GETFL), before);
    EXPECT_EQ(backlog.Fd(), -1);
}

TEST(TerminalBacklog, ATerminalThatHasGoneEndsTheWrites) {
    TestTerminal terminal;
    ASSERT_GE(terminal.master, 0);
    TerminalBacklog backlog;
    backlog.Open(terminal.slave);
    const std::string flood = Numbered(64 * 1024);
    for (size_t sent = 0; !backlog.Full(); sent += 4096) {
        ASSERT_TRUE(backlog.Write(std::string_view(flood).substr(sent % (60 * 1024), 4096)));
    }
    close(terminal.master);
    terminal.master = -1;
    auto flush = std::async(std::launch::async, [&] { return backlog.Flush(); });
    ASSERT_EQ(flush.wait_for(10s), std::future_status::ready) << "a flush waited for a terminal that had gone";
    EXPECT_FALSE(flush.get());
    EXPECT_FALSE(backlog.Drain());
}

TEST(TerminalBacklog, PipesAreWrittenWithTheirOwnWaiting) {
    // A blocking pipe is not reopened: each write waits as it always did,
    // and nothing is kept.
    int blocking[2];
    ASSERT_EQ(pipe(blocking), 0);
    TerminalBacklog backlog;
    backlog.Open(blocking[1]);
    EXPECT_EQ(backlog.Fd(), -1);
    const std::string flood = Numbered(200 * 1024);
    std::string got;
    std::thread reader([&] {
        char buffer[8192];
        ssize_t n;
        while ((n = read(blocking[0], buffer, sizeof buffer)) > 0) got.append(buffer, static_cast<size_t>(n));
    });
    EXPECT_TRUE(backlog.Write(flood));
    EXPECT_TRUE(backlog.Empty());
    backlog.Close();
    close(blocking[1]);
    reader.join();
    close(blocking[0]);
    EXPECT_TRUE(got == flood);

    // A pipe that does not wait already is written through a copy of its
    // descriptor, with a backlog.
    int nonBlocking[2];
    ASSERT_EQ(pipe2(nonBlocking, O_NONBLOCK), 0);
    backlog.Open(nonBlocking[1]);
    ASSERT_GE(backlog.Fd(), 0);
    EXPECT_NE(backlog.Fd(), nonBlocking[1]);
    size_t sent = 0;
    while (!backlog.Full()) {
        ASSERT_TRUE(backlog.Write(std::string_view(flood).substr(sent, 4096)));
        sent += 4096;
    }
    std::string drained;
    auto flush = std::async(std::launch::async, [&] { return backlog.Flush(); });
    char buffer[8192];
    while (drained.size() < sent) {
        const ssize_t n = read(nonBlocking[0], buffer, sizeof buffer);
        if (n > 0) drained.append(buffer, static_cast<size_t>(n));
        else std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(flush.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(flush.get());
    EXPECT_TRUE(drained == flood.substr(0, sent));
    backlog.Close();
    close(nonBlocking[0]);
    close(nonBlocking[1]);
}

}  // namespace
