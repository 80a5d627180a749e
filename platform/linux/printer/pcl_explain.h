// What PCL bytes mean: one line per escape sequence, parameter group,
// control code or run of text, the bytes as written then their meaning
// ("ESC & l 1 O    page orientation: landscape"). A sequence or value it
// does not know is named as unknown, never guessed at.
#pragma once

#include <string>

// The explanation of `bytes`, one line each, each ended by a newline.
std::string ExplainPcl(const std::string& bytes);
// The explanation of what a user hands in: lines of the job log (each job
// with a heading), the bytes as hexadecimal pairs, or the bytes themselves.
std::string ExplainInput(const std::string& input);
// printstand --explain: reads the file named (standard input for "" or
// "-") and prints its explanation. The exit status.
int RunExplain(const std::string& path);
