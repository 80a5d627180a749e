// Hot-key names: a table of values that name a key, with what they give
// SetHotKey and the banner; a table of values refused, with the fault; and
// the bytes terminals send for each key, matched as the relay matches them.
#include "platform/linux/terminal/hot_key_name.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/linux/host/relay.h"
#include "platform/linux/terminal/key_decoder.h"

namespace {

struct ValidCase {
    const char* text;
    uint8_t shiftState;
    uint8_t scanCode;
    uint8_t ignoreMask;
    const char* shown;
};

TEST(HotKeyName, ValuesThatNameAKey) {
    const ValidCase cases[] = {
        // The default: Alt with I, whatever Shift, Ctrl and the lock keys.
        {"alt+i", 0x08, 0x17, 0xF7, "ALT+I"},
        {"ALT+I", 0x08, 0x17, 0xF7, "ALT+I"},
        {" Alt + i ", 0x08, 0x17, 0xF7, "ALT+I"},
        {"meta+i", 0x08, 0x17, 0xF7, "ALT+I"},
        {"alt+p", 0x08, 0x19, 0xF7, "ALT+P"},
        {"ctrl+alt+p", 0x0C, 0x19, 0xF3, "CTRL+ALT+P"},
        {"Alt+Ctrl+P", 0x0C, 0x19, 0xF3, "CTRL+ALT+P"},
        {"control+meta+p", 0x0C, 0x19, 0xF3, "CTRL+ALT+P"},
        {"ctrl+p", 0x04, 0x19, 0xFB, "CTRL+P"},
        {"alt+shift+p", 0x0B, 0x19, 0xF4, "ALT+SHIFT+P"},
        {"alt+1", 0x08, 0x02, 0xF7, "ALT+1"},
        {"alt+0", 0x08, 0x0B, 0xF7, "ALT+0"},
        {"alt+z", 0x08, 0x2C, 0xF7, "ALT+Z"},
        {"alt+a", 0x08, 0x1E, 0xF7, "ALT+A"},
        {"f12", 0x00, 0x58, 0xFF, "F12"},
        {"shift+f12", 0x03, 0x58, 0xFC, "SHIFT+F12"},
        {"F1", 0x00, 0x3B, 0xFF, "F1"},
        {"f10", 0x00, 0x44, 0xFF, "F10"},
        {"ctrl+f11", 0x04, 0x57, 0xFB, "CTRL+F11"},
        {"alt+pgdn", 0x08, 0x51, 0xF7, "ALT+PAGEDOWN"},
        {"insert", 0x00, 0x52, 0xFF, "INSERT"},
        {"ctrl+del", 0x04, 0x53, 0xFB, "CTRL+DELETE"},
        {"alt+up", 0x08, 0x48, 0xF7, "ALT+UP"},
    };
    for (const ValidCase& c : cases) {
        HotKeyName key;
        EXPECT_EQ(ParseHotKeyName(c.text, key), "") << c.text;
        EXPECT_EQ(key.shiftState, c.shiftState) << c.text;
        EXPECT_EQ(key.scanCode, c.scanCode) << c.text;
        EXPECT_EQ(key.ignoreMask, c.ignoreMask) << c.text;
        EXPECT_EQ(key.shown, c.shown) << c.text;
        EXPECT_EQ(CheckHotKeyName(c.text), "") << c.text;
    }
}

struct InvalidCase {
    const char* text;
    const char* fault;   // the start of the message
};

TEST(HotKeyName, ValuesRefused) {
    const InvalidCase cases[] = {
        {"", "is empty"},
        {"   ", "is empty"},
        {"i", "is a key that types a character: hold alt or ctrl with it, as alt+i"},
        {"shift+i", "is a key that types a character"},
        {"7", "is a key that types a character: hold alt or ctrl with it, as alt+7"},
        {"alt+", "names no key: modifiers (ctrl, alt, shift) and one key"},
        {"+i", "names no key: modifiers"},
        {"alt++i", "names no key: modifiers"},
        {"alt-i", "names no key: modifiers"},
        {"alt i", "names no key: modifiers"},
        {"hyper+i", "names no key: modifiers"},
        {"alt+\xc3\xa9", "names no key: modifiers"},
        {"f13", "names no key: modifiers"},
        {"f0", "names no key: modifiers"},
        {"alt+esc", "names no key: modifiers"},
        {"alt+i+p", "names more than one key"},
        {"alt+alt+i", "names a modifier twice"},
        {"alt+meta+i", "names a modifier twice"},
        {"ctrl+alt", "names no key, only modifiers"},
        {"ctrl+i", "cannot be told apart: terminals send Ctrl+H, Ctrl+I and Ctrl+M as Backspace, Tab and Enter"},
        {"ctrl+h", "cannot be told apart: terminals send Ctrl+H"},
        {"ctrl+alt+m", "cannot be told apart: terminals send Ctrl+H"},
        {"ctrl+1", "cannot be told apart: terminals send Ctrl with a digit"},
        {"ctrl+shift+p", "cannot be told apart: terminals send Ctrl+Shift with a letter"},
    };
    for (const InvalidCase& c : cases) {
        HotKeyName key;
        key.scanCode = 0x55;
        const std::string fault = ParseHotKeyName(c.text, key);
        EXPECT_EQ(fault.rfind(c.fault, 0), 0u) << '"' << c.text << "\" gave: " << fault;
        EXPECT_EQ(key.scanCode, 0x55) << c.text;   // left as it was
        EXPECT_EQ(CheckHotKeyName(c.text), fault) << c.text;
    }
}

struct StreamCase {
    const char* key;
    std::string bytes;   // what a terminal sends
    bool matches;
};

// Each key as xterm, tmux and the CSI-u and modifyOtherKeys forms send it,
// decoded and matched as the relay does.
TEST(HotKeyName, MatchesWhatTerminalsSendForIt) {
    const StreamCase cases[] = {
        {"alt+i", "\x1bi", true},
        {"alt+i", "\x1bI", true},
        {"alt+i", "\x1b\x09", false},            // Ctrl+Alt+I is Esc and Tab to a terminal
        {"alt+i", "\x1b[105;3u", true},
        {"alt+i", "\x1b[105;7u", true},          // Ctrl is not looked at
        {"alt+i", "\x1b[27;3;105~", true},
        {"alt+i", "i", false},
        {"alt+i", "\xc3\xa9", false},            // xterm's Alt+I without metaSendsEscape
        {"alt+i", "\x1bj", false},
        {"alt+p", "\x1bp", true},
        {"alt+p", "\x1bi", false},
        {"ctrl+alt+p", "\x1b\x10", true},        // xterm, tmux
        {"ctrl+alt+p", "\x1b[112;7u", true},
        {"ctrl+alt+p", "\x1bp", false},
        {"ctrl+alt+p", "\x10", false},
        {"ctrl+p", "\x10", true},
        {"ctrl+p", "\x1b\x10", true},            // Alt is not looked at
        {"f12", "\x1b[24~", true},
        {"f12", "\x1b[24;2~", true},
        {"f12", "\x1b[23~", false},
        {"shift+f12", "\x1b[24;2~", true},
        {"shift+f12", "\x1b[24$", true},         // rxvt
        {"shift+f12", "\x1b[24~", false},
        {"f1", "\x1bOP", true},
        {"alt+1", "\x1b" "1", true},
        {"alt+pgdn", "\x1b[6;3~", true},
    };
    for (const StreamCase& c : cases) {
        HotKeyName name;
        ASSERT_EQ(ParseHotKeyName(c.key, name), "") << c.key;
        HotKey key;
        key.set = true;
        key.shiftState = name.shiftState;
        key.scanCode = name.scanCode;
        key.ignoreMask = name.ignoreMask;
        const KeyEvent event = DecodeKey(c.bytes, true);
        if (c.matches) {
            EXPECT_EQ(event.length, c.bytes.size()) << c.key << " " << testing::PrintToString(c.bytes);
        }
        EXPECT_EQ(HotKeyMatches(key, event), c.matches) << c.key << " " << testing::PrintToString(c.bytes);
    }
}

}  // namespace
