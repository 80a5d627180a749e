// The relay loop of the resident program: the shell's output to the real
// terminal and into the screen copy, keys to the shell, and the two ways of
// waking: the hot key (matched on decoded key events, never inside a
// bracketed paste, served only when the output stands on a boundary, else
// waiting up to about a second) and the multiplex call on the socket.
// Resizes and the shell's end are taken from a self-pipe of signals.
#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/linux/descriptor.h"
#include "platform/linux/host/host_signals.h"
#include "platform/linux/host/mux_socket.h"
#include "platform/linux/host/terminal_backlog.h"
#include "platform/linux/terminal/key_decoder.h"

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

// Looks for the hot key at the end of one read of terminal input, decoded
// as key events with nothing more to come (an ESC at the end of a read is
// the Esc key): a hot key with more after it in the same read is no hot
// key. Follows bracketed pastes in `paste` through the read.
HotKeyMatch FindHotKey(std::string_view input, const HotKey& hotKey, PasteState& paste);

// The multiplex call this program answers to: AX and DX as set.
struct MuxIdentity {
    bool set = false;
    uint16_t ax = 0;
    uint16_t dx = 0;
    bool Matches(const uint16_t words[muxWords]) const;
};

// Takes one multiplex request from `listener`. A call for this program
// while `servable` is returned, its connection to be answered later. The
// rest are answered at once: a call for this program that cannot be served
// at this moment (awake, or the output not on a boundary) is busy and gets
// AX = 0, any other call gets its words back unchanged. A caller that has
// already given up is dropped. Empty when nothing is to be served.
Descriptor MuxTakeRequest(int listener, const MuxIdentity& identity, bool servable, uint16_t words[muxWords]);

struct RelayPorts {
    int terminalIn = -1;
    int terminalOut = -1;
    int listener = -1;      // the multiplex socket, -1 without one
    int signalPipe = -1;
    PtyHost* host = nullptr;
    ScreenCopy* screen = nullptr;
    HotKey hotKey;
    MuxIdentity identity;
};

enum class RelayEnd { hotKey, multiplex, shellEnded, terminalGone };

struct RelayWake {
    RelayEnd end = RelayEnd::shellEnded;
    uint16_t words[muxWords] = {};      // the multiplex caller's registers
    Descriptor connection;              // to answer at the next sleep
    int exitStatus = 0;                 // the shell's, when it ended
};

// The relay: it owns the terminal's input while the program sleeps. The
// bytes read while a hot key waits go to the keyboard's queue at the
// wake-up, for the pop-up, or to the shell after the hot key itself when it
// lapses; bytes for the shell wait here until the shell takes them.
class Relay {
public:
    // Bytes for the shell, written as it takes them.
    void QueueForShell(std::string_view bytes);
    // Relays on the program's loop until a wake-up or the end of the shell
    // (or of the terminal).
    RelayWake Run(const RelayPorts& ports);

private:
    using Clock = std::chrono::steady_clock;

    // The loop's handlers, one for each descriptor watched; false ends the
    // round (the relay has its result, or is to look again first).
    bool OnSignals(short revents);
    bool OnShellOutput(short revents);
    bool OnTerminalOutput(short revents);
    bool OnTerminalInput(short revents);
    bool OnSocket(short revents);

    // One read of the shell's output, relayed; false at its end.
    bool RelayOutput();
    void FlushToShell();
    void TakeInput(std::string_view bytes);
    void LapseHotKey();
    void RepaintAfterStop();
    bool Finish(RelayEnd end);

    std::string toShell_;
    TerminalBacklog toTerminal_;   // the shell's output the terminal has not taken yet
    PasteState paste_;
    std::array<char, 64 * 1024> buffer_;   // one read, of either side

    // For one Run.
    const RelayPorts* ports_ = nullptr;
    RelayWake wake_;
    bool done_ = false;
    bool hotKeyPending_ = false;
    Clock::time_point deadline_{};
    std::string hotKeyBytes_;   // a waiting hot key as it was typed
    std::string afterHotKey_;   // input read while it waits
    bool shellExited_ = false;
    int waitStatus_ = 0;
    bool terminalLost_ = false;   // a write to the terminal failed for good
};
