// The printer settings from the settings store, and the time-out's syntax.
#include "platform/linux/printer/printer_settings.h"

#include "platform/linux/settings.h"

namespace {

using std::chrono::milliseconds;

constexpr milliseconds defaultTimeout{10000};
constexpr milliseconds shortestTimeout{100};
constexpr milliseconds longestTimeout{3600 * 1000};

}  // namespace

bool ParsePrinterTimeout(const std::string& text, milliseconds& timeout) {
    long long whole = 0;
    long long thousandths = 0;
    // -1 until the point is seen, then the count of digits after it; a second point therefore
    // matches neither branch and fails the parse.
    int fractionDigits = -1;
    bool anyDigit = false;
    for (char c : text) {
        if (c == '.' && fractionDigits < 0) {
            fractionDigits = 0;
        } else if (c >= '0' && c <= '9') {
            anyDigit = true;
            if (fractionDigits < 0) {
                whole = whole * 10 + (c - '0');
                // Checked at each digit so that a long run of digits cannot overflow: whole never
                // passes 36009.
                if (whole > longestTimeout.count() / 1000) return false;
            } else if (++fractionDigits <= 3) {
                static constexpr int scale[] = {0, 100, 10, 1};
                // ".25" adds 2 * 100, then 5 * 10, giving 250 ms.
                thousandths += (c - '0') * scale[fractionDigits];
            }
        } else {
            return false;
        }
    }
    const milliseconds value{whole * 1000 + thousandths};
    // "3600.5" passes the whole-seconds check above but makes 3600500 ms, and is refused here.
    if (!anyDigit || value < shortestTimeout || value > longestTimeout) return false;
    timeout = value;
    return true;
}

std::string CheckPrinterTimeout(const std::string& text) {
    milliseconds ignored{};
    return ParsePrinterTimeout(text, ignored) ? "" : "is not a number of seconds from 0.1 to 3600";
}

milliseconds PrinterTimeout() {
    milliseconds timeout = defaultTimeout;
    // The result can be ignored: a refused text leaves timeout untouched, so the default stands.
    ParsePrinterTimeout(SettingText("timeout"), timeout);
    return timeout;
}

std::string PrinterTargetOf(const std::string& portName) {
    if (portName == "LPT1:") return SettingText("lpt1");
    if (portName == "LPT2:") return SettingText("lpt2");
    // PortOpen passes this empty target on to OpenPathTarget, which raises errorDeviceIo.
    return "";
}
