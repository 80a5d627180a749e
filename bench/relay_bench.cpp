// The resident host against script, tmux and dtach, each started on a
// pseudo-terminal that the benchmark opens and drains flat out, as a fast
// terminal would:
//   throughput  every workload of bench/workloads.h at 80x25 and 240x70,
//               the hosts interleaved in each round; per round
//               printstand's time over each peer's, the median of the
//               rounds; each host's seconds and MB/s; processor time of the
//               host processes alone (not of the program writing) per MB;
//   memory      RSS and PSS of the host processes at the prompt;
//   hot key     from writing ESC i to the last byte of the panel read back,
//               at the prompt and while each workload floods the screen;
//   waiting     wake-ups and processor share while the panel waits for a
//               key, and while resident at the prompt;
//   key echo    a key written until its echo comes back, against the shell
//               on the pseudo-terminal directly.
// --before OTHER runs a second printstand as one more host in the same
// rounds (throughput, memory, hot key, key echo), for a before-and-after in
// one run: the table gets printstand's time over OTHER's and OTHER's
// processor time, and each workload's ratios by round show their spread.
// The two run one right after the other in each round, either first in
// turn; their hot keys are sampled in turn. Goals are judged for
// PRINTSTAND alone.
//
// Host processor time, in microseconds: the workload is this program's
// --workload mode, which runs `cat FILE`, waits for it and writes the
// rusage of itself and of cat to a file before it ends. Every process of a
// host run is reaped, by a host or by this program (a subreaper), so the
// wait4 rusage of what this program reaps (every thread of each process,
// ended ones included, and whatever it reaped in turn) less the workload's
// own figure is the hosts' time; only the workload's own exit after it
// wrote its figure (about half a millisecond here) falls to the host.
// tmux's server outlives the run: its share is the growth of its threads'
// sum_exec_runtime (/proc/PID/task/*/schedstat; it runs one thread), which
// leaves out the workload it reaps.
// Prints the ratio table and the figures; exits 1 when a goal is missed.
// Usage: bench_relay_bench PRINTSTAND [--before OTHER] [--mb N] [--rounds N] [--skip PART]...
//        [--only WORKLOAD]... [--size COLUMNSxROWS]
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bench/workloads.h"

namespace {

using Clock = std::chrono::steady_clock;
using workloads::Kind;

std::string tempDir;
std::string tmuxSocket;
std::string tmuxConf;
bool goalsMet = true;

double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

void Goal(bool met, const std::string& what) {
    if (!met) {
        goalsMet = false;
        std::printf("  GOAL MISSED: %s\n", what.c_str());
    }
}

// ---------------------------------------------------------------- processes

struct Child {
    pid_t pid = -1;
    int master = -1;
};

std::vector<std::string> BaseEnvironment() {
    return {"PATH=/usr/bin:/bin", "TERM=xterm-256color", "HOME=" + tempDir, "PS1=%> ",
            "XDG_RUNTIME_DIR=" + tempDir + "/xdg", "PRINTSTAND_LPT1=" + tempDir + "/lpt1",
            "PRINTSTAND_LPT2=" + tempDir + "/lpt2", "LANG=C.UTF-8", "SHELL=/bin/sh",
            "TMUX_TMPDIR=" + tempDir};
}

Child Start(const std::vector<std::string>& argv, const std::vector<std::string>& environment, int rows,
            int columns) {
    Child child;
    struct winsize size = {static_cast<unsigned short>(rows), static_cast<unsigned short>(columns), 0, 0};
    child.pid = forkpty(&child.master, nullptr, nullptr, &size);
    if (child.pid == 0) {
        clearenv();
        for (const std::string& e : environment) putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    return child;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

double SecondsOf(const struct timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

double SecondsOf(const struct rusage& u) { return SecondsOf(u.ru_utime) + SecondsOf(u.ru_stime); }

// The processor time of every thread the living processes have now, in
// seconds (sum_exec_runtime, nanoseconds).
double ThreadsCpu(pid_t pid) {
    double seconds = 0;
    const std::string taskDir = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(taskDir.c_str());
    if (!dir) return 0;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        std::istringstream sched(ReadText(taskDir + "/" + e->d_name + "/schedstat"));
        double ns = 0;
        sched >> ns;
        seconds += ns / 1e9;
    }
    closedir(dir);
    return seconds;
}

std::string Comm(pid_t pid) {
    std::string c = ReadText("/proc/" + std::to_string(pid) + "/comm");
    while (!c.empty() && c.back() == '\n') c.pop_back();
    return c;
}

pid_t ParentOf(pid_t pid) {
    const std::string line = ReadText("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = line.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(line.substr(close + 2));
    std::string state;
    pid_t parent = -1;
    fields >> state >> parent;
    return parent;
}

std::vector<pid_t> ChildrenOf(pid_t parent) {
    std::vector<pid_t> out;
    DIR* dir = opendir("/proc");
    if (!dir) return out;
    while (dirent* e = readdir(dir)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        if (pid > 0 && ParentOf(pid) == parent) out.push_back(pid);
    }
    closedir(dir);
    return out;
}

// Reaps `child` and every orphan that came to this process (a subreaper);
// the processor time of what was reaped, each with what it reaped in turn.
double ReapAll(pid_t child) {
    double cpu = 0;
    bool childDone = false;
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < deadline) {
        siginfo_t info = {};
        if (waitid(P_ALL, 0, &info, WEXITED | WNOWAIT | WNOHANG) != 0) break;
        if (info.si_pid == 0) {
            if (childDone) break;
            usleep(1000);
            continue;
        }
        const pid_t pid = info.si_pid;
        struct rusage usage = {};
        if (wait4(pid, nullptr, 0, &usage) == pid) cpu += SecondsOf(usage);
        if (pid == child) {
            childDone = true;
            usleep(5000);   // a host's helper ends about then too
        }
    }
    return cpu;
}

// The workload: runs `cat file`, waits for it and writes the processor time
// of itself and cat, in microseconds, to `report`; cat's exit status.
int Workload(const char* report, const char* file) {
    const pid_t pid = fork();
    if (pid == 0) {
        execlp("cat", "cat", file, static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    struct rusage cat = {};
    while (pid > 0 && wait4(pid, &status, 0, &cat) < 0 && errno == EINTR) {
    }
    struct rusage own = {};
    getrusage(RUSAGE_SELF, &own);
    const auto micros = [](const struct timeval& t) { return static_cast<long>(t.tv_sec) * 1000000 + t.tv_usec; };
    const long total = micros(cat.ru_utime) + micros(cat.ru_stime) + micros(own.ru_utime) + micros(own.ru_stime);
    const int fd = open(report, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        dprintf(fd, "%ld\n", total);
        close(fd);
    }
    return pid > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// What the workload wrote; less than zero when it wrote nothing.
double WorkloadCpu(const std::string& report) {
    std::istringstream in(ReadText(report));
    long micros = -1;
    if (!(in >> micros)) return -1;
    return static_cast<double>(micros) / 1e6;
}

std::string Quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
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
        if (n < 0 && errno == EINTR) continue;
        return total;
    }
}

void WriteAll(int fd, const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
        const ssize_t n = write(fd, s.data() + done, s.size() - done);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

// Reads until `text` has appeared in what came since the call; false after
// `timeoutMs`.
bool ReadUntil(int fd, const std::string& text, int timeoutMs) {
    std::string got;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    char buffer[1 << 16];
    while (Clock::now() < deadline) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 10) <= 0) continue;
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) return false;
        got.append(buffer, static_cast<size_t>(n));
        if (got.size() > (1 << 20)) got.erase(0, got.size() - 4096);
        if (got.find(text) != std::string::npos) return true;
    }
    return false;
}

// Reads until nothing has come for `quietMs` (at most `limitMs`); the time
// of the last read.
Clock::time_point ReadUntilQuiet(int fd, int quietMs, int limitMs = 10000, std::string* seen = nullptr) {
    char buffer[1 << 16];
    Clock::time_point last = Clock::now();
    const auto deadline = last + std::chrono::milliseconds(limitMs);
    while (Clock::now() < deadline) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, quietMs) <= 0) break;
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        last = Clock::now();
        if (seen) {
            seen->append(buffer, static_cast<size_t>(n));
            if (seen->size() > (1 << 20)) seen->erase(0, seen->size() - 65536);
        }
    }
    return last;
}

void Hangup(Child& child) {
    close(child.master);
    kill(child.pid, SIGHUP);
    ReapAll(child.pid);
}

// Ends a shell at its prompt: `exit`, and the host with it.
void EndAtPrompt(Child& child) {
    WriteAll(child.master, "\x15" "exit\r");
    ReadUntilQuiet(child.master, 3000, 3000);
    Hangup(child);
}

// ---------------------------------------------------------------- the hosts

enum Host { printstand, before, script, tmux, dtach, hostCount };
const char* hostNames[hostCount] = {"printstand", "before", "script", "tmux", "dtach"};
std::string program;
std::string beforeProgram;
std::string self;   // this program, for the workload
std::vector<Host> hosts;   // those run: before only when given
std::vector<Host> printstands;   // printstand and before, when given

// Starts `host` running `command` (a shell command line) on a terminal of
// the given size.
Child StartHost(Host host, const std::string& command, int rows, int columns) {
    std::vector<std::string> env = BaseEnvironment();
    switch (host) {
    case printstand:
    case before: {
        static int n = 0;
        const std::string shell = tempDir + "/shell" + std::to_string(n++) + ".sh";
        std::ofstream(shell) << "#!/bin/sh\nexec " << command << "\n";
        chmod(shell.c_str(), 0755);
        env.push_back("SHELL=" + shell);
        return Start({host == printstand ? program : beforeProgram}, env, rows, columns);
    }
    case script:
        return Start({"script", "-q", "-c", "exec " + command, "/dev/null"}, env, rows, columns);
    case tmux:
        return Start({"tmux", "-L", tmuxSocket, "-f", tmuxConf, "new-session", "exec " + command}, env, rows,
                     columns);
    case dtach: {
        static int n = 0;
        const std::string sock = tempDir + "/dtach" + std::to_string(n++);
        return Start({"dtach", "-c", sock, "-E", "-z", "-r", "none", "/bin/sh", "-c", "exec " + command}, env, rows,
                     columns);
    }
    default:
        return Child{};
    }
}

pid_t TmuxServer() {
    FILE* p = popen(("TMUX_TMPDIR=" + tempDir + " tmux -L " + tmuxSocket + " display -p '#{pid}' 2>/dev/null").c_str(),
                    "r");
    if (!p) return -1;
    int pid = -1;
    if (std::fscanf(p, "%d", &pid) != 1) pid = -1;
    pclose(p);
    return pid;
}

// The processes that make up a running host (not the shell it runs).
std::vector<pid_t> HostProcesses(Host host, pid_t pid) {
    std::vector<pid_t> out = {pid};
    if (host == tmux) {
        const pid_t server = TmuxServer();
        if (server > 0) out.push_back(server);
    }
    if (host == dtach) {
        for (pid_t c : ChildrenOf(pid)) {
            if (Comm(c) == "dtach") out.push_back(c);
        }
    }
    return out;
}

// ---------------------------------------------------------------- throughput

struct Run {
    double seconds = 0;
    double cpu = 0;
    long bytes = 0;
};

Run Throughput(Host host, const std::string& file, int rows, int columns) {
    static int n = 0;
    const std::string report = tempDir + "/workload-cpu" + std::to_string(n++);
    const pid_t server = host == tmux ? TmuxServer() : -1;
    const double serverBefore = server > 0 ? ThreadsCpu(server) : 0;
    Run run;
    const auto start = Clock::now();
    Child child = StartHost(host, Quoted(self) + " --workload " + report + " " + file, rows, columns);
    run.bytes = Drain(child.master);
    run.seconds = Seconds(start);
    close(child.master);
    const double reaped = ReapAll(child.pid);
    const double workload = WorkloadCpu(report);
    if (workload < 0) std::printf("  %s: the workload left no processor time\n", hostNames[host]);
    // tmux's server reaps the workload: what was reaped here is the client.
    run.cpu = host == tmux ? reaped + (server > 0 ? ThreadsCpu(server) - serverBefore : 0) : reaped - workload;
    std::filesystem::remove(report);
    return run;
}

// The hosts in one round's order: each round starts one further on, and
// printstand and before run one right after the other, either first in
// turn, so that the two of a pair meet the same load.
std::vector<Host> RoundOrder(int round) {
    std::vector<std::vector<Host>> units = {printstands};
    if (round % 2) std::reverse(units[0].begin(), units[0].end());
    for (Host peer : {script, tmux, dtach}) units.push_back({peer});
    std::rotate(units.begin(), units.begin() + round % static_cast<int>(units.size()), units.end());
    std::vector<Host> order;
    for (const std::vector<Host>& unit : units) order.insert(order.end(), unit.begin(), unit.end());
    return order;
}

struct Row {
    Kind kind;
    int rows, columns;
    double ratio[hostCount] = {};
    double cpuPerMb[hostCount] = {};
    double seconds[hostCount] = {};
    double mbPerSecond[hostCount] = {};
};

std::vector<Row> ThroughputTable(int megabytes, int rounds, const std::set<std::string>& only,
                                 const std::string& onlySize) {
    std::vector<Row> table;
    const int sizes[2][2] = {{25, 80}, {70, 240}};
    const bool withBefore = !beforeProgram.empty();
    std::printf("throughput: %d MB of each workload, medians of %d interleaved rounds\n", megabytes, rounds);
    for (const auto& size : sizes) {
        if (!onlySize.empty() && onlySize != std::to_string(size[1]) + "x" + std::to_string(size[0])) continue;
        for (Kind kind : workloads::allKinds) {
            if (!only.empty() && !only.count(workloads::ShortName(kind))) continue;
            const size_t bytes = static_cast<size_t>(megabytes) << 20;
            const std::string file = tempDir + "/" + workloads::ShortName(kind) + "-" + std::to_string(size[1]);
            {
                std::ofstream out(file, std::ios::binary);
                out << workloads::Generate(kind, size[0], size[1], bytes, 1);
            }
            const double mb = static_cast<double>(std::filesystem::file_size(file)) / 1e6;
            std::vector<double> seconds[hostCount];
            std::vector<double> rates[hostCount];
            std::vector<double> cpu[hostCount];
            std::vector<double> ratios[hostCount];
            for (int round = 0; round < rounds; ++round) {
                Run runs[hostCount];
                for (Host host : RoundOrder(round)) {
                    runs[host] = Throughput(host, file, size[0], size[1]);
                    seconds[host].push_back(runs[host].seconds);
                    rates[host].push_back(mb / runs[host].seconds);
                    cpu[host].push_back(runs[host].cpu * 1000 / mb);
                }
                for (Host h : hosts) ratios[h].push_back(runs[printstand].seconds / runs[h].seconds);
            }
            Row row{kind, size[0], size[1]};
            std::printf("  %-40s %3dx%-3d", workloads::Name(kind), size[1], size[0]);
            for (Host h : hosts) {
                row.ratio[h] = Median(ratios[h]);
                row.cpuPerMb[h] = Median(cpu[h]);
                row.seconds[h] = Median(seconds[h]);
                row.mbPerSecond[h] = Median(rates[h]);
                std::printf("  %s %.3f s %.0f MB/s", hostNames[h], row.seconds[h], row.mbPerSecond[h]);
            }
            if (withBefore) {
                std::printf("\n    \xc3\xb7 before by round:");
                for (double r : ratios[before]) std::printf(" %.2f", r);
            }
            std::printf("\n");
            std::fflush(stdout);
            table.push_back(row);
            std::filesystem::remove(file);
        }
    }
    const char* divided = "\xc3\xb7";
    std::printf("\n| workload | size |%s \xc3\xb7 script | \xc3\xb7 tmux | \xc3\xb7 dtach | host CPU ms/MB: printstand%s / script |\n",
                withBefore ? (std::string(" ") + divided + " before |").c_str() : "", withBefore ? " / before" : "");
    std::printf("|---|---|%s---|---|---|---|\n", withBefore ? "---|" : "");
    for (const Row& r : table) {
        std::printf("| %s | %dx%d |", workloads::Name(r.kind), r.columns, r.rows);
        if (withBefore) std::printf(" %.2f |", r.ratio[before]);
        std::printf(" %.2f | %.2f | %.2f | %.1f", r.ratio[script], r.ratio[tmux], r.ratio[dtach], r.cpuPerMb[printstand]);
        if (withBefore) std::printf(" / %.1f", r.cpuPerMb[before]);
        std::printf(" / %.1f |\n", r.cpuPerMb[script]);
    }
    std::printf("(host CPU ms/MB of tmux and dtach:");
    for (const Row& r : table) std::printf(" %.0f/%.0f", r.cpuPerMb[tmux], r.cpuPerMb[dtach]);
    std::printf(")\n");
    for (const Row& r : table) {
        const std::string what = std::string(workloads::Name(r.kind)) + " " + std::to_string(r.columns) + "x" +
                                 std::to_string(r.rows);
        Goal(r.ratio[script] <= 1.0, what + ": slower than script");
        Goal(r.ratio[tmux] < 1.0, what + ": not below tmux");
        Goal(r.ratio[dtach] < 1.0, what + ": not below dtach");
        Goal(r.cpuPerMb[printstand] <= 1.5 * r.cpuPerMb[script], what + ": host CPU over 1.5 x script's");
    }
    return table;
}

// ---------------------------------------------------------------- memory

struct Memory {
    long rssKiB = 0;
    long pssKiB = 0;
};

Memory MemoryOf(const std::vector<pid_t>& pids) {
    Memory m;
    for (pid_t pid : pids) {
        std::istringstream in(ReadText("/proc/" + std::to_string(pid) + "/smaps_rollup"));
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("Rss:", 0) == 0) m.rssKiB += std::stol(line.substr(4));
            if (line.rfind("Pss:", 0) == 0) m.pssKiB += std::stol(line.substr(4));
        }
    }
    return m;
}

// A host at the prompt, with a screenful of coloured output shown.
Child AtPrompt(Host host, int rows, int columns, const std::string& screenful) {
    Child child = StartHost(host, "env 'PS1=%> ' /bin/sh", rows, columns);
    if (!ReadUntil(child.master, "%>", 10000)) std::printf("  %s did not come to the prompt\n", hostNames[host]);
    ReadUntilQuiet(child.master, 100);
    if (!screenful.empty()) {
        WriteAll(child.master, "cat " + screenful + "\r");
        ReadUntilQuiet(child.master, 200);
    }
    return child;
}

void MemoryFigures() {
    std::printf("\nmemory at the prompt after a screenful of coloured lines (RSS / PSS, MiB; tmux: client + server, "
                "dtach: client + master):\n");
    const int sizes[2][2] = {{25, 80}, {70, 240}};
    for (const auto& size : sizes) {
        const std::string screenful = tempDir + "/screenful";
        std::ofstream(screenful, std::ios::binary)
            << workloads::Generate(Kind::sgr, size[0], size[1], static_cast<size_t>(size[0] * size[1] * 3), 7);
        std::printf("  %dx%d:", size[1], size[0]);
        for (Host host : hosts) {
            Child child = AtPrompt(host, size[0], size[1], screenful);
            const Memory m = MemoryOf(HostProcesses(host, child.pid));
            std::printf("  %s %.2f / %.2f", hostNames[host], static_cast<double>(m.rssKiB) / 1024.0,
                        static_cast<double>(m.pssKiB) / 1024.0);
            if (host == printstand && size[1] == 80) {
                Goal(m.rssKiB < 3 * 1024, "RSS not under 3 MiB at 80x25");
                Goal(m.pssKiB < 1024, "PSS not under 1 MiB at 80x25");
            }
            EndAtPrompt(child);
        }
        std::printf("\n");
    }
}

// ---------------------------------------------------------------- hot key

// ESC i until the panel's last byte; the pop-up closed again after. Less
// than zero when the panel did not come.
double HotKeyMs(Child& child) {
    const auto start = Clock::now();
    WriteAll(child.master, "\x1bi");
    std::string seen;
    const Clock::time_point last = ReadUntilQuiet(child.master, 150, 5000, &seen);
    const bool shown = seen.find("Exit utility") != std::string::npos;
    WriteAll(child.master, "\x1b");
    return shown ? std::chrono::duration<double, std::milli>(last - start).count() : -1;
}

// The hot key `samples` times on each child in turn, who goes first
// changing each time; `before` each sample. The times of those the panel
// came for, per child.
std::vector<std::vector<double>> HotKeyRounds(std::vector<Child>& children, int samples,
                                              const std::function<void(Child&)>& beforeEach) {
    std::vector<std::vector<double>> ms(children.size());
    for (int i = 0; i < samples; ++i) {
        for (size_t k = 0; k < children.size(); ++k) {
            const size_t j = (k + static_cast<size_t>(i)) % children.size();
            beforeEach(children[j]);
            const double t = HotKeyMs(children[j]);
            if (t >= 0) ms[j].push_back(t);
        }
    }
    return ms;
}

void HotKeyFigures() {
    std::printf("\nhot key to panel drawn (ESC i written -> last byte of the panel read), 80x25:\n");
    {
        std::vector<Child> children;
        for (Host host : printstands) children.push_back(AtPrompt(host, 25, 80, ""));
        const auto ms = HotKeyRounds(children, 30, [](Child& child) { ReadUntilQuiet(child.master, 100); });
        for (size_t j = 0; j < children.size(); ++j) {
            std::printf("  at the prompt, %-10s median %.2f ms, best %.2f, worst %.2f (%zu of 30 shown)\n",
                        hostNames[printstands[j]], Median(ms[j]), Percentile(ms[j], 0), Percentile(ms[j], 1),
                        ms[j].size());
        }
        Goal(ms[0].size() == 30 && Median(ms[0]) < 2.0, "hot key at the prompt not under 2 ms");
        for (Child& child : children) {
            ReadUntilQuiet(child.master, 100);
            EndAtPrompt(child);
        }
    }
    for (Kind kind : workloads::allKinds) {
        const std::string file = tempDir + "/flood-" + std::string(workloads::ShortName(kind));
        std::ofstream(file, std::ios::binary) << workloads::Generate(kind, 25, 80, 4 << 20, 3);
        const std::string flood = tempDir + "/flood.sh";
        std::ofstream(flood) << "#!/bin/sh\ni=0\nwhile [ $i -lt 500 ]; do cat " << file
                             << "; i=$((i+1)); done\n";
        chmod(flood.c_str(), 0755);
        // The flood not read meanwhile waits on its full terminal.
        std::vector<Child> children;
        for (Host host : printstands) children.push_back(StartHost(host, flood, 25, 80));
        const auto ms = HotKeyRounds(children, 12, [](Child& child) {
            ReadUntilQuiet(child.master, 1000, 150);   // the flood runs
        });
        for (size_t j = 0; j < children.size(); ++j) {
            std::printf("  during a flood of %-38s %-10s median %.2f ms, worst %.2f (%zu of 12 not shown)\n",
                        workloads::Name(kind), hostNames[printstands[j]], Median(ms[j]), Percentile(ms[j], 1),
                        12 - ms[j].size());
        }
        Goal(ms[0].size() == 12 && Median(ms[0]) < 2.0, std::string("hot key during a flood of ") +
                                                             workloads::Name(kind) + " not under 2 ms");
        for (Child& child : children) Hangup(child);
        std::filesystem::remove(file);
    }
}

// ---------------------------------------------------------------- waiting

struct Usage {
    double cpuSeconds = 0;
    long switches = 0;
};

// Processor time (nanoseconds from schedstat) and context switches of every
// thread of the processes.
Usage UsageOf(const std::vector<pid_t>& pids) {
    Usage u;
    for (pid_t pid : pids) {
        const std::string taskDir = "/proc/" + std::to_string(pid) + "/task";
        DIR* dir = opendir(taskDir.c_str());
        if (!dir) continue;
        while (dirent* e = readdir(dir)) {
            if (e->d_name[0] == '.') continue;
            const std::string base = taskDir + "/" + e->d_name;
            std::istringstream sched(ReadText(base + "/schedstat"));
            double ns = 0;
            sched >> ns;
            u.cpuSeconds += ns / 1e9;
            std::istringstream status(ReadText(base + "/status"));
            std::string line;
            while (std::getline(status, line)) {
                if (line.rfind("voluntary_ctxt_switches:", 0) == 0) u.switches += std::stol(line.substr(24));
                if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) u.switches += std::stol(line.substr(27));
            }
        }
        closedir(dir);
    }
    return u;
}

void Waiting(const char* what, const std::vector<pid_t>& pids, double seconds, bool goal) {
    const Usage before = UsageOf(pids);
    const auto start = Clock::now();
    usleep(static_cast<useconds_t>(seconds * 1e6));
    const Usage after = UsageOf(pids);
    const double elapsed = Seconds(start);
    const double share = 100.0 * (after.cpuSeconds - before.cpuSeconds) / elapsed;
    const double perMinute = static_cast<double>(after.switches - before.switches) * 60.0 / elapsed;
    std::printf("  %-44s %7.0f wake-ups a minute, %.4f %% of a core\n", what, perMinute, share);
    if (goal) Goal(share < 0.01, std::string(what) + ": not under 0.01 % of a core");
}

void WaitingFigures() {
    std::printf("\nwaiting (8 s each; wake-ups = context switches of every thread):\n");
    Child child = AtPrompt(printstand, 25, 80, "");
    Waiting("printstand resident at the prompt", {child.pid}, 8, true);
    WriteAll(child.master, "\x1bi");
    ReadUntil(child.master, "Exit utility", 5000);
    ReadUntilQuiet(child.master, 100);
    Waiting("printstand's panel waiting for a key", {child.pid}, 8, true);
    WriteAll(child.master, "\x1b");
    ReadUntilQuiet(child.master, 100);
    EndAtPrompt(child);
    Child peer = AtPrompt(tmux, 25, 80, "");
    Waiting("tmux at the prompt (client + server)", HostProcesses(tmux, peer.pid), 8, false);
    EndAtPrompt(peer);
}

// ---------------------------------------------------------------- key echo

void EchoFigures() {
    std::printf("\nkey echo (a key written until its echo is read, 1000 samples, 80x25):\n");
    double direct = 0;
    for (int h = -1; h < static_cast<int>(hosts.size()); ++h) {
        Child child = h < 0 ? Start({"/bin/sh"}, BaseEnvironment(), 25, 80) : AtPrompt(hosts[static_cast<size_t>(h)], 25, 80, "");
        if (h < 0) {
            ReadUntil(child.master, "%>", 5000);
            ReadUntilQuiet(child.master, 100);
        }
        std::vector<double> us;
        char buffer[4096];
        for (int i = 0; i < 1000; ++i) {
            if (i % 50 == 49) {
                WriteAll(child.master, "\x15");
                ReadUntilQuiet(child.master, 30);
            }
            const auto start = Clock::now();
            WriteAll(child.master, "x");
            bool echoed = false;
            while (!echoed) {
                struct pollfd p = {child.master, POLLIN, 0};
                if (poll(&p, 1, 1000) <= 0) break;
                const ssize_t n = read(child.master, buffer, sizeof buffer);
                if (n <= 0) break;
                echoed = std::memchr(buffer, 'x', static_cast<size_t>(n)) != nullptr;
            }
            if (echoed) us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
        const double p50 = Median(us);
        if (h < 0) {
            direct = p50;
            std::printf("  direct       p50 %6.0f us  p99 %6.0f us\n", p50, Percentile(us, 0.99));
        } else {
            std::printf("  %-12s p50 %6.0f us  p99 %6.0f us  (+%.0f us over direct)\n", hostNames[hosts[static_cast<size_t>(h)]], p50,
                        Percentile(us, 0.99), p50 - direct);
        }
        EndAtPrompt(child);
    }
}

// Ended by a signal: the tmux server and the temporary directory go too
// (the hosts end with their terminals).
char removeDir[64];
volatile pid_t tmuxServerPid = -1;

void Interrupted(int signalNumber) {
    if (tmuxServerPid > 0) kill(tmuxServerPid, SIGTERM);
    const pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/rm", "rm", "-rf", removeDir, static_cast<char*>(nullptr));
        _exit(127);
    }
    if (pid > 0) waitpid(pid, nullptr, 0);
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--workload") return Workload(argv[2], argv[3]);
    if (argc < 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: %s PRINTSTAND [--before OTHER] [--mb N] [--rounds N]\n"
                     "       [--skip throughput|memory|hotkey|waiting|echo]...\n"
                     "       [--only plain|sgr|frames|wrapping|endless|utf8]... [--size 80x25|240x70]\n",
                     argv[0]);
        return 2;
    }
    program = argv[1];
    int megabytes = 16;
    int rounds = 5;
    std::set<std::string> skip;
    std::set<std::string> only;
    std::string onlySize;
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--mb") megabytes = std::max(1, std::atoi(argv[i + 1]));
        else if (option == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (option == "--skip") skip.insert(argv[i + 1]);
        else if (option == "--only") only.insert(argv[i + 1]);
        else if (option == "--size") onlySize = argv[i + 1];
        else if (option == "--before") beforeProgram = argv[i + 1];
    }
    for (const std::string& p : {program, beforeProgram}) {
        if (!p.empty() && access(p.c_str(), X_OK) != 0) {
            std::fprintf(stderr, "%s: %s is not a program\n", argv[0], p.c_str());
            return 2;
        }
    }
    self = std::filesystem::canonical("/proc/self/exe").string();
    printstands = {printstand};
    if (!beforeProgram.empty()) printstands.push_back(before);
    hosts = printstands;
    for (Host peer : {script, tmux, dtach}) hosts.push_back(peer);
    signal(SIGPIPE, SIG_IGN);
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    char pattern[] = "/tmp/printstand-bench-XXXXXX";
    tempDir = mkdtemp(pattern);
    mkdir((tempDir + "/xdg").c_str(), 0700);
    tmuxSocket = "printstand-bench-" + std::to_string(getpid());
    tmuxConf = tempDir + "/tmux.conf";
    std::ofstream(tmuxConf) << "set -g status off\nset -g exit-empty off\nset -g escape-time 0\n";
    // One tmux server for the whole run, as a tmux user has one.
    if (std::system(("TMUX_TMPDIR=" + tempDir + " tmux -L " + tmuxSocket + " -f " + tmuxConf + " start-server").c_str()) !=
        0) {
        std::printf("tmux did not start\n");
    }
    std::snprintf(removeDir, sizeof removeDir, "%s", tempDir.c_str());
    tmuxServerPid = TmuxServer();
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) signal(signalNumber, Interrupted);
    std::printf("program: %s\n", program.c_str());
    if (!beforeProgram.empty()) std::printf("before:  %s\n", beforeProgram.c_str());

    if (!skip.count("throughput")) ThroughputTable(megabytes, rounds, only, onlySize);
    if (!skip.count("memory")) MemoryFigures();
    if (!skip.count("hotkey")) HotKeyFigures();
    if (!skip.count("waiting")) WaitingFigures();
    if (!skip.count("echo")) EchoFigures();

    if (std::system(("TMUX_TMPDIR=" + tempDir + " tmux -L " + tmuxSocket + " kill-server 2>/dev/null").c_str()) != 0) {
        std::printf("tmux server already gone\n");
    }
    for (int i = 0; i < 100; ++i) {
        if (waitpid(-1, nullptr, WNOHANG) <= 0) break;
    }
    std::error_code ignored;
    std::filesystem::remove_all(tempDir, ignored);
    std::printf("\n%s\n", goalsMet ? "every goal met" : "goals missed (see above)");
    return goalsMet ? 0 : 1;
}
