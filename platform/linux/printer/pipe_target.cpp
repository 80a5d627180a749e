// The pipe target. The command is the text of the user's own setting; no
// byte of the job or of its label ever becomes part of it. The command runs
// without the terminal (a session of its own, no controlling terminal),
// with no descriptor of the program's but its three pipes' ends.
#include "platform/linux/printer/pipe_target.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <thread>

#include "platform/linux/deadline.h"
#include "platform/linux/printer/error_numbers.h"
#include "platform/linux/printer/job_log.h"
#include "platform/linux/printer/sigpipe_guard.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr size_t outputKept = 64 * 1024;
constexpr milliseconds endGrace{200};
constexpr milliseconds exitPause{5};

[[noreturn]] void Fail(int errnoValue, const std::string& reason) {
    SetJobFailureReason(reason);
    RAISE_PRINTER_ERROR(errnoValue);
}

// The child: the job on standard input, output and error output into the
// output pipe, default signal handling, nothing else open.
[[noreturn]] void RunCommand(const std::string& command, int input, int output) {
    setsid();
    dup2(input, 0);
    dup2(output, 1);
    dup2(output, 2);
    close_range(3, UINT_MAX, 0);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s = 1; s < NSIG; ++s) signal(s, SIG_DFL);
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
}

// Ends the command's whole process group: a polite signal, a short grace,
// then a final one, before the command is reaped (so that its group id
// cannot have been given to another process meanwhile).
void EndGroup(pid_t pid, int& status) {
    kill(-pid, SIGTERM);
    kill(-pid, SIGCONT);
    auto deadline = Clock::now() + endGrace;
    for (;;) {
        siginfo_t info{};
        bool gone = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
        if (gone || RemainingMs(deadline) == 0) break;
        std::this_thread::sleep_for(exitPause);
    }
    kill(-pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

std::string ExitWords(int status) {
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return std::string("ended by signal ") + strsignal(WTERMSIG(status));
    return "ended";
}

}  // namespace

void PipePrintJob(const std::string& command, const std::string& bytes, milliseconds timeout) {
    int input[2];
    int output[2];
    if (pipe2(input, O_CLOEXEC) != 0) Fail(errno == EAGAIN ? EIO : errno, "no pipe for the command");
    if (pipe2(output, O_CLOEXEC) != 0) {
        int error = errno;
        close(input[0]);
        close(input[1]);
        Fail(error == EAGAIN ? EIO : error, "no pipe for the command");
    }
    pid_t pid = fork();
    if (pid == 0) RunCommand(command, input[0], output[1]);
    int forkError = errno;
    close(input[0]);
    close(output[1]);
    if (pid < 0) {
        close(input[1]);
        close(output[0]);
        Fail(forkError == EAGAIN ? EIO : forkError, "the command could not be started");
    }
    fcntl(input[1], F_SETFL, O_NONBLOCK);
    fcntl(output[0], F_SETFL, O_NONBLOCK);

    // A command that stops reading must not end the program by SIGPIPE.
    SigpipeGuard noSigpipe;

    const auto deadline = Clock::now() + timeout;
    std::string kept;
    size_t dropped = 0;
    size_t written = 0;
    int toCommand = input[1];
    bool outputOpen = true;
    bool exited = false;
    int status = 0;
    bool stoppedReading = false;
    if (bytes.empty()) {
        close(toCommand);
        toCommand = -1;
    }
    for (;;) {
        if (!exited) {
            siginfo_t info{};
            exited = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
        }
        if ((exited && !outputOpen) || RemainingMs(deadline) == 0) break;
        pollfd waits[2];
        nfds_t count = 0;
        if (outputOpen) waits[count++] = {output[0], POLLIN, 0};
        if (toCommand >= 0) waits[count++] = {toCommand, POLLOUT, 0};
        // Once the command has exited only what it already wrote is read:
        // a process it left behind may hold the pipe open.
        int pause = exited ? 0 : std::min<int>(RemainingMs(deadline), static_cast<int>(exitPause.count()));
        if (count > 0) {
            poll(waits, count, pause);
        } else {
            std::this_thread::sleep_for(milliseconds(pause));
        }
        if (outputOpen) {
            char buffer[4096];
            ssize_t got = read(output[0], buffer, sizeof buffer);
            if (got > 0) {
                size_t take = std::min(outputKept - std::min(outputKept, kept.size()), static_cast<size_t>(got));
                kept.append(buffer, take);
                dropped += static_cast<size_t>(got) - take;
            } else if (got == 0 || exited || (errno != EAGAIN && errno != EINTR)) {
                outputOpen = false;
            }
        }
        if (toCommand >= 0) {
            ssize_t done = write(toCommand, bytes.data() + written, bytes.size() - written);
            if (done > 0) written += static_cast<size_t>(done);
            if (done < 0 && errno == EPIPE) stoppedReading = true;
            if (written == bytes.size() || (done < 0 && errno != EAGAIN && errno != EINTR)) {
                close(toCommand);
                toCommand = -1;
            }
        }
    }
    if (toCommand >= 0) close(toCommand);
    close(output[0]);
    if (dropped > 0) kept += "\n(" + std::to_string(dropped) + " more bytes)";
    AttachJobOutput(kept);

    if (!exited) {
        EndGroup(pid, status);
        Fail(ETIMEDOUT, "the command did not exit within the time-out; ended");
    }
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Fail(EIO, "the command failed: " + ExitWords(status));
    // Bytes known lost: the command closed its input before taking them.
    if (stoppedReading)
        Fail(EIO, "the command stopped reading after " + std::to_string(written) + " of " +
                      std::to_string(bytes.size()) + " bytes");
}
