// The table of every setting: its name in the configuration file, its
// environment variable, the option that sets it, its default, its check and
// a line of help. A new setting is a row here and a reader where it is used.
#include <strings.h>

#include "platform/linux/printer/printer_settings.h"
#include "platform/linux/printer/spooled_target.h"
#include "platform/linux/settings.h"
#include "platform/linux/terminal/hot_key_name.h"
#include "platform/linux/user_paths.h"

namespace {

std::string CheckOnOff(const std::string& text) {
    return strcasecmp(text.c_str(), "on") == 0 || strcasecmp(text.c_str(), "off") == 0 ? "" : "is not on or off";
}

std::string CheckPort(const std::string& text) {
    return strcasecmp(text.c_str(), "lpt1") == 0 || strcasecmp(text.c_str(), "lpt2") == 0 ? ""
                                                                                          : "is not lpt1 or lpt2";
}

constexpr SettingRow rows[] = {
    {.name = "port", .variable = "PRINTSTAND_PORT", .option = "port", .optionArgument = "lpt1|lpt2",
     .defaultText = "lpt1", .check = CheckPort, .help = "the printer port the commands go to"},
    {.name = "lpt1", .variable = "PRINTSTAND_LPT1", .defaultText = "/dev/lp0", .check = CheckSpooledTarget,
     .help = "target of the first printer port"},
    {.name = "lpt2", .variable = "PRINTSTAND_LPT2", .defaultText = "/dev/lp1", .check = CheckSpooledTarget,
     .help = "target of the second printer port"},
    {.name = "timeout", .variable = "PRINTSTAND_TIMEOUT", .defaultText = "10", .check = CheckPrinterTimeout,
     .help = "printer time-out in seconds, 0.1 to 3600"},
    {.name = "ems", .variable = "PRINTSTAND_EMS", .defaultText = "on", .check = CheckOnOff,
     .help = "on, or off for the swap file $INKJET$.SWP"},
    {.name = "commands", .variable = "PRINTSTAND_COMMANDS", .defaultOf = DefaultCommandsFilePath,
     .help = "your own command table file"},
    {.name = "hotkey", .variable = "PRINTSTAND_HOTKEY", .option = "hotkey", .optionArgument = "KEY",
     .defaultText = "alt+i", .check = CheckHotKeyName,
     .help = "the key that opens the panel"},
    {.name = "shell", .variable = "SHELL", .defaultText = "/bin/sh", .inFile = false,
     .help = "the shell hosted while resident"},
};

}  // namespace

std::span<const SettingRow> SettingRows() { return rows; }
