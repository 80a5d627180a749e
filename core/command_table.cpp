// The built-in command table text and the loader that reads it item by item.
#include "core/command_table.h"

#include <algorithm>

#include "platform/runtime_error.h"

CommandStrings commandLabels;
CommandStrings commandCodes;
int16_t commandCount = 0;
CommandStrings userCommandLabels;
CommandStrings userCommandCodes;
int16_t userCommandCount = -1;

// The fourth line's code has no closing quote: its item ends at the line end.
const std::string CommandTableText =
    "\"Landscape orientation\",\"&l1O\"\r"
    "\"Portrait orientation\",\"&l0O\"\r"
    "\"10 characters per inch\",\"(s10H\"\r"
    "\"16.67 characters per inch\",\"(s16.67H\r"
    "\"20 characters per inch\",\"(s20H\"\r"
    "\"Microtext (20 cpi/6 point)\",\"(s6V>(s20H>&l4C\"\r"
    "\"6 point height characters\",\"(s6V\"\r"
    "\"12 point height characters\",\"(s12V>&l8C\"\r"
    "\"Upright type style\",\"(s0S\"\r"
    "\"Italic type style\",\"(s1S\"\r"
    "\"Normal weight\",\"(s0B\"\r"
    "\"Bold weight\",\"(s3B\"\r"
    "\"Letter quality\",\"(s2Q\"\r"
    "\"Draft quality\",\"(s1Q\"\r"
    "\"US-Letter\",\"&l2A\"\r"
    "\"US-Legal\",\"&l3A\"\r"
    "\"#10 Envelope\",\"&l81A\"\r"
    "\"Printer self test\",\"z\"\r"
    "\"Reset printer\",\"E\"\r"
    "\"Eject page\",\"12\"\r"
    "\"Remove TSR (from DOS prompt)\",\"\"\r"
    "\"Exit utility\",\"\"\r"
    "\"\",\"\"\r"
    "\x1A";

namespace {

constexpr char endByte = '\x1A';
constexpr char carriageReturn = '\r';

// Entry i's label: the text left-aligned in labelWidth columns, cut if longer.
void SetLabel(int16_t i, const std::string& label) {
    commandLabels[i].assign(labelWidth, ' ');
    commandLabels[i].replace(0, std::min<size_t>(label.size(), labelWidth), label, 0, labelWidth);
}

// Reads one item at `position` into `item` and moves the position after it.
// A text that runs out without its end byte counts as ended.
void ReadItem(const std::string& text, size_t& position, std::string& item) {
    const size_t size = text.size();
    if (position >= size || text[position] == endByte) RAISE_ERROR(errorOutOfData);
    while (position < size && (text[position] == ' ' || text[position] == '\t')) ++position;
    item.clear();
    if (position < size && text[position] == '"') {
        ++position;
        while (position < size && text[position] != '"' && text[position] != carriageReturn &&
               text[position] != endByte) {
            item += text[position++];
        }
        if (position < size && text[position] == '"') {
            // Skip the rest up to and including the next comma or CR, but
            // stop in front of the end byte.
            while (position < size && text[position] != endByte) {
                const char byte = text[position++];
                if (byte == ',' || byte == carriageReturn) break;
            }
        } else if (position < size && text[position] == carriageReturn) {
            ++position;
        }
        return;
    }
    while (position < size && text[position] != ',' && text[position] != carriageReturn &&
           text[position] != endByte) {
        item += text[position++];
    }
    if (position < size && text[position] != endByte) ++position;   // the comma or CR
    while (!item.empty() && item.back() == ' ') item.pop_back();
}

}  // namespace

void LoadCommandTableFrom(const std::string& text) {
    // The table counts as empty until it is loaded whole, so that an
    // interrupted load leaves no entries behind.
    commandCount = 0;
    size_t position = 0;
    int16_t i = 1;
    while (i <= commandLimit) {
        ReadItem(text, position, commandLabels[0]);
        if (commandLabels[0].empty()) break;
        SetLabel(i, commandLabels[0]);
        ReadItem(text, position, commandCodes[i]);
        ++i;
    }
    commandCount = static_cast<int16_t>(i - 1);
}

void LoadCommandTable() {
    LoadCommandTableFrom(CommandTableText);
    if (userCommandCount < 0) return;
    // The removal and exit entries keep their place at the end, where the
    // pop-up recognises them.
    const std::string removalLabel = commandLabels[commandCount - 1];
    const std::string exitLabel = commandLabels[commandCount];
    commandCount = 0;
    int16_t i = 1;
    for (; i <= userCommandCount && i <= commandLimit - 2; ++i) {
        SetLabel(i, userCommandLabels[i]);
        commandCodes[i] = userCommandCodes[i];
    }
    SetLabel(i, removalLabel);
    commandCodes[i].clear();
    SetLabel(static_cast<int16_t>(i + 1), exitLabel);
    commandCodes[i + 1].clear();
    commandCount = static_cast<int16_t>(i + 1);
}
