// The keyboard while awake: bytes read from the terminal (or handed over by
// the resident host) wait in one buffer and are decoded into PC keys. An
// unfinished sequence, a lone ESC included, is decided once nothing more has
// come for a short while.
#include "platform/linux/terminal/keyboard.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>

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
// The longest KeyWaiting first waits for input before it says no. Asked
// again with nothing shown changed and nothing else asked of the keyboard
// between, it waits until input, a signal or a request served on the loop:
// a caller that only waits for a key costs no wake-ups.
constexpr int keyWaitingSliceMs = 20;
// A bracketed paste whose end marker has not come after this much quiet is
// taken as ended.
constexpr int pasteQuietMs = 500;
// After the end of input each Esc key given costs this much, so that a
// program reading keys in a loop does not spin.
constexpr int endOfInputKeyMs = 10;

constexpr std::string_view pasteStart = "\x1b[200~";
constexpr std::string_view pasteEnd = "\x1b[201~";

// Marks of a byte in the queue.
constexpr char firstOfRead = 1;   // the first byte of one read of the terminal
constexpr char typedAhead = 2;    // typed before the screen it was read under showed
constexpr char afterQuiet = 4;    // the first byte after a quiet spell

// The keyboard's one queue: the bytes not yet taken as keys, each with its
// marks.
struct KeyQueue {
    std::string pending;
    std::string marks;
    Clock::time_point lastArrival;
    // Inside a bracketed paste, whose bytes are no keys.
    bool inPaste = false;
    // The terminal's input has ended (end of file or an error such as EIO):
    // every key read from then on is Esc, so that the program can close its
    // pop-up.
    bool endOfInput = false;
};

KeyQueue queue;

// What the screen showed when KeyWaiting last said no, and whether nothing
// else was asked of the keyboard since.
struct LastNo {
    bool onlyWaiting = false;
    std::array<uint8_t, screenBytes> cells{};
    int16_t row = 0;
    int16_t column = 0;
    bool cursorVisible = false;
    int inputFd = -1;
};
LastNo lastNo;

void RememberLastNo() {
    lastNo.onlyWaiting = true;
    std::memcpy(lastNo.cells.data(), ScreenCells(), screenBytes);
    lastNo.row = CursorRow();
    lastNo.column = CursorColumn();
    lastNo.cursorVisible = CursorVisible();
    lastNo.inputFd = TerminalInputFd();
}

bool AskedAgainOnlyWaiting() {
    return lastNo.onlyWaiting && lastNo.inputFd == TerminalInputFd() && lastNo.row == CursorRow() &&
           lastNo.column == CursorColumn() && lastNo.cursorVisible == CursorVisible() &&
           std::memcmp(lastNo.cells.data(), ScreenCells(), screenBytes) == 0;
}

int MsSinceArrival() {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - queue.lastArrival).count());
}

void Append(std::string_view bytes, char mark) {
    if (bytes.empty()) return;
    char first = static_cast<char>(mark | firstOfRead);
    if (MsSinceArrival() >= pasteQuietMs) first = static_cast<char>(first | afterQuiet);
    queue.pending.append(bytes);
    queue.marks.append(bytes.size(), mark);
    queue.marks[queue.marks.size() - bytes.size()] = first;
    queue.lastArrival = Clock::now();
}

void Drop(size_t count) {
    queue.pending.erase(0, count);
    queue.marks.erase(0, count);
}

// A key of `length` bytes at the front that a person pressed on its own: it
// is the whole of one read of the terminal, read while the pop-up showed.
bool PressedAlone(size_t length) {
    const std::string& marks = queue.marks;
    if ((marks[0] & (firstOfRead | typedAhead)) != firstOfRead) return false;
    for (size_t i = 1; i < length; ++i) {
        if (marks[i] & firstOfRead) return false;
    }
    return length == marks.size() || (marks[length] & firstOfRead) != 0;
}

// Drops a bracketed paste at the front, or as much of it as has come.
// True when the front is past it. A paste ends at its end marker, or, when
// that never comes, where input comes again after a quiet spell (or at the
// end of input), so that keys work again.
bool DropPaste() {
    if (!queue.inPaste) {
        if (queue.pending.compare(0, pasteStart.size(), pasteStart) != 0) return true;
        Drop(pasteStart.size());
        queue.inPaste = true;
    }
    size_t resumed = std::string::npos;
    for (size_t i = 0; i < queue.marks.size() && resumed == std::string::npos; ++i) {
        if (queue.marks[i] & afterQuiet) resumed = i;
    }
    const size_t end = queue.pending.find(pasteEnd);
    if (end != std::string::npos && (resumed == std::string::npos || end + pasteEnd.size() <= resumed)) {
        Drop(end + pasteEnd.size());
        queue.inPaste = false;
        return true;
    }
    if (resumed != std::string::npos || queue.endOfInput || MsSinceArrival() >= pasteQuietMs) {
        Drop(resumed != std::string::npos ? resumed : queue.pending.size());
        queue.inPaste = false;
        return true;
    }
    // Keep what may be the start of the end marker.
    size_t keep = 0;
    for (size_t n = std::min(queue.pending.size(), pasteEnd.size() - 1); n > 0; --n) {
        if (queue.pending.compare(queue.pending.size() - n, n, pasteEnd, 0, n) == 0) {
            keep = n;
            break;
        }
    }
    Drop(queue.pending.size() - keep);
    return false;
}

int EscapeWaitLeftMs() { return std::max(1, escapeWaitMs - MsSinceArrival()); }

void EnsureRaw() {
    if (!TerminalIsRaw()) TerminalEnterRaw();
}

// The terminal's input handler: takes what can be read, with `mark`. True
// when bytes came.
bool TakeFromTerminal(int fd, char mark) {
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
        Append(std::string_view(buffer, static_cast<size_t>(n)), mark);
        return true;
    }
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) queue.endOfInput = true;
    return false;
}

// Waits up to timeoutMs (-1: for ever) for input and takes what there is,
// with `mark`; what else is watched on the program's loop is served
// meanwhile. True when bytes came; false after a time-out or a signal.
bool ReadInput(int timeoutMs, char mark = 0) {
    if (queue.endOfInput) return false;
    const int fd = TerminalInputFd();
    bool came = false;
    EventLoop& loop = ProgramLoop();
    ScopedWatch input(loop, fd, POLLIN, [&came, fd, mark](short revents) {
        if (revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) came = TakeFromTerminal(fd, mark);
        return true;
    });
    loop.RunOnce(timeoutMs);
    return came;
}

// Drops what gives no key; true with `event` when a key is at the front.
// Pastes give no key. Alt given as ESC before a key is Esc, then that key:
// the Esc closes the pop-up and the key after it goes on to the program.
// An Enter chooses only when a person pressed it on its own: one in a read
// with other bytes (a paste, or keys faster than anyone types) or typed
// before the pop-up showed is dropped.
bool FrontKey(KeyEvent& event) {
    while (!queue.pending.empty()) {
        const bool final = queue.endOfInput || MsSinceArrival() >= escapeWaitMs;
        if (!DropPaste()) return false;
        if (queue.pending.empty()) return false;
        event = DecodeKey(queue.pending, final);
        if (event.length == 0) return false;
        if (event.escapePrefixed) event = KeyEvent{1, "\x1b", 0x01, 0};
        const bool droppedEnter = event.key.size() == 1 && event.key[0] == characterEnter &&
                                  !PressedAlone(event.length);
        if (!event.key.empty() && !droppedEnter) return true;
        Drop(event.length);
    }
    return false;
}

bool EndOfInputKey() { return queue.endOfInput && queue.pending.empty(); }

// While the terminal is too small for the panel only its notice shows: any
// key closes the pop-up, so every key is the Esc key.
bool PanelHidden() { return PopUpPlacement() && !CurrentPlacement().fits; }

void PauseForEndOfInput() { poll(nullptr, 0, endOfInputKeyMs); }

// KeyWaiting. `screenMayBeNew`: input that is already there when a changed
// screen is shown was typed before the person could see it (while a command
// was being sent, say): it is typed ahead, and an Enter in it chooses
// nothing. ReadKey asks with false, as its screen was shown already.
bool Waiting(bool screenMayBeNew) {
    const bool screenNew = screenMayBeNew && !AskedAgainOnlyWaiting();
    RenderScreen();
    EnsureRaw();
    ReadInput(0, screenNew ? typedAhead : 0);
    KeyEvent event;
    if (FrontKey(event) || EndOfInputKey()) {
        lastNo.onlyWaiting = false;
        return true;
    }
    int wait = AskedAgainOnlyWaiting() ? -1 : keyWaitingSliceMs;
    // With part of a sequence waiting, a short slice: the caller asks again
    // well before the wait for the rest of it is over.
    if (!queue.pending.empty()) wait = std::min(keyWaitingSliceMs / 2, EscapeWaitLeftMs());
    ReadInput(wait);
    if (FrontKey(event) || EndOfInputKey()) {
        lastNo.onlyWaiting = false;
        return true;
    }
    RememberLastNo();
    return false;
}

}  // namespace

bool KeyWaiting() { return Waiting(true); }

std::string ReadKey() {
    lastNo.onlyWaiting = false;
    const bool waiting = Waiting(false);
    lastNo.onlyWaiting = false;
    if (!waiting) return "";
    KeyEvent event;
    if (FrontKey(event)) {
        Drop(event.length);
        return PanelHidden() ? "\x1b" : event.key;
    }
    PauseForEndOfInput();
    return "\x1b";
}

int16_t WaitKey() {
    lastNo.onlyWaiting = false;
    RenderScreen();
    EnsureRaw();
    for (;;) {
        KeyEvent event;
        if (FrontKey(event)) {
            Drop(event.length);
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
    lastNo.onlyWaiting = false;
    Append(bytes, typedAhead);
}

std::string KeyboardTakePending() {
    lastNo.onlyWaiting = false;
    std::string taken;
    taken.swap(queue.pending);
    queue.marks.clear();
    queue.inPaste = false;
    queue.endOfInput = false;
    return taken;
}
