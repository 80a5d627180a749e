// The resident program on Linux: it hosts the user's shell in a
// pseudo-terminal and relays; waking hands the screen copy to the cell
// array, sleeping puts the inner screen back exactly. The second copy
// reaches the first through the multiplex socket.
#include "platform/resident.h"

#include <signal.h>
#include <sys/stat.h>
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
#include "platform/linux/dos_directory.h"
#include "platform/linux/printer/error_numbers.h"
#include "platform/linux/terminal/keyboard.h"
#include "platform/linux/host/mux_socket.h"
#include "platform/linux/host/pty_host.h"
#include "platform/linux/host/relay.h"
#include "platform/linux/terminal/renderer.h"
#include "platform/linux/host/screen_copy.h"
#include "platform/linux/host/swap_file.h"
#include "platform/linux/terminal/terminal.h"
#include "platform/linux/terminal_sequences.h"

namespace {

constexpr int hangUpGraceMs = 500;
constexpr int muxCallTimeoutMs = 2000;
constexpr char swapMagic[8] = {'P', 'S', 'T', 'A', 'N', 'D', 'S', '1'};

HotKey hotKey;
uint16_t muxAx = 0;
uint16_t muxDx = 0;
bool muxSet = false;
uint16_t registers[registerCount] = {};

bool resident = false;
bool awake = false;
bool wokenByHotKey = false;
bool swapping = false;

PtyHost host;
std::unique_ptr<ScreenCopy> screen;
int listenFd = -1;
std::string muxPath;
int signalPipe = -1;
int pendingConnection = -1;
std::array<uint8_t, screenBytes> wakeCells{};
int16_t wakeRow = 1;   // the console's cursor as the wake-up set it
int16_t wakeColumn = 1;

// For the end hook, which runs in signal handlers.
volatile pid_t hookShellPid = -1;
char hookSocketPath[128] = {};
char hookSwapPath[4096] = {};
dev_t hookSwapDevice = 0;
ino_t hookSwapInode = 0;

// A hang-up or a terminating signal: the shell is hung up, and the socket
// and the swap file (if it still is this program's) are removed.
void OnEnd() {
    PtyHostHangUp(hookShellPid);
    if (hookSocketPath[0] != '\0') unlink(hookSocketPath);
    struct stat info {};
    if (hookSwapPath[0] != '\0' && lstat(hookSwapPath, &info) == 0 && info.st_dev == hookSwapDevice &&
        info.st_ino == hookSwapInode) {
        unlink(hookSwapPath);
    }
}

// Where SwapFileCreate put the file: the root of the filesystem holding
// `directory`, then the name after "X:\".
void RememberSwapFileForTheEndHook(const std::string& swapFilePath, const std::string& directory) {
    const std::string root = MountPointOf(directory);
    if (root.empty() || swapFilePath.size() < 4) return;
    const std::string path = (root == "/" ? "" : root) + "/" + swapFilePath.substr(3);
    struct stat info {};
    if (path.size() >= sizeof hookSwapPath || stat(path.c_str(), &info) != 0) return;
    hookSwapDevice = info.st_dev;
    hookSwapInode = info.st_ino;
    std::memcpy(hookSwapPath, path.c_str(), path.size() + 1);
}

void CheckRegister(int16_t registerNumber) {
    if (registerNumber < 0 || registerNumber >= registerCount) RAISE_ERROR(errorIllegalFunctionCall);
}

bool ExpandedMemoryOff() {
    const char* ems = std::getenv("PRINTSTAND_EMS");
    return ems != nullptr && strcasecmp(ems, "off") == 0;
}

std::string SwapState() {
    std::string state(swapMagic, sizeof swapMagic);
    for (uint16_t word : registers) {
        state += static_cast<char>(word & 0xFF);
        state += static_cast<char>(word >> 8);
    }
    state.append(reinterpret_cast<const char*>(ScreenCells()), screenBytes);
    return state;
}

[[noreturn]] void Halt();

void SwapOut() {
    if (!swapping) return;
    try {
        SwapFileWrite(SwapState());
    } catch (const RuntimeError&) {
        Halt();
    }
}

void SwapIn() {
    if (!swapping) return;
    std::string state;
    if (!SwapFileRead(state) || state.size() != sizeof swapMagic + 2 * registerCount + screenBytes ||
        std::memcmp(state.data(), swapMagic, sizeof swapMagic) != 0) {
        Halt();
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(state.data()) + sizeof swapMagic;
    for (int i = 0; i < registerCount; ++i) {
        registers[i] = static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    }
    std::memcpy(ScreenCells(), bytes + 2 * registerCount, screenBytes);
}

// Writes to the real terminal and into the copy alike.
void Show(const std::string& bytes) {
    screen->Write(bytes);
    TerminalWrite(bytes);
}

void ApplySize() {
    int rows = 0;
    int columns = 0;
    TerminalSize(rows, columns);
    if (rows == screen->Rows() && columns == screen->Columns()) return;
    screen->Resize(rows, columns);
    PtyHostResize(host, rows, columns);
}

// The inner screen as the inner program left it, with the cells the
// program changed since the wake-up made part of it.
void RestoreInnerScreen() {
    TerminalFlush();
    ApplySize();
    // A cursor the program did not move stays exactly where the inner
    // program had it, even beyond the 80 x 25 cells.
    const bool moved = CursorRow() != wakeRow || CursorColumn() != wakeColumn;
    Show(screen->Repaint(ScreenCells(), wakeCells.data(), screenRows, screenColumns) +
         (moved ? screen->Restores(CursorRow() - 1, CursorColumn() - 1) : screen->Restores()));
    TerminalFlush();
    RendererInvalidate();
}

// The shell, the terminal's modes and settings, the swap file and the
// socket: everything the resident program holds goes back.
[[noreturn]] void EndResident(int exitStatus, bool halted) {
    PtyHostEnd(host, hangUpGraceMs);
    hookShellPid = -1;
    std::string out = screen->EndResets();
    int row = 0;
    int column = 0;
    screen->Cursor(row, column);
    if (column != 0 && !halted) out += "\r\n";   // the outer prompt on a line of its own
    TerminalWrite(out);
    TerminalFlush();
    TerminalRestore();
    if (halted) {
        static const char message[] = "\nTSR Error: HALT\n";
        ssize_t ignored = write(STDERR_FILENO, message, sizeof message - 1);
        (void)ignored;
    }
    hookSwapPath[0] = '\0';
    SwapFileRemove();
    KeyboardServeWhileWaiting(-1, nullptr);
    MuxCloseListener(listenFd, muxPath);
    listenFd = -1;
    hookSocketPath[0] = '\0';
    std::exit(exitStatus);
}

void Halt() { EndResident(1, true); }

// While awake the program cannot be woken: a multiplex call for it gets
// AX = 0 at once, any other call its words back unchanged.
void AnswerWhileAwake(int fd) {
    uint16_t words[muxWords];
    const int connection = MuxAcceptRequest(fd, words);
    if (connection < 0) return;
    if (muxSet && words[AX] == muxAx && words[DX] == muxDx) words[AX] = 0;
    MuxAnswer(connection, words);
}

// The program's cells as terminal bytes: every cell of the visible part,
// then the pen back to the terminal's own and the cursor where the
// program's stands.
std::string ProgramScreenBytes(int rows, int columns) {
    std::array<uint8_t, screenBytes> differ{};
    const uint8_t* cells = ScreenCells();
    for (size_t i = 0; i < differ.size(); ++i) differ[i] = static_cast<uint8_t>(~cells[i]);
    return screen->Repaint(cells, differ.data(), std::min<int>(rows, screenRows),
                           std::min<int>(columns, screenColumns));
}

void GoResident(int16_t useExpandedMemory, const std::string& swapFilePath) {
    TerminalSetEndHook(OnEnd);
    if (useExpandedMemory == 0 || ExpandedMemoryOff()) {
        char directory[PATH_MAX];
        if (getcwd(directory, sizeof directory) == nullptr) RAISE_SYSTEM_ERROR(errorIllegalFunctionCall, errno);
        SwapFileCreate(swapFilePath, directory);
        swapping = true;
        RememberSwapFileForTheEndHook(swapFilePath, directory);
        try {
            SwapFileWrite(SwapState());
        } catch (...) {
            hookSwapPath[0] = '\0';
            SwapFileRemove();
            swapping = false;
            throw;
        }
    }

    signalPipe = RelayInstallSignals();
    listenFd = MuxListen(muxPath);
    if (listenFd >= 0 && muxPath.size() < sizeof hookSocketPath) {
        std::memcpy(hookSocketPath, muxPath.c_str(), muxPath.size() + 1);
    }
    if (listenFd >= 0) KeyboardServeWhileWaiting(listenFd, AnswerWhileAwake);

    // The banner on the terminal; the inner screen starts as it.
    RenderScreen();
    TerminalFlush();
    int rows = 0;
    int columns = 0;
    TerminalSize(rows, columns);
    screen = std::make_unique<ScreenCopy>(rows, columns);
    const std::string cursor = "\x1b[0m" + CursorTo(std::min<int>(CursorRow(), rows) - 1, std::min<int>(CursorColumn(), columns) - 1) +
                               (CursorVisible() ? "\x1b[?25h" : "\x1b[?25l");
    screen->Write(ProgramScreenBytes(rows, columns) + cursor);
    TerminalWrite(cursor);
    TerminalFlush();

    const std::string environment = "PRINTSTAND_MUX=" + (listenFd >= 0 ? muxPath : std::string());
    if (!PtyHostStart(host, HostedShellPath(), rows, columns, TerminalInputFd(), environment)) {
        const int error = errno;
        KeyboardServeWhileWaiting(-1, nullptr);
        MuxCloseListener(listenFd, muxPath);
        listenFd = -1;
        hookSocketPath[0] = '\0';
        hookSwapPath[0] = '\0';
        SwapFileRemove();
        swapping = false;
        RAISE_SYSTEM_ERROR(errorIllegalFunctionCall, error);
    }
    hookShellPid = host.shellPid;
    TerminalEnterRaw();
    RendererInvalidate();
    resident = true;
}

void Wake(RelayWake& wake) {
    awake = true;
    wokenByHotKey = wake.end == RelayEnd::hotKey;
    SwapIn();
    if (wake.end == RelayEnd::multiplex) {
        std::copy(wake.words, wake.words + muxWords, registers);
        pendingConnection = wake.connection;
    }
    screen->FillCells(ScreenCells());
    int row = 0;
    int column = 0;
    screen->Cursor(row, column);
    MoveCursor(static_cast<int16_t>(std::clamp(row + 1, 1, static_cast<int>(screenRows))),
               static_cast<int16_t>(std::clamp(column + 1, 1, static_cast<int>(screenColumns))));
    wakeRow = CursorRow();
    wakeColumn = CursorColumn();
    SetCursorVisible(screen->CursorVisible() ? 1 : 0);
    SetColor(7, 0);
    std::memcpy(wakeCells.data(), ScreenCells(), screenBytes);
    Show(screen->ModeResets());
    TerminalFlush();
    RendererAssumeShown(wakeCells.data());
    KeyboardPushInput(wake.afterHotKey);
}

void GoToSleep() {
    RestoreInnerScreen();
    if (pendingConnection >= 0) {
        uint16_t words[muxWords];
        std::copy(registers, registers + muxWords, words);
        MuxAnswer(pendingConnection, words);
        pendingConnection = -1;
    }
    RelayQueueForShell(KeyboardTakePending());
    awake = false;
}

}  // namespace

void ReleaseMemory(int32_t) {}

void SetHotKey(int16_t shiftState, int16_t scanCode, int16_t ignoreMask) {
    hotKey.set = true;
    hotKey.shiftState = static_cast<uint8_t>(shiftState & 0xFF);
    hotKey.scanCode = static_cast<uint8_t>(scanCode & 0xFF);
    hotKey.ignoreMask = static_cast<uint8_t>(ignoreMask & 0xFF);
}

void SetMultiplexIdentity(uint16_t ax, uint16_t dx) {
    muxAx = ax;
    muxDx = dx;
    muxSet = true;
}

void SetRegister(int16_t registerNumber, uint16_t value) {
    CheckRegister(registerNumber);
    registers[registerNumber] = value;
}

uint16_t GetRegister(int16_t registerNumber) {
    CheckRegister(registerNumber);
    return registers[registerNumber];
}

void CallInterrupt(int16_t interruptNumber) {
    if (interruptNumber != 0x2F) return;
    const char* path = std::getenv("PRINTSTAND_MUX");
    if (path == nullptr || path[0] == '\0') return;
    uint16_t words[muxWords];
    std::copy(registers, registers + muxWords, words);
    if (MuxCall(path, words, muxCallTimeoutMs)) std::copy(words, words + muxWords, registers);
}

void SleepUntilWoken(int16_t useExpandedMemory, const std::string& swapFilePath) {
    if (!resident) {
        GoResident(useExpandedMemory, swapFilePath);
    } else if (awake) {
        GoToSleep();
    }
    SwapOut();

    RelayPorts ports;
    ports.terminalIn = TerminalInputFd();
    ports.terminalOut = TerminalOutputFd();
    ports.listener = listenFd;
    ports.signalPipe = signalPipe;
    ports.host = &host;
    ports.screen = screen.get();
    ports.hotKey = hotKey;
    ports.muxAx = muxAx;
    ports.muxDx = muxDx;
    ports.muxSet = muxSet;
    RelayWake wake = RunRelay(ports);
    switch (wake.end) {
    case RelayEnd::shellEnded:
        EndResident(wake.exitStatus, false);
    case RelayEnd::terminalGone:
        EndResident(128 + SIGHUP, false);
    case RelayEnd::hotKey:
    case RelayEnd::multiplex:
        Wake(wake);
        return;
    }
}

bool RemovalPossible() { return resident && wokenByHotKey && PtyHostShellInForeground(host); }

void EndProgram() {
    if (!resident) {
        RenderScreen();
        TerminalFlush();
        TerminalRestore();
        std::exit(0);
    }
    if (awake) RestoreInnerScreen();
    if (pendingConnection >= 0) {
        MuxAnswer(pendingConnection, registers);
        pendingConnection = -1;
    }
    EndResident(0, false);
}
