// Whether the program has a terminal it can draw on: standard input and
// output are terminals and TERM names one that is not dumb.
#pragma once

#include <string>

// Empty when the program can run, else the one line that says why not.
std::string TerminalProblem(bool inputIsTerminal, bool outputIsTerminal, const char* term);
// Ends the process with that line on standard error and status 1 when there
// is a problem; writes nothing else and changes nothing.
void RequireTerminal();
