// The resident program on Linux: one object, the resident host, owns the
// hosted shell, the screen copy, the multiplex socket and the relay. It
// hosts the user's shell in a pseudo-terminal and relays; waking hands the
// screen copy to the cell array, sleeping puts the inner screen back
// exactly. The second copy reaches the first through the multiplex socket.
// Every end of the resident program goes through one teardown.
#include "platform/resident.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <strings.h>

#include "platform/console.h"
#include "platform/linux/descriptor.h"
#include "platform/linux/event_loop.h"
#include "platform/linux/host/host_signals.h"
#include "platform/linux/settings.h"
#include "platform/linux/host/mux_socket.h"
#include "platform/linux/write_all.h"
#include "platform/linux/host/pty_host.h"
#include "platform/linux/host/relay.h"
#include "platform/linux/host/resident_memory.h"
#include "platform/linux/host/screen_copy.h"
#include "platform/linux/host/swap_file.h"
#include "platform/linux/printer/error_numbers.h"
#include "platform/linux/terminal/keyboard.h"
#include "platform/linux/terminal/placement.h"
#include "platform/linux/terminal/renderer.h"
#include "platform/linux/terminal/terminal.h"
#include "platform/linux/terminal_sequences.h"

namespace {

constexpr int hangUpGraceMs = 500;
// The pop-up's own screen. Entering saves the inner cursor and leaving gives
// it back, so that tmux, when the terminal shrank meanwhile, keeps the inner
// screen's lines down to that cursor; the pop-up's screen is cleared before
// it is left, as after a resize tmux copies what it holds beyond the old
// size into the inner screen.
constexpr char enterPopUpScreen[] = "\x1b[?1049h";
constexpr char leavePopUpScreen[] = "\x1b[0m\x1b[2J\x1b[?1049l";
constexpr int muxCallTimeoutMs = 2000;
constexpr char swapMagic[8] = {'P', 'S', 'T', 'A', 'N', 'D', 'S', '1'};

static_assert(muxWords == registerCount && muxAxWord == AX && muxDxWord == DX,
              "a multiplex message carries the register block");

bool ExpandedMemoryOff() {
    return strcasecmp(SettingText("ems").c_str(), "off") == 0;
}

// The resident host: everything the resident program holds, and the one
// teardown that gives it back.
class ResidentHost {
public:
    void SetHotKey(int16_t shiftState, int16_t scanCode, int16_t ignoreMask);
    void SetMultiplexIdentity(uint16_t ax, uint16_t dx);
    uint16_t& Register(int16_t registerNumber);
    void CallInterrupt(int16_t interruptNumber);
    void SleepUntilWoken(int16_t useExpandedMemory, const std::string& swapFilePath);
    bool RemovalPossible();
    bool Resident() const { return resident_; }
    // Removal: the inner screen back, then the teardown.
    [[noreturn]] void Remove();

private:
    void GoResident(int16_t useExpandedMemory, const std::string& swapFilePath);
    void Wake(RelayWake& wake);
    void GoToSleep();
    std::string SwapState();
    void SwapOut();
    void SwapIn();
    void Show(const std::string& bytes);
    void ApplySize();
    void RestoreInnerScreen();
    void RedrawInnerScreen();
    std::string ProgramScreenBytes(int rows, int columns);
    void AnswerPendingCall();
    // The socket's handler while awake: every call is answered at once.
    bool OnSocketWhileAwake(short revents);

    // The one teardown, for every end (removal, the shell's end, the
    // terminal gone, a halt) and for a start that failed half-way: the
    // waiting caller answered, the shell ended, the terminal given back
    // (once resident), the swap file and the socket removed. Each resource
    // leaves the end record as it goes, so that a signal in between does not
    // undo it twice.
    void GiveBack(bool halted);
    [[noreturn]] void End(int exitStatus, bool halted);
    [[noreturn]] void Halt() { End(1, true); }

    HotKey hotKey_;
    MuxIdentity identity_;
    uint16_t registers_[registerCount] = {};

    bool resident_ = false;
    bool awake_ = false;
    bool wokenByHotKey_ = false;
    SwapFile swapFile_;   // in use when the state goes to the swap file

    PtyHost shell_;
    std::unique_ptr<ScreenCopy> screen_;
    Descriptor listener_;
    std::string socketPath_;
    int signalPipe_ = -1;          // the process's, never closed
    Descriptor pendingConnection_; // a multiplex caller to answer at the sleep
    Relay relay_;
    std::array<uint8_t, screenBytes> wakeCells_{};
    int16_t wakeRow_ = 1;   // the console's cursor as the wake-up set it
    int16_t wakeColumn_ = 1;
    int wakeTop_ = 0;       // the terminal's row and column of the cell array's first cell
    int wakeLeft_ = 0;
    bool panelOnAlternateScreen_ = false;
};

void ResidentHost::SetHotKey(int16_t shiftState, int16_t scanCode, int16_t ignoreMask) {
    hotKey_.set = true;
    hotKey_.shiftState = static_cast<uint8_t>(shiftState & 0xFF);
    hotKey_.scanCode = static_cast<uint8_t>(scanCode & 0xFF);
    hotKey_.ignoreMask = static_cast<uint8_t>(ignoreMask & 0xFF);
}

void ResidentHost::SetMultiplexIdentity(uint16_t ax, uint16_t dx) {
    identity_.ax = ax;
    identity_.dx = dx;
    identity_.set = true;
}

uint16_t& ResidentHost::Register(int16_t registerNumber) {
    if (registerNumber < 0 || registerNumber >= registerCount) RAISE_ERROR(errorIllegalFunctionCall);
    return registers_[registerNumber];
}

void ResidentHost::CallInterrupt(int16_t interruptNumber) {
    if (interruptNumber != 0x2F) return;
    const char* path = std::getenv("PRINTSTAND_MUX");
    if (path == nullptr || path[0] == '\0') return;
    uint16_t words[muxWords];
    std::copy(registers_, registers_ + muxWords, words);
    if (MuxCall(path, words, muxCallTimeoutMs)) std::copy(words, words + muxWords, registers_);
}

std::string ResidentHost::SwapState() {
    std::string state(swapMagic, sizeof swapMagic);
    for (uint16_t word : registers_) {
        state += static_cast<char>(word & 0xFF);
        state += static_cast<char>(word >> 8);
    }
    state.append(reinterpret_cast<const char*>(ScreenCells()), screenBytes);
    return state;
}

void ResidentHost::SwapOut() {
    if (!swapFile_.InUse()) return;
    try {
        swapFile_.Write(SwapState());
    } catch (const RuntimeError&) {
        Halt();
    }
}

void ResidentHost::SwapIn() {
    if (!swapFile_.InUse()) return;
    std::string state;
    if (!swapFile_.Read(state) || state.size() != sizeof swapMagic + 2 * registerCount + screenBytes ||
        std::memcmp(state.data(), swapMagic, sizeof swapMagic) != 0) {
        Halt();
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(state.data()) + sizeof swapMagic;
    for (int i = 0; i < registerCount; ++i) {
        registers_[i] = static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    }
    std::memcpy(ScreenCells(), bytes + 2 * registerCount, screenBytes);
}

// Writes to the real terminal and into the copy alike.
void ResidentHost::Show(const std::string& bytes) {
    screen_->Write(bytes);
    TerminalWrite(bytes);
}

void ResidentHost::ApplySize() {
    int rows = 0;
    int columns = 0;
    TerminalSize(rows, columns);
    if (rows == screen_->Rows() && columns == screen_->Columns()) return;
    screen_->Resize(rows, columns);
    PtyHostResize(shell_, rows, columns);
}

// The inner screen as the inner program left it, with the cells the
// program changed since the wake-up made part of it.
void ResidentHost::RestoreInnerScreen() {
    TerminalFlush();
    ApplySize();
    // A cursor the program did not move stays exactly where the inner
    // program had it, even beyond the 80 x 25 cells.
    const bool moved = CursorRow() != wakeRow_ || CursorColumn() != wakeColumn_;
    SetPopUpPlacement(false);
    if (screen_->Unreliable()) {
        RedrawInnerScreen();
        return;
    }
    std::string repaint;
    if (panelOnAlternateScreen_) {
        // The terminal shows the inner screen as it kept it (its own line
        // structure, and its own reflow after a resize): only the cells the
        // program changed are written.
        TerminalWrite(leavePopUpScreen);
        EndRecordPopUpOnAlternateScreen(-1);
        repaint = screen_->Repaint(ScreenCells(), wakeCells_.data(), wakeTop_, wakeLeft_, screen_->Rows(),
                                   screen_->Columns(), true);
    } else {
        repaint = screen_->Repaint(ScreenCells(), wakeCells_.data(), wakeTop_, wakeLeft_, screen_->Rows(),
                                   screen_->Columns());
    }
    Show(repaint + (moved ? screen_->Restores(CursorRow() - 1 + wakeTop_, CursorColumn() - 1 + wakeLeft_)
                          : screen_->Restores()));
    TerminalFlush();
    TerminalAskBracketedPaste(false);
    RendererInvalidate();
}

// Feeding the copy stalled (see ScreenCopy): the inner screen is not known.
// The terminal is cleared and the inner program, told of a resize, draws its
// screen again, as tmux has a program do when a client attaches.
void ResidentHost::RedrawInnerScreen() {
    if (panelOnAlternateScreen_) TerminalWrite(leavePopUpScreen);
    Show("\x1b[0m\x1b[H\x1b[2J");
    TerminalFlush();
    screen_->Trust();
    const int rows = screen_->Rows();
    const int columns = screen_->Columns();
    PtyHostResize(shell_, rows, columns > 1 ? columns - 1 : columns + 1);
    PtyHostResize(shell_, rows, columns);
    TerminalAskBracketedPaste(false);
    RendererInvalidate();
}

// The program's cells as terminal bytes: every cell of the visible part,
// then the pen back to the terminal's own and the cursor where the
// program's stands.
std::string ResidentHost::ProgramScreenBytes(int rows, int columns) {
    std::array<uint8_t, screenBytes> differ{};
    const uint8_t* cells = ScreenCells();
    for (size_t i = 0; i < differ.size(); ++i) differ[i] = static_cast<uint8_t>(~cells[i]);
    return screen_->Repaint(cells, differ.data(), 0, 0, std::min<int>(rows, screenRows),
                            std::min<int>(columns, screenColumns));
}

void ResidentHost::AnswerPendingCall() {
    if (!pendingConnection_.Valid()) return;
    uint16_t words[muxWords];
    std::copy(registers_, registers_ + muxWords, words);
    MuxAnswer(pendingConnection_.Release(), words);
}

bool ResidentHost::OnSocketWhileAwake(short revents) {
    if (revents & POLLIN) {
        uint16_t words[muxWords];
        MuxTakeRequest(listener_.Get(), identity_, false, words);
    }
    return true;
}

void ResidentHost::GiveBack(bool halted) {
    AnswerPendingCall();
    PtyHostEnd(shell_, hangUpGraceMs);
    EndRecordShell(-1);
    if (resident_ && screen_) {
        // The modes the inner programs left on, and the terminal's settings.
        std::string out = screen_->EndResets();
        int row = 0;
        int column = 0;
        screen_->Cursor(row, column);
        if (column != 0 && !halted) out += "\r\n";   // the outer prompt on a line of its own
        TerminalWrite(out);
        TerminalFlush();
        TerminalRestore();
    }
    if (halted) {
        static const char message[] = "\nTSR Error: HALT\n";
        ssize_t ignored = write(STDERR_FILENO, message, sizeof message - 1);
        (void)ignored;
    }
    EndRecordSwapFile("");
    swapFile_.Remove();
    ProgramLoop().Unwatch(listener_.Get());
    MuxCloseListener(listener_.Release(), socketPath_);
    EndRecordSocket("");
    resident_ = false;
    awake_ = false;
}

void ResidentHost::End(int exitStatus, bool halted) {
    GiveBack(halted);
    std::exit(exitStatus);
}

void ResidentHost::GoResident(int16_t useExpandedMemory, const std::string& swapFilePath) {
    TerminalSetEndHook(EndFromSignal);
    try {
        if (useExpandedMemory == 0 || ExpandedMemoryOff()) {
            char directory[PATH_MAX];
            if (getcwd(directory, sizeof directory) == nullptr) RAISE_SYSTEM_ERROR(errorIllegalFunctionCall, errno);
            swapFile_.Create(swapFilePath, directory);
            EndRecordSwapFile(swapFile_.Path());
            swapFile_.Write(SwapState());
        }

        signalPipe_ = RelayInstallSignals();
        std::string notice;
        listener_.Reset(MuxListen(socketPath_, &notice));
        if (listener_.Valid()) EndRecordSocket(socketPath_);
        // Never silently: where the socket went instead, or why a copy
        // started inside this one cannot be turned away.
        if (!listener_.Valid()) {
            notice = "printstand: " + notice + "; a copy started inside this one is not turned away\r\n";
        } else if (!notice.empty()) {
            notice = "printstand: " + notice + "\r\n";
        }
        if (!notice.empty()) WriteAll(STDERR_FILENO, notice.data(), notice.size(), 1000);

        // The banner on the terminal; the inner screen starts as it.
        RenderScreen();
        TerminalFlush();
        int rows = 0;
        int columns = 0;
        TerminalSize(rows, columns);
        screen_ = std::make_unique<ScreenCopy>(rows, columns);
        const std::string cursor = "\x1b[0m" +
                                   CursorTo(std::min<int>(CursorRow(), rows) - 1, std::min<int>(CursorColumn(), columns) - 1) +
                                   (CursorVisible() ? "\x1b[?25h" : "\x1b[?25l");
        screen_->Write(ProgramScreenBytes(rows, columns) + cursor);
        TerminalWrite(cursor);
        TerminalFlush();

        const std::string environment = "PRINTSTAND_MUX=" + (listener_.Valid() ? socketPath_ : std::string());
        PtyHostStart(shell_, HostedShellPath(), rows, columns, TerminalInputFd(), environment);
    } catch (...) {
        GiveBack(false);
        throw;
    }
    EndRecordShell(shell_.shellPid);
    // Alt+I as ESC i in xterm's default set-up too, for as long as resident.
    TerminalAskMetaKeys(true);
    TerminalEnterRaw();
    RendererInvalidate();
    resident_ = true;
}

void ResidentHost::Wake(RelayWake& wake) {
    awake_ = true;
    wokenByHotKey_ = wake.end == RelayEnd::hotKey;
    SwapIn();
    if (wake.end == RelayEnd::multiplex) {
        std::copy(wake.words, wake.words + muxWords, registers_);
        pendingConnection_ = std::move(wake.connection);
    }
    int rows = 0;
    int columns = 0;
    TerminalSize(rows, columns);
    SetPopUpPlacement(true);
    const Placement place = PlacementFor(rows, columns, true);
    wakeTop_ = place.top;
    wakeLeft_ = place.left;
    screen_->FillCells(ScreenCells(), wakeTop_, wakeLeft_);
    int row = 0;
    int column = 0;
    screen_->Cursor(row, column);
    row -= wakeTop_;
    column -= wakeLeft_;
    MoveCursor(static_cast<int16_t>(std::clamp(row + 1, 1, static_cast<int>(screenRows))),
               static_cast<int16_t>(std::clamp(column + 1, 1, static_cast<int>(screenColumns))));
    wakeRow_ = CursorRow();
    wakeColumn_ = CursorColumn();
    SetCursorVisible(screen_->CursorVisible() ? 1 : 0);
    SetColor(7, 0);
    std::memcpy(wakeCells_.data(), ScreenCells(), screenBytes);
    Show(screen_->ModeResets());
    // The pop-up goes on the terminal's alternate screen when the inner
    // program is not there itself: a resize while it is open then pushes
    // none of it into the terminal's scrollback, and the inner screen
    // comes back as the terminal kept it. The inner screen is shown around
    // the cell array.
    panelOnAlternateScreen_ = !screen_->Modes().alternateScreen;
    if (panelOnAlternateScreen_) {
        EndRecordPopUpOnAlternateScreen(TerminalOutputFd());
        TerminalWrite(enterPopUpScreen + screen_->Repaint(nullptr, nullptr, 0, 0, screen_->Rows(), screen_->Columns()));
    }
    TerminalFlush();
    // A paste into the pop-up comes marked, so that it can be ignored; not
    // shown to the screen copy, which follows the inner program's modes.
    if (!screen_->Modes().bracketedPaste) TerminalAskBracketedPaste(true);
    RendererAssumeShown(wakeCells_.data());
    // While awake the program cannot be woken: the keyboard's waits serve
    // the socket, and every call is answered at once.
    ProgramLoop().Watch(listener_.Get(), POLLIN, [this](short revents) { return OnSocketWhileAwake(revents); });
}

void ResidentHost::GoToSleep() {
    ProgramLoop().Unwatch(listener_.Get());
    RestoreInnerScreen();
    AnswerPendingCall();
    // Keys typed ahead of the sleep and not taken by the pop-up are the
    // shell's.
    relay_.QueueForShell(KeyboardTakePending());
    awake_ = false;
    GiveBackFreePages();
}

void ResidentHost::SleepUntilWoken(int16_t useExpandedMemory, const std::string& swapFilePath) {
    if (!resident_) {
        GoResident(useExpandedMemory, swapFilePath);
        GiveBackStartUpMemory();
    } else if (awake_) {
        GoToSleep();
    }
    SwapOut();

    RelayPorts ports;
    ports.terminalIn = TerminalInputFd();
    ports.terminalOut = TerminalOutputFd();
    ports.listener = listener_.Get();
    ports.signalPipe = signalPipe_;
    ports.host = &shell_;
    ports.screen = screen_.get();
    ports.hotKey = hotKey_;
    ports.identity = identity_;
    RelayWake wake = relay_.Run(ports);
    switch (wake.end) {
    case RelayEnd::shellEnded:
        End(wake.exitStatus, false);
    case RelayEnd::terminalGone:
        End(128 + SIGHUP, false);
    case RelayEnd::hotKey:
    case RelayEnd::multiplex:
        Wake(wake);
        return;
    }
}

bool ResidentHost::RemovalPossible() { return resident_ && wokenByHotKey_ && PtyHostShellInForeground(shell_); }

void ResidentHost::Remove() {
    if (awake_) RestoreInnerScreen();
    End(0, false);
}

// The one resident host of the process.
ResidentHost host;

}  // namespace

void ReleaseMemory(int32_t) {}

void SetHotKey(int16_t shiftState, int16_t scanCode, int16_t ignoreMask) {
    host.SetHotKey(shiftState, scanCode, ignoreMask);
}

void SetMultiplexIdentity(uint16_t ax, uint16_t dx) { host.SetMultiplexIdentity(ax, dx); }

void SetRegister(int16_t registerNumber, uint16_t value) { host.Register(registerNumber) = value; }

uint16_t GetRegister(int16_t registerNumber) { return host.Register(registerNumber); }

void CallInterrupt(int16_t interruptNumber) { host.CallInterrupt(interruptNumber); }

void SleepUntilWoken(int16_t useExpandedMemory, const std::string& swapFilePath) {
    host.SleepUntilWoken(useExpandedMemory, swapFilePath);
}

bool RemovalPossible() { return host.RemovalPossible(); }

void EndProgram() {
    if (host.Resident()) host.Remove();
    RenderScreen();
    TerminalFlush();
    TerminalRestore();
    std::exit(0);
}
