// The relay loop: one thread, poll() over the terminal's input, the
// pseudo-terminal's master, the multiplex listener and the signal pipe.
#include "platform/linux/host/relay.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "platform/linux/host/pty_host.h"
#include "platform/linux/host/screen_copy.h"
#include "platform/linux/terminal/terminal.h"
#include "platform/linux/write_all.h"
#include "platform/resident.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view pasteStart = "\x1b[200~";
constexpr std::string_view pasteEnd = "\x1b[201~";
// 18 timer ticks of 54.9 ms.
constexpr auto hotKeyPatience = std::chrono::milliseconds(989);
constexpr size_t readSize = 64 * 1024;

int signalPipeRead = -1;
int signalPipeWrite = -1;

std::string toShell;
PasteState paste;

void OnRelaySignal(int signalNumber) {
    const int savedErrno = errno;
    const char byte = static_cast<char>(signalNumber);
    ssize_t ignored = write(signalPipeWrite, &byte, 1);
    (void)ignored;
    errno = savedErrno;
}

uint8_t BothShifts(uint8_t state) {
    return (state & 0x03) ? static_cast<uint8_t>(state | 0x03) : state;
}

// Writes what the shell will take now; the rest waits for POLLOUT.
void FlushToShell(int master) {
    while (!toShell.empty()) {
        const ssize_t n = write(master, toShell.data(), toShell.size());
        if (n > 0) {
            toShell.erase(0, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        toShell.clear();   // the shell is gone
        return;
    }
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
        if (HotKeyMatches(hotKey, event)) return HotKeyMatch{true, pos, pos + length};
        pos += length;
    }
    return HotKeyMatch{};
}

int RelayInstallSignals() {
    if (signalPipeRead >= 0) return signalPipeRead;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
    signalPipeRead = fds[0];
    signalPipeWrite = fds[1];
    struct sigaction action = {};
    action.sa_handler = OnRelaySignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &action, nullptr);
    action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    sigaction(SIGCHLD, &action, nullptr);
    return signalPipeRead;
}

void RelayQueueForShell(std::string_view bytes) { toShell.append(bytes); }

RelayWake RunRelay(const RelayPorts& ports) {
    RelayWake wake;
    PtyHost& host = *ports.host;
    ScreenCopy& screen = *ports.screen;
    static char buffer[readSize];

    bool hotKeyPending = false;
    Clock::time_point deadline{};
    std::string afterHotKey;   // input read after a waiting hot key
    bool shellExited = false;
    int waitStatus = 0;

    TerminalFlush();

    // The shell's output: to the terminal unchanged, and into the copy.
    // False once the master gives end of output.
    const auto relayOutput = [&]() -> bool {
        for (;;) {
            const ssize_t n = read(host.masterFd, buffer, sizeof buffer);
            if (n > 0) {
                const std::string_view bytes(buffer, static_cast<size_t>(n));
                WriteAll(ports.terminalOut, bytes.data(), bytes.size(), -1);
                screen.Feed(bytes);
                return true;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
            return false;   // EIO: every process on the slave has gone
        }
    };

    const auto finish = [&](RelayEnd end) {
        wake.end = end;
        if (end == RelayEnd::shellEnded) {
            if (!shellExited) {
                // End of output comes as the shell goes: wait for it briefly.
                waitStatus = PtyHostEnd(host, 2000);
            }
            wake.exitStatus = ExitStatusOf(waitStatus);
        }
        return wake;
    };

    // One read of the keyboard: keys before the hot key go to the shell,
    // the bytes after it to the program.
    const auto takeInput = [&](std::string_view bytes) -> bool {
        const HotKeyMatch match = FindHotKey(bytes, ports.hotKey, paste);
        if (!match.found) {
            toShell.append(bytes);
            return false;
        }
        toShell.append(bytes.substr(0, match.start));
        afterHotKey.assign(bytes.substr(match.end));
        hotKeyPending = true;
        deadline = Clock::now() + hotKeyPatience;
        return true;
    };

    for (;;) {
        if (hotKeyPending && screen.AtBoundary()) {
            wake.end = RelayEnd::hotKey;
            wake.afterHotKey = std::move(afterHotKey);
            return wake;
        }
        if (hotKeyPending && Clock::now() >= deadline) {
            // The output never came to a boundary: the hot key lapses and
            // what was typed after it is keyboard input as usual.
            hotKeyPending = false;
            std::string later = std::move(afterHotKey);
            afterHotKey.clear();
            takeInput(later);
            continue;
        }
        FlushToShell(host.masterFd);

        struct pollfd fds[4];
        int count = 0;
        const int master = count;
        fds[count++] = {host.masterFd, static_cast<short>(POLLIN | (toShell.empty() ? 0 : POLLOUT)), 0};
        const int signals = count;
        fds[count++] = {ports.signalPipe, POLLIN, 0};
        const int keyboard = count;
        fds[count++] = {hotKeyPending ? -1 : ports.terminalIn, POLLIN, 0};
        const int listener = count;
        fds[count++] = {ports.listener, POLLIN, 0};
        int timeout = -1;
        if (hotKeyPending) {
            timeout = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count()) + 1;
            timeout = std::max(timeout, 0);
        }
        const int ready = poll(fds, static_cast<nfds_t>(count), timeout);
        if (ready < 0 && errno != EINTR) return finish(RelayEnd::terminalGone);
        if (TerminalTakeRepaintRequest()) {
            // Back from a stop: what the terminal shows is unknown.
            std::string repaint = screen.ModeResets();
            screen.Write(repaint);
            std::string rest = screen.Repaint(nullptr, nullptr, screen.Rows(), screen.Columns()) + screen.Restores();
            screen.Write(rest);
            const std::string out = repaint + rest;
            WriteAll(ports.terminalOut, out.data(), out.size(), -1);
        }
        if (ready <= 0) continue;

        if (fds[signals].revents & POLLIN) {
            char drained[64];
            while (read(ports.signalPipe, drained, sizeof drained) > 0) {
            }
            int rows = 0;
            int columns = 0;
            TerminalSize(rows, columns);
            if (rows != screen.Rows() || columns != screen.Columns()) {
                screen.Resize(rows, columns);
                PtyHostResize(host, rows, columns);
            }
            if (!shellExited && PtyHostReap(host, waitStatus)) shellExited = true;
        }
        if (fds[master].revents & (POLLIN | POLLHUP | POLLERR)) {
            if (!relayOutput()) return finish(RelayEnd::shellEnded);
        }
        if (shellExited) {
            // The shell has gone but something else holds the slave: show
            // what is there and end.
            for (;;) {
                struct pollfd p = {host.masterFd, POLLIN, 0};
                if (poll(&p, 1, 0) <= 0 || !relayOutput()) break;
            }
            return finish(RelayEnd::shellEnded);
        }
        if (fds[keyboard].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = read(ports.terminalIn, buffer, sizeof buffer);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
                return finish(RelayEnd::terminalGone);
            }
            if (n > 0) takeInput(std::string_view(buffer, static_cast<size_t>(n)));
        }
        if (count > listener && (fds[listener].revents & POLLIN)) {
            uint16_t words[muxWords];
            int connection = MuxAcceptRequest(ports.listener, words);
            if (connection >= 0 && CallerGone(connection)) {
                close(connection);   // it gave up waiting (the program was awake)
                connection = -1;
            }
            if (connection >= 0) {
                const bool ours = ports.muxSet && words[AX] == ports.muxAx && words[DX] == ports.muxDx;
                if (ours && !hotKeyPending && screen.AtBoundary()) {
                    wake.end = RelayEnd::multiplex;
                    std::copy(words, words + muxWords, wake.words);
                    wake.connection = connection;
                    return wake;
                }
                if (ours) words[AX] = 0;   // cannot be served at this moment
                MuxAnswer(connection, words);
            }
        }
    }
}
