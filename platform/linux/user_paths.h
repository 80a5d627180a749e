// Where the user's own files are: the command table file ($PRINTSTAND_COMMANDS,
// else $XDG_CONFIG_HOME/printstand/commands, else ~/.config/printstand/commands)
// and the directory of the job log ($XDG_STATE_HOME/printstand, else
// ~/.local/state/printstand).
#pragma once

#include <string>

// The command table file, and whether the user named it ($PRINTSTAND_COMMANDS):
// a named file must exist, the default one may be missing. "" when no home is
// known.
std::string CommandsFilePath(bool& named);
// The job log's directory; "" when no home is known.
std::string StateDirectory();
