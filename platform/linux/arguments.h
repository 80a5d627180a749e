// The program's command line, kept at the start for CommandTail.
#pragma once

#include <string>
#include <vector>

// The words of the command tail: argv[1] onwards.
void SetProgramArguments(int argc, char** argv);
void SetCommandTailWords(std::vector<std::string> words);
