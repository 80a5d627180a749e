// The relay loop: one thread, the program's event loop over the signal
// pipe, the pseudo-terminal's master, the terminal's input and the
// multiplex listener, each with a handler of its own.
#include "platform/linux/host/relay.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "platform/linux/event_loop.h"
#include "platform/linux/host/pty_host.h"
#include "platform/linux/host/screen_copy.h"
#include "platform/linux/terminal/keyboard.h"
#include "platform/linux/terminal/terminal.h"
#include "platform/linux/write_all.h"

namespace {

constexpr std::string_view pasteStart = "\x1b[200~";
constexpr std::string_view pasteEnd = "\x1b[201~";
// 18 timer ticks of 54.9 ms.
constexpr auto hotKeyPatience = std::chrono::milliseconds(989);
// How long a shell that has let go of the terminal is given to exit of
// itself before it is hung up.
constexpr auto shellExitPatience = std::chrono::milliseconds(1000);

uint8_t BothShifts(uint8_t state) {
    return (state & 0x03) ? static_cast<uint8_t>(state | 0x03) : state;
}

// The caller of a multiplex request has closed its side altogether.
bool CallerGone(int connection) {
    struct pollfd p = {connection, POLLOUT, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR)) != 0;
}

}  // namespace

bool HotKeyMatches(const HotKey& hotKey, const KeyEvent& event) {
    if (!hotKey.set || event.key.empty() || event.scanCode != hotKey.scanCode) return false;
    const uint8_t compared = static_cast<uint8_t>(~hotKey.ignoreMask & 0x7F);
    return ((BothShifts(event.shiftState) ^ BothShifts(hotKey.shiftState)) & compared) == 0;
}

HotKeyMatch FindHotKey(std::string_view input, const HotKey& hotKey, PasteState& pasteState) {
    size_t pos = 0;
    while (pos < input.size()) {
        if (pasteState.inPaste) {
            const uint8_t byte = static_cast<uint8_t>(input[pos++]);
            if (byte == static_cast<uint8_t>(pasteEnd[pasteState.endMatched])) {
                if (++pasteState.endMatched == static_cast<int>(pasteEnd.size())) {
                    pasteState.inPaste = false;
                    pasteState.endMatched = 0;
                }
            } else {
                pasteState.endMatched = byte == 0x1B ? 1 : 0;
            }
            continue;
        }
        const std::string_view rest = input.substr(pos);
        if (rest.substr(0, pasteStart.size()) == pasteStart) {
            pasteState.inPaste = true;
            pasteState.endMatched = 0;
            pos += pasteStart.size();
            continue;
        }
        const KeyEvent event = DecodeKey(rest, true);
        const size_t length = std::max<size_t>(event.length, 1);
        // Only a hot key that ends its read is a person's key press: with
        // more after it in the same read it is part of a paste or of keys
        // typed faster than anyone types, and the read is passed on whole.
        if (HotKeyMatches(hotKey, event) && pos + length == input.size()) {
            return HotKeyMatch{true, pos, pos + length};
        }
        pos += length;
    }
    return HotKeyMatch{};
}

bool MuxIdentity::Matches(const uint16_t words[muxWords]) const {
    return set && words[muxAxWord] == ax && words[muxDxWord] == dx;
}

Descriptor MuxTakeRequest(int listener, const MuxIdentity& identity, bool servable, uint16_t words[muxWords]) {
    Descriptor connection(MuxAcceptRequest(listener, words));
    // Nothing to take, or the caller gave up waiting (the program was awake).
    if (!connection.Valid() || CallerGone(connection.Get())) return Descriptor();
    const bool ours = identity.Matches(words);
    if (ours && servable) return connection;
    if (ours) words[muxAxWord] = 0;   // busy: cannot be served at this moment
    MuxAnswer(connection.Release(), words);
    return Descriptor();
}

void Relay::QueueForShell(std::string_view bytes) { toShell_.append(bytes); }

// Writes what the shell will take now; the rest waits for POLLOUT.
void Relay::FlushToShell() {
    const int master = ports_->host->master.Get();
    while (!toShell_.empty()) {
        const ssize_t n = write(master, toShell_.data(), toShell_.size());
        if (n > 0) {
            toShell_.erase(0, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        toShell_.clear();   // the shell is gone
        return;
    }
}

// The shell's output: to the terminal unchanged, and into the copy. False
// once the master gives end of output.
bool Relay::RelayOutput() {
    for (;;) {
        // Behind a terminal that is slow to take it, no more at a time
        // than the backlog's bound.
        const size_t most = toTerminal_.Empty() ? buffer_.size() : TerminalBacklog::bound;
        const ssize_t n = read(ports_->host->master.Get(), buffer_.data(), most);
        if (n > 0) {
            const std::string_view bytes(buffer_.data(), static_cast<size_t>(n));
            // A terminal that can no longer be written (closed) ends the
            // relay as a hang-up does.
            if (!toTerminal_.Write(bytes)) terminalLost_ = true;
            ports_->screen->Feed(bytes);
            return true;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        return false;   // EIO: every process on the slave has gone
    }
}

bool Relay::Finish(RelayEnd end) {
    wake_.end = end;
    if (end == RelayEnd::shellEnded) {
        if (!terminalLost_) toTerminal_.Flush();   // its last words, before the wait
        // End of output comes as the shell goes, or a moment before it
        // exits when it closes its streams first (as head does): it is given
        // that moment, so that its own status is kept, before it is hung up.
        const auto patience = Clock::now() + shellExitPatience;
        while (!shellExited_ && !(shellExited_ = PtyHostReap(*ports_->host, waitStatus_)) &&
               Clock::now() < patience) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (!shellExited_) waitStatus_ = PtyHostEnd(*ports_->host, 2000);
        wake_.exitStatus = ExitStatusOf(waitStatus_);
    }
    done_ = true;
    return false;
}

// One read of the keyboard: keys before a hot key that ends the read go to
// the shell, and the hot key waits for the output to reach a boundary;
// while it waits, what is read is kept after it.
void Relay::TakeInput(std::string_view bytes) {
    if (hotKeyPending_) {
        afterHotKey_.append(bytes);
        return;
    }
    const HotKeyMatch match = FindHotKey(bytes, ports_->hotKey, paste_);
    if (!match.found) {
        toShell_.append(bytes);
        return;
    }
    toShell_.append(bytes.substr(0, match.start));
    hotKeyBytes_.assign(bytes.substr(match.start));
    afterHotKey_.clear();
    hotKeyPending_ = true;
    deadline_ = Clock::now() + hotKeyPatience;
}

// The output never came to a boundary: the hot key lapses, and it and what
// was typed after it reach the shell as typed.
void Relay::LapseHotKey() {
    hotKeyPending_ = false;
    toShell_.append(hotKeyBytes_);
    toShell_.append(afterHotKey_);
    FindHotKey(afterHotKey_, HotKey{}, paste_);   // follows the pastes in it
    hotKeyBytes_.clear();
    afterHotKey_.clear();
}

// Back from a stop: what the terminal shows is unknown.
void Relay::RepaintAfterStop() {
    if (!toTerminal_.Flush()) terminalLost_ = true;
    ScreenCopy& screen = *ports_->screen;
    std::string repaint = screen.ModeResets();
    screen.Write(repaint);
    std::string rest = screen.Repaint(nullptr, nullptr, 0, 0, screen.Rows(), screen.Columns()) + screen.Restores();
    screen.Write(rest);
    const std::string out = repaint + rest;
    if (!WriteAll(ports_->terminalOut, out.data(), out.size(), -1)) terminalLost_ = true;
}

// Resizes and the shell's end.
bool Relay::OnSignals(short revents) {
    if (!(revents & POLLIN)) return true;
    char drained[64];
    while (read(ports_->signalPipe, drained, sizeof drained) > 0) {
    }
    ScreenCopy& screen = *ports_->screen;
    int rows = 0;
    int columns = 0;
    TerminalSize(rows, columns);
    if (rows != screen.Rows() || columns != screen.Columns()) {
        screen.Resize(rows, columns);
        PtyHostResize(*ports_->host, rows, columns);
    }
    if (shellExited_ || !PtyHostReap(*ports_->host, waitStatus_)) return true;
    shellExited_ = true;
    // The shell has gone but something else may hold the slave: show what
    // is there and end.
    for (;;) {
        struct pollfd p = {ports_->host->master.Get(), POLLIN, 0};
        if (poll(&p, 1, 0) <= 0 || !RelayOutput()) break;
        if (toTerminal_.Full() && !toTerminal_.Flush()) terminalLost_ = true;
    }
    return Finish(RelayEnd::shellEnded);
}

bool Relay::OnShellOutput(short revents) {
    if (!(revents & (POLLIN | POLLHUP | POLLERR))) return true;
    if (!RelayOutput()) return Finish(RelayEnd::shellEnded);
    return !terminalLost_ || Finish(RelayEnd::terminalGone);
}

// The terminal takes more of what waits for it.
bool Relay::OnTerminalOutput(short revents) {
    if (revents == 0) return true;
    if (!toTerminal_.Drain()) terminalLost_ = true;
    return !terminalLost_ || Finish(RelayEnd::terminalGone);
}

bool Relay::OnTerminalInput(short revents) {
    // A descriptor that is no longer open reads nothing ever again.
    if (revents & POLLNVAL) return Finish(RelayEnd::terminalGone);
    if (!(revents & (POLLIN | POLLHUP | POLLERR))) return true;
    const ssize_t n = read(ports_->terminalIn, buffer_.data(), buffer_.size());
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
        return Finish(RelayEnd::terminalGone);
    }
    if (n > 0) TakeInput(std::string_view(buffer_.data(), static_cast<size_t>(n)));
    return true;
}

bool Relay::OnSocket(short revents) {
    if (!(revents & POLLIN)) return true;
    uint16_t words[muxWords];
    Descriptor connection =
        MuxTakeRequest(ports_->listener, ports_->identity, !hotKeyPending_ && ports_->screen->AtBoundary(), words);
    if (!connection.Valid()) return true;
    wake_.end = RelayEnd::multiplex;
    std::copy(words, words + muxWords, wake_.words);
    wake_.connection = std::move(connection);
    done_ = true;
    return false;
}

RelayWake Relay::Run(const RelayPorts& ports) {
    ports_ = &ports;
    wake_ = RelayWake();
    done_ = false;
    hotKeyPending_ = false;
    hotKeyBytes_.clear();
    afterHotKey_.clear();
    shellExited_ = false;
    waitStatus_ = 0;
    terminalLost_ = false;
    const int master = ports.host->master.Get();

    TerminalFlush();
    toTerminal_.Open(ports.terminalOut,
                     1 + std::max({ports.terminalIn, ports.terminalOut, ports.listener, ports.signalPipe, master}));

    // Handled in this order in each round: the shell's end is seen before
    // its last output, and both before the keyboard and the socket.
    EventLoop& loop = ProgramLoop();
    ScopedWatch signals(loop, ports.signalPipe, POLLIN, [this](short r) { return OnSignals(r); });
    // The terminal is given what waits for it before more is read.
    ScopedWatch display(loop, toTerminal_.Fd(), 0, [this](short r) { return OnTerminalOutput(r); });
    ScopedWatch shell(loop, master, POLLIN, [this](short r) { return OnShellOutput(r); });
    ScopedWatch keyboard(loop, ports.terminalIn, POLLIN, [this](short r) { return OnTerminalInput(r); });
    ScopedWatch socket(loop, ports.listener, POLLIN, [this](short r) { return OnSocket(r); });

    while (!done_) {
        if (hotKeyPending_ && ports.screen->AtBoundary()) {
            wake_.end = RelayEnd::hotKey;
            FlushToShell();   // the keys typed before the hot key
            // Typed after the hot key, before the pop-up shows: its keys.
            KeyboardPushInput(afterHotKey_);
            hotKeyBytes_.clear();
            afterHotKey_.clear();
            break;
        }
        if (hotKeyPending_ && Clock::now() >= deadline_) {
            LapseHotKey();
            continue;
        }
        FlushToShell();

        // A terminal that is behind holds the shell's output in the shell's
        // pseudo-terminal, and the keyboard is still read meanwhile.
        loop.SetEvents(master,
                       static_cast<short>((toTerminal_.Full() ? 0 : POLLIN) | (toShell_.empty() ? 0 : POLLOUT)));
        loop.SetEvents(toTerminal_.Fd(), static_cast<short>(toTerminal_.Empty() ? 0 : POLLOUT));
        int timeout = -1;
        if (hotKeyPending_) {
            timeout = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count()) + 1;
            timeout = std::max(timeout, 0);
        }
        const int ready = loop.Poll(timeout);
        if (ready < 0) {
            Finish(RelayEnd::terminalGone);
            break;
        }
        if (TerminalTakeRepaintRequest()) RepaintAfterStop();
        if (terminalLost_) {
            Finish(RelayEnd::terminalGone);
            break;
        }
        if (ready > 0) loop.Dispatch();
    }
    // Whatever comes next (the pop-up, the end) is written after all of the
    // shell's output that was read.
    if (!terminalLost_) toTerminal_.Flush();
    toTerminal_.Close();
    ports_ = nullptr;
    return std::move(wake_);
}
