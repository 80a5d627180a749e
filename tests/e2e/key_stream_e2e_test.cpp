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

#include "tests/e2e/cat_program.h"
#include "tests/e2e/e2e_support.h"

namespace {

using Clock = std::chrono::steady_clock;

// What the printer receives for entries 1 and 3.
const std::string landscape = "\x1b&l1O\r\n";
const std::string tenCpi = "\x1b(s10H\r\n";
const std::string altI = "\x1bi";

// One write to the terminal, `delayMs` after the one before; `panel`: the
// test then waits for the panel to show.
struct Step {
    int delayMs;
    std::string bytes;
    bool panel = false;
};

struct StreamCase {
    const char* name;
    CatProgram::Hosted hosted;
    std::vector<Step> steps;
    std::string printer;    // what the printer received
    std::string program;    // what the hosted program received
};

std::string Printable(const std::string& bytes) { return testing::PrintToString(bytes); }

void PrintTo(const StreamCase& c, std::ostream* out) { *out << c.name; }

class KeyStream : public testing::TestWithParam<StreamCase> {};

TEST_P(KeyStream, PrinterAndProgramReceiveWhatWasChosenAndTyped) {
    const StreamCase& c = GetParam();
    CatProgram program(c.hosted);
    ASSERT_TRUE(program.Ready()) << program.Terminal().Output();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto at = Clock::now();
    for (const Step& step : c.steps) {
        at += std::chrono::milliseconds(step.delayMs);
        std::this_thread::sleep_until(at);
        const size_t mark = program.Terminal().OutputSize();
        program.Terminal().Write(step.bytes);
        if (step.panel) {
            ASSERT_TRUE(program.Terminal().WaitForOutput(panelTitle, mark)) << c.name << ": no panel";
            at = Clock::now();
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(program.Settle()) << c.name << ": the panel stayed open or keys were lost; received "
                                  << Printable(program.Received());
    const std::string received = program.Received();
    EXPECT_EQ(Printable(program.Printer()), Printable(c.printer)) << c.name;
    EXPECT_EQ(Printable(received), Printable(c.program)) << c.name;
}

const std::vector<StreamCase> streamCases = {
    // Alt+I, 1, Enter, each on its own: the command is sent.
    {"LoneKeysChooseACommand", CatProgram::Hosted::cat,
     {{0, altI, true}, {100, "1"}, {100, "\r"}, {100, "\x1b"}}, tenCpi, ""},
    // Alt+I, 1, Enter, Esc, then "echo typed-after" and Enter 2 ms after
    // the Esc: the Esc joins the text, closes the panel, the text goes on.
    {"EscThenTextAtOnce", CatProgram::Hosted::cat,
     {{0, altI, true}, {100, "1"}, {100, "\r"}, {100, "\x1b"}, {2, "echo typed-after\r"}},
     tenCpi, "echo typed-after\r"},
    // The same as one write: not a person's hot key; all of it is typed text.
    {"AllInOneWrite", CatProgram::Hosted::cat,
     {{0, "\x1bi1\r\x1b" "echo typed-after\r"}}, "", "\x1bi1\r\x1b" "echo typed-after\r"},
    // Alt+I, Esc, then text 5 ms later.
    {"EscThenText5msLater", CatProgram::Hosted::cat,
     {{0, altI, true}, {100, "\x1b"}, {5, "echo typed-5ms\r"}}, "", "echo typed-5ms\r"},
    // Esc and l joined into Alt+L (tmux's escape-time does this), then s
    // and Enter: Alt+L is Esc and l.
    {"AltLetterIsEscThenTheLetter", CatProgram::Hosted::cat,
     {{0, altI, true}, {100, "\x1bl"}, {50, "s\r"}}, "", "ls\r"},
    // Esc and keys in one read.
    {"EscAndKeysInOneRead", CatProgram::Hosted::cat,
     {{0, altI, true}, {100, "\x1bls\r"}}, "", "ls\r"},
    // Esc and an arrow key in one read: the arrow goes on whole.
    {"EscAndAnArrowInOneRead", CatProgram::Hosted::cat,
     {{0, altI, true}, {100, "\x1b\x1b[A"}}, "", "\x1b[A"},
    // Alt+I in the panel is Esc and i.
    {"HotKeyInThePanel", CatProgram::Hosted::cat,
     {{0, altI, true}, {100, altI}}, "", "i"},
    // 1 and Enter in one read: the bar moves, nothing is sent; a lone
    // Enter then sends the entry.
    {"EnterInABurstChoosesNothing", CatProgram::Hosted::cat,
     {{0, altI, true}, {100, "1\r"}, {100, "\x1b"}}, "", ""},
    {"LoneEnterAfterABurst", CatProgram::Hosted::cat,
     {{0, altI, true}, {100, "1\r"}, {100, "\r"}, {100, "\x1b"}}, tenCpi, ""},
    // Down and Enter in one read (a slow link catching up).
    {"ArrowAndEnterInOneRead", CatProgram::Hosted::cat,
     {{0, altI, true}, {100, "\x1b[B\r"}, {100, "\x1b"}}, "", ""},
    // Pastes while the panel is open are ignored, bracketed or not; the
    // bar stays where it was, so a lone Enter after one sends entry 1.
    {"BracketedPasteInThePanel", CatProgram::Hosted::cat,
     {{0, altI, true}, {100, "\x1b[200~ls -l\rrm junk\r\x1b[201~"}, {100, "\x1b"}}, "", ""},
    {"BracketedPasteSplitOverReads", CatProgram::Hosted::cat,
     {{0, altI, true}, {100, "\x1b[200~ls -l\r"}, {50, "rm junk\r\x1b[2"}, {50, "01~"}, {100, "\x1b"}}, "", ""},
    {"BracketedPasteHoldingEscAndEnter", CatProgram::Hosted::cat,
     {{0, altI, true}, {100, "\x1b[200~\x1b\r\x1bi\r\x1b[201~"}, {100, "\r"}, {100, "\x1b"}}, landscape, ""},
    // A paste whose end marker never comes ends when it goes quiet.
    {"PasteWithoutItsEnd", CatProgram::Hosted::cat,
     {{0, altI, true}, {100, "\x1b[200~ls -l\r"}, {700, "\x1b"}}, "", ""},
    {"PlainPasteInThePanel", CatProgram::Hosted::cat,
     {{0, altI, true}, {100, "ls -l\rrm junk\r"}, {100, "\x1b"}}, "", ""},
    // Pastes into the hosted program that hold the hot key.
    {"PlainPasteHoldingTheHotKey", CatProgram::Hosted::cat, {{0, "\x1bi1\r"}}, "", "\x1bi1\r"},
    {"BracketedPasteHoldingTheHotKey", CatProgram::Hosted::cat,
     {{0, "\x1b[200~\x1bi1\r\x1b[201~"}}, "", "\x1b[200~\x1bi1\r\x1b[201~"},
    // Typed keys, then the hot key ending the same read: the keys go on,
    // the panel opens.
    {"KeysThenTheHotKeyInOneRead", CatProgram::Hosted::cat,
     {{0, "ls" + altI, true}, {100, "\x1b"}}, "", "ls"},
    // The hot key while the output has stopped inside an escape sequence:
    // after about a second it lapses and reaches the program as typed,
    // with what was typed during the wait.
    {"HotKeyLapsesMidSequence", CatProgram::Hosted::midSequence,
     {{0, altI}, {1500, ""}}, "", altI},
    {"HotKeyLapsesWithKeysTypedMeanwhile", CatProgram::Hosted::midSequence,
     {{0, altI}, {300, "abc"}, {1200, ""}}, "", altI + "abc"},
    // The output reaches a boundary during the wait: the panel opens and
    // the keys typed meanwhile are its own; an Enter among them chooses
    // nothing (it was typed before the panel showed).
    {"KeysTypedDuringTheWaitAreThePanels", CatProgram::Hosted::midSequenceAWhile,
     {{0, altI}, {100, "1"}, {100, "\r"}, {0, "", true}, {100, "\x1b"}}, "", ""},
    // An Esc among the keys typed during the wait closes the panel when it
    // shows; the keys after the Esc go on to the program.
    {"EscTypedDuringTheWait", CatProgram::Hosted::midSequenceAWhile,
     {{0, altI}, {100, "1"}, {100, "\x1bls\r"}, {0, "", true}}, "", "ls\r"},
    {"LoneEnterAfterTheWait", CatProgram::Hosted::midSequenceAWhile,
     {{0, altI}, {100, "1"}, {0, "", true}, {100, "\r"}, {100, "\x1b"}}, tenCpi, ""},
    // xterm's Alt+I without metaSendsEscape: e acute, never the hot key.
    {"EAcuteIsNotTheHotKey", CatProgram::Hosted::cat, {{0, "\xc3\xa9"}}, "", "\xc3\xa9"},
    // The CSI-u and modifyOtherKeys forms of Alt+I open the panel.
    {"CsiUHotKey", CatProgram::Hosted::cat, {{0, "\x1b[105;3u", true}, {100, "\r"}, {100, "\x1b"}}, landscape, ""},
    {"ModifyOtherKeysHotKey", CatProgram::Hosted::cat, {{0, "\x1b[27;3;105~", true}, {100, "\x1b"}}, "", ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, KeyStream, testing::ValuesIn(streamCases),
                         [](const testing::TestParamInfo<StreamCase>& param) { return std::string(param.param.name); });

}  // namespace

namespace {

size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

const std::string pasteOn = "\x1b[?2004h";
const std::string pasteOff = "\x1b[?2004l";
const std::string metaAsked = "\x1b[?1036s\x1b[?1036h";
const std::string metaBack = "\x1b[?1036r";

// Bracketed paste is asked of the terminal while the panel is open and put
// back as it was; a hosted program that has it on keeps it.
TEST(KeyStreamModes, BracketedPasteWhileThePanelIsOpen) {
    for (const bool innerHasIt : {false, true}) {
        SCOPED_TRACE(innerHasIt ? "the hosted program has it on" : "off");
        CatProgram program(innerHasIt ? CatProgram::Hosted::bracketedPaste : CatProgram::Hosted::cat);
        ASSERT_TRUE(program.Ready());
        const size_t beforePanel = program.Terminal().OutputSize();
        program.Terminal().Write(altI);
        ASSERT_TRUE(program.Terminal().WaitForOutput(panelTitle, beforePanel));
        const size_t open = program.Terminal().OutputSize();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        program.Terminal().Write("\x1b");
        ASSERT_TRUE(program.Settle());
        const std::string whileOpen = program.Terminal().Output().substr(beforePanel, open - beforePanel);
        const std::string afterwards = program.Terminal().Output().substr(open);
        EXPECT_EQ(Count(whileOpen, pasteOn), innerHasIt ? 0u : 1u);
        EXPECT_EQ(Count(afterwards, pasteOff), innerHasIt ? 0u : 1u);
        EXPECT_EQ(Count(afterwards, pasteOn), 0u);
    }
}

// Meta keys as ESC and the key are asked of the terminal once resident,
// with its own setting saved first, and put back at every end.
TEST(KeyStreamModes, MetaKeysAskedWhileResidentAndGivenBackAtEveryEnd) {
    enum End { removal, shellEnds, signal };
    const struct {
        const char* name;
        End end;
        int signalNumber;
        CatProgram::Hosted hosted;
    } cases[] = {
        {"removal", removal, 0, CatProgram::Hosted::cat},
        {"the hosted shell ends", shellEnds, 0, CatProgram::Hosted::oneByte},
        {"SIGTERM", signal, SIGTERM, CatProgram::Hosted::cat},
        {"SIGHUP", signal, SIGHUP, CatProgram::Hosted::cat},
        {"SIGSEGV", signal, SIGSEGV, CatProgram::Hosted::cat},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CatProgram program(c.hosted);
        ASSERT_TRUE(program.Ready());
        const std::string started = program.Terminal().Output();
        ASSERT_EQ(Count(started, metaAsked), 1u) << testing::PrintToString(started);
        EXPECT_LT(started.find("To activate utility"), started.find(metaAsked));
        EXPECT_EQ(Count(started, metaBack), 0u);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        switch (c.end) {
        case removal:
            // Alt+I; End, Left: the removal entry; Enter on its own.
            for (const char* key : {"\x1bi", "\x1b[F", "\x1b[D", "\r"}) {
                program.Terminal().Write(key);
                std::this_thread::sleep_for(std::chrono::milliseconds(150));
            }
            break;
        case shellEnds:
            program.Terminal().Write("x");
            break;
        case signal:
            kill(program.Terminal().Pid(), c.signalNumber);
            break;
        }
        const int status = program.Terminal().WaitForExit(10000);
        ASSERT_NE(status, -1);
        if (c.end == signal) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signalNumber) << status;
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        // The last bytes written before the end, read by the terminal's thread.
        EXPECT_TRUE(program.Terminal().WaitForOutput(metaBack, started.find(metaAsked), 5000));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const std::string output = program.Terminal().Output();
        EXPECT_EQ(Count(output, metaAsked), 1u);
        EXPECT_EQ(Count(output, metaBack), 1u);
        EXPECT_GT(output.rfind(metaBack), output.find(metaAsked));
        EXPECT_EQ(program.Printer(), "");
    }
}

}  // namespace

namespace {

// A key typed while a command is still being sent (a slow printer) was
// typed before the list came back: an Enter then chooses nothing. Keys
// pressed on the list shown again work as ever.
TEST(KeyStreamBusy, EnterTypedWhileACommandIsSentChoosesNothing) {
    CatProgram program(CatProgram::Setup{
        CatProgram::Hosted::cat, {"lpt2"}, {"PRINTSTAND_LPT2=|sleep 1; cat >> \"$HOME/lpt1\""}, ""});
    ASSERT_TRUE(program.Ready()) << program.Terminal().Output();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const size_t mark = program.Terminal().OutputSize();
    program.Terminal().Write(altI);
    ASSERT_TRUE(program.Terminal().WaitForOutput(panelTitle, mark));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    program.Terminal().Write("\r");          // Landscape: the printer takes a second
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    program.Terminal().Write("\r");          // impatient: typed while it is sent
    ASSERT_TRUE(WaitUntil([&] { return program.Printer() == landscape; }, 6000)) << Printable(program.Printer());
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    program.Terminal().Write("\x1b[B");      // on the list shown again: Down to entry 3
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    program.Terminal().Write("\r");
    ASSERT_TRUE(WaitUntil([&] { return program.Printer().size() > landscape.size(); }, 6000));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    program.Terminal().Write("\x1b");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(program.Settle()) << Printable(program.Received());
    EXPECT_EQ(Printable(program.Printer()), Printable(landscape + tenCpi));
    EXPECT_EQ(Printable(program.Received()), Printable(""));
}

}  // namespace
