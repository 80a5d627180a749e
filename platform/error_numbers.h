// The run-time error numbers by name: every place that raises an error or
// tells one apart uses these.
#pragma once

#include <cstdint>

enum ErrorNumber : int16_t {
    errorOutOfData = 4,             // a command table text without its terminating line
    errorIllegalFunctionCall = 5,   // an argument out of range; an unusable swap file
    errorSubscriptOutOfRange = 9,   // a table index out of range (a fourth open window)
    errorDeviceTimeout = 24,        // the printer took no byte within the time-out
    errorOutOfPaper = 27,           // the printer is out of paper
    errorFileAlreadyOpen = 55,      // the swap file is held by another process
    errorDeviceIo = 57,             // the printer cannot be opened or reports a fault
    errorBadFileName = 64,          // a swap path not of the form drive, colon, backslash
    errorTooMuchMouseState = 209,   // more mouse state than the sleep can keep
};
