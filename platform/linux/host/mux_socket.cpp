// The socket between copies. A message, request or answer, is 26 bytes:
// a four-byte magic ("QPMQ" for a request, "QPMA" for an answer), the
// 16-bit version 1, then the ten register words, all little endian. The
// caller sends its request and shuts down its sending side; the resident
// copy answers with one message and closes.
#include "platform/linux/host/mux_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/linux/deadline.h"

namespace {

constexpr int messageSize = 4 + 2 + 2 * muxWords;
constexpr uint16_t protocolVersion = 1;
constexpr char requestMagic[4] = {'Q', 'P', 'M', 'Q'};
constexpr char answerMagic[4] = {'Q', 'P', 'M', 'A'};
// A caller sends its request as soon as it has connected: one that has not
// within a few milliseconds is dropped, so that callers that connect and
// send nothing cannot hold the relay.
constexpr int requestLimitMs = 10;

using Message = std::array<unsigned char, messageSize>;
using Clock = std::chrono::steady_clock;

Message EncodeMessage(const char (&magic)[4], const uint16_t words[muxWords]) {
    Message message{};
    std::memcpy(message.data(), magic, 4);
    message[4] = static_cast<unsigned char>(protocolVersion & 0xFF);
    message[5] = static_cast<unsigned char>(protocolVersion >> 8);
    for (int i = 0; i < muxWords; ++i) {
        message[6 + 2 * i] = static_cast<unsigned char>(words[i] & 0xFF);
        message[7 + 2 * i] = static_cast<unsigned char>(words[i] >> 8);
    }
    return message;
}

bool DecodeMessage(const Message& message, const char (&magic)[4], uint16_t words[muxWords]) {
    if (std::memcmp(message.data(), magic, 4) != 0) return false;
    if ((message[4] | message[5] << 8) != protocolVersion) return false;
    for (int i = 0; i < muxWords; ++i)
        words[i] = static_cast<uint16_t>(message[6 + 2 * i] | message[7 + 2 * i] << 8);
    return true;
}

// Reads one whole message followed by the end of the stream before the
// deadline. False for fewer bytes, more bytes, an error or too slow a peer.
bool ReadWholeMessage(int fd, Message& message, Clock::time_point deadline) {
    size_t have = 0;
    for (;;) {
        unsigned char extra;
        unsigned char* into = have < message.size() ? message.data() + have : &extra;
        size_t room = have < message.size() ? message.size() - have : 1;
        ssize_t got = recv(fd, into, room, MSG_DONTWAIT);
        if (got > 0) {
            have += static_cast<size_t>(got);
            if (have > message.size()) return false;
            continue;
        }
        if (got == 0) return have == message.size();
        if (errno == EINTR) continue;
        if (errno != EAGAIN) return false;
        int left = RemainingMs(deadline);
        if (left == 0) return false;
        pollfd waitFor{fd, POLLIN, 0};
        if (poll(&waitFor, 1, left) < 0 && errno != EINTR) return false;
    }
}

bool PeerIsOwnUser(int fd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
    return length == sizeof credentials && credentials.uid == getuid();
}

bool SendAll(int fd, const Message& message) {
    size_t sent = 0;
    while (sent < message.size()) {
        ssize_t done = send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (done > 0) {
            sent += static_cast<size_t>(done);
        } else if (done < 0 && errno == EINTR) {
            continue;
        } else {
            return false;  // a fresh socket's buffer always takes 26 bytes
        }
    }
    return true;
}

bool FillAddress(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path || path.find('\0') != std::string::npos)
        return false;
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

// A directory only this user can use: an existing directory (not a link)
// owned by the user with no permission bits for group or others.
bool IsPrivateDirectory(const std::string& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) return false;
    return S_ISDIR(info.st_mode) && info.st_uid == getuid() && (info.st_mode & 077) == 0;
}

// $XDG_RUNTIME_DIR when it is set, absolute and the user's own private
// directory; "" otherwise.
std::string UsableRuntimeDirectory() {
    const char* value = std::getenv("XDG_RUNTIME_DIR");
    if (value == nullptr || value[0] != '/') return "";
    std::string directory = value;
    struct stat info {};
    if (stat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid() ||
        (info.st_mode & 022) != 0 || access(directory.c_str(), W_OK | X_OK) != 0)
        return "";
    return directory;
}

std::string SocketDirectory() {
    std::string runtime = UsableRuntimeDirectory();
    if (!runtime.empty()) return runtime + "/printstand";
    return "/tmp/printstand-" + std::to_string(getuid());
}

int listenerCount = 0;
std::string madeDirectory;   // a private directory of our own, removed at close

}  // namespace

int MuxListen(std::string& path, std::string* notice) {
    std::string directory = SocketDirectory();
    if (mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
        if (notice) *notice = "cannot make " + directory + ": " + std::strerror(errno);
        return -1;
    }
    if (!IsPrivateDirectory(directory)) {
        // Not ours (another user may have made it, or a link): a private
        // directory of this copy's own instead, made afresh.
        std::string pattern = "/tmp/printstand-" + std::to_string(getuid()) + "-XXXXXX";
        if (!madeDirectory.empty() && IsPrivateDirectory(madeDirectory)) {
            directory = madeDirectory;
        } else if (mkdtemp(pattern.data()) != nullptr) {
            madeDirectory = pattern;
            if (notice) *notice = directory + " is not this user's own private directory: the socket is in " + pattern;
            directory = pattern;
        } else {
            if (notice) *notice = directory + " is not this user's own private directory, and no other could be made";
            return -1;
        }
    }

    // Built by appending: GCC 12 at -O3 warns falsely on "text" + string.
    std::string socketPath = directory;
    socketPath += "/mux-";
    socketPath += std::to_string(getpid());
    if (listenerCount > 0) {
        socketPath += '-';
        socketPath += std::to_string(listenerCount);
    }
    sockaddr_un address;
    if (!FillAddress(socketPath, address)) return -1;

    // A socket of that name is left over from an ended process with this
    // process id; nothing else is ever removed.
    struct stat info {};
    if (lstat(socketPath.c_str(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode) || unlink(socketPath.c_str()) != 0) return -1;
    }

    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    if (listen(fd, 8) != 0) {
        close(fd);
        unlink(socketPath.c_str());
        return -1;
    }
    ++listenerCount;
    path = socketPath;
    return fd;
}

int MuxAcceptRequest(int listenFd, uint16_t words[muxWords]) {
    int fd;
    do {
        fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;

    Message message{};
    uint16_t request[muxWords];
    if (!PeerIsOwnUser(fd) ||
        !ReadWholeMessage(fd, message, Clock::now() + std::chrono::milliseconds(requestLimitMs)) ||
        !DecodeMessage(message, requestMagic, request)) {
        close(fd);
        return -1;
    }
    std::memcpy(words, request, sizeof request);
    return fd;
}

void MuxAnswer(int connectionFd, const uint16_t words[muxWords]) {
    if (connectionFd < 0) return;
    SendAll(connectionFd, EncodeMessage(answerMagic, words));
    close(connectionFd);
}

void MuxCloseListener(int listenFd, const std::string& path) {
    if (listenFd >= 0) close(listenFd);
    if (path.empty()) return;
    struct stat info {};
    if (lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) unlink(path.c_str());
    // The directory made for this copy goes once it is empty.
    if (!madeDirectory.empty() && path.rfind(madeDirectory + "/", 0) == 0 && rmdir(madeDirectory.c_str()) == 0)
        madeDirectory.clear();
}

bool MuxCall(const std::string& path, uint16_t words[muxWords], int timeoutMs) {
    sockaddr_un address;
    if (!FillAddress(path, address)) return false;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);

    bool answered = false;
    Message message{};
    uint16_t answer[muxWords];
    int connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // Only a copy of this user's own may answer.
    if (connected == 0 && PeerIsOwnUser(fd) && SendAll(fd, EncodeMessage(requestMagic, words)) &&
        shutdown(fd, SHUT_WR) == 0 && ReadWholeMessage(fd, message, deadline) &&
        DecodeMessage(message, answerMagic, answer)) {
        std::memcpy(words, answer, sizeof answer);
        answered = true;
    }
    close(fd);
    return answered;
}
