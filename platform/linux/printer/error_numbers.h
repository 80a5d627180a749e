// The one place where the Linux platform turns errno values into the
// program's run-time error numbers; the errno goes along in the error.
#pragma once

#include <cstdint>

#include "platform/error_numbers.h"
#include "platform/runtime_error.h"

// Printer targets: out of paper (27), no progress in time (24), any other
// fault or open failure (57).
int16_t PrinterErrorNumber(int errnoValue);
// The swap file: held by another process 55, anything else 5.
int16_t SwapFileErrorNumber(int errnoValue);

// Raises the printer's or the swap file's error for `errnoValue`, with the
// caller's source line as the address.
#define RAISE_PRINTER_ERROR(errnoValue)                                   \
    throw RuntimeError(PrinterErrorNumber(errnoValue),                    \
                       static_cast<int16_t>(__LINE__), (errnoValue))
#define RAISE_SWAP_FILE_ERROR(errnoValue)                                 \
    throw RuntimeError(SwapFileErrorNumber(errnoValue),                   \
                       static_cast<int16_t>(__LINE__), (errnoValue))
// A run-time error with a fixed number and the errno behind it.
#define RAISE_SYSTEM_ERROR(number, errnoValue)                            \
    throw RuntimeError(static_cast<int16_t>(number),                      \
                       static_cast<int16_t>(__LINE__), (errnoValue))
