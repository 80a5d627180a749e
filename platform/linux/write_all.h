// Writes a whole buffer to a descriptor, waiting while it is full.
#pragma once

#include <cstddef>

// Async-signal-safe. timeoutMs < 0 waits as long as it takes for a
// descriptor that is not taking output. False when the bytes could not go
// (an error such as EIO or EPIPE, or the time-out).
bool WriteAll(int fd, const char* data, size_t size, int timeoutMs);
