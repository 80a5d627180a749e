// UTF-8 text read 32 bytes at a time, where the processor has AVX2: where a
// stretch of plain text ends, and whether bytes are lines of it or of ASCII
// text and SGR sequences, without the reader that takes a step a byte.
#pragma once

#include <cstddef>

// Where plain text ends in the `size` bytes at `data`: at the first C0
// control or DEL, or at the end; `plainUtf8Unsure` where the text before
// it is not plain or the processor has no AVX2 (the caller then reads the
// bytes itself). Plain text is whole characters of valid UTF-8: no C1
// control, no byte that UTF-8 does not allow there, no character cut by
// the control or the end, and no two characters in a row that may be
// combining marks (their first two bytes are those of a mark).
constexpr size_t plainUtf8Unsure = static_cast<size_t>(-1);
size_t PlainUtf8End(const char* data, size_t size);

// The `size` bytes at `data` are lines of plain text (as above), each ended
// by CR LF, with no other control: false also where they may not be, or
// the processor has no AVX2.
bool PlainTextLines(const char* data, size_t size);

// The `size` bytes at `data` are lines of printable ASCII, SGR sequences
// (ESC [, parameter bytes, m) that give no extras when none are in use (as
// ScanSgrParameters reads them) and erasures in the line (ESC [, parameter
// bytes, K), each ended by CR LF, with no other control or sequence: false
// also where they may not be, or the processor has no AVX2.
bool SgrTextLines(const char* data, size_t size);
