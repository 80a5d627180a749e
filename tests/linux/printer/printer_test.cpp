// The printer targets on real targets: regular files, /dev/full, missing
// devices, odd files, and local TCP listeners of the test's own. Every
// failure leaves the port closed and no descriptor behind.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/printer/printer_settings.h"
#include "platform/linux/settings.h"
#include "platform/printer_port.h"
#include "platform/runtime_error.h"
#include "tests/linux/descriptor_count.h"
#include "tests/linux/saved_environment.h"

namespace {

namespace fs = std::filesystem;

// The error number `action` raises, 0 when it raises none.
int ErrorOf(const std::function<void()>& action) {
    // Only RuntimeError is turned into a number. Another exception type passes through and fails
    // the test that called this.
    try {
        action();
    } catch (const RuntimeError& error) {
        return error.number;
    }
    return 0;
}

std::string ReadFile(const std::string& path) {
    // Binary mode keeps NUL and control bytes as they are. A file that can't be opened reads as an
    // empty string, so an empty result doesn't prove that the file exists.
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// A TCP socket of the test's own on 127.0.0.1, on a port the kernel picks.
int LocalSocket(bool listening, int& port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Without listen the port is reserved but refuses connections. Callers also use this form to
    // set options or a backlog of their own before they call listen.
    if (listening) {
        EXPECT_EQ(listen(fd, 4), 0);
    }
    // bind doesn't write the chosen port back into the address, so it has to be asked for. The
    // caller owns the returned descriptor and closes it.
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

// The tests change process-wide state: environment variables, the loaded settings and the one open
// port. The fixture saves the variables before a test touches them and undoes everything
// afterwards, so the tests don't depend on their order.
class PrinterTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"PRINTSTAND_LPT1", "PRINTSTAND_LPT2", "PRINTSTAND_TIMEOUT"}) {
            saved.Save(name);
        }
        // mkdtemp writes the final name into this buffer, so it must be a writable array.
        char name[] = "/tmp/printer-test-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
    }
    void TearDown() override {
        // A test that stopped at a failed assertion may leave the port open. ErrorOf absorbs a
        // RuntimeError from the close, so the rest of the clean-up still runs.
        if (PortIsOpen()) ErrorOf(PortClose);
        // The variables must be back before the settings are loaded again; in the other order this
        // test's targets would stay in force for the next test.
        saved.Restore();
        LoadSettings("");
        fs::remove_all(dir);
    }
    // The environment variable set and the settings loaded again, as at a start.
    static void Set(const char* variable, const std::string& value) {
        setenv(variable, value.c_str(), 1);
        // A failed ASSERT here returns only from this helper; the test is marked as failed but
        // carries on.
        ASSERT_EQ(LoadSettings(""), "");
    }
    static void Target(const std::string& target) { Set("PRINTSTAND_LPT1", target); }

    SavedEnvironment saved;
    std::string dir;
};

TEST_F(PrinterTest, SettingsFromTheEnvironment) {
    unsetenv("PRINTSTAND_LPT1");
    unsetenv("PRINTSTAND_LPT2");
    ASSERT_EQ(LoadSettings(""), "");
    EXPECT_EQ(PrinterTargetOf("LPT1:"), "/dev/lp0");
    EXPECT_EQ(PrinterTargetOf("LPT2:"), "/dev/lp1");
    Set("PRINTSTAND_LPT2", "socket://printer");
    EXPECT_EQ(PrinterTargetOf("LPT2:"), "socket://printer");
    EXPECT_EQ(PrinterTargetOf("LPT3:"), "");

    // ms 0: refused at start-up, with the default left in force.
    struct Case {
        const char* value;
        long long ms;
    } cases[] = {{"10", 10000}, {"0.5", 500}, {".25", 250}, {"3.", 3000}, {"2.0009", 2000}, {"3600", 3600000},
                 {"0.1", 100}, {"7", 7000}, {"0", 0}, {"0.0001", 0}, {"0.099", 0}, {"3601", 0}, {"3600.001", 0},
                 {"99999999999999999999", 0}, {"-1", 0}, {"+1", 0}, {"1e3", 0}, {" 5", 0}, {"5 ", 0},
                 {"5s", 0}, {"1.2.3", 0}, {".", 0}, {"abc", 0}, {"1,5", 0}};
    // The table probes both limits and the rounding: 2.0009 seconds is cut to 2000 ms, 0.099 is
    // just below the minimum of 0.1, and 3600.001 is one millisecond above the maximum.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // Each round starts from 7 seconds, so a refused value that falls back to the default
        // (10000 ms) can be told from one that leaves the earlier setting (7000 ms) in place.
        setenv("PRINTSTAND_TIMEOUT", "7", 1);
        ASSERT_EQ(LoadSettings(""), "");
        setenv("PRINTSTAND_TIMEOUT", c.value, 1);
        const std::string fault = LoadSettings("");
        if (c.ms > 0) {
            EXPECT_EQ(fault, "");
            EXPECT_EQ(PrinterTimeout().count(), c.ms);
        } else {
            EXPECT_EQ(fault, "environment: PRINTSTAND_TIMEOUT " + QuotedText(c.value) +
                                 " is not a number of seconds from 0.1 to 3600");
            EXPECT_EQ(PrinterTimeout().count(), 10000);
        }
    }
    // Empty is unset.
    setenv("PRINTSTAND_TIMEOUT", "", 1);
    EXPECT_EQ(LoadSettings(""), "");
    EXPECT_EQ(PrinterTimeout().count(), 10000);
    unsetenv("PRINTSTAND_TIMEOUT");
    EXPECT_EQ(LoadSettings(""), "");
    EXPECT_EQ(PrinterTimeout().count(), 10000);
}

TEST_F(PrinterTest, RegularFileReceivesExactlyTheBytesAppended) {
    std::string file = dir + "/job.prn";
    Target(file);
    Set("PRINTSTAND_LPT2", dir + "/second.prn");
    // With a fixed mask the check for mode 0644 doesn't depend on the mask the test run was
    // started with. The mask belongs to the whole process, so it is put back below.
    mode_t oldMask = umask(022);
    // The length is given because the data holds a NUL: ESC, &, l, 1, O, CR, LF, NUL and FF make 9
    // bytes, and without it the string would end after 7.
    const std::string first("\x1b&l1O\r\n\0\xff", 9);
    PortOpen("LPT1:");
    EXPECT_TRUE(PortIsOpen());
    PortSend(first);
    PortClose();
    EXPECT_FALSE(PortIsOpen());
    umask(oldMask);
    struct stat info {};
    ASSERT_EQ(lstat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);

    // A second job to the same file must add to it, not replace it, and an empty send must add
    // nothing.
    PortOpen("LPT1:");
    PortSend("\x0c");
    PortSend("");
    PortClose();
    EXPECT_EQ(ReadFile(file), first + "\x0c");

    PortOpen("LPT2:");
    PortSend("two");
    PortClose();
    EXPECT_EQ(ReadFile(dir + "/second.prn"), "two");
    EXPECT_EQ(ReadFile(file), first + "\x0c");
}

TEST_F(PrinterTest, FaultyTargetsRaiseTheirErrorAndLeaveNothingOpen) {
    std::string fifo = dir + "/fifo";
    // Nobody reads from this fifo, so a plain blocking open for writing would hang; the error has
    // to come instead of a wait.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string unixSocket = dir + "/socket";
    int unixFd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un unixAddress{};
    unixAddress.sun_family = AF_UNIX;
    std::strcpy(unixAddress.sun_path, unixSocket.c_str());
    ASSERT_EQ(bind(unixFd, reinterpret_cast<sockaddr*>(&unixAddress), sizeof unixAddress), 0);
    ASSERT_EQ(symlink(dir.c_str(), (dir + "/to-dir").c_str()), 0);
    ASSERT_EQ(symlink((dir + "/not-there").c_str(), (dir + "/dangling").c_str()), 0);
    // The process id makes the name unlikely to exist. Creating a file on open would leave a
    // regular file in /dev, which mustNotExist checks for.
    std::string missingDevice = "/dev/printstand-missing-" + std::to_string(getpid());
    int closedPort = 0;
    int notListening = LocalSocket(false, closedPort);  // bound, never listening: refused
    std::string refused = "socket://127.0.0.1:" + std::to_string(closedPort);

    struct Case {
        std::string target;
        // False only for /dev/full, which opens normally and then fails each write with "no space
        // left", so its error 27 appears at the send.
        bool failsAtOpen;
        int number;
        // A path that must still be absent afterwards: the target itself, the missing directory,
        // the file a dangling link points to, or the file a shell would create if it ran the
        // target text. Empty means there is nothing to check.
        std::string mustNotExist;
    } cases[] = {
        {"/dev/full", false, 27, ""},
        {"/dev/lp9", true, 57, "/dev/lp9"},
        {missingDevice, true, 57, missingDevice},
        {"/dev/../dev/" + missingDevice.substr(5), true, 57, missingDevice},
        {dir + "/no-such-dir/job.prn", true, 57, dir + "/no-such-dir"},
        {dir, true, 57, ""},
        {dir + "/to-dir", true, 57, ""},
        {dir + "/dangling", true, 57, dir + "/not-there"},
        {fifo, true, 57, ""},
        {unixSocket, true, 57, ""},
        {"", true, 57, ""},
        {refused, true, 57, ""},
        {"socket://", true, 57, ""},
        {"socket://:9100", true, 57, ""},
        {"socket://127.0.0.1:", true, 57, ""},
        {"socket://127.0.0.1:0", true, 57, ""},
        {"socket://127.0.0.1:65536", true, 57, ""},
        {"socket://127.0.0.1:91x0", true, 57, ""},
        {"socket://127.0.0.1:9100/queue", true, 57, ""},
        {"socket://[::1", true, 57, ""},
        {"socket://[::1]x", true, 57, ""},
        {"socket://::1:9100", true, 57, ""},
        {"socket://print er", true, 57, ""},
        {"socket://$(touch " + dir + "/pwned)", true, 57, dir + "/pwned"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        Target(c.target);
        // Counted for each target once the settings are loaded, so the comparison covers only the
        // open and the send.
        int before = OpenDescriptorCount();
        if (c.failsAtOpen) {
            EXPECT_EQ(ErrorOf([] { PortOpen("LPT1:"); }), c.number);
        } else {
            PortOpen("LPT1:");
            EXPECT_TRUE(PortIsOpen());
            EXPECT_EQ(ErrorOf([] { PortSend("\x1b" "E"); }), c.number);
        }
        // Nothing here calls PortClose: the failed open or send must itself have closed the port.
        EXPECT_FALSE(PortIsOpen());
        EXPECT_EQ(OpenDescriptorCount(), before);
        if (!c.mustNotExist.empty()) {
            struct stat info {};
            // lstat doesn't follow links, so even a dangling link left at this path would count as
            // existing.
            EXPECT_NE(lstat(c.mustNotExist.c_str(), &info), 0);
        }
    }
    // Held until the loop is over, so that no other process can take the port and start listening
    // on it.
    close(notListening);
    close(unixFd);
}

// A printer on the network: it reads until the sender closes, then closes.
struct LocalPrinter {
    explicit LocalPrinter(bool chatty) {
        listenFd = LocalSocket(true, port);
        // The thread keeps a pointer to this object, which must therefore stay where it is until
        // the join. The flag is copied because the parameter is gone once the constructor returns.
        reader = std::thread([this, chatty] {
            pollfd waitFor{listenFd, POLLIN, 0};
            // The time limit keeps the join from hanging when the sender never connects; received
            // then stays empty and sawEnd false.
            if (poll(&waitFor, 1, 5000) != 1) return;
            int fd = accept(listenFd, nullptr, nullptr);
            if (chatty) {
                EXPECT_EQ(write(fd, "@PJL READY\r\n", 12), 12);  // never read by the sender
            }
            char buffer[65536];
            ssize_t got;
            while ((got = read(fd, buffer, sizeof buffer)) > 0) received.append(buffer, static_cast<size_t>(got));
            // read returns 0 after an orderly close and -1 after a reset, so this tells whether
            // the sender ended the connection properly.
            sawEnd = got == 0;
            close(fd);
        });
    }
    ~LocalPrinter() {
        // Destroying a thread that is still joinable would end the program. A test that has joined
        // already leaves nothing to do here.
        if (reader.joinable()) reader.join();
        close(listenFd);
    }
    int listenFd = -1;
    int port = 0;
    std::thread reader;
    // Written by the reader thread without a lock, as is sawEnd, so both may be read only after
    // the join.
    std::string received;
    bool sawEnd = false;
};

TEST_F(PrinterTest, NetworkPrinterReceivesExactlyTheBytesAndTheClose) {
    // The talking printer matters because on Linux closing a TCP socket with unread input sends a
    // reset, which can cost the printer the end of the job.
    for (bool chatty : {false, true}) {
        SCOPED_TRACE(chatty ? "printer that talks back" : "silent printer");
        LocalPrinter printer(chatty);
        Target("socket://127.0.0.1:" + std::to_string(printer.port));
        std::string job;
        // Since 7 is odd, the low byte runs through all 256 values before it repeats, so NUL, CR,
        // LF and bytes above 127 are all sent.
        for (int i = 0; i < 300000; ++i) job += static_cast<char>(i * 7);
        int before = OpenDescriptorCount();
        PortOpen("LPT1:");
        PortSend(job);
        PortSend("\r\n");
        PortClose();
        EXPECT_FALSE(PortIsOpen());
        EXPECT_EQ(OpenDescriptorCount(), before);
        printer.reader.join();
        EXPECT_TRUE(printer.sawEnd);
        EXPECT_EQ(printer.received, job + "\r\n");
    }
}

TEST_F(PrinterTest, PrinterThatStopsReadingTimesOut) {
    Set("PRINTSTAND_TIMEOUT", "0.3");
    int port = 0;
    int listenFd = LocalSocket(true, port);  // the connection waits, accepted but never read
    Target("socket://localhost:" + std::to_string(port));
    int before = OpenDescriptorCount();
    PortOpen("LPT1:");
    int acceptedFd = accept(listenFd, nullptr, nullptr);
    // 64 << 20 is 64 MiB, far more than the socket buffers normally hold, so the send has to stall
    // and run into the 0.3 second limit.
    EXPECT_EQ(ErrorOf([] { PortSend(std::string(64 << 20, 'x')); }), 24);
    EXPECT_FALSE(PortIsOpen());
    EXPECT_EQ(OpenDescriptorCount(), before + 1);  // the test's own accepted end
    close(acceptedFd);
    close(listenFd);
}

// Printers that misbehave on the network: the error each gives, and no
// descriptor of the port's left behind.
TEST_F(PrinterTest, NetworkPrinterFaults) {
    Set("PRINTSTAND_TIMEOUT", "0.3");

    // Resets the connection as soon as it is made: 57.
    {
        int port = 0;
        int listenFd = LocalSocket(true, port);
        Target("socket://127.0.0.1:" + std::to_string(port));
        int before = OpenDescriptorCount();
        PortOpen("LPT1:");
        int accepted = accept(listenFd, nullptr, nullptr);
        // Lingering switched on with a time of 0 makes close send a reset instead of the normal
        // end of the connection.
        linger reset{1, 0};
        setsockopt(accepted, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        close(accepted);
        EXPECT_EQ(ErrorOf([] {
                      // A send can still succeed before the reset has been noticed, so it is
                      // repeated with short pauses. The first error leaves the loop; 100 sends
                      // without one would give 0 and fail the check.
                      for (int i = 0; i < 100; ++i) {
                          PortSend(std::string(65536, 'r'));
                          std::this_thread::sleep_for(std::chrono::milliseconds(1));
                      }
                  }),
                  57);
        EXPECT_FALSE(PortIsOpen());
        EXPECT_EQ(OpenDescriptorCount(), before);
        close(listenFd);
    }

    // Its queue of connections is full, so the connection is never made: 24.
    {
        int port = 0;
        int listenFd = LocalSocket(false, port);
        // Linux still queues one finished connection with a backlog of 0, so several connections
        // are needed to fill it.
        ASSERT_EQ(listen(listenFd, 0), 0);
        std::vector<int> queued;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        for (int i = 0; i < 3; ++i) {
            queued.push_back(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
            // The sockets don't block, so connect normally returns before the connection is made
            // and its result says nothing useful here.
            connect(queued.back(), reinterpret_cast<sockaddr*>(&address), sizeof address);
        }
        // Gives the kernel time to fill the queue before the port tries to connect.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        Target("socket://127.0.0.1:" + std::to_string(port));
        int before = OpenDescriptorCount();
        EXPECT_EQ(ErrorOf([] { PortOpen("LPT1:"); }), 24);
        EXPECT_FALSE(PortIsOpen());
        EXPECT_EQ(OpenDescriptorCount(), before);
        for (int fd : queued) close(fd);
        close(listenFd);
    }
}

// At the close, a printer that keeps its side open is fine once it has
// taken every byte; bytes it has not taken make the close an error.
TEST_F(PrinterTest, CloseWaitsUntilThePrinterHasTakenTheBytes) {
    Set("PRINTSTAND_TIMEOUT", "0.3");
    struct Case {
        const char* what;
        bool reads;
        int number;
    } cases[] = {{"reads everything, stays connected", true, 0}, {"stops reading", false, 24}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int port = 0;
        // Not listening yet: the buffer size must be set before a connection can arrive, or the
        // accepted end wouldn't inherit it.
        int listenFd = LocalSocket(false, port);
        int small = 1024;  // a small window, inherited by the accepted end
        setsockopt(listenFd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        ASSERT_EQ(listen(listenFd, 4), 0);
        Target("socket://127.0.0.1:" + std::to_string(port));
        // 8000 bytes are more than the small receive window takes but normally fit the sender's
        // own buffer. The send can thus succeed with bytes still undelivered, which leaves it to
        // the close to notice.
        const std::string job(8000, 'j');
        std::string received;
        int before = OpenDescriptorCount();
        PortOpen("LPT1:");
        int accepted = accept(listenFd, nullptr, nullptr);
        std::thread printer([&] {
            char buffer[4096];
            pollfd waitFor{accepted, POLLIN, 0};
            // With reads false the thread ends at once and takes nothing. Otherwise it stops after
            // the full job without closing the connection, and the 2 second limit prevents a hang
            // if bytes are missing.
            while (c.reads && received.size() < job.size() && poll(&waitFor, 1, 2000) == 1) {
                ssize_t got = read(accepted, buffer, sizeof buffer);
                if (got <= 0) break;
                received.append(buffer, static_cast<size_t>(got));
            }
        });
        int number = ErrorOf([&] {
            PortSend(job);
            // Joining before the close ensures that the printer has read everything, so only its
            // still open end remains and the close must succeed.
            if (c.reads) printer.join();
            PortClose();
        });
        // Still needed when the printer doesn't read, or when PortSend raised an error before the
        // join above.
        if (printer.joinable()) printer.join();
        EXPECT_EQ(number, c.number);
        EXPECT_FALSE(PortIsOpen());
        EXPECT_EQ(OpenDescriptorCount(), before + 1);  // the printer's end, still open
        if (c.reads) {
            EXPECT_EQ(received, job);
        }
        close(accepted);
        close(listenFd);
    }
}

// A serial printer: the slave side of a pseudo-terminal in raw mode, the
// master side being the printer.
struct SerialPrinter {
    SerialPrinter() {
        // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test
        // process.
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(master, 0);
        EXPECT_EQ(grantpt(master), 0);
        EXPECT_EQ(unlockpt(master), 0);
        path = ptsname(master);
        // Held open for the whole test: on Linux, reading the master fails once the last slave
        // descriptor is closed, which would otherwise happen at PortClose.
        slave = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios modes{};
        tcgetattr(slave, &modes);
        // Raw mode turns off output processing, which could otherwise send LF as CR LF and break
        // the byte comparison.
        cfmakeraw(&modes);
        tcsetattr(slave, TCSANOW, &modes);
    }
    ~SerialPrinter() {
        close(slave);
        close(master);
    }
    std::string ReadAvailable() const {
        std::string bytes;
        char buffer[4096];
        pollfd waitFor{master, POLLIN, 0};
        // There is no end marker on the line, so 200 ms without new bytes counts as the end.
        while (poll(&waitFor, 1, 200) == 1) {
            ssize_t got = read(master, buffer, sizeof buffer);
            if (got <= 0) break;
            bytes.append(buffer, static_cast<size_t>(got));
        }
        return bytes;
    }
    int master = -1, slave = -1;
    std::string path;
};

TEST_F(PrinterTest, SerialLineDeviceDeliversOrTimesOut) {
    SerialPrinter printer;
    Target(printer.path);
    PortOpen("LPT1:");
    PortSend(std::string("\x1b&l1O\r\n\0", 8));
    PortClose();
    EXPECT_EQ(printer.ReadAvailable(), std::string("\x1b&l1O\r\n\0", 8));

    // The printer stops taking bytes.
    Set("PRINTSTAND_TIMEOUT", "0.3");
    int before = OpenDescriptorCount();
    PortOpen("LPT1:");
    // Nothing reads the master now, and 4 << 20 is 4 MiB, far beyond what a pseudo-terminal
    // buffers, so the send must time out.
    EXPECT_EQ(ErrorOf([] { PortSend(std::string(4 << 20, 'x')); }), 24);
    EXPECT_FALSE(PortIsOpen());
    EXPECT_EQ(OpenDescriptorCount(), before);
}

}  // namespace
