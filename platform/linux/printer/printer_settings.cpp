// The printer settings from the environment.
#include "platform/linux/printer/printer_settings.h"

#include <cstdlib>

namespace {

using std::chrono::milliseconds;

constexpr milliseconds defaultTimeout{10000};
constexpr milliseconds longestTimeout{3600 * 1000};

}  // namespace

std::chrono::milliseconds PrinterTimeout() {
    const char* text = std::getenv("PRINTSTAND_TIMEOUT");
    if (text == nullptr) return defaultTimeout;
    long long whole = 0;
    long long thousandths = 0;
    int fractionDigits = -1;
    bool anyDigit = false;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c == '.' && fractionDigits < 0) {
            fractionDigits = 0;
        } else if (*c >= '0' && *c <= '9') {
            anyDigit = true;
            if (fractionDigits < 0) {
                whole = whole * 10 + (*c - '0');
                if (whole > longestTimeout.count() / 1000) return defaultTimeout;
            } else if (++fractionDigits <= 3) {
                static constexpr int scale[] = {0, 100, 10, 1};
                thousandths += (*c - '0') * scale[fractionDigits];
            }
        } else {
            return defaultTimeout;
        }
    }
    milliseconds timeout{whole * 1000 + thousandths};
    if (!anyDigit || timeout.count() == 0 || timeout > longestTimeout) return defaultTimeout;
    return timeout;
}

std::string PrinterTargetOf(const std::string& portName) {
    const char* name = nullptr;
    const char* fallback = nullptr;
    if (portName == "LPT1:") {
        name = "PRINTSTAND_LPT1";
        fallback = "/dev/lp0";
    } else if (portName == "LPT2:") {
        name = "PRINTSTAND_LPT2";
        fallback = "/dev/lp1";
    } else {
        return "";
    }
    const char* value = std::getenv(name);
    return value != nullptr ? value : fallback;
}
