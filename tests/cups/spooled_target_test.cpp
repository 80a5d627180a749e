// The CUPS and pipe targets against a real private scheduler: every
// built-in command arrives unchanged as a job of its own; a missing queue, a
// stopped one, one not accepting, an empty tray, a job that never completes
// and a missing scheduler each give their error and a log line with the
// reason; the pipe target feeds lp, fails, hangs and keeps its output off
// the screen.
#include <cups/cups.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/command_table.h"
#include "core/commands.h"
#include "core/escape_sender.h"
#include "platform/console.h"
#include "platform/linux/settings.h"
#include "platform/runtime_error.h"
#include "tests/cups/private_cupsd.h"
#include "tests/linux/saved_environment.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A file that is missing or cannot be opened gives an empty string, not an error. LogLines() then
// has no lines, and the /proc loop of PipeCommandsThatFailOrHang takes the empty text to mean that
// the process is gone.
std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // The unsigned type matters: a byte from 0x80 up held in a signed char would be negative and
    // index before the table. 0x1B gives digits[1] and digits[11], so "1B".
    for (unsigned char b : bytes) {
        if (!out.empty()) out += ' ';
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// A newline ends a line rather than parting two, so "a\nb\n" gives "a" and "b" with no empty
// third. An empty line in the middle is kept, and empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t stop = text.find('\n', start);
        // A last line without a newline runs to the end of the text; start then becomes size + 1
        // and the loop ends.
        if (stop == std::string::npos) stop = text.size();
        lines.push_back(text.substr(start, stop - start));
        start = stop + 1;
    }
    return lines;
}

// The scheduler is shared by the whole suite, while the directory, environment and log are new for
// each test. Queues and the jobs in them stay from one test to the next, so a test either counts
// from what "raw" already holds or adds a queue under a name no other test uses.
class SpooledTargetTest : public ::testing::Test {
protected:
    // A failed assertion here merely returns from this function, which is why SetUp() checks the
    // pointer and Ready() again before it touches anything.
    static void SetUpTestSuite() {
        cupsd = new PrivateCupsd;
        ASSERT_TRUE(cupsd->Ready());
        ASSERT_TRUE(cupsd->AddQueue("raw"));
        // One home for the whole suite: libcups reads HOME once.
        fs::create_directories(cupsd->Directory() + "/home/.cups");
    }
    static void TearDownTestSuite() {
        delete cupsd;
        cupsd = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(cupsd, nullptr);
        ASSERT_TRUE(cupsd->Ready());
        // Saved before the first setenv below, so that TearDown() can put back what the caller
        // had. A variable that a new test changes has to be added to this list.
        for (const char* name : {"PRINTSTAND_LPT1", "PRINTSTAND_TIMEOUT", "CUPS_SERVER", "HOME", "XDG_STATE_HOME",
                                 "LPDEST", "PRINTER"}) {
            saved.Save(name);
        }
        // mkdtemp writes the chosen name over the X's, so this must be an array of its own and not
        // a pointer to a literal.
        char name[] = "/tmp/spooled-test-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
        setenv("HOME", (cupsd->Directory() + "/home").c_str(), 1);
        // The log is written below this directory. As the directory is new, a test starts without
        // a log and can assert the exact number of lines.
        setenv("XDG_STATE_HOME", (dir + "/state").c_str(), 1);
        setenv("CUPS_SERVER", cupsd->Socket().c_str(), 1);
        Set("PRINTSTAND_TIMEOUT", "5");
        // libcups takes a default destination from LPDEST or PRINTER before it looks at lpoptions;
        // either one would change what "cups:" means in the tests below.
        unsetenv("LPDEST");
        unsetenv("PRINTER");
        cupsSetServer(nullptr);   // libcups takes CUPS_SERVER afresh
        // These are globals of the program and outlive a test, so they are set here rather than
        // trusted to be as the last test found them. With a count of -1 LoadCommandTable() gives
        // the built-in commands.
        printerPortName = "LPT1:";
        userCommandCount = -1;
        LoadCommandTable();
    }
    // A setting from the environment, as the program takes it at start-up.
    static void Set(const char* name, const std::string& value) {
        setenv(name, value.c_str(), 1);
        // LoadSettings returns the fault as text, empty when the settings are taken. A failure
        // here is recorded but leaves just this helper, so the calling test goes on.
        ASSERT_EQ(LoadSettings(""), "");
    }
    // The environment goes back first, so that the settings loaded next come from the caller's
    // values and not from this test's.
    void TearDown() override {
        saved.Restore();
        LoadSettings("");
        fs::remove_all(dir);
    }
    // Sends entry n to LPT1 as the command menu does; the error number, or 0.
    int Send(int16_t n) {
        try {
            // Only RuntimeError is turned into a number. Another kind of exception passes through
            // Send() and fails the test, so it cannot be mistaken for a printer error.
            SendCommandCode(n);
        } catch (const RuntimeError& error) {
            // Closes what the failed send may have left open, so that the next Send() of the same
            // test starts afresh.
            ClosePrinter();
            return error.number;
        }
        return 0;
    }
    std::vector<std::string> LogLines() { return Lines(ReadFile(dir + "/state/printstand/jobs.log")); }
    // The result field of a log line.
    static std::string ResultOf(const std::string& line) { return line.substr(line.rfind('\t') + 1); }

    static PrivateCupsd* cupsd;
    SavedEnvironment saved;
    std::string dir;
};

PrivateCupsd* SpooledTargetTest::cupsd = nullptr;

// The bytes are in the form Hex() gives: capital digits, one blank between bytes and none at the
// end. The two are compared as strings, so another spelling would fail.
struct SentCase {
    int16_t entry;
    const char* bytes;
};

// What each built-in command must put on the wire, written out here.
const SentCase builtInBytes[] = {
    {1, "1B 26 6C 31 4F 0D 0A"},
    {2, "1B 26 6C 30 4F 0D 0A"},
    {3, "1B 28 73 31 30 48 0D 0A"},
    {4, "1B 28 73 31 36 2E 36 37 48 0D 0A"},
    {5, "1B 28 73 32 30 48 0D 0A"},
    {6, "1B 28 73 36 56 1B 28 73 32 30 48 1B 26 6C 34 43 0D 0A"},
    {7, "1B 28 73 36 56 0D 0A"},
    {8, "1B 28 73 31 32 56 1B 26 6C 38 43 0D 0A"},
    {9, "1B 28 73 30 53 0D 0A"},
    {10, "1B 28 73 31 53 0D 0A"},
    {11, "1B 28 73 30 42 0D 0A"},
    {12, "1B 28 73 33 42 0D 0A"},
    {13, "1B 28 73 32 51 0D 0A"},
    {14, "1B 28 73 31 51 0D 0A"},
    {15, "1B 26 6C 32 41 0D 0A"},
    {16, "1B 26 6C 33 41 0D 0A"},
    {17, "1B 26 6C 38 31 41 0D 0A"},
    {18, "1B 7A 0D 0A"},
    {19, "1B 45 0D 0A"},
    {20, "0C"},
};

TEST_F(SpooledTargetTest, EveryBuiltInCommandArrivesUnchangedAsItsOwnJob) {
    Set("PRINTSTAND_LPT1", "cups:raw");
    // Other tests print to "raw" too and its jobs are kept, so the count starts from whatever is
    // there.
    const size_t before = cupsd->Jobs("raw").size();
    for (const SentCase& c : builtInBytes) {
        SCOPED_TRACE(c.entry);
        const auto start = Clock::now();
        ASSERT_EQ(Send(c.entry), 0) << ReadFile(dir + "/state/printstand/jobs.log");
        // The job has completed when the send returns: the backend has it.
        const std::vector<std::string> jobs = cupsd->Jobs("raw");
        // The entries run from 1 up without a gap, so the entry number is also the number of jobs
        // sent so far. With 2 jobs there before, entry 3 must leave 5; a command split in two or
        // sent twice shows at its own entry.
        ASSERT_EQ(jobs.size(), before + static_cast<size_t>(c.entry));
        EXPECT_EQ(Hex(jobs.back()), c.bytes);
        std::cout << "entry " << c.entry << ": "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count() << " ms\n";
    }
    const std::vector<std::string> lines = LogLines();
    // One line per job and none besides: a target of this kind adds no output lines, unlike the
    // pipe.
    ASSERT_EQ(lines.size(), 20u);
    // The fields follow one another as port, target, label, bytes and result. The search starts at
    // the tab before the port, so what stands ahead of it on the line is not checked.
    EXPECT_NE(lines[0].find("\tLPT1:\tcups:raw\tLandscape orientation\t1B 26 6C 31 4F 0D 0A\tsent"), std::string::npos)
        << lines[0];
    EXPECT_NE(lines[19].find("\tEject page\t0C\tsent"), std::string::npos) << lines[19];
}

TEST_F(SpooledTargetTest, ALabelOutsideAsciiIsTheJobsTitleInUtf8) {
    Set("PRINTSTAND_LPT1", "cups:raw");
    const size_t before = cupsd->Jobs("raw").size();
    userCommandCount = 1;
    // In code page 437 byte 81 is u with an umlaut and DB the full block. In UTF-8 they are C3 BC
    // and E2 96 88, as the title expected at the end has them.
    userCommandLabels[1] = "F\x81r A4 \xDB";   // code page 437
    userCommandCodes[1] = "&l26A";
    LoadCommandTable();
    const int error = Send(1);
    // Put back before the assertions, as a failed one leaves the test at once.
    userCommandCount = -1;
    ASSERT_EQ(error, 0) << ReadFile(dir + "/state/printstand/jobs.log");
    ASSERT_EQ(cupsd->Jobs("raw").size(), before + 1);
    // The user's code holds neither the escape in front nor the CR LF behind; both are added on
    // the way to the printer.
    EXPECT_EQ(cupsd->Jobs("raw").back(), "\x1B&l26A\r\n");
    cups_job_t* jobs = nullptr;
    // The 0 asks for the jobs of all users, not just the caller's. Only completed jobs are listed,
    // which is enough because Send() returns after completion.
    const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, "raw", 0, CUPS_WHICHJOBS_COMPLETED);
    ASSERT_GT(count, 0);
    std::string title;
    int newest = 0;
    // Job ids rise, so the highest one is the job just sent, whatever the order of the list. The
    // title is copied into a string because cupsFreeJobs releases the text it points to.
    for (int i = 0; i < count; ++i) {
        if (jobs[i].id > newest) {
            newest = jobs[i].id;
            title = jobs[i].title != nullptr ? jobs[i].title : "";
        }
    }
    cupsFreeJobs(count, jobs);
    EXPECT_EQ(title, "F\xC3\xBCr A4 \xE2\x96\x88");
}

TEST_F(SpooledTargetTest, FailuresGiveTheirNumberAndTheReason) {
    ASSERT_TRUE(cupsd->AddQueue("stopped"));
    ASSERT_EQ(cupsd->Run({"/usr/sbin/cupsdisable", "-r", "paper jam", "stopped"}), 0);
    ASSERT_TRUE(cupsd->AddQueue("rejecting"));
    ASSERT_EQ(cupsd->Run({"/usr/sbin/cupsreject", "-r", "closed for today", "rejecting"}), 0);
    struct Case {
        const char* target;
        int number;
        const char* reason;   // part of the log's result
    };
    // The reasons given to cupsdisable and cupsreject above must come back in the log. "nosuch" is
    // never added, and "cups:" finds no default because SetUp() clears the two variables and no
    // lpoptions file is left in the shared home.
    const Case cases[] = {
        {"cups:nosuch", 57, "error 57: queue nosuch: The printer or class does not exist."},
        {"cups:stopped", 57, "error 57: queue stopped is stopped: paper jam"},
        {"cups:rejecting", 57, "error 57: queue rejecting is not accepting jobs: closed for today"},
        {"cups:", 57, "error 57: no default destination: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        Set("PRINTSTAND_LPT1", c.target);
        EXPECT_EQ(Send(1), c.number);
        // The log grows through the loop, so only its last line belongs to this case.
        const std::vector<std::string> lines = LogLines();
        ASSERT_FALSE(lines.empty());
        // rfind with position 0 can match at the start alone, which makes this a prefix test. The
        // "cups:" case needs it, as its reason goes on after the colon with text not checked here.
        EXPECT_EQ(ResultOf(lines.back()).rfind(c.reason, 0), 0u) << lines.back();
        EXPECT_NE(lines.back().find(std::string("\t") + c.target + "\tLandscape orientation\t1B 26 6C 31 4F 0D 0A\t"),
                  std::string::npos)
            << lines.back();
    }
    EXPECT_TRUE(cupsd->Jobs("stopped").empty());
    EXPECT_TRUE(cupsd->Jobs("rejecting").empty());
}

TEST_F(SpooledTargetTest, MalformedTargetsAreRefusedWithTheSettings) {
    struct Case {
        const char* target;
        const char* fault;   // "" for a target taken
    };
    // The common end of the queue faults. A "cups:" case lists just the beginning and gets this
    // added, while the pipe case has its message in full.
    const std::string queueFault = "is not a CUPS queue (cups:QUEUE, cups:QUEUE/INSTANCE, or cups: for the default)";
    // Only the form of a target is judged at this point: Office_Laser is taken although no such
    // queue is added.
    const Case cases[] = {
        {"cups:", ""},
        {"cups:Office_Laser", ""},
        {"cups:Office_Laser/duplex", ""},
        {"|lp -d x -o raw", ""},
        {"cups:bad name", "environment: PRINTSTAND_LPT1 \"cups:bad name\" "},
        {"cups:a/b/c", "environment: PRINTSTAND_LPT1 \"cups:a/b/c\" "},
        {"cups:/x", "environment: PRINTSTAND_LPT1 \"cups:/x\" "},
        {"cups:q#1", "environment: PRINTSTAND_LPT1 \"cups:q#1\" "},
        {"|  ", "environment: PRINTSTAND_LPT1 \"|  \" names no command after |"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        // Not through Set(), which asserts that there is no fault, while here the fault itself is
        // what is compared.
        setenv("PRINTSTAND_LPT1", c.target, 1);
        const std::string fault = LoadSettings("");
        if (c.fault[0] == '\0') {
            EXPECT_EQ(fault, "");
        } else if (c.target[0] == '|') {
            EXPECT_EQ(fault, c.fault);
        } else {
            EXPECT_EQ(fault, c.fault + queueFault);
        }
    }
}

TEST_F(SpooledTargetTest, NoSchedulerIs57) {
    // The directory is new, so nothing exists at this path and connecting fails with ENOENT, whose
    // text ends the expected reason. The reset that follows makes libcups drop the server chosen
    // in SetUp().
    setenv("CUPS_SERVER", (dir + "/no-such.sock").c_str(), 1);
    cupsSetServer(nullptr);
    Set("PRINTSTAND_LPT1", "cups:raw");
    EXPECT_EQ(Send(19), 57);
    const std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(ResultOf(lines[0]), "error 57: no scheduler at " + dir + "/no-such.sock: No such file or directory");
}

TEST_F(SpooledTargetTest, SchedulerThatHangsUpIsAnErrorNotTheProgramsEnd) {
    // A "scheduler" that takes each connection, reads a little and hangs up.
    const std::string path = dir + "/rude.sock";
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // At most size - 1 bytes are copied into a structure that was zeroed, so the path keeps its
    // terminating null.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 8), 0);
    std::atomic<bool> done{false};
    std::thread rude([&] {
        while (!done) {
            pollfd wait{listener, POLLIN, 0};
            // The wait is short so that the thread sees `done` within about 20 ms. Blocked in
            // accept() instead, it would not wake and join() would hang.
            if (poll(&wait, 1, 20) <= 0) continue;
            int fd = accept(listener, nullptr, nullptr);
            if (fd < 0) continue;
            // Closing after so few bytes breaks the connection while the client still has data to
            // send. Its later writes then fail, and could raise SIGPIPE, which by default ends the
            // process.
            char buffer[16];
            (void)!read(fd, buffer, sizeof buffer);
            close(fd);
        }
    });
    setenv("CUPS_SERVER", path.c_str(), 1);
    cupsSetServer(nullptr);
    Set("PRINTSTAND_LPT1", "cups:raw");
    Set("PRINTSTAND_TIMEOUT", "2");
    userCommandCount = 1;
    userCommandLabels[1] = "Long";
    userCommandCodes[1] = std::string(200000, 'x');
    LoadCommandTable();
    const int error = Send(1);
    userCommandCount = -1;
    // The order counts: the flag lets the thread leave its loop, join() waits for that, and only
    // then is the descriptor it polls closed.
    done = true;
    rude.join();
    close(listener);
    // Which error comes depends on timing: the broken connection may be noticed as such, or the 2
    // s may run out first.
    EXPECT_TRUE(error == 57 || error == 24) << error;
    const std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(ResultOf(lines[0]).rfind("error ", 0), 0u) << ResultOf(lines[0]);
}

TEST_F(SpooledTargetTest, DefaultDestinationFromTheUsersLpoptions) {
    ASSERT_TRUE(cupsd->AddQueue("mine"));
    const std::string lpoptions = cupsd->Directory() + "/home/.cups/lpoptions";
    // The temporary stream is destroyed at the end of this statement, so the file is complete on
    // disk before the send reads it.
    std::ofstream(lpoptions) << "Default mine\n";
    Set("PRINTSTAND_LPT1", "cups:");
    const int error = Send(19);
    // Removed before anything is asserted, because the home is shared: a file left behind would
    // give "cups:" a default in the test that expects none.
    fs::remove(lpoptions);
    ASSERT_EQ(error, 0) << ReadFile(dir + "/state/printstand/jobs.log");
    ASSERT_EQ(cupsd->Jobs("mine").size(), 1u);
    // Two literals, because E is a hex digit: "\x1BE" would be read as a single escape rather than
    // ESC and the letter.
    EXPECT_EQ(cupsd->Jobs("mine")[0], "\x1B" "E\r\n");
}

TEST_F(SpooledTargetTest, EmptyTrayIs27AndTheJobIsCancelled) {
    ASSERT_TRUE(cupsd->AddQueue("tray"));
    cupsd->SetBehaviour("tray", "media-empty");
    Set("PRINTSTAND_LPT1", "cups:tray");
    EXPECT_EQ(Send(1), 27);
    const std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(ResultOf(lines[0]).rfind("error 27: queue tray is out of media", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("media-empty"), std::string::npos) << lines[0];
    // Cancelled, not left to print once the tray is filled.
    EXPECT_EQ(cupsd->Output({"/usr/bin/lpstat", "-o", "tray"}), "");
    // Finished jobs include cancelled ones, so this shows that the job did reach the queue.
    // Without it the empty list above would also fit a job that was never made.
    EXPECT_NE(cupsd->Output({"/usr/bin/lpstat", "-W", "completed", "-o", "tray"}), "");
    EXPECT_TRUE(cupsd->Jobs("tray").empty());
}

TEST_F(SpooledTargetTest, BackendThatFailsIs57AndTheJobIsCancelled) {
    ASSERT_TRUE(cupsd->AddQueue("broken"));
    cupsd->SetBehaviour("broken", "fail");
    Set("PRINTSTAND_LPT1", "cups:broken");
    EXPECT_EQ(Send(19), 57);
    const std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), 1u);
    // The job's id is not known beforehand, so the text before it and the text after it are
    // checked apart.
    EXPECT_EQ(ResultOf(lines[0]).rfind("error 57: job ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(" on broken held, not printed; cancelled"), std::string::npos) << lines[0];
    EXPECT_EQ(cupsd->Output({"/usr/bin/lpstat", "-o", "broken"}), "");
}

TEST_F(SpooledTargetTest, JobNotCompletedInTimeIs24AndCancelled) {
    ASSERT_TRUE(cupsd->AddQueue("slow"));
    cupsd->SetBehaviour("slow", "hang");
    Set("PRINTSTAND_LPT1", "cups:slow");
    Set("PRINTSTAND_TIMEOUT", "1");
    const auto start = Clock::now();
    EXPECT_EQ(Send(1), 24);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    // The lower bound shows that the full second was waited for; the upper one leaves 3 s for
    // cancelling and a busy machine.
    EXPECT_GE(took, 1000);
    EXPECT_LT(took, 4000);
    const std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(ResultOf(lines[0]).rfind("error 24: job ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("not completed within the time-out; cancelled"), std::string::npos) << lines[0];
    EXPECT_EQ(cupsd->Output({"/usr/bin/lpstat", "-o", "slow"}), "");
}

TEST_F(SpooledTargetTest, PipeIntoLpReachesTheQueueUnchanged) {
    Set("PRINTSTAND_LPT1", "|lp -d raw -o raw");
    const size_t before = cupsd->Jobs("raw").size();
    ASSERT_EQ(Send(6), 0) << ReadFile(dir + "/state/printstand/jobs.log");
    // lp returns once the job is queued; the backend takes it a moment later.
    std::vector<std::string> jobs;
    // Up to 300 waits of 10 ms, so 3 s at most. `jobs` starts empty, hence at least one look is
    // taken, and the size assertion after the loop catches a job that never came.
    for (int i = 0; i < 300 && jobs.size() <= before; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        jobs = cupsd->Jobs("raw");
    }
    ASSERT_EQ(jobs.size(), before + 1);
    EXPECT_EQ(Hex(jobs.back()), "1B 28 73 36 56 1B 28 73 32 30 48 1B 26 6C 34 43 0D 0A");
    const std::vector<std::string> lines = LogLines();
    // One line for the result and one for what the command printed.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(ResultOf(lines[0]), "sent");
    // lp's "request id is raw-N (1 file(s))" goes to the log.
    EXPECT_EQ(lines[1].rfind("\toutput: request id is raw-", 0), 0u) << lines[1];
}

TEST_F(SpooledTargetTest, PipeCommandsThatFailOrHang) {
    const std::string pidFile = dir + "/child.pid";
    // A command that fails is reported at once, well within its time-out
    // (long, so that a slow start on a busy machine does not reach it); one
    // that hangs is ended at its time-out.
    struct Case {
        std::string command;
        const char* timeout;
        int number;
        std::string result;
        std::vector<std::string> output;
    };
    // The first command reads all its input before it fails, so the exit status is reported and
    // not a broken pipe. The second has the shell kill itself. The third notes the pid of a
    // background child and waits for it, so that both shell and child are there when the time-out
    // strikes.
    const Case cases[] = {
        {"cat >/dev/null; echo to stdout; echo to stderr >&2; exit 3", "10", 57,
         "error 57: the command failed: exit status 3", {"\toutput: to stdout", "\toutput: to stderr"}},
        {"kill -9 $$", "10", 57, "error 57: the command failed: ended by signal Killed", {}},
        {"sleep 30 & echo $! > " + pidFile + "; wait", "1", 24,
         "error 24: the command did not exit within the time-out; ended", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // Starts the count of lines anew for each case: the first leaves 3, its result and two of
        // output, the others 1.
        fs::remove(dir + "/state/printstand/jobs.log");
        Set("PRINTSTAND_TIMEOUT", c.timeout);
        Set("PRINTSTAND_LPT1", ("|" + c.command).c_str());
        const auto start = Clock::now();
        EXPECT_EQ(Send(1), c.number);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        // Well below the 10 s time-out of the first two cases, so passing means that they were
        // reported when they ended and not when time ran out.
        EXPECT_LT(took, 3000);
        if (c.number == 24) {
            EXPECT_GE(took, 1000);
        }
        const std::vector<std::string> lines = LogLines();
        ASSERT_EQ(lines.size(), 1 + c.output.size());
        EXPECT_EQ(ResultOf(lines[0]), c.result) << lines[0];
        for (size_t i = 0; i < c.output.size(); ++i) EXPECT_EQ(lines[1 + i], c.output[i]);
    }
    // The hanging command's whole process group was ended, its child too.
    // (Gone, or a zombie left for a parent that does not reap.)
    const pid_t child = std::atoi(ReadFile(pidFile).c_str());
    // An empty or missing pid file gives 0. Without this check the loop would read /proc/0/stat,
    // find nothing and take the child for ended.
    ASSERT_GT(child, 0);
    // The kernel ends a killed process on its own time: wait for it (a
    // process that was not killed would sleep on for 30 s).
    std::string stat;
    const auto killed = Clock::now();
    do {
        stat = ReadFile("/proc/" + std::to_string(child) + "/stat");
        // The state letter follows the process name, which stands in parentheses, so ") Z " marks
        // a zombie. An empty text means that the entry has gone from /proc.
        if (stat.empty() || stat.find(") Z ") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (Clock::now() - killed < std::chrono::seconds(10));
    EXPECT_TRUE(stat.empty() || stat.find(") Z ") != std::string::npos) << stat;
}

TEST_F(SpooledTargetTest, PipeCommandThatStopsReadingIs57AndTheProgramLivesOn) {
    Set("PRINTSTAND_LPT1", "|head -c 10 >/dev/null");
    userCommandCount = 1;
    userCommandLabels[1] = "Long";
    // More than the 65536 bytes a Linux pipe holds by default, so the program is still writing
    // when head leaves. That write then fails with EPIPE, or ends the process if SIGPIPE has its
    // default action.
    userCommandCodes[1] = std::string(300000, 'x');
    LoadCommandTable();
    const int error = Send(1);
    userCommandCount = -1;
    EXPECT_EQ(error, 57);
    const std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), 1u);
    // How many bytes went through before the end varies from run to run, so the comparison stops
    // before the number.
    EXPECT_EQ(ResultOf(lines[0]).rfind("error 57: the command stopped reading after ", 0), 0u) << ResultOf(lines[0]);
}

TEST_F(SpooledTargetTest, PipeCommandFromAConfigFileOthersMayWriteIsNotRun) {
    const std::string config = dir + "/config";
    std::ofstream(config) << "lpt1 = |cat > '" << dir << "/ran'\n";
    // The target has to come from the file here, so none may be set in the environment.
    unsetenv("PRINTSTAND_LPT1");
    struct Case {
        mode_t mode;
        int number;
    };
    // 0666 lets everyone write and 0620 the group, and either is enough for a refusal. 0644 lets
    // others read only, which is allowed, as is 0600.
    for (const Case& c : {Case{0666, 57}, Case{0620, 57}, Case{0644, 0}, Case{0600, 0}}) {
        SCOPED_TRACE(c.mode);
        fs::remove(dir + "/ran");
        fs::remove(dir + "/state/printstand/jobs.log");
        ASSERT_EQ(chmod(config.c_str(), c.mode), 0);
        ASSERT_EQ(LoadSettings(config), "");
        EXPECT_EQ(Send(19), c.number);
        // The file is made by the command itself, so its absence proves that the command was not
        // started, whatever error was reported.
        EXPECT_EQ(fs::exists(dir + "/ran"), c.number == 0);
        const std::vector<std::string> lines = LogLines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(ResultOf(lines[0]), c.number == 0 ? "sent"
                                                    : "error 57: the command is not taken from " + config +
                                                          ", which is not the user's own or may be written by others");
    }
    // The same command from the environment is the user's own.
    ASSERT_EQ(chmod(config.c_str(), 0666), 0);
    Set("PRINTSTAND_LPT1", "|cat > '" + dir + "/ran'");
    EXPECT_EQ(Send(19), 0);
}

TEST_F(SpooledTargetTest, PipeBytesNeverBecomePartOfTheCommand) {
    const std::string out = dir + "/received";
    // The cd makes the test's directory the place where a stray touch would leave its file, which
    // is where the checks below look.
    Set("PRINTSTAND_LPT1", ("|cd '" + dir + "' && cat > received").c_str());
    userCommandCount = 1;
    userCommandLabels[1] = "$(touch by-label)";
    // Label and code both hold shell syntax, and the code begins with a quote to close one that
    // might be open around it. Run by a shell, any of the four would leave a file.
    userCommandCodes[1] = "'; touch by-code; $(touch by-code2) `touch by-code3`";
    LoadCommandTable();
    ASSERT_EQ(Send(1), 0);
    EXPECT_EQ(ReadFile(out), "\x1B" + userCommandCodes[1] + "\r\n");
    EXPECT_FALSE(fs::exists(dir + "/by-label"));
    EXPECT_FALSE(fs::exists(dir + "/by-code"));
    EXPECT_FALSE(fs::exists(dir + "/by-code2"));
    EXPECT_FALSE(fs::exists(dir + "/by-code3"));
    userCommandCount = -1;
}

}  // namespace
