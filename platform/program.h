// The program's life on the platform: taking the command line at the start,
// and the environment's report of a run-time error raised before the program
// is resident.
#pragma once

#include "platform/runtime_error.h"

// Keeps the arguments for CommandTail and prepares the terminal.
void StartPlatform(int argc, char** argv);
// Prints "Error", the number, " at pgm-ctr:" and the address, gives the
// terminal back as it was and ends the process with a non-zero status.
[[noreturn]] void EndWithError(const RuntimeError& error);
