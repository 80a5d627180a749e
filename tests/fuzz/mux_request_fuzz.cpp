// The resident copy's side of the socket between copies over any request,
// sent on a real socket: exactly a well-formed 26-byte request is taken,
// with its ten words, and answered; anything else is dropped.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/linux/host/mux_socket.h"

namespace {

int listener = -1;
std::string socketPath;

int Connect() {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
    if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) std::abort();
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char directory[] = "/tmp/printstand-fuzz-XXXXXX";
    if (mkdtemp(directory) == nullptr) std::abort();
    setenv("XDG_RUNTIME_DIR", directory, 1);
    listener = MuxListen(socketPath);
    if (listener < 0) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;   // more than a socket takes without a reader
    const int caller = Connect();
    if (size > 0 && send(caller, data, size, MSG_NOSIGNAL) != static_cast<ssize_t>(size)) std::abort();
    shutdown(caller, SHUT_WR);
    pollfd ready{listener, POLLIN, 0};
    if (poll(&ready, 1, 1000) != 1) std::abort();

    uint16_t words[muxWords] = {};
    const int connection = MuxAcceptRequest(listener, words);
    const bool wellFormed = size == 26 && std::memcmp(data, "QPMQ\x01\x00", 6) == 0;
    if ((connection >= 0) != wellFormed) std::abort();
    if (connection >= 0) {
        for (int i = 0; i < muxWords; ++i) {
            if (words[i] != (data[6 + 2 * i] | data[7 + 2 * i] << 8)) std::abort();
        }
        MuxAnswer(connection, words);
        unsigned char answer[64];
        const ssize_t got = recv(caller, answer, sizeof answer, MSG_WAITALL);
        if (got != 26 || std::memcmp(answer, "QPMA\x01\x00", 6) != 0 || std::memcmp(answer + 6, data + 6, 20) != 0)
            std::abort();
    }
    close(caller);
    return 0;
}
