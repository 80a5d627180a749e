// The program's command line, kept at the start for CommandTail.
#pragma once

void SetProgramArguments(int argc, char** argv);
