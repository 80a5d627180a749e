// The hosted shell: started in its own session on the pseudo-terminal with
// the extra environment, its size, who is in the foreground, its end.
#include "platform/linux/host/pty_host.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

// Reads the master until `text` shows up (or a few seconds pass).
bool ReadUntil(int fd, const std::string& text, std::string& seen) {
    // `seen` grows over all reads, so a text split between two of them is still found.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    char buffer[4096];
    while (Clock::now() < deadline) {
        struct pollfd p = {fd, POLLIN, 0};
        // The short timeout lets the loop look at the deadline again while the shell is silent.
        if (poll(&p, 1, 50) <= 0) continue;
        const ssize_t n = read(fd, buffer, sizeof buffer);
        // On Linux, reading the master fails once the terminal's other side is closed, so what was
        // gathered before then decides.
        if (n <= 0) return seen.find(text) != std::string::npos;
        seen.append(buffer, static_cast<size_t>(n));
        if (seen.find(text) != std::string::npos) return true;
    }
    return false;
}

// A failed ASSERT leaves only this function; the calling test goes on.
void Send(int fd, const std::string& text) { ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size())); }

bool WaitUntil(const std::function<bool()>& condition) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
        if (condition()) return true;
        usleep(20000);
    }
    return false;
}

TEST(PtyHost, ShellRunsOnTheTerminalWithItsEnvironmentAndEnds) {
    PtyHost host;
    ASSERT_NO_THROW(PtyHostStart(host, "/bin/sh", 30, 100, -1, "PRINTSTAND_MUX=/some/socket"));
    ASSERT_GE(host.master.Get(), 0);
    // The shell leads its own session once its session id equals its pid, which may come a moment
    // after the start returns.
    EXPECT_TRUE(WaitUntil([&] { return getsid(host.shellPid) == host.shellPid; }));
    std::string seen;
    // What the shell prints ("tty-2"), not the echo of what was typed.
    Send(host.master.Get(), "echo \"[$PRINTSTAND_MUX]\"; stty size; test -t 0 && echo tty-$((1+1))\n");
    EXPECT_TRUE(ReadUntil(host.master.Get(), "tty-2", seen)) << seen;
    EXPECT_NE(seen.find("[/some/socket]"), std::string::npos) << seen;
    EXPECT_NE(seen.find("30 100"), std::string::npos) << seen;

    PtyHostResize(host, 20, 60);
    // Without this, output of the first command could satisfy the checks on the new size.
    seen.clear();
    Send(host.master.Get(), "stty size; echo size-$((1+1))\n");
    EXPECT_TRUE(ReadUntil(host.master.Get(), "size-2", seen)) << seen;
    EXPECT_NE(seen.find("20 60"), std::string::npos) << seen;

    EXPECT_TRUE(WaitUntil([&] { return PtyHostShellInForeground(host); }));
    Send(host.master.Get(), "exit 7\n");
    int status = 0;
    // The shell takes a moment to exit, so reaping is retried. `status` is in the form wait gives,
    // from which ExitStatusOf takes the 7.
    EXPECT_TRUE(WaitUntil([&] { return PtyHostReap(host, status); }));
    EXPECT_EQ(ExitStatusOf(status), 7);
}

TEST(PtyHost, ForegroundProgramAndHangUp) {
    PtyHost host;
    ASSERT_NO_THROW(PtyHostStart(host, "/bin/sh", 25, 80, -1, ""));
    EXPECT_TRUE(WaitUntil([&] { return PtyHostShellInForeground(host); }));
    Send(host.master.Get(), "sleep 30\n");
    // Waits until sleep has taken the foreground from the shell, so that the end below meets a
    // running program.
    EXPECT_TRUE(WaitUntil([&] { return !PtyHostShellInForeground(host); }));
    const auto start = Clock::now();
    const int status = PtyHostEnd(host, 500);
    // Far less than the 30 seconds of sleep: ending the host must not wait for the foreground
    // program to finish.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
    // The shell may die of a signal or exit by itself; either counts as ended.
    EXPECT_TRUE(WIFSIGNALED(status) || WIFEXITED(status));
    EXPECT_EQ(host.master.Get(), -1);
    EXPECT_EQ(host.shellPid, -1);
}

}  // namespace
