// Writing a whole buffer to a descriptor that may be non-blocking or full.
#include "platform/linux/write_all.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

bool WriteAll(int fd, const char* data, size_t size, int timeoutMs) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n > 0) {
            data += n;
            size -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            struct pollfd p = {fd, POLLOUT, 0};
            const int r = poll(&p, 1, timeoutMs);
            if (r == 0) return false;
            if (r < 0 && errno != EINTR) return false;
            continue;
        }
        return false;   // EIO, EPIPE, EBADF: the other side is gone
    }
    return true;
}
