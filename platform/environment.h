// Environment queries taken at start-up.
#pragma once

#include <string>

// The current directory in DOS form: drive letter (upper case), colon,
// backslash, path; "C:\" for a root directory.
std::string CurrentDirectory();
// The text that followed the program's name, leading blanks removed.
std::string CommandTail();
