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
#include "platform/linux/terminal/key_decoder.h"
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

std::string pending;
Clock::time_point lastArrival;
// The terminal's input has ended (end of file or an error such as EIO): every
// key read from then on is Esc, so that the program can close its pop-up.
bool endOfInput = false;

// A descriptor served while waiting for keys, and what serves it.
int servedFd = -1;
void (*serveFd)(int) = nullptr;

int MsSinceArrival() {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lastArrival).count());
}

int EscapeWaitLeftMs() { return std::max(1, escapeWaitMs - MsSinceArrival()); }

void EnsureRaw() {
    if (!TerminalIsRaw()) TerminalEnterRaw();
}

// Waits up to timeoutMs (-1: for ever) for input and takes what there is.
// True when bytes came.
bool ReadInput(int timeoutMs) {
    if (endOfInput) return false;
    const int fd = TerminalInputFd();
    struct pollfd p[2] = {{fd, POLLIN, 0}, {servedFd, POLLIN, 0}};
    const int ready = poll(p, servedFd >= 0 ? 2 : 1, timeoutMs);
    if (ready <= 0) return false;   // time out, or a signal
    if (servedFd >= 0 && (p[1].revents & POLLIN)) serveFd(servedFd);
    if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) return false;
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
        pending.append(buffer, static_cast<size_t>(n));
        lastArrival = Clock::now();
        return true;
    }
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) endOfInput = true;
    return false;
}

// Drops what gives no key; true with `event` when a key is at the front.
bool FrontKey(KeyEvent& event) {
    while (!pending.empty()) {
        const bool final = endOfInput || MsSinceArrival() >= escapeWaitMs;
        event = DecodeKey(pending, final);
        if (event.length == 0) return false;
        if (!event.key.empty()) return true;
        pending.erase(0, event.length);
    }
    return false;
}

bool EndOfInputKey() { return endOfInput && pending.empty(); }

void PauseForEndOfInput() { poll(nullptr, 0, endOfInputKeyMs); }

}  // namespace

bool KeyWaiting() {
    RenderScreen();
    EnsureRaw();
    ReadInput(0);
    KeyEvent event;
    if (FrontKey(event) || EndOfInputKey()) return true;
    const int wait = pending.empty() ? keyWaitingSliceMs : std::min(keyWaitingSliceMs, EscapeWaitLeftMs());
    ReadInput(wait);
    return FrontKey(event) || EndOfInputKey();
}

std::string ReadKey() {
    if (!KeyWaiting()) return "";
    KeyEvent event;
    if (FrontKey(event)) {
        pending.erase(0, event.length);
        return event.key;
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
            pending.erase(0, event.length);
            return static_cast<uint8_t>(event.key[0]);   // 0 for an extended key
        }
        if (EndOfInputKey()) {
            PauseForEndOfInput();
            return characterEscape;
        }
        // A signal (a resize, a continue after a stop) may have changed
        // what is to be shown.
        if (!ReadInput(pending.empty() ? -1 : EscapeWaitLeftMs())) RenderScreen();
    }
}

void KeyboardPushInput(std::string_view bytes) {
    if (bytes.empty()) return;
    pending.append(bytes);
    lastArrival = Clock::now();
}

void KeyboardServeWhileWaiting(int fd, void (*serve)(int fd)) {
    servedFd = serve ? fd : -1;
    serveFd = serve;
}

std::string KeyboardTakePending() {
    std::string taken;
    taken.swap(pending);
    endOfInput = false;
    return taken;
}
