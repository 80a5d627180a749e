// The real terminal: its descriptors, raw mode, buffered output, its size,
// and giving it back as it was on every path that ends the program.
#pragma once

#include <string_view>

// Remembers the terminal's settings (termios and descriptor flags) and
// installs the handlers that restore them at exit and on fatal signals.
void TerminalInit();
void TerminalEnterRaw();
void TerminalLeaveRaw();
bool TerminalIsRaw();
// Leaves raw mode, resets colours, shows the cursor, puts back the saved
// settings and descriptor flags. Safe to call more than once and from a
// signal handler.
void TerminalRestore();
// Modes asked of the terminal for a while and given back by TerminalRestore
// (on every end, and for a stop until the continue). Meta keys as ESC and
// the key (xterm's metaSendsEscape, mode 1036): the terminal's own value is
// saved first (XTSAVE) and put back (XTRESTORE), which a terminal that does
// not know the mode ignores. Bracketed paste (mode 2004): off again when
// given back. `on` false gives the mode back at once.
void TerminalAskMetaKeys(bool on);
void TerminalAskBracketedPaste(bool on);
// Called first by the fatal-signal and exit paths, before TerminalRestore
// (the resident host hangs up its shell here). One hook; async-signal-safe.
void TerminalSetEndHook(void (*hook)());
// Buffered output to the terminal.
void TerminalWrite(std::string_view bytes);
void TerminalFlush();
// The terminal's size; 25 x 80 when it cannot be read.
void TerminalSize(int& rows, int& columns);
int TerminalInputFd();
int TerminalOutputFd();
// True once after the program came back from a stop (SIGCONT): what the
// terminal shows is then unknown and the screen is to be painted again.
bool TerminalTakeRepaintRequest();
// Talks to another terminal than standard input and output (the tests give
// a pipe or a pseudo-terminal of their own). Before TerminalInit.
void TerminalUseDescriptors(int inputFd, int outputFd);
