// Hot-key matching on terminal input: the encodings of Alt+I, keys that are
// not it, and bracketed pastes.
#include "platform/linux/host/relay.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Alt+I whatever Shift, Ctrl and the lock keys: shift state 0x08, scan code
// 0x17, every bit but Alt ignored.
HotKey AltI() {
    HotKey key;
    key.set = true;
    key.shiftState = 0x08;
    key.scanCode = 0x17;
    key.ignoreMask = static_cast<uint8_t>(0xF7);
    return key;
}

struct MatchCase {
    const char* name;
    std::string input;
    bool found;
    size_t start;
    size_t end;
};

TEST(HotKey, FoundInOneRead) {
    const MatchCase cases[] = {
        {"ESC i", "\x1bi", true, 0, 2},
        {"ESC I (with Shift)", "\x1bI", true, 0, 2},
        {"after typed keys", "ls\x1bi", true, 2, 4},
        // More after it in the same read: a paste, or keys faster than
        // anyone types; the read is passed on whole.
        {"keys after it", "\x1bils", false, 0, 0},
        {"twice, ending the read", "\x1bi\x1bi", true, 2, 4},
        {"CSI u", "\x1b[105;3u", true, 0, 8},
        {"modifyOtherKeys", "\x1b[27;3;105~", true, 0, 11},
        {"plain i", "i", false, 0, 0},
        {"ESC at the end of the read", "abc\x1b", false, 0, 0},
        {"Alt+J", "\x1bj", false, 0, 0},
        {"Ctrl+I is Tab", "\t", false, 0, 0},
        {"an arrow key then i", "\x1b[Ai", false, 0, 0},
    };
    for (const MatchCase& c : cases) {
        PasteState paste;
        const HotKeyMatch match = FindHotKey(c.input, AltI(), paste);
        EXPECT_EQ(match.found, c.found) << c.name;
        if (match.found && c.found) {
            EXPECT_EQ(match.start, c.start) << c.name;
            EXPECT_EQ(match.end, c.end) << c.name;
        }
    }
}

TEST(HotKey, EscAndIInSeparateReadsAreTwoKeys) {
    PasteState paste;
    EXPECT_FALSE(FindHotKey("\x1b", AltI(), paste).found);
    EXPECT_FALSE(FindHotKey("i", AltI(), paste).found);
}

TEST(HotKey, NothingIsTheHotKeyInsideABracketedPaste) {
    PasteState paste;
    EXPECT_FALSE(FindHotKey("\x1b[200~pasted \x1bi text", AltI(), paste).found);
    EXPECT_TRUE(paste.inPaste);
    // The paste's end marker split between two reads.
    EXPECT_FALSE(FindHotKey("more\x1b[20", AltI(), paste).found);
    EXPECT_FALSE(FindHotKey("1~", AltI(), paste).found);
    EXPECT_FALSE(paste.inPaste);
    const HotKeyMatch after = FindHotKey("x\x1bi", AltI(), paste);
    EXPECT_TRUE(after.found);
    EXPECT_EQ(after.start, 1u);
}

TEST(HotKey, ShiftStateAgainstTheMask) {
    KeyEvent event;
    event.key = std::string{'\0', '\x17'};
    event.scanCode = 0x17;
    HotKey key = AltI();
    event.shiftState = shiftAlt | shiftCtrl | shiftLeft;
    EXPECT_TRUE(HotKeyMatches(key, event));
    event.shiftState = shiftCtrl;
    EXPECT_FALSE(HotKeyMatches(key, event));
    // Shift+Alt+I with nothing ignored: either Shift bit stands for both.
    key.shiftState = shiftAlt | shiftRight;
    key.ignoreMask = 0x80;
    event.shiftState = shiftAlt | shiftLeft;
    EXPECT_TRUE(HotKeyMatches(key, event));
    event.shiftState = shiftAlt;
    EXPECT_FALSE(HotKeyMatches(key, event));
    key.set = false;
    event.shiftState = shiftAlt | shiftLeft;
    EXPECT_FALSE(HotKeyMatches(key, event));
}

}  // namespace
