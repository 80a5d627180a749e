// UTF-8 text read 32 bytes at a time, where the processor has AVX2: whether
// a stretch of bytes is plain text the one-step-a-byte reader would take
// whole, without reading it a byte at a time.
#pragma once

#include <cstddef>

// The `size` bytes at `data` are whole characters of valid UTF-8 text: no
// control (C0, DEL or C1), no byte that UTF-8 does not allow there, no
// character cut at the end, and no two characters in a row that may be
// combining marks (their first two bytes are those of a mark). False also
// where the processor has no AVX2: the caller then reads the bytes itself.
bool WholePlainUtf8(const char* data, size_t size);
