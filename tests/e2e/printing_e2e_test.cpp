// Printing as a user sets it up: their own command table in the panel, a
// bad table refused before anything is drawn, and the job log of what was
// sent.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/cups/private_cupsd.h"
#include "tests/e2e/tmux_session.h"

namespace {

const std::string title = "QUELLMARK PRINTSTAND ESC CODES";

// A directory of the test's own for files the program reads at start-up.
struct TempDirectory {
    // mkdtemp writes the finished name over the six X's, so the template has to be a writable
    // array and not a string literal.
    TempDirectory() {
        char name[] = "/tmp/printstand-files-XXXXXX";
        path = mkdtemp(name);
    }
    // Tests declare the directory before their session, so it is destroyed after it: the files
    // outlive the program that reads them.
    ~TempDirectory() { std::filesystem::remove_all(path); }
    std::string path;
};

// Returns void because ASSERT_TRUE leaves by a bare return. That return ends only this helper:
// after a timeout the calling test is marked as failed but still runs on.
void WaitForPrompt(TmuxSession& session) {
    ASSERT_TRUE(session.WaitFor([&] { return session.Row(10) == "$"; })) << session.Screen();
}

TEST(Printing, UserTableInThePanelEachCommandSentAndLogged) {
    TempDirectory files;
    // The table mixes a comment line, CRLF line ends, one command without an ESC and one that
    // spells it out as \e. The program puts an ESC in front of both, so the first is sent with one
    // ESC and the second with two.
    std::ofstream(files.path + "/commands") << "# mine\r\n\"A4\",\"&l26A\"\r\n\"Duplex on\",\"\\e&l1S\"\r\n";
    TmuxSession session("", {"PRINTSTAND_COMMANDS=" + files.path + "/commands"});
    WaitForPrompt(session);
    session.Keys({"M-i"});
    ASSERT_TRUE(session.WaitForText(title)) << session.Screen();
    const std::string screen = session.Screen();
    // Row 8 is where the first entry of the list stands, so the user's first command has to be
    // there.
    EXPECT_NE(session.Row(8).find("A4"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Duplex on"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Remove TSR (from DOS prompt)"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Exit utility"), std::string::npos) << screen;
    // The user's table replaces the built-in commands instead of adding to them; only the removal
    // and exit entries checked above stay.
    EXPECT_EQ(screen.find("Landscape orientation"), std::string::npos) << screen;

    session.Keys({"Enter"});
    // The whole file is compared, not searched, so a stray byte before or after the job also fails
    // the test.
    ASSERT_TRUE(session.WaitFor([&] { return session.File("lpt1") == "\x1B&l26A\r\n"; })) << session.File("lpt1");
    // The letter moves the selection to "Duplex on", and the Enter after it sends that entry.
    session.Type("D");
    session.Keys({"Enter"});
    // The second job is appended to the first, so the expected text is both jobs in the order they
    // were sent.
    ASSERT_TRUE(session.WaitFor([&] { return session.File("lpt1") == "\x1B&l26A\r\n\x1B\x1B&l1S\r\n"; }))
        << session.File("lpt1") << session.Screen();
    session.Keys({"Escape"});
    ASSERT_TRUE(session.WaitFor([&] { return session.Screen().find(title) == std::string::npos; }));

    const std::string log = session.File("home/.local/state/printstand/jobs.log");
    const std::string target = session.Directory() + "/lpt1";
    // The fields are separated by tabs: port, target, entry, the bytes in hex, result. "&l26A"
    // with ESC in front and CR LF behind gives 1B 26 6C 32 36 41 0D 0A. The search starts at the
    // tab before the port, so what the line begins with is left open.
    EXPECT_NE(log.find("\tLPT1:\t" + target + "\tA4\t1B 26 6C 32 36 41 0D 0A\tsent\n"), std::string::npos) << log;
    EXPECT_NE(log.find("\tLPT1:\t" + target + "\tDuplex on\t1B 1B 26 6C 31 53 0D 0A\tsent\n"), std::string::npos)
        << log;
}

TEST(Printing, BadTableIsRefusedBeforeAnythingIsDrawn) {
    TempDirectory files;
    const std::string path = files.path + "/commands";
    std::ofstream(path) << "\"A4\",\"&l26A\"\n\"Broken\" \"E\"\n";
    TmuxSession session("", {"PRINTSTAND_COMMANDS=" + path});
    ASSERT_TRUE(session.WaitForText("OUTER-EXIT 2")) << session.Screen();
    // rfind with position 0 can match only at the start, which makes this a prefix test. The
    // report standing in row 1 also shows that no banner came before it.
    EXPECT_EQ(session.Row(1).rfind("printstand: " + path + ": line 2: no comma after the", 0), 0u) << session.Screen();
    EXPECT_EQ(session.Screen().find("QUELLMARK"), std::string::npos) << session.Screen();
    // The exit report on the screen does not prove that this file is written yet, so it is waited
    // for before the two are compared.
    ASSERT_TRUE(session.WaitFor([&] { return session.FileExists("stty-after"); }));
    EXPECT_EQ(session.File("stty-after"), session.File("stty-before"));
}

// A table named in the environment has to exist: the program ends with status 2 and does not fall
// back on its built-in commands.
TEST(Printing, NamedTableThatIsMissingIsRefused) {
    TempDirectory files;
    TmuxSession session("", {"PRINTSTAND_COMMANDS=" + files.path + "/none"});
    ASSERT_TRUE(session.WaitForText("OUTER-EXIT 2")) << session.Screen();
    EXPECT_NE(session.Screen().find("printstand: " + files.path + "/none: no such file"), std::string::npos)
        << session.Screen();
}

TEST(Printing, TableInTheConfigDirectoryIsTaken) {
    TempDirectory files;
    std::filesystem::create_directories(files.path + "/printstand");
    // The file ends without a newline, and its only line must still count.
    std::ofstream(files.path + "/printstand/commands") << "\"Only mine\",\"E\"";
    TmuxSession session("", {"XDG_CONFIG_HOME=" + files.path});
    WaitForPrompt(session);
    session.Keys({"M-i"});
    ASSERT_TRUE(session.WaitForText(title)) << session.Screen();
    EXPECT_NE(session.Row(8).find("Only mine"), std::string::npos) << session.Screen();
    session.Keys({"Escape"});
}

TEST(Printing, CupsQueueInThePanelAndAMissingOneIs57WithCupsReason) {
    PrivateCupsd cupsd;
    ASSERT_TRUE(cupsd.Ready());
    ASSERT_TRUE(cupsd.AddQueue("office"));
    // Both sessions get the same two ports; only the argument differs. Without one the job goes to
    // LPT1, with "lpt2" to the queue that does not exist.
    TmuxSession session("", {"CUPS_SERVER=" + cupsd.Socket(), "PRINTSTAND_LPT1=cups:office",
                             "PRINTSTAND_LPT2=cups:nosuch"});
    WaitForPrompt(session);
    session.Keys({"M-i"});
    ASSERT_TRUE(session.WaitForText(title)) << session.Screen();
    session.Keys({"Enter"});
    ASSERT_TRUE(session.WaitFor([&] { return cupsd.Jobs("office").size() == 1; }));
    EXPECT_EQ(cupsd.Jobs("office")[0], "\x1B&l1O\r\n");
    session.Keys({"Escape"});
    ASSERT_TRUE(session.WaitFor([&] { return session.Screen().find(title) == std::string::npos; }));
    // End of input at an empty prompt ends the shell, and the program ends with it. This closes
    // the first session's program before the second one starts.
    session.Keys({"C-d"});
    ASSERT_TRUE(session.WaitForText("OUTER-EXIT 0")) << session.Screen();

    TmuxSession second("lpt2", {"CUPS_SERVER=" + cupsd.Socket(), "PRINTSTAND_LPT1=cups:office",
                                "PRINTSTAND_LPT2=cups:nosuch"});
    WaitForPrompt(second);
    second.Keys({"M-i"});
    ASSERT_TRUE(second.WaitForText(title)) << second.Screen();
    second.Keys({"Enter"});
    // The queue is missing only when a job is sent: the panel opens as usual, and the error shows
    // in row 5 after Enter.
    ASSERT_TRUE(second.WaitFor([&] { return second.Row(5).find("Error  57  at ") != std::string::npos; }))
        << second.Screen();
    second.Keys({"x"});
    ASSERT_TRUE(second.WaitFor([&] { return second.Screen().find(title) == std::string::npos; }));
    const std::string log = second.File("home/.local/state/printstand/jobs.log");
    EXPECT_NE(log.find("\tLPT2:\tcups:nosuch\tLandscape orientation\t1B 26 6C 31 4F 0D 0A\terror 57: queue nosuch: "
                       "The printer or class does not exist.\n"),
              std::string::npos)
        << log;
    // Still the one job from the first session: the failed one was not sent to the other port
    // instead.
    EXPECT_EQ(cupsd.Jobs("office").size(), 1u);
}

TEST(Printing, PipeOutputGoesToTheLogNeverOntoTheScreen) {
    TempDirectory files;
    const std::string received = files.path + "/received";
    // The command tries all three ways to the screen, standard output, standard error and
    // /dev/tty, and then copies the job from its standard input to the file.
    TmuxSession session("", {"PRINTSTAND_LPT1=|echo OUT-LINE; echo ERR-LINE >&2; echo TTY-LINE >/dev/tty; cat > " +
                                 received});
    WaitForPrompt(session);
    const std::string before = session.Screen();
    session.Keys({"M-i"});
    ASSERT_TRUE(session.WaitForText(title)) << session.Screen();
    session.Keys({"Enter"});
    ASSERT_TRUE(session.WaitFor([&] { return session.FileExists("home/.local/state/printstand/jobs.log"); }));
    // The command has no terminal: /dev/tty fails, so it goes on to cat.
    ASSERT_TRUE(session.WaitFor([&] { return std::ifstream(received).good(); }));
    const std::string log = session.File("home/.local/state/printstand/jobs.log");
    // Each line the command printed follows the job's line, indented by a tab. The third is the
    // shell's own complaint about /dev/tty, whose wording differs between shells, so the search
    // stops before it.
    EXPECT_NE(log.find("\tsent\n\toutput: OUT-LINE\n\toutput: ERR-LINE\n\toutput: "), std::string::npos) << log;
    const std::string during = session.Screen();
    EXPECT_EQ(during.find("OUT-LINE"), std::string::npos) << during;
    EXPECT_EQ(during.find("ERR-LINE"), std::string::npos) << during;
    EXPECT_EQ(during.find("TTY-LINE"), std::string::npos) << during;
    session.Keys({"Escape"});
    // Equality with the screen from before the panel catches output that landed anywhere, not only
    // the three known words.
    ASSERT_TRUE(session.WaitFor([&] { return session.Screen() == before; })) << session.Screen();
}

// Runs `command` through the shell; its standard output and exit status.
std::pair<std::string, int> Output(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return {"", -1};
    std::string out;
    // Appending by count and not as a C string keeps zero bytes in the output.
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
    const int status = pclose(pipe);
    // -1 stands for a command that could not be started or was ended by a signal; an exit status
    // lies between 0 and 255, so the two cannot be confused.
    return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST(Printing, ExplainReadsAFileStandardInputOrTheJobLog) {
    TempDirectory files;
    std::ofstream(files.path + "/capture", std::ios::binary) << "\x1B&l26A\r\n";
    const std::string binary = PRINTSTAND_BINARY;
    const std::string a4 = "ESC & l 26 A    page size: A4\nCR              carriage return\n"
                           "LF              line feed\n";
    // With standard input at /dev/null, the explanation can only come from the named file.
    EXPECT_EQ(Output(binary + " --explain " + files.path + "/capture </dev/null"), std::make_pair(a4, 0));
    EXPECT_EQ(Output(binary + " --explain=" + files.path + "/capture </dev/null"), std::make_pair(a4, 0));
    // The same job given as hex text, the form the job log uses, must explain exactly like the raw
    // bytes.
    EXPECT_EQ(Output("echo '1B 26 6C 32 36 41 0D 0A' | " + binary + " --explain -"), std::make_pair(a4, 0));
    EXPECT_EQ(Output("printf '\\033E' | " + binary + " --explain"),
              std::make_pair(std::string("ESC E           printer reset: the user's default settings\n"), 0));
    // Only the status is compared; 2>&1 takes the message into the discarded output and keeps it
    // out of the test's own.
    EXPECT_EQ(Output(binary + " --explain " + files.path + "/none 2>&1").second, 2);

    // The log of a real session, explained line by line.
    TmuxSession session;
    ASSERT_TRUE(session.WaitFor([&] { return session.Row(10) == "$"; })) << session.Screen();
    session.Keys({"M-i"});
    ASSERT_TRUE(session.WaitForText(title)) << session.Screen();
    session.Keys({"Enter"});
    ASSERT_TRUE(session.WaitFor([&] { return session.FileExists("home/.local/state/printstand/jobs.log"); }));
    session.Keys({"Escape"});
    // The log lies in the session's directory, so it is read while the session object still
    // exists.
    const auto [explained, status] =
        Output(binary + " --explain " + session.Directory() + "/home/.local/state/printstand/jobs.log");
    EXPECT_EQ(status, 0);
    EXPECT_NE(explained.find("  LPT1: " + session.Directory() + "/lpt1  Landscape orientation  (sent)\n"
                             "ESC & l 1 O     page orientation: landscape\n"),
              std::string::npos)
        << explained;
}

}  // namespace
