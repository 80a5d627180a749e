// Hot-key names: words split at "+", modifiers looked up in one small table,
// the key in another (the US PC keyboard's scan codes), then the checks for
// keys a terminal cannot report apart from others.
#include "platform/linux/terminal/hot_key_name.h"

#include <string_view>
#include <vector>

#include "platform/pc_keys.h"

namespace {

// A word may stand for more than one shift-state bit: "shift" names the left and the right key
// together.
struct Modifier {
    const char* name;
    uint8_t bits;
};
// Two names for one modifier share their bits, so "ctrl+control+p" is refused as naming it twice.
constexpr Modifier modifiers[] = {
    {"ctrl", shiftCtrl}, {"control", shiftCtrl},           {"alt", shiftAlt},
    {"meta", shiftAlt},  {"shift", shiftLeft | shiftRight},
};

// Keys other than letters and digits, with their scan codes.
struct NamedKey {
    // `name` must be in lower case, because words are lowered before the lookup. Short forms share
    // the `shown` text of the full name: "pgup" is displayed as PAGEUP.
    const char* name;
    const char* shown;
    uint8_t scanCode;
};
constexpr NamedKey namedKeys[] = {
    {"f1", "F1", 0x3B},         {"f2", "F2", 0x3C},          {"f3", "F3", 0x3D},      {"f4", "F4", 0x3E},
    {"f5", "F5", 0x3F},         {"f6", "F6", 0x40},          {"f7", "F7", 0x41},      {"f8", "F8", 0x42},
    {"f9", "F9", 0x43},         {"f10", "F10", 0x44},        {"f11", "F11", 0x57},    {"f12", "F12", 0x58},
    {"home", "HOME", 0x47},     {"up", "UP", 0x48},          {"pageup", "PAGEUP", 0x49},
    {"pgup", "PAGEUP", 0x49},   {"left", "LEFT", 0x4B},      {"right", "RIGHT", 0x4D},
    {"end", "END", 0x4F},       {"down", "DOWN", 0x50},      {"pagedown", "PAGEDOWN", 0x51},
    {"pgdn", "PAGEDOWN", 0x51}, {"insert", "INSERT", 0x52},  {"ins", "INSERT", 0x52},
    {"delete", "DELETE", 0x53}, {"del", "DELETE", 0x53},
};

// The rows of letters and digits on the US PC keyboard, from their first
// scan code.
struct KeyRow {
    // Scan codes rise by one along a row, so a key's code is the first one plus its position: "i"
    // is at position 7 of the row at 0x10, giving 0x17.
    uint8_t firstScan;
    const char* keys;
};
constexpr KeyRow typingRows[] = {
    {0x02, "1234567890"},
    {0x10, "qwertyuiop"},
    {0x1E, "asdfghjkl"},
    {0x2C, "zxcvbnm"},
};

// Worded to follow the quoted value in a message, and returned both for an unknown word and for an
// empty one.
constexpr char usage[] =
    "names no key: modifiers (ctrl, alt, shift) and one key (a to z, 0 to 9, f1 to f12, insert, "
    "delete, home, end, pageup, pagedown, up, down, left, right) joined by +, as alt+i, "
    "ctrl+alt+p, f12 or shift+f12";

// Changes A to Z only and does not depend on the locale.
std::string Lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Returns a part of the caller's text without copying it, so the result must not outlive that
// text.
std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// A typing key (letter or digit): its scan code, 0 if `word` is none.
uint8_t TypingKeyScan(const std::string& word) {
    // Longer words are left to the named keys; "f1" is not taken for the letter f.
    if (word.size() != 1) return 0;
    for (const KeyRow& row : typingRows) {
        for (int i = 0; row.keys[i] != 0; ++i) {
            if (row.keys[i] == word[0]) return static_cast<uint8_t>(row.firstScan + i);
        }
    }
    return 0;
}

}  // namespace

// Splits and checks the whole name before it writes to `key`, so after a fault `key` is as the
// caller passed it.
std::string ParseHotKeyName(const std::string& text, HotKeyName& key) {
    const std::string_view name = Trimmed(text);
    if (name.empty()) return "is empty: name a key, as alt+i";

    std::vector<std::string> words;
    size_t start = 0;
    for (;;) {
        const size_t plus = name.find('+', start);
        // Each word is trimmed by itself, which allows "Alt + I". For the last word the count is
        // npos and substr takes the rest.
        words.push_back(Lowered(Trimmed(name.substr(start, plus == std::string_view::npos ? plus : plus - start))));
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }

    uint8_t held = 0;
    uint8_t scanCode = 0;
    bool typing = false;
    std::string keyShown;
    for (const std::string& word : words) {
        // An empty word comes from a "+" at either end or from two in a row, as in "alt+" or
        // "ctrl++p".
        if (word.empty()) return usage;
        bool isModifier = false;
        for (const Modifier& m : modifiers) {
            if (word != m.name) continue;
            // The test is on the bits collected so far, so the order of the words does not matter.
            if (held & m.bits) return "names a modifier twice";
            held = static_cast<uint8_t>(held | m.bits);
            isModifier = true;
        }
        if (isModifier) continue;
        uint8_t scan = TypingKeyScan(word);
        std::string shown = scan != 0 ? Lowered(word) : "";
        if (scan != 0) {
            // Digits sort below 'a' and stay as they are; "i" becomes "I".
            shown[0] = static_cast<char>(shown[0] >= 'a' ? shown[0] - 'a' + 'A' : shown[0]);
        } else {
            for (const NamedKey& k : namedKeys) {
                if (word == k.name) {
                    scan = k.scanCode;
                    shown = k.shown;
                }
            }
        }
        if (scan == 0) return usage;
        // Even the same key named twice, as in "a+a", is refused.
        if (scanCode != 0) return "names more than one key";
        scanCode = scan;
        typing = TypingKeyScan(word) != 0;
        keyShown = shown;
    }
    if (scanCode == 0) return "names no key, only modifiers: add one, as alt+i";

    // Shift alone does not help a letter or digit, since it still types a character. Named keys
    // such as F12 or HOME need no modifier.
    if (typing && (held & (shiftCtrl | shiftAlt)) == 0) {
        return "is a key that types a character: hold alt or ctrl with it, as alt+" + Lowered(keyShown);
    }
    // These tests also apply when Alt is held: "ctrl+alt+i" is refused like "ctrl+i", while
    // "ctrl+alt+p" passes.
    if (typing && (held & shiftCtrl)) {
        const char c = Lowered(keyShown)[0];
        if (c == 'h' || c == 'i' || c == 'm') {
            return "cannot be told apart: terminals send Ctrl+H, Ctrl+I and Ctrl+M as Backspace, Tab and Enter";
        }
        if (c >= '0' && c <= '9') {
            return "cannot be told apart: terminals send Ctrl with a digit as the digit or as another control key";
        }
        // One bit is enough to test, because "shift" sets the left and right bits together.
        // Alt+Shift with a letter does not come here and is accepted.
        if (held & shiftLeft) {
            return "cannot be told apart: terminals send Ctrl+Shift with a letter as Ctrl with the letter";
        }
    }

    key.shiftState = held;
    key.scanCode = scanCode;
    // The complement of the named bits: no bit is in both `shiftState` and `ignoreMask`.
    key.ignoreMask = static_cast<uint8_t>(~held);
    // The name is built by appending, so text from an earlier use of `key` has to go first. The
    // modifiers come in a fixed order: "alt+ctrl+p" is shown as CTRL+ALT+P.
    key.shown.clear();
    if (held & shiftCtrl) key.shown += "CTRL+";
    if (held & shiftAlt) key.shown += "ALT+";
    if (held & shiftLeft) key.shown += "SHIFT+";
    key.shown += keyShown;
    return "";
}

// Runs the full parse and drops the key, so the settings table accepts exactly the names that
// ParseHotKeyName can turn into a key.
std::string CheckHotKeyName(const std::string& text) {
    HotKeyName key;
    return ParseHotKeyName(text, key);
}
