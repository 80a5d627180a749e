// The user's own files, by the XDG base directory rules: a relative
// XDG_CONFIG_HOME or XDG_STATE_HOME is ignored.
#include "platform/linux/user_paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/linux/settings.h"

namespace {

std::string HomeDirectory() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return home;
    const passwd* entry = getpwuid(getuid());
    if (entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0] == '/') return entry->pw_dir;
    return "";
}

// $NAME when it is an absolute path, else HOME/fallback.
std::string BaseDirectory(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] == '/') return value;
    std::string home = HomeDirectory();
    return home.empty() ? "" : home + "/" + fallback;
}

}  // namespace

std::string ConfigDirectory() {
    std::string base = BaseDirectory("XDG_CONFIG_HOME", ".config");
    return base.empty() ? "" : base + "/printstand";
}

std::string DefaultCommandsFilePath() {
    std::string directory = ConfigDirectory();
    return directory.empty() ? "" : directory + "/commands";
}

std::string CommandsFilePath(bool& named) {
    const SettingValue& setting = SettingOf("commands");
    named = setting.source != SettingSource::builtIn;
    return setting.text;
}

std::string StateDirectory() {
    std::string base = BaseDirectory("XDG_STATE_HOME", ".local/state");
    return base.empty() ? "" : base + "/printstand";
}
