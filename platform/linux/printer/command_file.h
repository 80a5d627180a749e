// The user's own command table file: one command a line, a label and a code
// in the built-in table's form ("label","code"), LF, CR LF or CR line ends,
// the end byte 0x1A optional. Escapes \e \r \n \xNN \\ stand for bytes;
// labels are UTF-8 and become code page 437. Blank lines and lines starting
// with # are skipped; an empty label ends the table.
#pragma once

#include <string>
#include <vector>

struct CommandFileEntry {
    std::string label;   // code page 437
    std::string code;    // as the sender takes it: ">" is still a marker
};

// Reads a table text of at most `maxEntries` commands. False with `fault`
// ("line N: what is wrong") for a bad text.
bool ParseCommandFile(const std::string& text, size_t maxEntries, std::vector<CommandFileEntry>& entries,
                      std::string& fault);
// Reads the file at `path`. `found` is false when it does not exist (and
// that is no fault); other failures are faults naming the file.
bool ReadCommandFile(const std::string& path, size_t maxEntries, std::vector<CommandFileEntry>& entries,
                     bool& found, std::string& fault);
