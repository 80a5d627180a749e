// The host's signal handlers and the values they read: nothing here
// allocates, locks or throws once a signal can come.
#include "platform/linux/host/host_signals.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/host/pty_host.h"
#include "platform/linux/printer/error_numbers.h"
#include "platform/linux/write_all.h"

namespace {

// Plain values only: signal handlers read them.
struct SignalRecord {
    int pipeRead = -1;
    volatile int pipeWrite = -1;
    volatile pid_t shellPid = -1;
    char socketPath[sizeof(sockaddr_un::sun_path)] = {};
    char swapPath[PATH_MAX] = {};
    dev_t swapDevice = 0;
    ino_t swapInode = 0;
    volatile int alternateScreenFd = -1;   // the pop-up is on the terminal's alternate screen
};

// File scope because signal handlers read it; the one record of the host's
// signal path.
SignalRecord record;

void OnRelaySignal(int signalNumber) {
    const int savedErrno = errno;
    const char byte = static_cast<char>(signalNumber);
    ssize_t ignored = write(record.pipeWrite, &byte, 1);
    (void)ignored;
    errno = savedErrno;
}

// Copies `path` with its end, or clears `into` when it does not fit.
template <size_t size>
void Keep(char (&into)[size], const std::string& path) {
    into[0] = '\0';
    if (path.size() < size) std::memcpy(into, path.c_str(), path.size() + 1);
}

}  // namespace

int RelayInstallSignals() {
    if (record.pipeRead >= 0) return record.pipeRead;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) RAISE_SYSTEM_ERROR(errorIllegalFunctionCall, errno);
    record.pipeRead = fds[0];
    record.pipeWrite = fds[1];
    struct sigaction action = {};
    action.sa_handler = OnRelaySignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &action, nullptr);
    action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    sigaction(SIGCHLD, &action, nullptr);
    return record.pipeRead;
}

void EndRecordShell(pid_t shellPid) { record.shellPid = shellPid; }

void EndRecordSocket(const std::string& path) { Keep(record.socketPath, path); }

void EndRecordSwapFile(const std::string& path) {
    struct stat info {};
    if (path.empty() || stat(path.c_str(), &info) != 0) {
        record.swapPath[0] = '\0';
        return;
    }
    record.swapDevice = info.st_dev;
    record.swapInode = info.st_ino;
    Keep(record.swapPath, path);
}

void EndRecordPopUpOnAlternateScreen(int terminalFd) { record.alternateScreenFd = terminalFd; }

void EndFromSignal() {
    if (record.alternateScreenFd >= 0) {
        // Back to the inner screen, which the terminal kept; the alternate
        // screen cleared first, as at the sleep.
        static const char leave[] = "\x1b[0m\x1b[2J\x1b[?1049l";
        WriteAll(record.alternateScreenFd, leave, sizeof leave - 1, 200);
        record.alternateScreenFd = -1;
    }
    PtyHostHangUp(record.shellPid);
    if (record.socketPath[0] != '\0') unlink(record.socketPath);
    struct stat info {};
    if (record.swapPath[0] != '\0' && lstat(record.swapPath, &info) == 0 && info.st_dev == record.swapDevice &&
        info.st_ino == record.swapInode) {
        unlink(record.swapPath);
    }
}
