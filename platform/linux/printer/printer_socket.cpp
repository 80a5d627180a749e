// The raw TCP printer target. Non-blocking throughout, so that every wait
// is bounded by the printer time-out; no SIGPIPE ever (MSG_NOSIGNAL).
#include "platform/linux/printer/printer_socket.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/error_numbers.h"
#include "platform/linux/deadline.h"
#include "platform/linux/printer/error_numbers.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr const char* socketPrefix = "socket://";
constexpr const char* defaultPort = "9100";
constexpr milliseconds closeWaitLimit{2000};

// Closes at once, discarding what is still queued (the job is abandoned),
// and raises the printer error for `errnoValue`.
[[noreturn]] void AbortAndRaise(int fd, int errnoValue) {
    linger reset{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    close(fd);
    RAISE_PRINTER_ERROR(errnoValue);
}

bool IsHostCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
}

bool IsAddressCharacter(char c) {
    return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || (c >= '0' && c <= '9') || c == ':' ||
           c == '.';
}

// HOST, [IPV6], either with :PORT (1 to 65535). False when malformed.
bool SplitAddress(const std::string& rest, std::string& host, std::string& port) {
    std::string portText;
    if (!rest.empty() && rest[0] == '[') {
        size_t close = rest.find(']');
        if (close == std::string::npos) return false;
        host = rest.substr(1, close - 1);
        if (host.empty() || !std::all_of(host.begin(), host.end(), IsAddressCharacter)) return false;
        std::string after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') return false;
            portText = after.substr(1);
            if (portText.empty()) return false;
        }
    } else {
        size_t colon = rest.find(':');
        host = rest.substr(0, colon);
        if (host.empty() || !std::all_of(host.begin(), host.end(), IsHostCharacter)) return false;
        if (colon != std::string::npos) {
            portText = rest.substr(colon + 1);
            if (portText.empty()) return false;
        }
    }
    if (portText.empty()) {
        port = defaultPort;
        return true;
    }
    if (portText.size() > 5 || !std::all_of(portText.begin(), portText.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    long number = std::stol(portText);
    if (number < 1 || number > 65535) return false;
    port = std::to_string(number);
    return true;
}

// One address: connected descriptor, or -1 with `error` set (ETIMEDOUT
// when the deadline passed).
int ConnectOne(const addrinfo& address, Clock::time_point deadline, int& error) {
    int fd = socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    if (connect(fd, address.ai_addr, address.ai_addrlen) == 0) return fd;
    if (errno != EINPROGRESS && errno != EINTR) {
        error = errno;
        close(fd);
        return -1;
    }
    for (;;) {
        int left = RemainingMs(deadline);
        pollfd waitFor{fd, POLLOUT, 0};
        int ready = left > 0 ? poll(&waitFor, 1, left) : 0;
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            error = ready == 0 ? ETIMEDOUT : errno;
            close(fd);
            return -1;
        }
        int soError = 0;
        socklen_t length = sizeof soError;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &length) != 0) soError = errno;
        if (soError == 0) return fd;
        error = soError;
        close(fd);
        return -1;
    }
}

// getaddrinfo bounded by `deadline` (getaddrinfo_a on glibc's own
// thread). A look-up still running at the deadline is cancelled if it can
// be; otherwise its request is left to it (a few hundred bytes) and
// EAI_AGAIN returned.
int LookUp(const std::string& host, const std::string& port, Clock::time_point deadline, addrinfo*& found) {
    struct Request {
        std::string host;
        std::string port;
        addrinfo hints{};
        gaicb block{};
    };
    auto* request = new Request{host, port};
    request->hints.ai_family = AF_UNSPEC;
    request->hints.ai_socktype = SOCK_STREAM;
    request->hints.ai_flags = AI_NUMERICSERV;
    request->block.ar_name = request->host.c_str();
    request->block.ar_service = request->port.c_str();
    request->block.ar_request = &request->hints;
    gaicb* list[1] = {&request->block};
    int status = getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr);
    if (status != 0) {
        delete request;
        return status;
    }
    for (;;) {
        status = gai_error(&request->block);
        if (status != EAI_INPROGRESS) break;
        const int left = RemainingMs(deadline);
        if (left == 0) {
            const int cancelled = gai_cancel(&request->block);
            if (cancelled == EAI_ALLDONE) continue;   // it ended just now
            if (cancelled == EAI_CANCELED) delete request;
            // else still running: the request stays with the resolver
            return EAI_AGAIN;
        }
        const timespec wait{left / 1000, (left % 1000) * 1000000L};
        const gaicb* const waiting[1] = {&request->block};
        gai_suspend(waiting, 1, &wait);
    }
    found = status == 0 ? request->block.ar_result : nullptr;
    delete request;
    return status;
}

}  // namespace

bool IsSocketTarget(const std::string& target) { return target.rfind(socketPrefix, 0) == 0; }

int SocketTargetOpen(const std::string& target, milliseconds timeout) {
    std::string host, port;
    if (!SplitAddress(target.substr(std::strlen(socketPrefix)), host, port)) RAISE_SYSTEM_ERROR(errorDeviceIo, 0);

    // The name is looked up within the time-out too: a name server that
    // never answers is a time-out (24), not a panel frozen for as long as
    // the resolver's own retries take.
    auto deadline = Clock::now() + timeout;
    addrinfo* found = nullptr;
    int status = LookUp(host, port, deadline, found);
    if (status == EAI_AGAIN && RemainingMs(deadline) == 0) RAISE_PRINTER_ERROR(ETIMEDOUT);
    if (status != 0) RAISE_SYSTEM_ERROR(errorDeviceIo, status == EAI_SYSTEM ? errno : 0);

    int error = ECONNREFUSED;
    int fd = -1;
    for (addrinfo* address = found; address != nullptr && fd < 0; address = address->ai_next) {
        fd = ConnectOne(*address, deadline, error);
        if (error == ETIMEDOUT) break;
    }
    freeaddrinfo(found);
    if (fd < 0) RAISE_PRINTER_ERROR(error);
    return fd;
}

void SocketTargetSend(int fd, const std::string& bytes, milliseconds timeout) {
    size_t sent = 0;
    auto deadline = Clock::now() + timeout;
    while (sent < bytes.size()) {
        ssize_t done = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (done > 0) {
            sent += static_cast<size_t>(done);
            deadline = Clock::now() + timeout;
            continue;
        }
        if (done < 0 && errno == EINTR) continue;
        if (done < 0 && errno != EAGAIN) AbortAndRaise(fd, errno);
        int left = RemainingMs(deadline);
        pollfd waitFor{fd, POLLOUT, 0};
        if (left == 0 || (poll(&waitFor, 1, left) == 0 && RemainingMs(deadline) == 0))
            AbortAndRaise(fd, ETIMEDOUT);
    }
}

void SocketTargetClose(int fd, milliseconds timeout) {
    if (shutdown(fd, SHUT_WR) != 0) AbortAndRaise(fd, errno);
    // Read and drop whatever the printer says until it closes its side:
    // unread input would turn the close into a reset.
    auto start = Clock::now();
    auto eofDeadline = start + std::min(timeout, closeWaitLimit);
    for (;;) {
        char scratch[512];
        ssize_t got = recv(fd, scratch, sizeof scratch, MSG_DONTWAIT);
        if (got == 0) {
            close(fd);
            return;
        }
        if (got > 0) continue;
        if (errno == EINTR) continue;
        if (errno != EAGAIN) AbortAndRaise(fd, errno);
        int left = RemainingMs(eofDeadline);
        if (left == 0) break;
        pollfd waitFor{fd, POLLIN, 0};
        poll(&waitFor, 1, left);
    }
    // The printer keeps its side open: fine once it has acknowledged every
    // byte, a time-out while bytes are still unacknowledged.
    auto deadline = start + timeout;
    for (;;) {
        int unacknowledged = 0;
        if (ioctl(fd, SIOCOUTQ, &unacknowledged) != 0) AbortAndRaise(fd, errno);
        if (unacknowledged == 0) {
            close(fd);
            return;
        }
        int left = RemainingMs(deadline);
        if (left == 0) AbortAndRaise(fd, ETIMEDOUT);
        std::this_thread::sleep_for(milliseconds(std::min(left, 10)));
    }
}
