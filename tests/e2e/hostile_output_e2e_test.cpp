// Outputs that used to crash, freeze or spoil the screen copy, printed by a
// program inside the resident copy on a real terminal (tmux): the program
// lives on, and after a pop-up the screen is again exactly what tmux showed.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/tmux_session.h"

namespace {

const std::string title = "QUELLMARK PRINTSTAND ESC CODES";

struct Case {
    const char* name;
    std::vector<std::string> writes;   // written apart, a little time between
};

TEST(HostileOutput, EveryCaseLeavesTheSessionAliveAndRepaintsAsShown) {
    const std::string wide = "\xe4\xb8\xad";
    const Case cases[] = {
        {"an SGR with 17 parameters", {"\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17mX\x1b[m\r\n"}},
        {"1; and 16 colons", {"\x1b[1;::::::::::::::::mY\x1b[m\r\n"}},
        {"a wide character then REP past the line's end", {std::string(77, 'w') + wide + "\x1b[5b|\r\n"}},
        {"the last column, its combining mark in the next write, then REP 0",
         {std::string(80, 'c'), "\xcc\x81\x1b[0b\r\n"}},
        {"a UTF-8 character split across two writes", {"split \xe4", "\xb8\xad ok\r\n"}},
        {"Latin-1 before CR LF", {"caf\xe9\r\nnext\r\n"}},
        {"backspace into a wide character", {"ab" + wide + "\b xy\r\n"}},
        {"DECSCNM then RIS", {"x\x1b[?5h\x1b" "cafter reset\r\n"}},
        {"CSI ? > 5 h", {"\x1b[?>5hq\r\n"}},
        {"SGR 11", {"\x1b[11mfont\x1b[10m\r\n"}},
        {"a narrow character over the left half of a wide one", {wide + "XYZ\r", "a\r\n"}},
    };
    // The program knows it runs inside tmux (where REP, say, is tmux's).
    TmuxSession session("", {"TERM=tmux-256color"});
    ASSERT_TRUE(session.WaitFor([&] { return session.Row(10) == "$"; })) << session.Screen();
    int index = 0;
    for (const Case& c : cases) {
        ++index;
        const std::string script = session.Directory() + "/case" + std::to_string(index) + ".sh";
        std::ofstream out(script);
        out << "clear\n";
        for (size_t w = 0; w < c.writes.size(); ++w) {
            const std::string part = session.Directory() + "/case" + std::to_string(index) + "-" + std::to_string(w);
            std::ofstream(part, std::ios::binary) << c.writes[w];
            if (w > 0) out << "sleep 0.2\n";
            out << "cat " << part << "\n";
        }
        out << "echo done-" << index << "\n";
        out.close();
        session.Type("sh " + script);
        session.Keys({"Enter"});
        const std::string marker = "done-" + std::to_string(index);
        ASSERT_TRUE(session.WaitFor([&] {
            const std::string screen = session.Screen();
            return screen.find(marker + "\n$") != std::string::npos;
        })) << c.name << "\n" << session.Screen();
        const std::string before = session.VisibleScreen();
        const auto cursor = session.Cursor();

        session.Keys({"M-i"});
        ASSERT_TRUE(session.WaitForText(title)) << c.name << "\n" << session.Screen();
        session.Keys({"Escape"});
        EXPECT_TRUE(session.WaitForExactly(before, cursor, 5000))
            << c.name << "\nbefore:\n" << before << "\nafter:\n" << session.VisibleScreen();
    }
    // Still resident and taking keys.
    session.Type("echo still-$((6*7))");
    session.Keys({"Enter"});
    EXPECT_TRUE(session.WaitForText("still-42")) << session.Screen();
}

}  // namespace
