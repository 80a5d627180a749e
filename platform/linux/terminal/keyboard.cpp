// The keyboard while awake: bytes read from the terminal (or handed over by
// the resident host) wait in one buffer and are decoded into PC keys. An
// unfinished sequence, a lone ESC included, is decided once nothing more has
// come for a short while.
#include "platform/linux/terminal/keyboard.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "platform/console.h"
#include "platform/linux/event_loop.h"
#include "platform/linux/terminal/key_decoder.h"
#include "platform/linux/terminal/placement.h"
#include "platform/linux/terminal/renderer.h"
#include "platform/linux/terminal/terminal.h"

namespace {

using Clock = std::chrono::steady_clock;

// How long an unfinished sequence waits for the rest of its bytes.
constexpr int escapeWaitMs = 25;
// The longest KeyWaiting waits for input before it says no: long enough
// that a caller asking again and again costs next to no processor time.
constexpr int keyWaitingSliceMs = 20;
// After the end of input each Esc key given costs this much, so that a
// program reading keys in a loop does not spin.
constexpr int endOfInputKeyMs = 10;

// The keyboard's one queue: the bytes not yet taken as keys.
struct KeyQueue {
    std::string pending;
    Clock::time_point lastArrival;
    // The terminal's input has ended (end of file or an error such as EIO):
    // every key read from then on is Esc, so that the program can close its
    // pop-up.
    bool endOfInput = false;
};

KeyQueue queue;

int MsSinceArrival() {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - queue.lastArrival).count());
}

int EscapeWaitLeftMs() { return std::max(1, escapeWaitMs - MsSinceArrival()); }

void EnsureRaw() {
    if (!TerminalIsRaw()) TerminalEnterRaw();
}

// The terminal's input handler: takes what can be read. True when bytes came.
bool TakeFromTerminal(int fd) {
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
        queue.pending.append(buffer, static_cast<size_t>(n));
        queue.lastArrival = Clock::now();
        return true;
    }
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) queue.endOfInput = true;
    return false;
}

// Waits up to timeoutMs (-1: for ever) for input and takes what there is;
// what else is watched on the program's loop is served meanwhile. True when
// bytes came; false after a time-out or a signal.
bool ReadInput(int timeoutMs) {
    if (queue.endOfInput) return false;
    const int fd = TerminalInputFd();
    bool came = false;
    EventLoop& loop = ProgramLoop();
    ScopedWatch input(loop, fd, POLLIN, [&came, fd](short revents) {
        if (revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) came = TakeFromTerminal(fd);
        return true;
    });
    loop.RunOnce(timeoutMs);
    return came;
}

// Drops what gives no key; true with `event` when a key is at the front.
bool FrontKey(KeyEvent& event) {
    while (!queue.pending.empty()) {
        const bool final = queue.endOfInput || MsSinceArrival() >= escapeWaitMs;
        event = DecodeKey(queue.pending, final);
        if (event.length == 0) return false;
        if (!event.key.empty()) return true;
        queue.pending.erase(0, event.length);
    }
    return false;
}

bool EndOfInputKey() { return queue.endOfInput && queue.pending.empty(); }

// While the terminal is too small for the panel only its notice shows: any
// key closes the pop-up, so every key is the Esc key.
bool PanelHidden() { return PopUpPlacement() && !CurrentPlacement().fits; }

void PauseForEndOfInput() { poll(nullptr, 0, endOfInputKeyMs); }

}  // namespace

bool KeyWaiting() {
    RenderScreen();
    EnsureRaw();
    ReadInput(0);
    KeyEvent event;
    if (FrontKey(event) || EndOfInputKey()) return true;
    const int wait = queue.pending.empty() ? keyWaitingSliceMs : std::min(keyWaitingSliceMs, EscapeWaitLeftMs());
    ReadInput(wait);
    return FrontKey(event) || EndOfInputKey();
}

std::string ReadKey() {
    if (!KeyWaiting()) return "";
    KeyEvent event;
    if (FrontKey(event)) {
        queue.pending.erase(0, event.length);
        return PanelHidden() ? "\x1b" : event.key;
    }
    PauseForEndOfInput();
    return "\x1b";
}

int16_t WaitKey() {
    RenderScreen();
    EnsureRaw();
    for (;;) {
        KeyEvent event;
        if (FrontKey(event)) {
            queue.pending.erase(0, event.length);
            if (PanelHidden()) return 27;
            return static_cast<uint8_t>(event.key[0]);   // 0 for an extended key
        }
        if (EndOfInputKey()) {
            PauseForEndOfInput();
            return characterEscape;
        }
        // A signal (a resize, a continue after a stop) may have changed
        // what is to be shown.
        if (!ReadInput(queue.pending.empty() ? -1 : EscapeWaitLeftMs())) RenderScreen();
    }
}

void KeyboardPushInput(std::string_view bytes) {
    if (bytes.empty()) return;
    queue.pending.append(bytes);
    queue.lastArrival = Clock::now();
}

std::string KeyboardTakePending() {
    std::string taken;
    taken.swap(queue.pending);
    queue.endOfInput = false;
    return taken;
}
