// The pseudo-terminal that hosts the user's shell: opening it at the real
// terminal's size, starting the shell in a session of its own with the
// pseudo-terminal as its controlling terminal, resizing, asking who is in
// the foreground, and hanging the shell up at the end.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "platform/linux/descriptor.h"

struct PtyHost {
    Descriptor master;   // non-blocking, close-on-exec
    pid_t shellPid = -1; // also the shell's process group and session
};

// The shell setting: $SHELL when it names something, else /bin/sh.
std::string HostedShellPath();
// Opens a pseudo-terminal of `rows` x `columns` with the line settings of
// `settingsFd` (when it is a terminal) and starts `shell` in it as an
// interactive shell, with NAME=VALUE `extraEnvironment` added ("" for none).
// Error 5 when the pseudo-terminal or the process cannot be made.
void PtyHostStart(PtyHost& host, const std::string& shell, int rows, int columns, int settingsFd,
                  const std::string& extraEnvironment);
void PtyHostResize(const PtyHost& host, int rows, int columns);
// The shell's own process group is in the foreground of the pseudo-terminal.
bool PtyHostShellInForeground(const PtyHost& host);
// Sends SIGHUP (and SIGCONT, so a stopped job sees it) to the shell's
// process group. Async-signal-safe.
void PtyHostHangUp(pid_t shellPid);
// Reaps the shell without waiting; true with its wait status once it ended.
bool PtyHostReap(PtyHost& host, int& status);
// Hangs the shell up, closes the master, waits up to `graceMs` for it to
// end, then kills its process group. Gives the wait status (0 if unknown).
int PtyHostEnd(PtyHost& host, int graceMs);
// The exit status a wait status stands for (128 + signal for a signal).
int ExitStatusOf(int waitStatus);
