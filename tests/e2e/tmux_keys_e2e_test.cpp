// Key streams through tmux, with `cat` on a raw terminal as the hosted
// program so that every byte it gets is checked: send-keys with all keys in
// one command and back to back, and a real client attached on a
// pseudo-terminal of the test's own, whose escape-time joins Esc with the
// key after it into Alt with that key.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/pty_terminal.h"
#include "tests/e2e/tmux_session.h"

namespace {

const std::string title = "QUELLMARK PRINTSTAND ESC CODES";
const std::string tenCpi = "\x1b(s10H\r\n";
const std::string sentinel = "#END#";

// The hosted shell becomes cat on a raw terminal, writing into "received".
void StartCat(TmuxSession& session) {
    ASSERT_TRUE(session.WaitFor([&] { return session.Row(10) == "$"; })) << session.Screen();
    session.Type("stty raw -echo; exec cat > received");
    session.Keys({"Enter"});
    ASSERT_TRUE(session.WaitFor([&] { return session.FileExists("received"); }));
}

// What cat received once `sentinel`, typed by `type`, has arrived after
// everything before it: "" and a failure if it never does (the panel
// stayed open or bytes were lost).
template <typename TypeSentinel>
std::string ReceivedAfter(TmuxSession& session, TypeSentinel type) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    type();
    const bool arrived = session.WaitFor(
        [&] {
            const std::string received = session.File("received");
            return received.size() >= sentinel.size() &&
                   received.compare(received.size() - sentinel.size(), sentinel.size(), sentinel) == 0;
        },
        6000);
    EXPECT_TRUE(arrived) << testing::PrintToString(session.File("received")) << session.Screen();
    std::string received = session.File("received");
    if (arrived) received.resize(received.size() - sentinel.size());
    return received;
}

// Alt+I, 1, Enter, Esc, "echo typed-after", Enter in one send-keys: tmux
// writes them at once, so they are typed text, not a hot key.
TEST(TmuxKeys, AllKeysInOneSendKeys) {
    TmuxSession session;
    StartCat(session);
    session.KeysInOneCommand({"M-i", "1", "Enter", "Escape", "echo typed-after", "Enter"});
    const std::string received = ReceivedAfter(session, [&] { session.Type(sentinel); });
    EXPECT_EQ(testing::PrintToString(received), testing::PrintToString("\x1bi1\r\x1b" "echo typed-after\r"));
    EXPECT_EQ(session.File("lpt1"), "");
}

// The same keys each in a send-keys of its own, a few milliseconds apart:
// whether the program reads them one by one or some together depends on
// the moment. Either the hot key came on its own (then at most the chosen
// command is sent and the text after the Esc reaches cat) or it did not
// (then cat gets every byte); never anything else.
TEST(TmuxKeys, KeysBackToBack) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        TmuxSession session;
        StartCat(session);
        session.KeysBackToBack({"M-i", "1", "Enter", "Escape", "echo typed-after", "Enter"});
        const std::string received = ReceivedAfter(session, [&] { session.Type(sentinel); });
        const std::string printer = session.File("lpt1");
        EXPECT_TRUE(printer == "" || printer == tenCpi) << testing::PrintToString(printer);
        EXPECT_TRUE(received == "echo typed-after\r" || received == "\x1bi1\r\x1b" "echo typed-after\r")
            << testing::PrintToString(received);
        if (received != "echo typed-after\r") {
            EXPECT_EQ(printer, "");
        }
    }
}

// A client attached on the test's own pseudo-terminal: Esc, then "ls" and
// Enter 150 ms later. With tmux's default escape-time (500 ms) tmux joins
// Esc and l into Alt+L; with 10 ms it sends Esc on its own. Either way the
// panel closes and "ls" and Enter reach cat; nothing is sent.
TEST(TmuxKeys, AttachedClientEscThenKeys150msLater) {
    for (const char* escapeTime : {"", "10"}) {
        SCOPED_TRACE(escapeTime[0] ? escapeTime : "default");
        TmuxSession session;
        if (escapeTime[0] != '\0') session.Command({"set", "-sg", "escape-time", escapeTime});
        session.Command({"set", "-g", "status", "off"});   // the client's 80 x 25 all for the window
        StartCat(session);
        PtyTerminal client({"/usr/bin/tmux", "-u", "-S", session.Socket(), "-f", "/dev/null", "attach"},
                           {"PATH=/usr/bin:/bin", "TERM=xterm-256color", "LANG=C.UTF-8",
                            "HOME=" + session.Directory() + "/home"});
        ASSERT_TRUE(client.WaitForOutput("activate utility")) << client.Output();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        client.Write("\x1bi");
        ASSERT_TRUE(session.WaitForText(title)) << session.Screen();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        client.Write("\x1b");
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        client.Write("ls\r");
        const std::string received = ReceivedAfter(session, [&] { client.Write(sentinel); });
        EXPECT_EQ(testing::PrintToString(received), testing::PrintToString("ls\r"));
        EXPECT_EQ(session.File("lpt1"), "");
        EXPECT_EQ(session.Screen().find(title), std::string::npos) << session.Screen();
    }
}

}  // namespace
