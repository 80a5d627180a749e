// Key streams as people (and pastes, and terminals catching up) send them,
// against the real program on a pseudo-terminal the test writes to with
// exact timings. The hosted program is `cat` on a raw terminal writing into
// a file, so every byte that reached it can be checked; the printer is a
// file. Each case gives what the printer received and what the hosted
// program received: nothing is sent that nobody chose and nothing typed is
// lost.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/pty_terminal.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string title = "QUELLMARK PRINTSTAND ESC CODES";
const std::string sentinel = "#END#";
// What the printer receives for entries 1 and 3.
const std::string landscape = "\x1b&l1O\r\n";
const std::string tenCpi = "\x1b(s10H\r\n";
const std::string altI = "\x1bi";

// The hosted program: cat on a raw terminal, its input into a file.
// "midSequence" leaves the output inside an escape sequence for good;
// "midSequenceAWhile" for 0.7 s.
enum class Hosted { cat, midSequence, midSequenceAWhile };

std::string HostedScript(Hosted hosted) {
    std::string script = "#!/bin/sh\nstty raw -echo\n";
    switch (hosted) {
    case Hosted::cat:
        script += "printf 'HOSTED-READY'\n";
        break;
    case Hosted::midSequence:
        script += "printf 'HOSTED-READY\\033['\n";
        break;
    case Hosted::midSequenceAWhile:
        script += "printf 'HOSTED-READY\\033['\n(sleep 0.7; printf 'm') &\n";
        break;
    }
    return script + "exec cat > \"$RECEIVED\"\n";
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// The program in a pseudo-terminal of the test's own, hosting `hosted`.
class Program {
public:
    explicit Program(Hosted hosted, const std::vector<std::string>& extra = {}) {
        char pattern[] = "/tmp/printstand-keys-XXXXXX";
        directory_ = mkdtemp(pattern);
        mkdir((directory_ + "/xdg").c_str(), 0700);
        const std::string script = directory_ + "/hosted.sh";
        std::ofstream(script) << HostedScript(hosted);
        chmod(script.c_str(), 0700);
        std::vector<std::string> environment = {
            "PATH=/usr/bin:/bin", "TERM=xterm-256color", "LANG=C.UTF-8", "SHELL=" + script,
            "HOME=" + directory_, "XDG_RUNTIME_DIR=" + directory_ + "/xdg",
            "PRINTSTAND_LPT1=" + directory_ + "/lpt1", "PRINTSTAND_TIMEOUT=3",
            "RECEIVED=" + directory_ + "/received"};
        environment.insert(environment.end(), extra.begin(), extra.end());
        terminal_ = std::make_unique<PtyTerminal>(std::vector<std::string>{PRINTSTAND_BINARY}, environment);
    }
    ~Program() {
        terminal_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
    }

    PtyTerminal& Terminal() { return *terminal_; }
    bool Ready() { return terminal_->WaitForOutput("HOSTED-READY"); }
    std::string Printer() { return ReadFile(directory_ + "/lpt1"); }
    std::string Received() { return ReadFile(directory_ + "/received"); }
    // Types the sentinel on its own and waits until the hosted program has
    // it: the panel is closed and everything before it has arrived.
    bool Settle(int timeoutMs = 6000) {
        terminal_->Write(sentinel);
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Clock::now() < deadline) {
            const std::string received = Received();
            if (received.size() >= sentinel.size() &&
                received.compare(received.size() - sentinel.size(), sentinel.size(), sentinel) == 0) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

private:
    std::string directory_;
    std::unique_ptr<PtyTerminal> terminal_;
};

// One write to the terminal, `delayMs` after the one before; `panel`: the
// test then waits for the panel to show.
struct Step {
    int delayMs;
    std::string bytes;
    bool panel = false;
};

struct StreamCase {
    const char* name;
    Hosted hosted;
    std::vector<Step> steps;
    std::string printer;    // what the printer received
    std::string program;    // what the hosted program received
};

std::string Printable(const std::string& bytes) { return testing::PrintToString(bytes); }

void PrintTo(const StreamCase& c, std::ostream* out) { *out << c.name; }

class KeyStream : public testing::TestWithParam<StreamCase> {};

TEST_P(KeyStream, PrinterAndProgramReceiveWhatWasChosenAndTyped) {
    const StreamCase& c = GetParam();
    Program program(c.hosted);
    ASSERT_TRUE(program.Ready()) << program.Terminal().Output();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto at = Clock::now();
    for (const Step& step : c.steps) {
        at += std::chrono::milliseconds(step.delayMs);
        std::this_thread::sleep_until(at);
        const size_t mark = program.Terminal().OutputSize();
        program.Terminal().Write(step.bytes);
        if (step.panel) {
            ASSERT_TRUE(program.Terminal().WaitForOutput(title, mark)) << c.name << ": no panel";
            at = Clock::now();
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(program.Settle()) << c.name << ": the panel stayed open or keys were lost; received "
                                  << Printable(program.Received());
    std::string received = program.Received();
    received.resize(received.size() - sentinel.size());
    EXPECT_EQ(Printable(program.Printer()), Printable(c.printer)) << c.name;
    EXPECT_EQ(Printable(received), Printable(c.program)) << c.name;
}

const std::vector<StreamCase> streamCases = {
    // Alt+I, 1, Enter, each on its own: the command is sent.
    {"LoneKeysChooseACommand", Hosted::cat,
     {{0, altI, true}, {100, "1"}, {100, "\r"}, {100, "\x1b"}}, tenCpi, ""},
    // Alt+I, 1, Enter, Esc, then "echo typed-after" and Enter 2 ms after
    // the Esc: the Esc joins the text, closes the panel, the text goes on.
    {"EscThenTextAtOnce", Hosted::cat,
     {{0, altI, true}, {100, "1"}, {100, "\r"}, {100, "\x1b"}, {2, "echo typed-after\r"}},
     tenCpi, "echo typed-after\r"},
    // The same as one write: not a person's hot key; all of it is typed text.
    {"AllInOneWrite", Hosted::cat,
     {{0, "\x1bi1\r\x1b" "echo typed-after\r"}}, "", "\x1bi1\r\x1b" "echo typed-after\r"},
    // Alt+I, Esc, then text 5 ms later.
    {"EscThenText5msLater", Hosted::cat,
     {{0, altI, true}, {100, "\x1b"}, {5, "echo typed-5ms\r"}}, "", "echo typed-5ms\r"},
    // Esc and l joined into Alt+L (tmux's escape-time does this), then s
    // and Enter: Alt+L is Esc and l.
    {"AltLetterIsEscThenTheLetter", Hosted::cat,
     {{0, altI, true}, {100, "\x1bl"}, {50, "s\r"}}, "", "ls\r"},
    // Esc and keys in one read.
    {"EscAndKeysInOneRead", Hosted::cat,
     {{0, altI, true}, {100, "\x1bls\r"}}, "", "ls\r"},
    // Esc and an arrow key in one read: the arrow goes on whole.
    {"EscAndAnArrowInOneRead", Hosted::cat,
     {{0, altI, true}, {100, "\x1b\x1b[A"}}, "", "\x1b[A"},
    // Alt+I in the panel is Esc and i.
    {"HotKeyInThePanel", Hosted::cat,
     {{0, altI, true}, {100, altI}}, "", "i"},
    // 1 and Enter in one read: the bar moves, nothing is sent; a lone
    // Enter then sends the entry.
    {"EnterInABurstChoosesNothing", Hosted::cat,
     {{0, altI, true}, {100, "1\r"}, {100, "\x1b"}}, "", ""},
    {"LoneEnterAfterABurst", Hosted::cat,
     {{0, altI, true}, {100, "1\r"}, {100, "\r"}, {100, "\x1b"}}, tenCpi, ""},
    // Down and Enter in one read (a slow link catching up).
    {"ArrowAndEnterInOneRead", Hosted::cat,
     {{0, altI, true}, {100, "\x1b[B\r"}, {100, "\x1b"}}, "", ""},
    // Pastes while the panel is open are ignored, bracketed or not; the
    // bar stays where it was, so a lone Enter after one sends entry 1.
    {"BracketedPasteInThePanel", Hosted::cat,
     {{0, altI, true}, {100, "\x1b[200~ls -l\rrm junk\r\x1b[201~"}, {100, "\x1b"}}, "", ""},
    {"BracketedPasteSplitOverReads", Hosted::cat,
     {{0, altI, true}, {100, "\x1b[200~ls -l\r"}, {50, "rm junk\r\x1b[2"}, {50, "01~"}, {100, "\x1b"}}, "", ""},
    {"BracketedPasteHoldingEscAndEnter", Hosted::cat,
     {{0, altI, true}, {100, "\x1b[200~\x1b\r\x1bi\r\x1b[201~"}, {100, "\r"}, {100, "\x1b"}}, landscape, ""},
    // A paste whose end marker never comes ends when it goes quiet.
    {"PasteWithoutItsEnd", Hosted::cat,
     {{0, altI, true}, {100, "\x1b[200~ls -l\r"}, {700, "\x1b"}}, "", ""},
    {"PlainPasteInThePanel", Hosted::cat,
     {{0, altI, true}, {100, "ls -l\rrm junk\r"}, {100, "\x1b"}}, "", ""},
    // Pastes into the hosted program that hold the hot key.
    {"PlainPasteHoldingTheHotKey", Hosted::cat, {{0, "\x1bi1\r"}}, "", "\x1bi1\r"},
    {"BracketedPasteHoldingTheHotKey", Hosted::cat,
     {{0, "\x1b[200~\x1bi1\r\x1b[201~"}}, "", "\x1b[200~\x1bi1\r\x1b[201~"},
    // Typed keys, then the hot key ending the same read: the keys go on,
    // the panel opens.
    {"KeysThenTheHotKeyInOneRead", Hosted::cat,
     {{0, "ls" + altI, true}, {100, "\x1b"}}, "", "ls"},
    // The hot key while the output has stopped inside an escape sequence:
    // after about a second it lapses and reaches the program as typed,
    // with what was typed during the wait.
    {"HotKeyLapsesMidSequence", Hosted::midSequence,
     {{0, altI}, {1500, ""}}, "", altI},
    {"HotKeyLapsesWithKeysTypedMeanwhile", Hosted::midSequence,
     {{0, altI}, {300, "abc"}, {1200, ""}}, "", altI + "abc"},
    // The output reaches a boundary during the wait: the panel opens and
    // the keys typed meanwhile are its own; an Enter among them chooses
    // nothing (it was typed before the panel showed).
    {"KeysTypedDuringTheWaitAreThePanels", Hosted::midSequenceAWhile,
     {{0, altI}, {100, "1"}, {100, "\r"}, {0, "", true}, {100, "\x1b"}}, "", ""},
    {"LoneEnterAfterTheWait", Hosted::midSequenceAWhile,
     {{0, altI}, {100, "1"}, {0, "", true}, {100, "\r"}, {100, "\x1b"}}, tenCpi, ""},
    // xterm's Alt+I without metaSendsEscape: e acute, never the hot key.
    {"EAcuteIsNotTheHotKey", Hosted::cat, {{0, "\xc3\xa9"}}, "", "\xc3\xa9"},
    // The CSI-u and modifyOtherKeys forms of Alt+I open the panel.
    {"CsiUHotKey", Hosted::cat, {{0, "\x1b[105;3u", true}, {100, "\r"}, {100, "\x1b"}}, landscape, ""},
    {"ModifyOtherKeysHotKey", Hosted::cat, {{0, "\x1b[27;3;105~", true}, {100, "\x1b"}}, "", ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, KeyStream, testing::ValuesIn(streamCases),
                         [](const testing::TestParamInfo<StreamCase>& param) { return std::string(param.param.name); });

}  // namespace
