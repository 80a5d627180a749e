// Run-time errors: a numbered error with the address of the place that
// raised it. They unwind to the pop-up's error report, or, before the program
// is resident, to main, which prints the environment's report.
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
