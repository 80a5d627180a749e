// errno to run-time error numbers for the printer targets and the swap file.
#include "platform/linux/printer/error_numbers.h"

#include <cerrno>

int16_t PrinterErrorNumber(int errnoValue) {
    switch (errnoValue) {
        case ENOSPC:
        case EDQUOT:
            return errorOutOfPaper;
        case ETIMEDOUT:
        case EAGAIN:
            return errorDeviceTimeout;
        default:
            return errorDeviceIo;
    }
}

int16_t SwapFileErrorNumber(int errnoValue) {
    return errnoValue == EWOULDBLOCK ? errorFileAlreadyOpen : errorIllegalFunctionCall;
}
