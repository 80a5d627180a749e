// The program's start on Linux (command line and settings taken, terminal
// prepared) and the report of a run-time error that ends it before it is
// resident.
#include "platform/program.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/console.h"
#include "platform/linux/command_line.h"
#include "platform/linux/terminal/renderer.h"
#include "platform/linux/terminal/terminal.h"
#include "platform/linux/terminal/terminal_check.h"
#include "platform/linux/terminal/terminal_profile.h"
#include "platform/linux/terminal_sequences.h"

void StartPlatform(int argc, char** argv) {
    // Options, settings and their faults are dealt with before the terminal
    // is looked at or touched: --help works into a pipe, and a refused
    // command line draws nothing.
    const int status = TakeCommandLine(argc, argv);
    if (status >= 0) std::exit(status);
    RequireTerminal();
    ChooseTerminalProfile();
    TerminalInit();
}

void EndWithError(const RuntimeError& error) {
    RenderScreen();
    std::string report;
    if (RendererHasDrawn()) {
        // Below the program's cursor, in the terminal's own colours; the line
        // feed scrolls when the cursor is on the bottom row.
        int rows = 0;
        int columns = 0;
        TerminalSize(rows, columns);
        report += CursorTo(std::min<int>(CursorRow(), rows) - 1, 0) + "\r\n\x1b[0m";
    }
    report += "Error " + std::to_string(error.number) + " at pgm-ctr:" + std::to_string(error.address);
    if (error.systemError != 0) {
        report += " (";
        report += std::strerror(error.systemError);
        report += ")";
    }
    report += "\r\n";
    TerminalWrite(report);
    TerminalFlush();
    TerminalRestore();
    std::exit(1);
}
