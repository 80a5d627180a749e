// The hot key the user chose: the "hotkey" setting (PRINTSTAND_HOTKEY, the
// configuration file or --hotkey), checked when the settings were loaded.
#include <string>

#include "platform/linux/settings.h"
#include "platform/linux/terminal/hot_key_name.h"
#include "platform/resident.h"

bool ChosenHotKey(int16_t& shiftState, int16_t& scanCode, int16_t& ignoreMask, std::string& name) {
    const SettingValue& setting = SettingOf("hotkey");
    if (setting.source == SettingSource::builtIn) return false;
    HotKeyName key;
    if (!ParseHotKeyName(setting.text, key).empty()) return false;
    shiftState = key.shiftState;
    scanCode = key.scanCode;
    ignoreMask = key.ignoreMask;
    name = key.shown;
    return true;
}
