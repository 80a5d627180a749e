// The program's life on the platform: taking the command line at the start,
// and the environment's report of a run-time error raised before the program
// is resident.
#pragma once

#include "platform/runtime_error.h"

// Takes the options and the settings, keeps the command tail for
// CommandTail and prepares the terminal. --help, --version, --settings and a
// refused option or setting end the process here (status 0, or 2 with a
// one-line message on stderr), before anything is drawn.
void StartPlatform(int argc, char** argv);
// Prints "Error", the number, " at pgm-ctr:" and the address, gives the
// terminal back as it was and ends the process with a non-zero status.
[[noreturn]] void EndWithError(const RuntimeError& error);
