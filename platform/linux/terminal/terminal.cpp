// The real terminal: raw mode, buffered output, its size, and putting its
// settings back on every way out of the program (exit, the terminating and
// crash signals, a stop by SIGTSTP).
#include "platform/linux/terminal/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <type_traits>

#include "platform/linux/write_all.h"

namespace {

// The real terminal: its descriptors, the settings to give back, and the
// state the signal handlers share with the program. Plain values only, so
// that it stays valid to the very end of the process.
struct Terminal {
    int inputFd = STDIN_FILENO;
    int outputFd = STDOUT_FILENO;
    int ttyFd = -1;              // the descriptor whose termios are ours to change
    struct termios savedTermios {};
    bool haveSavedTermios = false;
    int savedInputFlags = -1;
    int savedOutputFlags = -1;
    bool initialized = false;

    volatile sig_atomic_t rawActive = 0;
    // Something was written, so colours and cursor visibility may need resetting.
    volatile sig_atomic_t outputTouched = 0;
    volatile sig_atomic_t repaintRequested = 0;
    volatile sig_atomic_t endHookCalled = 0;
    void (*volatile endHook)() = nullptr;

    // What a stop by SIGTSTP took away, to be given back at the continue.
    volatile sig_atomic_t stoppedByUs = 0;
    volatile sig_atomic_t stopWasRaw = 0;
    volatile sig_atomic_t stopInputFlags = -1;
    volatile sig_atomic_t stopOutputFlags = -1;
    volatile sig_atomic_t stopMetaKeys = 0;
    volatile sig_atomic_t stopBracketedPaste = 0;

    // Modes asked of the terminal, to be given back.
    volatile sig_atomic_t metaKeysAsked = 0;
    volatile sig_atomic_t bracketedPasteAsked = 0;
};
static_assert(std::is_trivially_destructible_v<Terminal>);

// File scope because the exit and signal handlers restore the terminal
// from it: the one terminal of the process.
Terminal terminal;
// Output not yet written; beside the record, as no handler touches it.
std::string outputBuffer;

constexpr char resetSequence[] = "\x1b[0m\x1b[?25h";
constexpr char metaKeysOn[] = "\x1b[?1036s\x1b[?1036h";
constexpr char metaKeysBack[] = "\x1b[?1036r";
constexpr char bracketedPasteOn[] = "\x1b[?2004h";
constexpr char bracketedPasteOff[] = "\x1b[?2004l";
// A stuck terminal must not hold up an exit or a signal for long.
constexpr int signalWriteTimeoutMs = 200;

void MakeRaw(struct termios& t) {
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                        ICRNL | IXON | IXOFF);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    t.c_cflag |= CS8;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
}

// Async-signal-safe.
void ApplyRaw() {
    if (!terminal.haveSavedTermios) return;
    struct termios raw = terminal.savedTermios;
    MakeRaw(raw);
    if (tcsetattr(terminal.ttyFd, TCSANOW, &raw) == 0) terminal.rawActive = 1;
}

void SetFlags(int fd, int flags) {
    if (flags < 0) return;
    const int now = fcntl(fd, F_GETFL);
    if (now >= 0 && now != flags) fcntl(fd, F_SETFL, flags);
}

void SaveSettings() {
    terminal.ttyFd = isatty(terminal.inputFd) ? terminal.inputFd : (isatty(terminal.outputFd) ? terminal.outputFd : -1);
    terminal.haveSavedTermios = terminal.ttyFd >= 0 && tcgetattr(terminal.ttyFd, &terminal.savedTermios) == 0;
    terminal.savedInputFlags = fcntl(terminal.inputFd, F_GETFL);
    terminal.savedOutputFlags = fcntl(terminal.outputFd, F_GETFL);
}

void CallEndHook() {
    if (terminal.endHookCalled) return;
    terminal.endHookCalled = 1;
    void (*hook)() = terminal.endHook;
    if (hook != nullptr) hook();
}

void Unblock(int signalNumber) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signalNumber);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

void SetAction(int signalNumber, void (*handler)(int), int flags) {
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = flags;
    sigaction(signalNumber, &action, nullptr);
}

// Terminating and crash signals: hook, restore, then die of the same signal.
void OnFatalSignal(int signalNumber) {
    CallEndHook();
    TerminalRestore();
    SetAction(signalNumber, SIG_DFL, 0);
    Unblock(signalNumber);
    raise(signalNumber);
    _exit(128 + signalNumber);
}

// Async-signal-safe. The flag is set first, so that a signal after the
// write still gives the mode back.
void AskMode(volatile sig_atomic_t& asked, const char* sequence, size_t length) {
    asked = 1;
    WriteAll(terminal.outputFd, sequence, length, signalWriteTimeoutMs);
}

void GiveModeBack(volatile sig_atomic_t& asked, const char* sequence, size_t length) {
    if (!asked) return;
    asked = 0;
    WriteAll(terminal.outputFd, sequence, length, signalWriteTimeoutMs);
}

void ResumeAfterStop() {
    if (!terminal.stoppedByUs) return;
    terminal.stoppedByUs = 0;
    SetFlags(terminal.inputFd, terminal.stopInputFlags);
    SetFlags(terminal.outputFd, terminal.stopOutputFlags);
    if (terminal.stopWasRaw) ApplyRaw();
    if (terminal.stopMetaKeys) AskMode(terminal.metaKeysAsked, metaKeysOn, sizeof metaKeysOn - 1);
    if (terminal.stopBracketedPaste) {
        AskMode(terminal.bracketedPasteAsked, bracketedPasteOn, sizeof bracketedPasteOn - 1);
    }
}

void OnStop(int signalNumber);

void OnContinue(int) {
    const int savedErrno = errno;
    if (terminal.stoppedByUs) {
        ResumeAfterStop();
    } else if (terminal.rawActive) {
        ApplyRaw();   // stopped by SIGSTOP: the shell may have changed the modes
    }
    if (terminal.outputTouched) terminal.repaintRequested = 1;
    errno = savedErrno;
}

// Gives the terminal back while stopped; the continue takes it again.
void OnStop(int signalNumber) {
    const int savedErrno = errno;
    terminal.stopWasRaw = terminal.rawActive;
    terminal.stopInputFlags = fcntl(terminal.inputFd, F_GETFL);
    terminal.stopOutputFlags = fcntl(terminal.outputFd, F_GETFL);
    terminal.stopMetaKeys = terminal.metaKeysAsked;
    terminal.stopBracketedPaste = terminal.bracketedPasteAsked;
    terminal.stoppedByUs = 1;
    TerminalRestore();
    SetAction(signalNumber, SIG_DFL, 0);
    Unblock(signalNumber);
    raise(signalNumber);
    // Continued (or the stop was discarded, as in an orphaned process group).
    SetAction(signalNumber, OnStop, SA_RESTART);
    ResumeAfterStop();
    errno = savedErrno;
}

// Only there so that a resize interrupts a wait for a key, which then shows
// the screen again at the new size. The resident host puts its own in place.
void OnResize(int) {}

void OnExit() {
    CallEndHook();
    TerminalFlush();
    TerminalRestore();
}

bool Ignored(int signalNumber) {
    struct sigaction old = {};
    return sigaction(signalNumber, nullptr, &old) == 0 && old.sa_handler == SIG_IGN;
}

// Crash handlers run on a stack of their own, so that a stack overflow still
// gives the terminal back.
void EnsureSignalStack() {
    static char stack[64 * 1024];
    stack_t old = {};
    if (sigaltstack(nullptr, &old) == 0 && (old.ss_flags & SS_DISABLE) == 0) return;
    stack_t ours = {};
    ours.ss_sp = stack;
    ours.ss_size = sizeof stack;
    sigaltstack(&ours, nullptr);
}

void InstallHandlers() {
    atexit(OnExit);
    EnsureSignalStack();
    // A signal ignored at the start (nohup, a background job) stays ignored.
    for (int s : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
        if (!Ignored(s)) SetAction(s, OnFatalSignal, 0);
    }
    for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
        SetAction(s, OnFatalSignal, SA_ONSTACK);
    }
    if (!Ignored(SIGTSTP)) SetAction(SIGTSTP, OnStop, SA_RESTART);
    SetAction(SIGCONT, OnContinue, SA_RESTART);
    struct sigaction old = {};
    if (sigaction(SIGWINCH, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) {
        SetAction(SIGWINCH, OnResize, SA_RESTART);
    }
}

}  // namespace

void TerminalInit() {
    if (terminal.initialized) return;
    terminal.initialized = true;
    SaveSettings();
    InstallHandlers();
}

void TerminalUseDescriptors(int newInputFd, int newOutputFd) {
    if (terminal.initialized) TerminalRestore();
    outputBuffer.clear();
    terminal.inputFd = newInputFd;
    terminal.outputFd = newOutputFd;
    terminal.outputTouched = 0;
    if (terminal.initialized) SaveSettings();
}

void TerminalEnterRaw() {
    TerminalInit();
    if (!terminal.rawActive) ApplyRaw();
}

void TerminalLeaveRaw() {
    if (!terminal.rawActive) return;
    tcsetattr(terminal.ttyFd, TCSADRAIN, &terminal.savedTermios);
    terminal.rawActive = 0;
}

bool TerminalIsRaw() { return terminal.rawActive != 0; }

void TerminalRestore() {
    const int savedErrno = errno;
    if (terminal.outputTouched) {
        WriteAll(terminal.outputFd, resetSequence, sizeof resetSequence - 1, signalWriteTimeoutMs);
        terminal.outputTouched = 0;
        terminal.repaintRequested = 1;   // colours and cursor are no longer what was drawn
    }
    GiveModeBack(terminal.bracketedPasteAsked, bracketedPasteOff, sizeof bracketedPasteOff - 1);
    GiveModeBack(terminal.metaKeysAsked, metaKeysBack, sizeof metaKeysBack - 1);
    if (terminal.rawActive) {
        tcsetattr(terminal.ttyFd, TCSANOW, &terminal.savedTermios);
        terminal.rawActive = 0;
    }
    SetFlags(terminal.inputFd, terminal.savedInputFlags);
    SetFlags(terminal.outputFd, terminal.savedOutputFlags);
    errno = savedErrno;
}

void TerminalAskMetaKeys(bool on) {
    TerminalFlush();
    if (!on) {
        GiveModeBack(terminal.metaKeysAsked, metaKeysBack, sizeof metaKeysBack - 1);
    } else if (!terminal.metaKeysAsked) {
        AskMode(terminal.metaKeysAsked, metaKeysOn, sizeof metaKeysOn - 1);
    }
}

void TerminalAskBracketedPaste(bool on) {
    TerminalFlush();
    if (!on) {
        GiveModeBack(terminal.bracketedPasteAsked, bracketedPasteOff, sizeof bracketedPasteOff - 1);
    } else if (!terminal.bracketedPasteAsked) {
        AskMode(terminal.bracketedPasteAsked, bracketedPasteOn, sizeof bracketedPasteOn - 1);
    }
}

void TerminalSetEndHook(void (*hook)()) { terminal.endHook = hook; }

void TerminalWrite(std::string_view bytes) {
    if (bytes.empty()) return;
    outputBuffer.append(bytes);
    terminal.outputTouched = 1;
    if (outputBuffer.size() >= 64 * 1024) TerminalFlush();
}

void TerminalFlush() {
    if (outputBuffer.empty()) return;
    WriteAll(terminal.outputFd, outputBuffer.data(), outputBuffer.size(), -1);
    outputBuffer.clear();
}

void TerminalSize(int& rows, int& columns) {
    struct winsize size = {};
    if ((ioctl(terminal.outputFd, TIOCGWINSZ, &size) == 0 || ioctl(terminal.inputFd, TIOCGWINSZ, &size) == 0) &&
        size.ws_row > 0 && size.ws_col > 0) {
        rows = size.ws_row;
        columns = size.ws_col;
        return;
    }
    rows = 25;
    columns = 80;
}

int TerminalInputFd() { return terminal.inputFd; }
int TerminalOutputFd() { return terminal.outputFd; }

bool TerminalTakeRepaintRequest() {
    if (!terminal.repaintRequested) return false;
    terminal.repaintRequested = 0;
    return true;
}
