// Pieces shared by the end-to-end harnesses (tmux, xterm): running a helper
// program, shell quoting, the fixed environment the program is started in,
// the outer script that records the terminal's settings around it, a
// screen read back through a terminal emulator, and polling waits.
#pragma once

#include <functional>
#include <string>
#include <vector>

// Runs a program and gives its standard output. A program that leaves a
// server behind (tmux new-session, Xvfb) is not read from: the server would
// hold the pipe open.
std::string RunProgram(const std::vector<std::string>& arguments, bool readOutput = true);
// `s` in single quotes for /bin/sh.
std::string ShellQuote(const std::string& s);
// The program's fixed environment for a test directory: PATH, TERM, SHELL,
// PS1, HOME, XDG_RUNTIME_DIR, the printer targets lpt1/lpt2 in `directory`,
// a short printer time-out; `extra` NAME=VALUE entries are added or replace
// the fixed ones.
std::vector<std::string> ProgramEnvironment(const std::string& directory, const std::vector<std::string>& extra,
                                            const std::string& term = "xterm-256color");
// Writes `directory`/outer.sh, which records `stty -g` before and after the
// program (stty-before, stty-after, the latter renamed into place), starts
// the program with `environment` and `arguments` from `startDirectory`,
// prints "OUTER-EXIT status", runs `afterProgram` (shell text, may be
// empty) and then sleeps; `beforeProgram` (shell text) runs first of all.
// Gives the script's path.
std::string WriteOuterScript(const std::string& directory, const std::vector<std::string>& environment,
                             const std::string& arguments, const std::string& startDirectory,
                             const std::string& afterProgram = "", const std::string& beforeProgram = "");
// The screen that a terminal emulator (libvterm) of `columns` x `rows`
// shows after `escapes` (rows separated by newlines): every cell's
// character, colours and attributes, blanks that show nothing all alike.
std::string VisibleScreenOf(const std::string& escapes, int columns, int rows);
// Polls `condition` every 20 ms up to `timeoutMs`.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 15000);
// The whole content of a file ("" when it cannot be read).
std::string ReadWholeFile(const std::string& path);
// Starts a program without waiting for it, with exactly `environment`
// (NAME=VALUE) when it is not empty, else this process's environment.
// `extraFd`, when >= 0, becomes descriptor 3 of the program. The program's
// standard output and error go to /dev/null. Gives its pid, -1 on failure.
int SpawnProgram(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {},
                 int extraFd = -1);
// The column (1-based) where `text` starts in a row of UTF-8 text, 0 if nowhere.
int ColumnOf(const std::string& row, const std::string& text);
