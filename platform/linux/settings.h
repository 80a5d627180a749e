// The settings store: every setting the program reads, as one table
// (settings_table.cpp), merged at start-up from the built-in defaults, the
// configuration file, the environment and the command line, each later one
// overriding the earlier ones. Every value keeps where it came from.
#pragma once

#include <span>
#include <string>
#include <vector>

// "" when `text` is a valid value, else what is wrong with it, as a phrase
// that follows the value in a message ("is not on or off").
using SettingCheck = std::string (*)(const std::string& text);

struct SettingRow {
    const char* name;                      // the key in the file, the name in --settings
    const char* variable = nullptr;        // the environment variable
    const char* option = nullptr;          // the long option that sets it
    const char* optionArgument = nullptr;  // what the option takes, for --help
    const char* defaultText = "";
    std::string (*defaultOf)() = nullptr;  // a default that depends on the user
    SettingCheck check = nullptr;          // nullptr: any text
    bool inFile = true;                    // may be set in the configuration file
    const char* help = "";
};

std::span<const SettingRow> SettingRows();

enum class SettingSource { builtIn, file, environment, commandLine };

struct SettingValue {
    std::string text;
    SettingSource source = SettingSource::builtIn;
    // "default", "/home/ann/.config/printstand/config:3",
    // "PRINTSTAND_TIMEOUT", "--port", ...
    std::string origin;
};

// A value given on the command line, with the words that gave it.
struct CommandLineSetting {
    std::string name;
    std::string text;
    std::string origin;
};

// The file "config" in the program's configuration directory
// ($XDG_CONFIG_HOME/printstand, else ~/.config/printstand); "" when no home
// is known.
std::string ConfigFilePath();

// Makes the defaults, the file at `configPath` ("" or a missing file: no
// file), the environment (an empty variable counts as unset) and
// `commandLine` the settings in force. Returns "" when every value is
// valid; else one line naming the setting, where it came from and the fault,
// and the settings in force are the defaults.
std::string LoadSettings(const std::string& configPath,
                         const std::vector<CommandLineSetting>& commandLine = {});

// The value in force (the default until LoadSettings has run). `name` is a
// row of the table.
const SettingValue& SettingOf(const std::string& name);
const std::string& SettingText(const std::string& name);

// The settings in force, one line each: name, value, where it came from;
// first a line naming the configuration file and whether it was read.
std::string SettingsReport();

// Text for a message: in double quotes, control bytes, '"' and '\' escaped,
// so a value never writes a control sequence to the terminal.
std::string QuotedText(const std::string& text);
// The same without the quotes, and '"' and '\' left as they are.
std::string ControlsEscaped(const std::string& text);
