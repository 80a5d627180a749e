// The command line: the options (getopt_long), the settings they give, the
// words left for the command tail, and the options that do one job and end
// the program (--help, --version, --settings).
#pragma once

#include <string>
#include <vector>

#include "platform/linux/settings.h"

// An option that does its job and ends the program with the status that
// `run` returns. One that needs the settings runs after they are loaded.
struct ProgramAction {
    const char* option;
    char shortOption;          // 0: none
    int argument;              // no_argument, required_argument or optional_argument
    const char* argumentName;  // for --help
    bool needsSettings;
    int (*run)(const std::string& argument);
    const char* help;
};

struct CommandLine {
    std::string fault;                      // "" or what is wrong, one line
    const ProgramAction* action = nullptr;  // the first action given
    std::string actionArgument;
    std::vector<CommandLineSetting> settings;  // in order: the word LPT2, then the options
    std::vector<std::string> words;            // what is not an option
};

CommandLine ParseCommandLine(int argc, char** argv);

// The words start-up finds the port in: the words themselves when their
// LPT2 (or its absence) agrees with the port in force, else the words with
// "LPT2" added or with the words holding it left out.
std::vector<std::string> TailWords(const std::vector<std::string>& words, const std::string& port);

// Takes the command line and the settings. -1 when the program goes on;
// otherwise the exit status, after the action's output or a one-line
// message on stderr, with nothing else written to the terminal.
int TakeCommandLine(int argc, char** argv);

std::string UsageText();
