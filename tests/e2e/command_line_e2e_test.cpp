// The program's command line and settings, run as a user runs it: each
// command line of the table once with standard output and error on pipes
// (status, output, error) and once with all three on a pseudo-terminal of
// the test's own, which must show nothing but that output and error; and
// the port and targets chosen by option and file reaching the printer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/e2e/tmux_session.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The status is the exit status, or 128 plus the signal's number for a program that was killed:
// 137 after SIGKILL. -1 stands until the run has ended.
struct ProgramRun {
    int status = -1;
    std::string out;
    std::string err;
    std::string terminal;  // everything the pseudo-terminal received
    bool terminalKeptSettings = false;
};

// Reads `fd` until end of file (or EIO, a pseudo-terminal's end) or the deadline.
std::string ReadAll(int fd, Clock::time_point deadline) {
    std::string data;
    char buffer[4096];
    while (Clock::now() < deadline) {
        pollfd wait{fd, POLLIN, 0};
        // Waits in steps of 100 ms so that the deadline is looked at even when nothing arrives.
        // Past it, what was read so far is returned with no sign that the end was not reached.
        if (poll(&wait, 1, 100) <= 0) continue;
        const ssize_t got = read(fd, buffer, sizeof buffer);
        // A read of 0 is a pipe's end, and -1 with EIO is that of a pseudo-terminal whose other
        // side is closed. Only an interrupted read is tried again.
        if (got > 0) data.append(buffer, static_cast<size_t>(got));
        else if (got == 0 || errno != EINTR) break;
    }
    return data;
}

class CommandLineProgram : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/printstand-cli-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
        fs::create_directories(dir + "/home");
        fs::create_directories(dir + "/config/printstand");
        configFile = dir + "/config/printstand/config";
    }
    void TearDown() override { fs::remove_all(dir); }

    // Built from nothing rather than from the caller's environment, so that settings of whoever
    // runs the tests cannot alter a result. The sanitizer options alone are passed on, when set.
    std::vector<std::string> Environment(const std::vector<std::string>& extra) const {
        std::vector<std::string> environment = {"PATH=/usr/bin:/bin", "TERM=xterm-256color", "SHELL=/bin/sh",
                                                "LANG=C.UTF-8", "HOME=" + dir + "/home",
                                                "XDG_CONFIG_HOME=" + dir + "/config"};
        for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
            if (const char* value = std::getenv(keep)) environment.push_back(std::string(keep) + "=" + value);
        }
        environment.insert(environment.end(), extra.begin(), extra.end());
        return environment;
    }

    // Runs the program with stdin on a pseudo-terminal and, unless
    // `allOnTerminal`, stdout and stderr on pipes.
    ProgramRun Start(const std::vector<std::string>& arguments, const std::vector<std::string>& extra, bool allOnTerminal) {
        ProgramRun run;
        int master = -1;
        int slave = -1;
        struct winsize size {};
        size.ws_row = 25;
        size.ws_col = 80;
        EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
        // Taken before the program starts and compared once it has ended. This process keeps the
        // slave open in between, so both readings are of the same living terminal.
        struct termios before {};
        tcgetattr(slave, &before);
        int outPipe[2];
        int errPipe[2];
        // Close-on-exec leaves the program only the copies dup2 makes as descriptors 1 and 2. The
        // pipe therefore ends when the program does, not later because of a forgotten write end.
        EXPECT_EQ(pipe2(outPipe, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(errPipe, O_CLOEXEC), 0);

        std::vector<std::string> argumentStrings = {PRINTSTAND_BINARY};
        argumentStrings.insert(argumentStrings.end(), arguments.begin(), arguments.end());
        std::vector<std::string> environmentStrings = Environment(extra);
        // The pointers lead into the strings above, which must stay unchanged until execve. All of
        // it is built before the fork, so the child has nothing left to do but system calls.
        std::vector<char*> argv;
        for (std::string& a : argumentStrings) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& e : environmentStrings) envp.push_back(e.data());
        envp.push_back(nullptr);

        const pid_t child = fork();
        if (child == 0) {
            // A new session has no controlling terminal, so the next call can make the slave its
            // own. Anything the program draws through /dev/tty then lands on this terminal and is
            // seen by the test.
            setsid();
            ioctl(slave, TIOCSCTTY, 0);
            dup2(slave, 0);
            dup2(allOnTerminal ? slave : outPipe[1], 1);
            dup2(allOnTerminal ? slave : errPipe[1], 2);
            close(master);
            // 126 and 127 tell a failed chdir or execve from the statuses the tests expect. _exit
            // leaves without running the exit handlers or flushing the buffers copied from the
            // test process.
            if (chdir(dir.c_str()) != 0) _exit(126);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        // The parent's write ends must go before reading, or the pipes would never reach their end
        // and both reads would last until the deadline.
        close(outPipe[1]);
        close(errPipe[1]);
        // One limit for the two reads and the wait for the exit together. With everything on the
        // terminal the pipes lose their last writer at execve, so both reads come back empty at
        // once.
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        run.out = ReadAll(outPipe[0], deadline);
        run.err = ReadAll(errPipe[0], deadline);
        int status = 0;
        while (waitpid(child, &status, WNOHANG) == 0 && Clock::now() < deadline) usleep(10000);
        // If the loop above has already collected the child, this call gives -1 and `status` stays
        // as it was. A 0 means that it still runs after the deadline, so it is killed and
        // collected.
        if (waitpid(child, &status, WNOHANG) == 0) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
        }
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        struct termios after {};
        tcgetattr(slave, &after);
        run.terminalKeptSettings = std::memcmp(&before, &after, sizeof before) == 0;
        // With the last slave closed, reading the master ends in EIO after the output still held
        // there. The comparison of settings needs the slave and so comes before.
        close(slave);
        run.terminal = ReadAll(master, Clock::now() + std::chrono::milliseconds(500));
        close(master);
        close(outPipe[0]);
        close(errPipe[0]);
        return run;
    }

    std::string dir;
    std::string configFile;
};

// A file not there yet reads as empty, which lets the printer test poll for its target before the
// program has made it.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A terminal in its usual mode sends CR LF for a newline, so text written as "a\n" is received
// from the master as "a\r\n".
std::string WithCrLf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

std::string Joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
    return text;
}

// Runs of blanks made one, so a line reads "name = value origin".
std::string OneBlank(const std::string& text) {
    std::string out;
    for (char c : text) {
        // Only blanks are squeezed, so line breaks stay and "port   = lpt1" becomes "port = lpt1".
        // The first blank of a run is kept, at the start of a line too.
        if (c == ' ' && !out.empty() && out.back() == ' ') continue;
        out += c;
    }
    return out;
}

TEST_F(CommandLineProgram, TableOfCommandLines) {
    // --settings with every value at its default except those given.
    const auto settingsOutput = [&](const std::string& configLine, const std::string& portLine,
                                    const std::string& timeoutLine = "timeout = 10 default") {
        // The port and time-out lines are parameters because they are the values the cases vary.
        // The others must show their defaults, apart from the shell, which comes from the SHELL
        // given by Environment().
        return "configuration file: " + configLine + "\n" + portLine + "\n" +
               "lpt1 = /dev/lp0 default\n"
               "lpt2 = /dev/lp1 default\n" +
               timeoutLine + "\n" +
               "ems = on default\n"
               "commands = " + dir + "/config/printstand/commands default\n"
               "hotkey = alt+i default\n"
               "shell = /bin/sh SHELL\n";
    };
    const std::string absent = configFile + " (not present)";
    const std::string read = configFile + " (read)";
    const std::string unknownBogus = "printstand: unknown option \"--bogus\" (printstand --help lists the options)\n";
    const std::string badTimeout = " is not a number of seconds from 0.1 to 3600\n";
    // A case runs with its own arguments, extra environment and file. Those that succeed expect an
    // empty error text and those that fail with 2 an empty output, so the two never have to be put
    // in order on the terminal.
    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::string> environment;
        std::string file;  // the configuration file; "" for none
        int status;
        std::string out;  // "Usage:..." cases: the output starts with it
        std::string err;
    } cases[] = {
        {{"--version"}, {}, "", 0, "printstand 1.0\n", ""},
        {{"-V"}, {}, "", 0, "printstand 1.0\n", ""},
        {{"--help"}, {}, "", 0, "Usage: printstand [OPTION]... [LPT2]\n", ""},
        {{"-h"}, {}, "", 0, "Usage: printstand [OPTION]... [LPT2]\n", ""},
        {{"-h"}, {}, "timeout = never\n", 0, "Usage: printstand [OPTION]... [LPT2]\n", ""},
        {{"-V"}, {"PRINTSTAND_COMMANDS=/nonexistent"}, "", 0, "printstand 1.0\n", ""},
        {{"--bogus"}, {}, "", 2, "", unknownBogus},
        {{"--version", "--bogus"}, {}, "", 2, "", unknownBogus},
        {{"-x"}, {}, "", 2, "", "printstand: unknown option \"-x\" (printstand --help lists the options)\n"},
        {{"-lpt2"}, {}, "", 2, "", "printstand: unknown option \"-l\" (printstand --help lists the options)\n"},
        {{"--port"}, {}, "", 2, "", "printstand: option \"--port\" needs a value (lpt1|lpt2)\n"},
        {{"--port", "lpt3"}, {}, "", 2, "", "printstand: command line: --port \"lpt3\" is not lpt1 or lpt2\n"},
        {{"--help=now"}, {}, "", 2, "", "printstand: option \"--help\" takes no value\n"},
        {{"--\x1b[2J"}, {}, "", 2, "",
         "printstand: unknown option \"--\\x1B[2J\" (printstand --help lists the options)\n"},
        {{"--settings"}, {}, "", 0, settingsOutput(absent, "port = lpt1 default"), ""},
        {{"--settings", "xLpT2y"}, {}, "", 0,
         settingsOutput(absent, "port = lpt2 the argument \"xLpT2y\""), ""},
        {{"/lpt2", "--settings"}, {}, "", 0, settingsOutput(absent, "port = lpt2 the argument \"/lpt2\""),
         ""},
        {{"--settings", "LPT1", "LPT3"}, {}, "", 0, settingsOutput(absent, "port = lpt1 default"), ""},
        {{"--port", "lpt1", "--settings", "LPT2"}, {}, "", 0, settingsOutput(absent, "port = lpt1 --port"),
         ""},
        {{"--settings"}, {"PRINTSTAND_PORT=lpt2"}, "port = lpt1\n", 0,
         settingsOutput(read, "port = lpt2 PRINTSTAND_PORT"), ""},
        {{"--settings"}, {}, "# mine\ntimeout = 2.5\n", 0,
         settingsOutput(read, "port = lpt1 default", "timeout = 2.5 " + configFile + ":2"), ""},
        {{}, {"PRINTSTAND_TIMEOUT=0"}, "", 2, "", "printstand: environment: PRINTSTAND_TIMEOUT \"0\"" + badTimeout},
        {{}, {"PRINTSTAND_TIMEOUT=5 "}, "", 2, "", "printstand: environment: PRINTSTAND_TIMEOUT \"5 \"" + badTimeout},
        {{}, {"PRINTSTAND_TIMEOUT=1e3"}, "", 2, "", "printstand: environment: PRINTSTAND_TIMEOUT \"1e3\"" + badTimeout},
        {{"lpt2"}, {"PRINTSTAND_TIMEOUT=abc"}, "", 2, "",
         "printstand: environment: PRINTSTAND_TIMEOUT \"abc\"" + badTimeout},
        {{"--settings"}, {"PRINTSTAND_EMS=no"}, "", 2, "",
         "printstand: environment: PRINTSTAND_EMS \"no\" is not on or off\n"},
        {{}, {}, "timeout = 3\nems = maybe\n", 2, "", "printstand: " + configFile + ":2: ems \"maybe\" is not on or off\n"},
        {{}, {}, "timeout: 3\n", 2, "",
         "printstand: " + configFile + ":1: \"timeout: 3\" is not a line of the form key = value\n"},
        {{}, {"PRINTSTAND_TIMEOUT=4"}, "\ncolour = blue\n", 2, "",
         "printstand: " + configFile + ":2: unknown setting \"colour\"\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Joined(c.environment) + " printstand " + Joined(c.arguments) + " / file: " + c.file);
        // A case without a file needs the one of the case before removed, or "(not present)" would
        // not be true.
        fs::remove(configFile);
        if (!c.file.empty()) std::ofstream(configFile) << c.file;

        const ProgramRun piped = Start(c.arguments, c.environment, false);
        EXPECT_EQ(piped.status, c.status);
        // The settings are printed in columns, so the padding is squeezed before comparing; the
        // help text is compared at its start and then searched for three of its lines.
        if (c.out.rfind("configuration file:", 0) == 0) {
            EXPECT_EQ(OneBlank(piped.out), c.out);
        } else if (c.out.rfind("Usage:", 0) == 0) {
            EXPECT_EQ(piped.out.substr(0, c.out.size()), c.out);
            EXPECT_NE(piped.out.find("\n      --port lpt1|lpt2  "), std::string::npos) << piped.out;
            EXPECT_NE(piped.out.find("\n  -V, --version  "), std::string::npos) << piped.out;
            EXPECT_NE(piped.out.find("\n  timeout   PRINTSTAND_TIMEOUT   printer time-out in seconds, 0.1 to 3600 (10)\n"), std::string::npos) << piped.out;
        } else {
            EXPECT_EQ(piped.out, c.out);
        }
        EXPECT_EQ(piped.err, c.err);
        // Output and error went to pipes, so anything found here was written to the terminal
        // directly.
        EXPECT_EQ(piped.terminal, "") << "drawn on the terminal";

        // As a user sees it: the terminal shows the output and the message,
        // not a byte more, and keeps its settings.
        const ProgramRun shown = Start(c.arguments, c.environment, true);
        EXPECT_EQ(shown.status, c.status);
        // For help and settings the table holds a beginning or a squeezed form, not the exact
        // text. What the piped run printed is expected instead, which also requires both runs to
        // print the same.
        const bool outChecked = c.out.rfind("Usage:", 0) == 0 || c.out.rfind("configuration file:", 0) == 0;
        const std::string expectedOut = outChecked ? piped.out : c.out;
        EXPECT_EQ(shown.terminal, WithCrLf(expectedOut + c.err));
        EXPECT_TRUE(shown.terminalKeptSettings);
    }
}

// Output that cannot be written is a failure, not a success.
TEST_F(CommandLineProgram, OutputThatCannotBeWrittenEndsWithStatus1) {
    for (const char* option : {"--version", "--help", "--settings"}) {
        SCOPED_TRACE(option);
        // env -i clears the environment except for the two directories given. Writing to /dev/full
        // fails with ENOSPC, whose text ends the expected message, while the error goes to a file
        // to be read back.
        const std::string command = "env -i HOME='" + dir + "/home' XDG_CONFIG_HOME='" + dir + "/config' '" +
                                    PRINTSTAND_BINARY + "' " + option + " >/dev/full 2>'" + dir + "/err'";
        const int status = std::system(command.c_str());
        // system() returns a wait status, not an exit status, so it has to be tested and unpacked
        // first. The shell passes on the status of the program.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_EQ(ReadFile(dir + "/err"), "printstand: cannot write the output: No space left on device\n");
    }
}

// The port chosen by --port or the file, and a target from the file, reach
// the printer: start-up sees the port in force.
TEST(ProgramSettings, PortAndTargetFromTheOptionsAndTheFile) {
    const std::string landscape = "\x1b&l1O\r\n";
    const std::string title = "QUELLMARK PRINTSTAND ESC CODES";
    char name[] = "/tmp/printstand-cli-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    const std::string configHome = name;
    fs::create_directories(configHome + "/printstand");
    const std::string fileTarget = configHome + "/from-file.prn";
    struct Case {
        std::string arguments;
        std::string file;
        std::vector<std::string> environment;
        std::string target;  // a file of the session's directory, or the file's target
        std::string untouched;
    } cases[] = {
        {"--port lpt2", "", {}, "lpt2", "lpt1"},
        {"--port lpt1 lpt2", "", {}, "lpt1", "lpt2"},
        {"", "port = lpt2\n", {}, "lpt2", "lpt1"},
        {"--port=LPT1", "port = lpt2\n", {}, "lpt1", "lpt2"},
        // The session sets PRINTSTAND_LPT1; empty, it leaves the file's.
        {"", "lpt1 = " + fileTarget + "\n", {"PRINTSTAND_LPT1="}, fileTarget, "lpt2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments + " / " + c.file);
        fs::remove(configHome + "/printstand/config");
        if (!c.file.empty()) std::ofstream(configHome + "/printstand/config") << c.file;
        std::vector<std::string> environment = c.environment;
        environment.push_back("XDG_CONFIG_HOME=" + configHome);
        TmuxSession session(c.arguments, environment);
        // A target with a leading slash is a path of its own; other names are looked up in the
        // session's directory.
        const auto received = [&] {
            return c.target[0] == '/' ? ReadFile(c.target) : session.File(c.target);
        };
        // The shell has to show its prompt before the hotkey is pressed, or the keys could arrive
        // before anything is ready for them.
        ASSERT_TRUE(session.WaitFor([&] { return session.Row(10) == "$"; })) << session.Screen();
        session.Keys({"M-i"});
        ASSERT_TRUE(session.WaitForText(title)) << session.Screen();
        // The panel opens on the first entry, so Enter sends Landscape orientation: 7 bytes, ESC,
        // "&l1O", CR and LF.
        session.Keys({"Enter"});
        // Waits only for enough bytes. The exact comparison comes after the panel has closed, so
        // that bytes sent in excess have time to show.
        ASSERT_TRUE(session.WaitFor([&] { return received().size() >= landscape.size(); }));
        session.Keys({"Escape"});
        ASSERT_TRUE(session.WaitFor([&] { return session.Screen().find(title) == std::string::npos; }));
        EXPECT_EQ(received(), landscape);
        EXPECT_FALSE(session.FileExists(c.untouched));
    }
    fs::remove_all(configHome);
}

}  // namespace
