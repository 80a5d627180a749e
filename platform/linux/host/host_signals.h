// The resident host's signals, in one place: the self-pipe that carries
// SIGWINCH and SIGCHLD into the relay loop, and the end record, the plain
// values a terminating signal needs to end the resident program (the shell
// to hang up, the socket and the swap file to remove).
#pragma once

#include <sys/types.h>

#include <string>

// Signals that the loop takes through its self-pipe: SIGWINCH and SIGCHLD.
// Returns the pipe's read end. Installed once. Error 5 when the pipe cannot
// be made.
int RelayInstallSignals();

// The end record is written as the host takes each resource and cleared as
// its orderly end gives it back, so that a signal never undoes what is gone.
void EndRecordShell(pid_t shellPid);             // -1: none
void EndRecordSocket(const std::string& path);   // "": none
void EndRecordSwapFile(const std::string& path); // "": none; the file as it is now
// The pop-up is on the alternate screen of the terminal `terminalFd` (-1:
// not, or no more): the end leaves it.
void EndRecordPopUpOnAlternateScreen(int terminalFd);
// For the terminal's end hook (terminating signals and exit): leaves the
// pop-up's alternate screen, hangs the shell up, removes the socket and the swap file (if the name still is
// that file). Async-signal-safe.
void EndFromSignal();
