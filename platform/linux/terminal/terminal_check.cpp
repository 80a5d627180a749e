// The check for a usable terminal, made before anything is written.
#include "platform/linux/terminal/terminal_check.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/linux/write_all.h"

std::string TerminalProblem(bool inputIsTerminal, bool outputIsTerminal, const char* term) {
    if (!inputIsTerminal) return "printstand: standard input is not a terminal";
    if (!outputIsTerminal) return "printstand: standard output is not a terminal";
    if (term == nullptr || term[0] == '\0') return "printstand: TERM is not set";
    if (std::strcmp(term, "dumb") == 0) return "printstand: the terminal (TERM=dumb) cannot show the panel";
    return "";
}

void RequireTerminal() {
    std::string problem = TerminalProblem(isatty(STDIN_FILENO) == 1, isatty(STDOUT_FILENO) == 1, std::getenv("TERM"));
    if (problem.empty()) return;
    problem += '\n';
    WriteAll(STDERR_FILENO, problem.data(), problem.size(), 1000);
    // Nothing of the program's has been set up yet: no handler to run.
    _exit(1);
}
