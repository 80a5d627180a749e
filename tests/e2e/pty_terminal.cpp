// The test's own pseudo-terminal: forkpty, a reader thread, polled waits.
#include "tests/e2e/pty_terminal.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

// execve takes pointers to writable characters, so both lists are copied and the pointer arrays
// refer to the copies. Each array must end with a null pointer. All of it is built before the
// fork, leaving the child nothing to do but execve.
PtyTerminal::PtyTerminal(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
    std::vector<std::string> args = argv;
    std::vector<std::string> env = environment;
    std::vector<char*> argp;
    for (std::string& a : args) argp.push_back(a.data());
    argp.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    struct winsize size {};
    size.ws_row = 25;
    size.ws_col = 80;
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
        execve(argp[0], argp.data(), envp.data());
        // _exit skips the exit handlers and buffered output the child inherited from the test
        // process, which exit would run a second time.
        _exit(127);
    }
    if (pid_ > 0) reader_ = std::thread([this] { Collect(); });
}

PtyTerminal::~PtyTerminal() {
    // A program already waited for gets no signal, as its process number may belong to another by
    // then. Otherwise it has two seconds to end on SIGHUP before SIGKILL.
    if (pid_ > 0 && !exited_) {
        kill(pid_, SIGHUP);
        if (WaitForExit(2000) == -1) {
            kill(pid_, SIGKILL);
            WaitForExit(2000);
        }
    }
    if (master_ >= 0) close(master_);   // ends the reader's poll with POLLNVAL or EIO
    if (reader_.joinable()) reader_.join();
}

void PtyTerminal::Collect() {
    char buffer[8192];
    for (;;) {
        struct pollfd p = {master_, POLLIN, 0};
        // The timeout lets the loop notice exited_ when nothing arrives. That flag is looked at
        // only after an empty poll, so output still waiting at the exit is read first.
        const int ready = poll(&p, 1, 100);
        if (ready < 0 && errno != EINTR) return;
        if (ready <= 0) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (exited_) return;
            continue;
        }
        if (p.revents & POLLNVAL) return;
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        output_.append(buffer, static_cast<size_t>(n));
    }
}

// A write may take only part of the bytes, so the rest is sent in further rounds; an error other
// than EINTR drops it without a report.
void PtyTerminal::Write(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = write(master_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

std::string PtyTerminal::Output() {
    std::lock_guard<std::mutex> lock(mutex_);
    return output_;
}

size_t PtyTerminal::OutputSize() {
    std::lock_guard<std::mutex> lock(mutex_);
    return output_.size();
}

bool PtyTerminal::WaitForOutput(const std::string& text, size_t from, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Searched before the deadline is looked at, so even a timeout of 0 checks once.
            if (output_.size() >= from && output_.find(text, from) != std::string::npos) return true;
        }
        if (Clock::now() >= deadline) return false;
        usleep(5000);
    }
}

// waitpid can collect a child only once, so the result is kept for later calls. It is the raw wait
// status: on Linux an exit with 3 comes back as 768, to be read with WEXITSTATUS.
int PtyTerminal::WaitForExit(int timeoutMs) {
    if (exited_) return status_;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            std::lock_guard<std::mutex> lock(mutex_);
            exited_ = true;
            status_ = status;
            return status;
        }
        if (Clock::now() >= deadline) return -1;
        usleep(5000);
    }
}
