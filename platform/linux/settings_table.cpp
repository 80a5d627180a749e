// The table of every setting: its name in the configuration file, its
// environment variable, the option that sets it, its default, its check and
// a line of help. A new setting is a row here and a reader where it is used.
#include <strings.h>

#include "platform/linux/printer/printer_settings.h"
#include "platform/linux/settings.h"

namespace {

std::string CheckOnOff(const std::string& text) {
    return strcasecmp(text.c_str(), "on") == 0 || strcasecmp(text.c_str(), "off") == 0 ? "" : "is not on or off";
}

std::string CheckPort(const std::string& text) {
    return strcasecmp(text.c_str(), "lpt1") == 0 || strcasecmp(text.c_str(), "lpt2") == 0 ? ""
                                                                                          : "is not lpt1 or lpt2";
}

constexpr SettingRow rows[] = {
    {"port", "PRINTSTAND_PORT", "port", "lpt1|lpt2", "lpt1", CheckPort, true,
     "the printer port the commands go to"},
    {"lpt1", "PRINTSTAND_LPT1", nullptr, nullptr, "/dev/lp0", nullptr, true, "the target of the first printer port"},
    {"lpt2", "PRINTSTAND_LPT2", nullptr, nullptr, "/dev/lp1", nullptr, true, "the target of the second printer port"},
    {"timeout", "PRINTSTAND_TIMEOUT", nullptr, nullptr, "10", CheckPrinterTimeout, true,
     "printer time-out in seconds, 0.1 to 3600"},
    {"ems", "PRINTSTAND_EMS", nullptr, nullptr, "on", CheckOnOff, true,
     "off: resident state in $INKJET$.SWP"},
    {"shell", "SHELL", nullptr, nullptr, "/bin/sh", nullptr, false, "the shell hosted while resident"},
};

}  // namespace

std::span<const SettingRow> SettingRows() { return rows; }
