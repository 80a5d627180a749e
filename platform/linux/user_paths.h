// Where the user's own files are: the configuration directory
// ($XDG_CONFIG_HOME/printstand, else ~/.config/printstand), the command table
// file (the setting commands, else "commands" there) and the directory of the
// job log ($XDG_STATE_HOME/printstand, else ~/.local/state/printstand).
#pragma once

#include <string>

// "" when no home is known.
std::string ConfigDirectory();
// The command table file, and whether the user named it (the setting
// commands, from the file, the environment or the command line): a named
// file must exist, the default one may be missing. "" when no home is known.
std::string CommandsFilePath(bool& named);
// The setting's default: "commands" in the configuration directory.
std::string DefaultCommandsFilePath();
// The job log's directory; "" when no home is known.
std::string StateDirectory();
