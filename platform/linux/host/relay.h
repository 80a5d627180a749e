// The relay loop of the resident program: the shell's output to the real
// terminal and into the screen copy, keys to the shell, and the two ways of
// waking: the hot key (matched on decoded key events, never inside a
// bracketed paste, served only when the output stands on a boundary, else
// waiting up to about a second) and the multiplex call on the socket.
// Resizes and the shell's end are taken from a self-pipe of signals.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/linux/terminal/key_decoder.h"
#include "platform/linux/host/mux_socket.h"

class ScreenCopy;
struct PtyHost;

struct HotKey {
    bool set = false;
    uint8_t shiftState = 0;
    uint8_t scanCode = 0;
    uint8_t ignoreMask = 0;
};

// The scan code agrees and the shift-state bits not in the ignore mask
// agree (bit 7 ignored; either Shift bit stands for both).
bool HotKeyMatches(const HotKey& hotKey, const KeyEvent& event);

// Where the keyboard input stands in a bracketed paste, across reads.
struct PasteState {
    bool inPaste = false;
    int endMatched = 0;   // bytes of ESC [ 2 0 1 ~ seen at the end of the last read
};

struct HotKeyMatch {
    bool found = false;
    size_t start = 0;     // the hot key's bytes are [start, end)
    size_t end = 0;
};

// Looks for the hot key in one read of terminal input, decoded as key
// events with nothing more to come (an ESC at the end of a read is the Esc
// key). Follows bracketed pastes in `paste` up to the match or the end.
HotKeyMatch FindHotKey(std::string_view input, const HotKey& hotKey, PasteState& paste);

// Signals that the loop takes through its self-pipe: SIGWINCH and SIGCHLD.
// Returns the pipe's read end (-1 on failure). Installed once.
int RelayInstallSignals();

struct RelayPorts {
    int terminalIn = -1;
    int terminalOut = -1;
    int listener = -1;      // the multiplex socket, -1 without one
    int signalPipe = -1;
    PtyHost* host = nullptr;
    ScreenCopy* screen = nullptr;
    HotKey hotKey;
    uint16_t muxAx = 0;
    uint16_t muxDx = 0;
    bool muxSet = false;
};

enum class RelayEnd { hotKey, multiplex, shellEnded, terminalGone };

struct RelayWake {
    RelayEnd end = RelayEnd::shellEnded;
    std::string afterHotKey;            // read after the hot key, for the keyboard
    uint16_t words[muxWords] = {};      // the multiplex caller's registers
    int connection = -1;                // to answer at the next sleep
    int exitStatus = 0;                 // the shell's, when it ended
};

// Bytes for the shell, written as it takes them.
void RelayQueueForShell(std::string_view bytes);

// Relays until a wake-up or the end of the shell (or of the terminal).
RelayWake RunRelay(const RelayPorts& ports);
