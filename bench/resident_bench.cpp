// Benchmarks of the resident host, each through a pseudo-terminal that the
// benchmark opens and drains, as a terminal would:
//   throughput  50 MB of mixed text through `cat` inside printstand, against
//               `script -q -c` and tmux on the same output;
//   hot key     from writing ESC i until the panel's last bytes arrived;
//   processor   time used while resident and idle, and while the pop-up
//               waits for a key (from /proc/PID/stat);
//   memory      VmRSS while resident.
// Usage: bench_resident_bench [path of printstand]
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Set in main before anything else runs, since the environment, the data file and the scripts all
// build their paths from it.
std::string tempDir;

double Seconds(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

// A process on its own pseudo-terminal. The parent owns `master` until Finish closes it and reaps
// the process.
struct Child {
    pid_t pid = -1;
    int master = -1;
};

Child Start(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
    Child child;
    // Rows come first: 25 rows of 80 columns. The two zeros are the pixel sizes.
    struct winsize size = {25, 80, 0, 0};
    child.pid = forkpty(&child.master, nullptr, nullptr, &size);
    if (child.pid == 0) {
        // Only the listed variables reach the program, so the caller's settings can't change the
        // result. putenv keeps the pointer rather than a copy, which holds here because the vector
        // outlives the exec.
        clearenv();
        for (const std::string& e : environment) putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached only when the exec failed. _exit skips the exit handlers and the stdio buffers
        // copied from the parent, which would otherwise be flushed twice.
        _exit(127);
    }
    return child;
}

std::vector<std::string> BaseEnvironment() {
    return {"PATH=/usr/bin:/bin", "TERM=xterm-256color", "HOME=" + tempDir, "PS1=$ ",
            "XDG_RUNTIME_DIR=" + tempDir + "/xdg", "PRINTSTAND_LPT1=" + tempDir + "/lpt1",
            "PRINTSTAND_LPT2=" + tempDir + "/lpt2", "LANG=C.UTF-8"};
}

// Reads everything until the end; the byte count.
long Drain(int fd) {
    static char buffer[1 << 16];
    long total = 0;
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            total += n;
            continue;
        }
        // A signal only interrupts the read. Any other error counts as the end, because Linux
        // reports EIO on the master once the last process has closed the terminal.
        if (n < 0 && errno == EINTR) continue;
        return total;
    }
}

// Reads until `text` has appeared in what came since the call; false after
// `timeoutMs`.
bool ReadUntil(int fd, const std::string& text, int timeoutMs, std::string* seen = nullptr) {
    std::string got;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    char buffer[1 << 16];
    while (Clock::now() < deadline) {
        struct pollfd p = {fd, POLLIN, 0};
        // Short waits let the loop recheck the deadline; data that arrives wakes poll at once, so
        // the 10 ms don't round up the measured latency.
        if (poll(&p, 1, 10) <= 0) continue;
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) return false;
        got.append(buffer, static_cast<size_t>(n));
        // The whole text so far is searched, so a match split between two reads is still found.
        // Bytes after the match in the same read are consumed too.
        if (got.find(text) != std::string::npos) {
            if (seen) *seen = got;
            return true;
        }
    }
    return false;
}

// Reads until nothing has come for `quietMs`.
void ReadUntilQuiet(int fd, int quietMs) {
    char buffer[1 << 16];
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        // The wait starts afresh after each read: with 50 ms, output arriving every 30 ms keeps
        // the loop going.
        if (poll(&p, 1, quietMs) <= 0) return;
        if (read(fd, buffer, sizeof buffer) <= 0) return;
    }
}

void WriteAll(int fd, const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
        // A write may take only part of the string, so the rest is sent from where it stopped.
        const ssize_t n = write(fd, s.data() + done, s.size() - done);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

int Finish(Child& child) {
    int status = 0;
    // Closing the master first hangs up the terminal, which ends a child still attached to it,
    // before waitpid blocks for the exit.
    close(child.master);
    waitpid(child.pid, &status, 0);
    return status;
}

std::string MakeData() {
    const std::string path = tempDir + "/data.txt";
    // A fixed seed gives the same text on every run, so results can be compared.
    std::mt19937 random(1);
    std::string data;
    data.reserve(51 << 20);
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz    ";
    while (data.size() < (50u << 20)) {
        const int n = static_cast<int>(random() % 80);
        // 30 leaves out the string's terminating zero. Four of the 30 places are blanks, about one
        // character in eight.
        for (int i = 0; i < n; ++i) data += letters[random() % 30];
        if (random() % 10 == 0) data += "\x1b[31mred\x1b[0m";
        if (random() % 20 == 0) data += "\xc3\xa9\xe2\x94\x80";
        data += '\n';
    }
    std::ofstream(path, std::ios::binary) << data;
    return path;
}

double Throughput(const std::vector<std::string>& argv, const std::vector<std::string>& environment, long& bytes) {
    const auto start = Clock::now();
    Child child = Start(argv, environment);
    // Timing runs from before the fork to the end of output, so process start counts; reaping in
    // Finish does not.
    bytes = Drain(child.master);
    const double seconds = Seconds(start);
    Finish(child);
    return seconds;
}

long TicksOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The command name stands in parentheses and may itself hold spaces or a ')', so fields are
    // counted from the last one.
    const size_t close = line.rfind(')');
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    long utime = 0;
    long stime = 0;
    // The text after ") " begins with field 3, the state. Fields 14 and 15 are user and system
    // time in clock ticks.
    for (int i = 3; fields >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) {
            stime = std::stol(field);
            break;
        }
    }
    return utime + stime;
}

// Counts the process itself, not its children. At 100 ticks per second, one tick over 5 seconds
// shows as 0.2 %, the finest step the figure can have.
double CpuPercent(pid_t pid, double seconds) {
    const long before = TicksOf(pid);
    const auto start = Clock::now();
    usleep(static_cast<useconds_t>(seconds * 1e6));
    const long after = TicksOf(pid);
    return 100.0 * static_cast<double>(after - before) / static_cast<double>(sysconf(_SC_CLK_TCK)) / Seconds(start);
}

long RssKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // stol skips the blanks after the colon and stops before the unit.
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string program = argc > 1 ? argv[1] : "";
    if (program.empty()) {
        char self[4096] = {};
        // readlink adds no terminating zero; the cleared buffer and the size less one supply it.
        if (readlink("/proc/self/exe", self, sizeof self - 1) > 0) {
            std::string dir = self;
            // Two path parts are dropped: /x/build/bench/tool leads to /x/build/printstand.
            dir = dir.substr(0, dir.rfind('/'));
            program = dir.substr(0, dir.rfind('/')) + "/printstand";
        }
    }
    // mkdtemp writes the chosen name over the X's, so this must be a writable array.
    char pattern[] = "/tmp/printstand-bench-XXXXXX";
    tempDir = mkdtemp(pattern);
    mkdir((tempDir + "/xdg").c_str(), 0700);
    const std::string data = MakeData();
    std::printf("program: %s\n", program.c_str());

    // Throughput: the hosted "shell" is a script that runs cat and ends.
    const std::string catScript = tempDir + "/cat.sh";
    // The temporary stream closes at the end of the statement, so the script is complete on disk
    // before it is run.
    std::ofstream(catScript) << "#!/bin/sh\nexec cat " << data << "\n";
    chmod(catScript.c_str(), 0755);
    std::vector<std::string> env = BaseEnvironment();
    std::vector<std::string> hostEnv = env;
    hostEnv.push_back("SHELL=" + catScript);
    // A socket named after this process keeps the run apart from a tmux server the user already
    // has.
    const std::string tmuxSocket = "printstand-bench-" + std::to_string(getpid());
    constexpr int rounds = 5;
    double best[3] = {1e9, 1e9, 1e9};
    long bytes[3] = {};
    // The three programs take turns within a round, so a slow spell of the machine doesn't fall on
    // just one. The minimum drops disturbed rounds, while `bytes` keeps the last round's count.
    for (int round = 0; round < rounds; ++round) {
        best[0] = std::min(best[0], Throughput({program}, hostEnv, bytes[0]));
        best[1] = std::min(best[1], Throughput({"script", "-q", "-c", "cat " + data, "/dev/null"}, env, bytes[1]));
        best[2] = std::min(best[2], Throughput({"tmux", "-L", tmuxSocket, "-f", "/dev/null", "new-session", "cat " + data},
                                               env, bytes[2]));
    }
    // 50 MiB in decimal megabytes, 52.4.
    const double mb = 50.0 * 1024 * 1024 / 1e6;
    std::printf("throughput (best of 5 rounds, %.1f MB of text):\n", mb);
    std::printf("  printstand  %6.3f s  %7.1f MB/s  (%ld bytes to the terminal)\n", best[0], mb / best[0], bytes[0]);
    std::printf("  script      %6.3f s  %7.1f MB/s  (%ld bytes)\n", best[1], mb / best[1], bytes[1]);
    std::printf("  tmux        %6.3f s  %7.1f MB/s  (%ld bytes)\n", best[2], mb / best[2], bytes[2]);
    // Times are divided the other way round to give speed ratios: 0.6 s for script against 0.5 s
    // for printstand prints 1.20.
    std::printf("  printstand / script = %.2f x, printstand / tmux = %.2f x\n", best[1] / best[0], best[2] / best[0]);

    // The resident program at the prompt.
    std::vector<std::string> shellEnv = env;
    shellEnv.push_back("SHELL=/bin/sh");
    Child child = Start({program}, shellEnv);
    if (!ReadUntil(child.master, "$ ", 10000)) {
        std::printf("printstand did not come to the prompt\n");
        return 1;
    }
    // The rest of the start-up output is read off here, so it can't mix with the first
    // measurement.
    ReadUntilQuiet(child.master, 200);
    std::vector<double> latencies;
    for (int i = 0; i < 40; ++i) {
        const auto start = Clock::now();
        WriteAll(child.master, "\x1bi");
        if (!ReadUntil(child.master, "Exit utility", 5000)) {
            std::printf("the panel did not appear\n");
            return 1;
        }
        latencies.push_back(Seconds(start) * 1000);
        // The panel's remaining output is drained before the lone ESC closes it; the longer pause
        // after that keeps the closing repaint out of the next round.
        ReadUntilQuiet(child.master, 50);
        WriteAll(child.master, "\x1b");
        ReadUntilQuiet(child.master, 150);
    }
    std::sort(latencies.begin(), latencies.end());
    // Of 40 sorted values, index 20 is the upper of the middle two.
    std::printf("hot key to panel drawn (40 times): median %.2f ms, best %.2f ms, worst %.2f ms\n",
                latencies[latencies.size() / 2], latencies.front(), latencies.back());

    std::printf("processor while resident and idle: %.2f %% of one core (5 s)\n", CpuPercent(child.pid, 5));
    WriteAll(child.master, "\x1bi");
    ReadUntil(child.master, "Exit utility", 5000);
    std::printf("processor while the pop-up waits for a key: %.2f %% of one core (5 s)\n", CpuPercent(child.pid, 5));
    // Taken while the pop-up is still open.
    std::printf("resident memory: VmRSS %ld KiB\n", RssKiB(child.pid));
    WriteAll(child.master, "\x1b");
    ReadUntilQuiet(child.master, 200);
    WriteAll(child.master, "exit\r");
    // Returns once the shell has gone and the terminal closes, so Finish finds a process that
    // ended by itself.
    Drain(child.master);
    Finish(child);

    std::error_code ignored;
    std::filesystem::remove_all(tempDir, ignored);   // the socket directory too
    return 0;
}
