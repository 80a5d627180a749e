// The private scheduler: configuration files written here, cupsd in the
// foreground as a child of the test, SIGTERM to end it.
#include "tests/cups/private_cupsd.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace {

namespace fs = std::filesystem;

const char captureBackend[] =
    "#!/bin/sh\n"
    "# Keeps each job in a file of its own, or behaves as the queue's mode file says.\n"
    "if [ $# -eq 0 ]; then echo 'direct capture \"Unknown\" \"Capture\"'; exit 0; fi\n"
    "dir=${DEVICE_URI#capture:}\n"
    "mode=$(cat \"$dir/mode\" 2>/dev/null)\n"
    "case \"$mode\" in\n"
    "  hang) exec sleep 60 ;;\n"
    "  media-empty) echo 'STATE: +media-empty' >&2; exec sleep 60 ;;\n"
    "  fail) exit 1 ;;\n"
    "esac\n"
    "file=$(printf '%s/job-%06d' \"$dir\" \"$1\")\n"
    "if [ $# -ge 6 ]; then cat \"$6\" > \"$file.part\"; else cat > \"$file.part\"; fi\n"
    "mv \"$file.part\" \"$file\"\n";

bool Connects(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

}  // namespace

PrivateCupsd::PrivateCupsd() {
    char pattern[] = "/tmp/printstand-cupsd-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    directory_ = pattern;
    socket_ = directory_ + "/cups.sock";
    const std::string& d = directory_;
    for (const char* sub : {"root", "bin", "bin/backend", "spool", "tmp", "state", "cache", "log", "queues"})
        fs::create_directories(d + "/" + sub);
    // The backends are the test's own; the helper programs cupsd runs them
    // with are the installed ones.
    fs::create_directory_symlink("/usr/lib/cups/daemon", d + "/bin/daemon");
    {
        std::ofstream backend(d + "/bin/backend/capture");
        backend << captureBackend;
    }
    // Owner only: cupsd runs such a backend as the user it runs as.
    chmod((d + "/bin/backend/capture").c_str(), 0700);
    std::ofstream(d + "/root/cupsd.conf") << "Listen " << socket_ << "\n"
                                          << "LogLevel debug\n"
                                             "WebInterface No\n"
                                             "Browsing No\n"
                                             "DefaultAuthType None\n"
                                             "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                                             "<Policy default>\n  <Limit All>\n    Order deny,allow\n"
                                             "    Allow all\n  </Limit>\n</Policy>\n";
    std::ofstream(d + "/root/cups-files.conf") << "ServerRoot " << d << "/root\n"
                                               << "ServerBin " << d << "/bin\n"
                                               << "DataDir /usr/share/cups\n"
                                               << "RequestRoot " << d << "/spool\n"
                                               << "TempDir " << d << "/tmp\n"
                                               << "StateDir " << d << "/state\n"
                                               << "CacheDir " << d << "/cache\n"
                                               << "ErrorLog " << d << "/log/error_log\n"
                                               << "AccessLog " << d << "/log/access_log\n"
                                               << "PageLog " << d << "/log/page_log\n"
                                               << "FileDevice No\n";
    const std::string conf = d + "/root/cupsd.conf";
    const std::string files = d + "/root/cups-files.conf";
    pid_ = fork();
    if (pid_ == 0) {
        // A test that dies takes its scheduler with it.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        execl("/usr/sbin/cupsd", "cupsd", "-f", "-c", conf.c_str(), "-s", files.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    for (int i = 0; i < 500 && pid_ > 0; ++i) {
        if (Connects(socket_)) {
            ready_ = true;
            break;
        }
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

PrivateCupsd::~PrivateCupsd() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        bool ended = false;
        for (int i = 0; i < 500 && !ended; ++i) {
            ended = waitpid(pid_, &status, WNOHANG) == pid_;
            if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!ended) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
    }
    if (!directory_.empty()) {
        std::error_code ignored;
        fs::remove_all(directory_, ignored);
    }
}

namespace {

// Runs `command` with CUPS_SERVER set; its standard output into `out` when
// given. The exit status.
int RunWith(const std::string& socket, const std::vector<std::string>& command, std::string* out) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return 128;
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(out != nullptr ? fds[1] : null, 1);
        dup2(null, 2);
        setenv("CUPS_SERVER", socket.c_str(), 1);
        std::vector<char*> argv;
        for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    char buffer[4096];
    ssize_t got;
    while ((got = read(fds[0], buffer, sizeof buffer)) > 0) {
        if (out != nullptr) out->append(buffer, static_cast<size_t>(got));
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

}  // namespace

int PrivateCupsd::Run(const std::vector<std::string>& command) const { return RunWith(socket_, command, nullptr); }

std::string PrivateCupsd::Output(const std::vector<std::string>& command) const {
    std::string out;
    RunWith(socket_, command, &out);
    return out;
}

bool PrivateCupsd::AddQueue(const std::string& queue) {
    const std::string dir = directory_ + "/queues/" + queue;
    fs::create_directories(dir);
    return Run({"/usr/sbin/lpadmin", "-p", queue, "-v", "capture:" + dir, "-m", "raw", "-E"}) == 0;
}

void PrivateCupsd::SetBehaviour(const std::string& queue, const std::string& behaviour) {
    std::ofstream(directory_ + "/queues/" + queue + "/mode") << behaviour;
}

std::vector<std::string> PrivateCupsd::Jobs(const std::string& queue) const {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(directory_ + "/queues/" + queue, error)) {
        std::string name = entry.path().filename();
        if (name.rfind("job-", 0) == 0 && name.find('.') == std::string::npos) names.push_back(entry.path());
    }
    std::sort(names.begin(), names.end());
    std::vector<std::string> jobs;
    for (const std::string& name : names) jobs.push_back(ReadFile(name));
    return jobs;
}
