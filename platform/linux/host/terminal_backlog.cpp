// The terminal's backlog: non-blocking writes through a descriptor of the
// relay's own, and the bytes the terminal has not taken yet.
#include "platform/linux/host/terminal_backlog.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "platform/linux/write_all.h"

namespace {

// Writes what `fd` takes without waiting; `done` says how much. A write
// the terminal takes only in part has filled it: the rest is not tried
// again until it says it has room. False on an error other than a full
// terminal.
bool PutSome(int fd, const char* data, size_t size, size_t& done) {
    done = 0;
    for (;;) {
        const ssize_t n = write(fd, data, size);
        if (n >= 0) {
            done = static_cast<size_t>(n);
            return true;
        }
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;   // else EIO, EPIPE: the terminal is gone
    }
}

// A second, non-blocking opening of the terminal on `fd`, or -1.
int OpenNonBlocking(int fd) {
    if (!isatty(fd)) return -1;
    char path[40];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    const int twin = open(path, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (twin < 0) return -1;
    struct stat ours {};
    struct stat theirs {};
    // The very device: a path that no longer leads to it is not used.
    if (fstat(twin, &ours) != 0 || fstat(fd, &theirs) != 0 || !S_ISCHR(ours.st_mode) ||
        ours.st_rdev != theirs.st_rdev) {
        close(twin);
        return -1;
    }
    return twin;
}

}  // namespace

void TerminalBacklog::Open(int terminalFd, int lowestFd) {
    Close();
    blockingFd_ = terminalFd;
    const int flags = fcntl(terminalFd, F_GETFL);
    if (flags < 0) return;
    Descriptor opened((flags & O_NONBLOCK) ? fcntl(terminalFd, F_DUPFD_CLOEXEC, 0) : OpenNonBlocking(terminalFd));
    if (!opened.Valid() || opened.Get() >= lowestFd) {
        fd_ = std::move(opened);
        return;
    }
    fd_.Reset(fcntl(opened.Get(), F_DUPFD_CLOEXEC, lowestFd));
}

void TerminalBacklog::Close() {
    fd_.Reset();
    blockingFd_ = -1;
    pending_.clear();
    head_ = 0;
}

bool TerminalBacklog::Write(std::string_view bytes) {
    if (!fd_.Valid()) return WriteAll(blockingFd_, bytes.data(), bytes.size(), -1);
    if (!Empty()) {
        // Behind what waits, for when the terminal has room again.
        pending_.append(bytes);
        return true;
    }
    size_t done = 0;
    const bool alive = PutSome(fd_.Get(), bytes.data(), bytes.size(), done);
    pending_.assign(bytes.substr(done));
    head_ = 0;
    return alive;
}

bool TerminalBacklog::Drain() {
    if (Empty()) return true;
    size_t done = 0;
    const bool alive = PutSome(fd_.Get(), pending_.data() + head_, Waiting(), done);
    head_ += done;
    if (Empty()) {
        pending_.clear();
        head_ = 0;
    } else if (head_ >= bound) {
        pending_.erase(0, head_);
        head_ = 0;
    }
    return alive;
}

bool TerminalBacklog::Flush() {
    while (!Empty()) {
        if (!Drain()) return false;
        if (Empty()) break;
        struct pollfd p = {fd_.Get(), POLLOUT, 0};
        if (poll(&p, 1, -1) < 0 && errno != EINTR) return false;
        if (p.revents & POLLNVAL) return false;
    }
    return true;
}
