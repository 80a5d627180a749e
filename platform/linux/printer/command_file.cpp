// The reader of the user's command table file: strict, so that a mistake is
// told at start-up with its line instead of shifting labels and codes.
#include "platform/linux/printer/command_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/linux/terminal/cp437.h"

namespace {

// Turns the text of a command table into pairs of label and code. ReadCommandFile loads the whole
// file within a size limit and hands it to ParseCommandFile, which cuts it into lines; ReadItem
// and ReadEscape then move one shared position through each line, and LabelOf converts the
// finished label. The helpers report a mistake by throwing Fault, which ParseCommandFile catches
// and turns into a false result with the line number. A failed read leaves no entries, so a caller
// does not get half a table.
constexpr char endByte = '\x1A';
// Tested twice: against the size fstat reports and against the bytes really read.
constexpr size_t largestFile = 64 * 1024;

struct Fault {
    std::string text;
};

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A blank or a byte outside printable ASCII is shown as its hexadecimal escape, so a space in a
// message reads \x20. The unsigned cast keeps bytes from 80 up from being sign-extended.
std::string Printable(char c) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte >= 0x21 && byte < 0x7F) return std::string(1, c);
    char text[8];
    std::snprintf(text, sizeof text, "\\x%02X", byte);
    return text;
}

// One item's bytes, each marked as written literally or given by an escape.
struct Item {
    std::string bytes;
    // Runs parallel to `bytes`: both must grow and shrink together, since LabelOf reads them with
    // the same index.
    std::string literal;   // '1' for a byte written as itself
};

// Reads an escape after the backslash at `position`.
void ReadEscape(const std::string& line, size_t& position, Item& item) {
    // The position comes in on the backslash and leaves just after the escape, so callers must not
    // advance it again.
    ++position;
    if (position >= line.size()) throw Fault{"a backslash at the end of the line"};
    char c = line[position++];
    char byte = 0;
    switch (c) {
        case 'e': byte = '\x1B'; break;
        case 'r': byte = '\r'; break;
        case 'n': byte = '\n'; break;
        case '\\': byte = '\\'; break;
        case 'x': {
            // A digit that is absent and one that is not hexadecimal both give -1, so one test
            // covers both. \x1B gives 1 * 16 + 11 = 27.
            int high = position < line.size() ? HexValue(line[position]) : -1;
            int low = position + 1 < line.size() ? HexValue(line[position + 1]) : -1;
            if (high < 0 || low < 0) throw Fault{"\\x needs two hexadecimal digits"};
            byte = static_cast<char>(high * 16 + low);
            position += 2;
            break;
        }
        default:
            throw Fault{"unknown escape \\" + Printable(c) + " (known: \\e \\r \\n \\xNN \\\\)"};
    }
    item.bytes += byte;
    item.literal += '0';
}

void SkipBlanks(const std::string& line, size_t& position) {
    while (position < line.size() && (line[position] == ' ' || line[position] == '\t')) ++position;
}

// A quoted item, or an unquoted one up to a comma or the line end (trailing
// blanks dropped). Only the code may lack its closing quote at the line end.
Item ReadItem(const std::string& line, size_t& position, const char* what, bool closingQuoteOptional) {
    Item item;
    SkipBlanks(line, position);
    if (position < line.size() && line[position] == '"') {
        ++position;
        for (;;) {
            if (position >= line.size()) {
                // The position is then at the line end, and blanks before it stay part of the
                // code.
                if (closingQuoteOptional) return item;
                throw Fault{std::string("the ") + what + " has no closing quote"};
            }
            char c = line[position];
            if (c == '"') {
                ++position;
                return item;
            }
            if (c == '\\') {
                ReadEscape(line, position, item);
            } else {
                item.bytes += c;
                item.literal += '1';
                ++position;
            }
        }
    }
    // The length up to the last byte that is not a literal blank. An escaped blank counts as
    // content: for `ab \x20 ,` five bytes are gathered and the first four kept.
    size_t blanksFrom = 0;
    while (position < line.size() && line[position] != ',') {
        char c = line[position];
        if (c == '"') throw Fault{std::string("a quote inside the unquoted ") + what};
        if (c == '\\') {
            ReadEscape(line, position, item);
            blanksFrom = item.bytes.size();
            continue;
        }
        item.bytes += c;
        item.literal += '1';
        ++position;
        if (c != ' ' && c != '\t') blanksFrom = item.bytes.size();
    }
    item.bytes.resize(blanksFrom);
    item.literal.resize(blanksFrom);
    return item;
}

// The label's literal text from UTF-8 to code page 437; escaped bytes are
// code page 437 already.
std::string LabelOf(const Item& item) {
    std::string label;
    size_t i = 0;
    while (i < item.bytes.size()) {
        unsigned char lead = static_cast<unsigned char>(item.bytes[i]);
        if (item.literal[i] == '0' || lead < 0x80) {
            label += item.bytes[i++];
            continue;
        }
        size_t length = lead >= 0xF0 && lead < 0xF5 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 0;
        // The chain above gives 3 for F5 and up, as they are also at least E0, so they are reset
        // here. A length of 0 marks a byte that cannot start a character.
        if (lead >= 0xF5) length = 0;
        char32_t character = length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        bool valid = length != 0 && i + length <= item.bytes.size();
        for (size_t k = 1; valid && k < length; ++k) {
            unsigned char next = static_cast<unsigned char>(item.bytes[i + k]);
            // An escaped byte cannot complete a literal character: a literal C3 followed by \xA9
            // is refused, although the two bytes together would be valid UTF-8.
            valid = item.literal[i + k] == '1' && (next & 0xC0) == 0x80;
            character = (character << 6) | (next & 0x3F);
        }
        if (valid) {
            static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
            // Refuses overlong forms, surrogates and values past U+10FFFF. E0 80 80 decodes to 0,
            // below the 0x800 that three bytes must reach.
            valid = character >= smallest[length] && character <= 0x10FFFF &&
                    !(character >= 0xD800 && character <= 0xDFFF);
        }
        if (!valid) throw Fault{"the label is not UTF-8 (\\xNN gives a code page 437 byte)"};
        int byte = UnicodeToCp437(character);
        if (byte < 0) {
            char text[64];
            std::snprintf(text, sizeof text, "the label's character U+%04X has no code page 437 form",
                          static_cast<unsigned>(character));
            throw Fault{text};
        }
        label += static_cast<char>(byte);
        i += length;
    }
    return label;
}

}  // namespace

bool ParseCommandFile(const std::string& text, size_t maxEntries, std::vector<CommandFileEntry>& entries,
                      std::string& fault) {
    entries.clear();
    // When the end byte is absent, find returns npos, the largest size_t, and the minimum becomes
    // the text's size. Whatever follows the end byte is ignored.
    const size_t end = std::min(text.find(endByte), text.size());
    size_t start = 0;
    for (int lineNumber = 1; start < end; ++lineNumber) {
        size_t stop = text.find_first_of("\r\n", start);
        // The search runs over the whole text, so a line break found past the end byte has to be
        // pulled back.
        if (stop == std::string::npos || stop > end) stop = end;
        const std::string line = text.substr(start, stop - start);
        start = stop;
        // CR LF, a lone CR and a lone LF each count as one break, which keeps the line numbers in
        // messages right.
        if (start < end && text[start] == '\r') {
            ++start;
            if (start < end && text[start] == '\n') ++start;
        } else if (start < end && text[start] == '\n') {
            ++start;
        }
        try {
            size_t position = 0;
            SkipBlanks(line, position);
            // A # starts a comment only as the first character after blanks; following the code it
            // is a fault.
            if (position == line.size() || line[position] == '#') continue;
            Item label = ReadItem(line, position, "label", false);
            SkipBlanks(line, position);
            // Entries gathered so far are kept. This comes before the comma test, so a bare "" or
            // a lone comma also ends the table, and later lines are not checked at all.
            if (label.bytes.empty()) return true;   // an empty label ends the table
            if (position >= line.size() || line[position] != ',')
                throw Fault{"no comma after the label (a command is \"label\",\"code\")"};
            ++position;
            Item code = ReadItem(line, position, "code", true);
            SkipBlanks(line, position);
            if (position < line.size()) throw Fault{"more after the code"};
            // Tested before adding, so exactly maxEntries commands are accepted and the next one
            // fails.
            if (entries.size() == maxEntries)
                throw Fault{"more than " + std::to_string(maxEntries) +
                            " commands (the table holds them and the pop-up's own two)"};
            entries.push_back({LabelOf(label), code.bytes});
        } catch (const Fault& bad) {
            fault = "line " + std::to_string(lineNumber) + ": " + bad.text;
            entries.clear();
            return false;
        }
    }
    return true;
}

bool ReadCommandFile(const std::string& path, size_t maxEntries, std::vector<CommandFileEntry>& entries,
                     bool& found, std::string& fault) {
    entries.clear();
    found = false;
    // O_NONBLOCK keeps the open from waiting for a writer if the path is a FIFO, and O_NOCTTY
    // keeps a terminal from becoming the controlling one. The S_ISREG test below then refuses
    // both.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        // An absent file is a success with no entries, told apart by `found` staying false. Other
        // open errors fail, also with `found` false.
        if (errno == ENOENT) return true;
        fault = path + ": " + std::strerror(errno);
        return false;
    }
    found = true;
    struct stat info {};
    std::string text;
    bool ok = fstat(fd, &info) == 0;
    if (!ok) {
        fault = path + ": " + std::strerror(errno);
    } else if (!S_ISREG(info.st_mode)) {
        fault = path + ": not a regular file";
        ok = false;
    } else if (static_cast<size_t>(info.st_size) > largestFile) {
        fault = path + ": larger than " + std::to_string(largestFile) + " bytes";
        ok = false;
    }
    while (ok) {
        char buffer[4096];
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got == 0) break;
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            fault = path + ": " + std::strerror(errno);
            ok = false;
            break;
        }
        text.append(buffer, static_cast<size_t>(got));
        // The file can grow after fstat, so the limit is applied again to each block. At most one
        // buffer beyond the limit is held before the loop stops.
        if (text.size() > largestFile) {
            fault = path + ": larger than " + std::to_string(largestFile) + " bytes";
            ok = false;
        }
    }
    // Each path after a successful open comes through here, so the descriptor is closed once. The
    // error text was already built from errno, which close may change.
    close(fd);
    if (!ok) return false;
    if (!ParseCommandFile(text, maxEntries, entries, fault)) {
        fault = path + ": " + fault;
        return false;
    }
    return true;
}
