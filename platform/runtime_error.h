// Run-time errors: a numbered error with the address of the place that
// raised it. They unwind to the pop-up's error report, or, before the program
// is resident, to main, which prints the environment's report.
//
// The error convention of the Linux platform:
// - A function that fails for a reason outside the program (the system, a
//   file, the terminal, a printer) in a way the program reports throws
//   RuntimeError, raised where errno is read, with that errno in it, through
//   the macros of linux/printer/error_numbers.h (the one place where errno
//   values become error numbers).
// - A failure the program carries on after is an outcome, not an error, and
//   is returned as such: false, an empty Descriptor, -1 for "none" (no
//   socket to listen on, no copy answering, a caller dropped, the end of the
//   terminal's input). The caller never reads errno after it.
// - The async-signal-safe path (signal handlers and what they call) never
//   throws: it returns codes, and keeps errno as it found it.
#pragma once

#include <cstdint>
#include <exception>

#include "platform/error_numbers.h"

struct RuntimeError : std::exception {
    int16_t number;    // an ErrorNumber
    int16_t address;   // non-negative: the source line that raised it
    int systemError;   // the errno behind a platform error, 0 if none

    RuntimeError(int16_t errorNumber, int16_t errorAddress, int errnoValue = 0)
        : number(errorNumber), address(errorAddress), systemError(errnoValue) {}
    const char* what() const noexcept override { return "run-time error"; }
};

// Raises run-time error `number`; the address is the caller's source line.
#define RAISE_ERROR(number) \
    throw RuntimeError(static_cast<int16_t>(number), static_cast<int16_t>(__LINE__))
