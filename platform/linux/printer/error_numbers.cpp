// errno to run-time error numbers for the printer targets and the swap file.
#include "platform/linux/printer/error_numbers.h"

#include <cerrno>

namespace {

constexpr int16_t deviceTimeout = 24;
constexpr int16_t outOfPaper = 27;
constexpr int16_t deviceFault = 57;
constexpr int16_t illegalFunctionCall = 5;
constexpr int16_t fileAlreadyOpen = 55;

}  // namespace

int16_t PrinterErrorNumber(int errnoValue) {
    switch (errnoValue) {
        case ENOSPC:
        case EDQUOT:
            return outOfPaper;
        case ETIMEDOUT:
        case EAGAIN:
            return deviceTimeout;
        default:
            return deviceFault;
    }
}

int16_t SwapFileErrorNumber(int errnoValue) {
    return errnoValue == EWOULDBLOCK ? fileAlreadyOpen : illegalFunctionCall;
}
