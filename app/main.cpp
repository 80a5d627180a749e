// The program's entry: takes the options and settings, then the user's own
// command table, then hands over to start-up, which never returns (it goes
// on in the pop-up cycle until the program is removed).
#include <cstdio>
#include <vector>

#include "core/command_table.h"
#include "core/startup.h"
#include "platform/linux/printer/command_file.h"
#include "platform/linux/settings.h"
#include "platform/linux/user_paths.h"
#include "platform/program.h"

namespace {

constexpr int badSettingStatus = 2;

// The user's table file, when there is one, becomes the command table. A bad
// file is refused before anything is drawn.
bool TakeUserCommands() {
    bool named = false;
    const std::string path = CommandsFilePath(named);
    if (path.empty()) return true;
    std::vector<CommandFileEntry> entries;
    bool found = false;
    std::string fault;
    if (!ReadCommandFile(path, commandLimit - 2, entries, found, fault)) {
        std::fprintf(stderr, "printstand: %s\n", fault.c_str());
        return false;
    }
    if (!found) {
        if (!named) return true;
        std::fprintf(stderr, "printstand: %s: no such file (%s)\n", ControlsEscaped(path).c_str(),
                     ControlsEscaped(SettingOf("commands").origin).c_str());
        return false;
    }
    userCommandCount = static_cast<int16_t>(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        userCommandLabels[i + 1] = entries[i].label;
        userCommandCodes[i + 1] = entries[i].code;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // The options and the settings come first: --help and --version work
    // whatever the table file holds, and the file's path is a setting.
    StartPlatform(argc, argv);
    if (!TakeUserCommands()) return badSettingStatus;
    try {
        StartUp();
    } catch (const RuntimeError& error) {
        EndWithError(error);
    }
    return 0;
}
