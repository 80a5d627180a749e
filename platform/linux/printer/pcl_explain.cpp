// The PCL explainer: a reader of the PCL escape syntax (ESC, a parameterized
// character, a group character, then value and parameter-character pairs,
// the last one upper case), and the meanings of the sequences it knows as
// tables.
#include "platform/linux/printer/pcl_explain.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/linux/settings.h"

namespace {

constexpr char esc = '\x1B';
// AddLine pads the left column to this width, so the meanings line up. Longer bytes push their own
// meaning to the right.
constexpr size_t meaningColumn = 16;
// RunExplain counts the raw input against this limit, so a dump in hex reaches it with fewer than
// half as many printer bytes as a raw file.
constexpr size_t largestInput = 16 * 1024 * 1024;

// One row of a value table. A number without a row is not an error: Describe then prints the value
// as written and says it is unknown.
struct ValueName {
    int value;
    const char* name;
};

using Names = std::vector<ValueName>;

// One parameterized command: ESC, `parameter`, `group` (0 when none), a
// value, `final`. Its meaning is `what`, then the value's name from
// `names`, or `unit` with the value put for "#".
struct Command {
    char parameter;
    // Must be 0, not a blank, for commands such as ESC ( 3 X, because ExplainPcl passes 0 when no
    // group character follows the parameter.
    char group;
    // Stored as upper case or "@", even though a combined sequence may write the letter in lower
    // case. ExplainPcl converts it before the lookup.
    char final;
    const char* what;
    Names names;
    // Read only when `names` is empty. Null and "" both mean that the value adds nothing to the
    // text; any other unit must contain a "#", since Describe replaces it without checking that it
    // was found.
    const char* unit = nullptr;
    bool dataFollows = false;   // the value counts bytes of data after it
};

const Names orientations = {{0, "portrait"}, {1, "landscape"}, {2, "reverse portrait"}, {3, "reverse landscape"}};
const Names pageSizes = {{1, "Executive"}, {2, "Letter"}, {3, "Legal"}, {6, "Ledger"}, {25, "A5"}, {26, "A4"},
                         {27, "A3"}, {45, "JIS B5"}, {46, "JIS B4"}, {71, "Hagaki postcard"},
                         {72, "Oufuku-Hagaki postcard"}, {80, "Monarch envelope"},
                         {81, "Commercial 10 envelope"}, {90, "DL envelope"}, {91, "C5 envelope"},
                         {100, "B5 envelope"}, {101, "custom size"}};
const Names duplexModes = {{0, "simplex (one side)"}, {1, "duplex, long-edge binding"},
                           {2, "duplex, short-edge binding"}};
const Names paperSources = {{0, "eject the page"}, {1, "main tray"}, {2, "manual feed"},
                            {3, "manual envelope feed"}, {4, "lower tray"}, {5, "optional tray"},
                            {6, "envelope feeder"}, {7, "automatic selection"}};
const Names onOff = {{0, "off"}, {1, "on"}};
const Names mediaTypes = {{0, "plain paper"}, {1, "bond paper"}, {2, "special paper"}, {3, "glossy film"},
                          {4, "transparency film"}};
const Names styles = {{0, "upright"}, {1, "italic"}, {4, "condensed"}, {5, "condensed italic"},
                      {8, "compressed"}, {24, "expanded"}, {32, "outline"}, {64, "inline"},
                      {128, "shadowed"}, {160, "outline shadowed"}};
// Negative keys work because ExplainPcl reads a leading sign as part of the value: ESC ( s -3 B is
// looked up as -3 and gives "light".
const Names weights = {{-7, "ultra thin"}, {-6, "extra thin"}, {-5, "thin"}, {-4, "extra light"},
                       {-3, "light"}, {-2, "demi light"}, {-1, "semi light"}, {0, "medium (normal)"},
                       {1, "semi bold"}, {2, "demi bold"}, {3, "bold"}, {4, "extra bold"}, {5, "black"},
                       {6, "extra black"}, {7, "ultra black"}};
// There is no row for 0. A missing value counts as 0 in IntegerValue, so ESC ( s Q finds no name
// and Describe reports "no value".
const Names qualities = {{1, "draft"}, {2, "letter quality"}};
const Names spacings = {{0, "fixed"}, {1, "proportional"}};
const Names lineTerminations = {{0, "CR, LF and FF as they are"}, {1, "CR as CR LF"},
                                {2, "LF as CR LF, FF as CR FF"}, {3, "CR as CR LF, LF as CR LF, FF as CR FF"}};
const Names pitchModes = {{0, "10 characters per inch"}, {2, "compressed (16.5 to 16.7 characters per inch)"},
                          {4, "elite (12 characters per inch)"}};
// The reverse of onOff: here 0 switches the feature on, so the two tables cannot be shared.
const Names wrapModes = {{0, "on"}, {1, "off"}};
const Names underlines = {{0, "fixed"}, {3, "floating"}};
const Names positionStack = {{0, "push (save the cursor position)"}, {1, "pop (restore the cursor position)"}};
const Names rasterStarts = {{0, "at the left edge"}, {1, "at the cursor"}};
const Names compressions = {{0, "unencoded"}, {1, "run-length"}, {2, "TIFF"}, {3, "delta row"},
                            {9, "replacement delta row"}};
const Names fontControls = {{0, "delete all soft fonts"}, {1, "delete temporary soft fonts"},
                            {2, "delete the font last given an ID"}, {3, "delete the character last given a code"},
                            {4, "make the font temporary"}, {5, "make the font permanent"},
                            {6, "copy the current font"}};
const Names rectangleFills = {{0, "black"}, {1, "erase (white)"}, {2, "shaded"}, {3, "cross-hatched"},
                              {5, "current pattern"}};
const Names pclEntries = {{0, "enter PCL, cursor where PCL left it"}, {1, "enter PCL, cursor at the HP-GL/2 pen"}};
const Names hpglEntries = {{0, "enter HP-GL/2, pen where HP-GL/2 left it"},
                           {1, "enter HP-GL/2, pen at the PCL cursor"}};
const Names pageSides = {{0, "next side"}, {1, "front side"}, {2, "back side"}};

// Each row copies its name table while this vector is built, so the tables must stay defined above
// it in this file. Parameter, group and final together are the key; a second row with the same
// three would never be reached, as FindCommand returns the first. The line spacing command ending
// in C and the symbol sets are not here because Describe handles them before the lookup.
const std::vector<Command> commands = {
    {'&', 'l', 'O', "page orientation", orientations},
    {'&', 'l', 'A', "page size", pageSizes},
    {'&', 'l', 'S', "duplex", duplexModes},
    {'&', 'l', 'H', "paper source", paperSources},
    {'&', 'l', 'D', "line spacing", {}, "# lines per inch"},
    {'&', 'l', 'E', "top margin", {}, "# lines"},
    {'&', 'l', 'F', "text length", {}, "# lines"},
    {'&', 'l', 'P', "page length", {}, "# lines"},
    {'&', 'l', 'L', "perforation skip", onOff},
    {'&', 'l', 'X', "number of copies", {}, "#"},
    {'&', 'l', 'M', "media type", mediaTypes},
    {'&', 'l', 'G', "output bin", {}, "#"},
    {'&', 'k', 'G', "line termination", lineTerminations},
    {'&', 'k', 'H', "horizontal motion index", {}, "# 120ths of an inch per column"},
    {'&', 'k', 'S', "pitch mode", pitchModes},
    {'&', 's', 'C', "end-of-line wrap", wrapModes},
    {'&', 'a', 'L', "left margin", {}, "column #"},
    {'&', 'a', 'M', "right margin", {}, "column #"},
    {'&', 'a', 'R', "cursor to row", {}, "#"},
    {'&', 'a', 'C', "cursor to column", {}, "#"},
    {'&', 'a', 'H', "cursor across", {}, "# decipoints"},
    {'&', 'a', 'V', "cursor down", {}, "# decipoints"},
    {'&', 'a', 'G', "duplex page side", pageSides},
    {'&', 'd', 'D', "underline on", underlines},
    {'&', 'd', '@', "underline off", {}, ""},
    {'&', 'f', 'S', "cursor position stack", positionStack},
    {'&', 'f', 'Y', "macro ID", {}, "#"},
    {'&', 'p', 'X', "transparent print data", {}, "# bytes", true},
    {'(', 's', 'H', "primary font pitch", {}, "# characters per inch"},
    {'(', 's', 'V', "primary font height", {}, "# points"},
    {'(', 's', 'S', "primary font style", styles},
    {'(', 's', 'B', "primary font stroke weight", weights},
    {'(', 's', 'Q', "print quality", qualities},
    {'(', 's', 'P', "primary font spacing", spacings},
    {'(', 's', 'T', "primary typeface", {}, "number #"},
    {'(', 's', 'W', "character data", {}, "# bytes", true},
    {')', 's', 'H', "secondary font pitch", {}, "# characters per inch"},
    {')', 's', 'V', "secondary font height", {}, "# points"},
    {')', 's', 'S', "secondary font style", styles},
    {')', 's', 'B', "secondary font stroke weight", weights},
    {')', 's', 'P', "secondary font spacing", spacings},
    {')', 's', 'T', "secondary typeface", {}, "number #"},
    {')', 's', 'W', "font header data", {}, "# bytes", true},
    {'(', 0, 'X', "primary font", {}, "soft font ID #"},
    {')', 0, 'X', "secondary font", {}, "soft font ID #"},
    {'*', 'p', 'X', "cursor across", {}, "# dots"},
    {'*', 'p', 'Y', "cursor down", {}, "# dots"},
    {'*', 't', 'R', "raster resolution", {}, "# dots per inch"},
    {'*', 'r', 'A', "start raster graphics", rasterStarts},
    {'*', 'r', 'B', "end raster graphics", {}, ""},
    {'*', 'r', 'C', "end raster graphics", {}, ""},
    {'*', 'r', 'S', "raster width", {}, "# pixels"},
    {'*', 'r', 'T', "raster height", {}, "# rows"},
    {'*', 'b', 'W', "raster data", {}, "# bytes", true},
    {'*', 'b', 'M', "raster compression", compressions},
    {'*', 'b', 'Y', "raster rows skipped", {}, "#"},
    {'*', 'c', 'D', "font ID", {}, "#"},
    {'*', 'c', 'E', "character code", {}, "#"},
    {'*', 'c', 'F', "font control", fontControls},
    {'*', 'c', 'A', "rectangle width", {}, "# dots"},
    {'*', 'c', 'B', "rectangle height", {}, "# dots"},
    {'*', 'c', 'G', "pattern ID", {}, "#"},
    {'*', 'c', 'P', "fill rectangle", rectangleFills},
    {'%', 0, 'A', "mode", pclEntries},
    {'%', 0, 'B', "mode", hpglEntries},
};

// Symbol sets, ESC ( ID or ESC ) ID: the value and final character.
const std::vector<std::pair<const char*, const char*>> symbolSets = {
    {"0N", "ISO 8859-1 Latin 1"}, {"2N", "ISO 8859-2 Latin 2"}, {"0U", "ISO 6 ASCII"},
    {"8U", "HP Roman-8"},         {"10U", "PC-8 (code page 437)"}, {"11U", "PC-8 Danish/Norwegian"},
    {"12U", "PC-850"},            {"19U", "Windows 3.1 Latin 1"}, {"9U", "Windows 3.0 Latin 1"},
    {"1U", "ISO 11 Legal"},       {"0D", "ISO 60 Norwegian"},     {"1E", "ISO 4 United Kingdom"},
    {"0F", "ISO 25 French"},      {"1G", "ISO 21 German"},        {"0I", "ISO 15 Italian"},
    {"2S", "ISO 17 Spanish"},     {"0S", "ISO 11 Swedish"},
};

// Two-character sequences, ESC and one character.
const std::vector<std::pair<char, const char*>> twoCharacter = {
    {'E', "printer reset: the user's default settings"},
    {'z', "self test"},
    {'Y', "display functions on: control codes are printed, not obeyed, until ESC Z"},
    {'Z', "display functions off"},
    {'9', "clear the horizontal margins"},
    {'=', "half line feed"},
};

// The short name is the left column in both modes. The meaning is used only when the code is
// obeyed; with display functions on, ExplainPcl prints the name and its own text. ESC has no row,
// as it starts a sequence and is handled apart.
const std::vector<std::pair<unsigned char, std::pair<const char*, const char*>>> controlCodes = {
    {0x00, {"NUL", "null: ignored"}},
    {0x08, {"BS", "backspace"}},
    {0x09, {"HT", "horizontal tab"}},
    {0x0A, {"LF", "line feed"}},
    {0x0C, {"FF", "form feed: print the page and eject it"}},
    {0x0D, {"CR", "carriage return"}},
    {0x0E, {"SO", "shift out: the secondary font"}},
    {0x0F, {"SI", "shift in: the primary font"}},
};

// Takes an unsigned char so that bytes from 0x80 do not turn negative and print as more than two
// digits.
std::string Hex2(unsigned char byte) {
    char text[4];
    std::snprintf(text, sizeof text, "%02X", byte);
    return text;
}

// A byte as it shows in the left column.
std::string Shown(unsigned char byte) {
    // The blank is left out on purpose of the plain characters: it comes out as \x20, which can be
    // seen in the column.
    if (byte > 0x20 && byte < 0x7F) return std::string(1, static_cast<char>(byte));
    return "\\x" + Hex2(byte);
}

void AddLine(std::string& out, const std::string& left, const std::string& meaning) {
    out += left;
    // At least two blanks part the columns. "ESC & l 1 O" has 11 characters and gets 5 blanks to
    // reach column 16; a left side of 15 characters gets two and its meaning starts one column
    // late.
    out += left.size() + 2 <= meaningColumn ? std::string(meaningColumn - left.size(), ' ') : "  ";
    out += meaning;
    out += '\n';
}

// Reads a parameter value as a whole number, leaving `value` untouched on failure. Empty text
// gives 0, the same as a value left out of a sequence. "10.0" gives 10, while "16.5" is refused,
// as is a sign with no digits.
bool IntegerValue(const std::string& text, int& value) {
    if (text.empty() || text.find('.') != std::string::npos) {
        double number = text.empty() ? 0.0 : std::strtod(text.c_str(), nullptr);
        // The bound comes before the cast, because converting a double outside the range of int is
        // undefined.
        if (number != std::floor(number) || std::fabs(number) > 1e9) return false;
        value = static_cast<int>(number);
        return true;
    }
    char* end = nullptr;
    long number = std::strtol(text.c_str(), &end, 10);
    // A number too long for strtol comes back as the largest or smallest long, which these limits
    // also refuse. The remaining range fits an int.
    if (*end != '\0' || number > 1000000000L || number < -1000000000L) return false;
    value = static_cast<int>(number);
    return true;
}

// Lines per inch for a vertical motion index in 48ths of an inch.
std::string MotionIndexMeaning(const std::string& value) {
    double index = value.empty() ? 0.0 : std::strtod(value.c_str(), nullptr);
    std::string meaning = "line spacing: " + (value.empty() ? std::string("0") : value) + "/48 inch";
    // An index of 0 would divide by zero, so the rate is left out. An index of 8 gives 48 / 8 = 6
    // lines per inch.
    if (index > 0) {
        char perInch[32];
        std::snprintf(perInch, sizeof perInch, "%g", 48.0 / index);
        meaning += std::string(" (") + perInch + " lines per inch)";
    }
    return meaning;
}

// A linear search for an exact match. The pointer leads into the constant table, so the caller
// neither owns nor frees it; null means the command is unknown.
const Command* FindCommand(char parameter, char group, char final) {
    for (const Command& command : commands) {
        if (command.parameter == parameter && command.group == group && command.final == final) return &command;
    }
    return nullptr;
}

// Turns one value and final character into words. The special cases come first, then the table.
// `found` is set only by the table lookup, and ExplainPcl uses it to learn whether data bytes
// follow, so a command that carries data must have a row in the table.
std::string Describe(char parameter, char group, char final, const std::string& value, const Command*& found) {
    found = nullptr;
    if (parameter == '&' && group == 'l' && final == 'C') return MotionIndexMeaning(value);
    // Without a group character the final letter is part of the symbol set's ID: ESC ( 10 U gives
    // "10U". X is excepted because it selects a font by its number and has table rows of its own.
    if ((parameter == '(' || parameter == ')') && group == 0 && final != 'X') {
        const std::string id = value + final;
        const char* font = parameter == '(' ? "primary symbol set: " : "secondary symbol set: ";
        for (const auto& [known, name] : symbolSets) {
            if (id == known) return std::string(font) + name;
        }
        return std::string(font) + id + " (a symbol set this program does not know)";
    }
    // Only this exact value is the exit sequence. Any other value before X falls through to the
    // table, which has no such row, and is reported as unknown.
    if (parameter == '%' && group == 0 && final == 'X' && value == "-12345")
        return "universal exit language: end of the PCL job, back to PJL";
    found = FindCommand(parameter, group, final);
    if (found == nullptr) return "unknown command (not one this program knows)";
    std::string meaning = found->what;
    if (!found->names.empty()) {
        int number = 0;
        // A fraction or an oversized number skips the search and ends in the same "does not know"
        // text as a whole number without a name.
        if (IntegerValue(value, number)) {
            for (const ValueName& name : found->names) {
                if (name.value == number) return meaning + ": " + name.name;
            }
        }
        return meaning + ": " + (value.empty() ? std::string("no value") : value) +
               " (a value this program does not know)";
    }
    if (found->unit == nullptr || found->unit[0] == '\0') return meaning;
    std::string unit = found->unit;
    // A value left out is shown as 0: ESC & a R becomes "cursor to row: 0".
    unit.replace(unit.find('#'), 1, value.empty() ? "0" : value);
    return meaning + ": " + unit;
}

// Writes the collected run of text as one line and empties it. ExplainPcl calls this before any
// other line and once at the end, or text would appear after the sequence that followed it.
void FlushText(std::string& out, std::string& text) {
    if (text.empty()) return;
    std::string shown = "\"";
    for (unsigned char byte : text) {
        // The quote and backslash are escaped so that the closing quote and the \xNN forms stay
        // unambiguous. Bytes from 0x7F up are escaped too, as their character depends on the
        // symbol set. Control bytes never reach this text.
        if (byte == '"' || byte == '\\' || byte >= 0x7F) {
            shown += "\\x" + Hex2(byte);
        } else {
            shown += static_cast<char>(byte);
        }
    }
    shown += "\"";
    AddLine(out, shown, "text: " + std::to_string(text.size()) + (text.size() == 1 ? " character" : " characters"));
    text.clear();
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// "1B 26 6C" or "1b266c" to bytes; false for anything else.
bool HexToBytes(const std::string& text, std::string& bytes) {
    // Bytes decoded before a failure stay in `bytes`, so callers must use it only when the result
    // is true.
    bytes.clear();
    int digits = 0;
    int high = 0;
    bool any = false;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            // Blanks may stand between pairs but not inside one: "1B 45" is accepted, "1 B" is
            // not.
            if (digits == 1) return false;
            continue;
        }
        if (!IsHexDigit(c)) return false;
        // Setting bit 0x20 makes a letter lower case, so "B" and "b" both give 11. "1B" is then 1
        // * 16 + 11 = 27. This relies on IsHexDigit having refused everything else.
        int value = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        if (digits == 0) {
            high = value;
            digits = 1;
        } else {
            bytes += static_cast<char>(high * 16 + value);
            digits = 0;
            any = true;
        }
    }
    // Blank or empty input and a lone last digit all count as no hex.
    return any && digits == 0;
}

// Keeps empty parts, so N separators always give N + 1 parts and empty text gives one. IsLogLine
// depends on this to count fields.
std::vector<std::string> SplitOn(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t stop = text.find(separator, start);
        parts.push_back(text.substr(start, stop == std::string::npos ? std::string::npos : stop - start));
        if (stop == std::string::npos) return parts;
        start = stop + 1;
    }
}

// A job line of the log: six tab-separated fields, the fifth the bytes.
bool IsLogLine(const std::string& line, std::vector<std::string>& fields) {
    fields = SplitOn(line, '\t');
    std::string ignored;
    // The count is tested first, which makes the index 4 valid. An empty first field marks a line
    // that starts with a tab, as a command's output does, and is refused even if that output holds
    // tabs of its own. `fields` is overwritten whatever the result.
    return fields.size() == 6 && !fields[0].empty() && (fields[4] == "-" || HexToBytes(fields[4], ignored));
}

}  // namespace

std::string ExplainPcl(const std::string& bytes) {
    std::string out;
    std::string text;
    const size_t size = bytes.size();
    // Each pass of the loop handles the byte at `i` and moves past at least that byte, so damaged
    // input cannot stall it. Printable bytes gather in `text` until something else has to be
    // shown.
    size_t i = 0;
    bool displayFunctions = false;   // after ESC Y: everything printed up to ESC Z
    while (i < size) {
        const unsigned char byte = static_cast<unsigned char>(bytes[i]);
        // While display functions are on, this branch must come before the normal handling, or
        // control codes and escapes would be explained as if obeyed. Only ESC Z ends the mode.
        // After ESC E, for example, ESC gets a line here and the E goes on as ordinary text.
        if (displayFunctions && (byte == esc || byte < 0x20 || byte == 0x7F)) {
            FlushText(out, text);
            if (byte == esc && i + 1 < size && bytes[i + 1] == 'Z') {
                AddLine(out, "ESC Z", "display functions off");
                displayFunctions = false;
                i += 2;
                continue;
            }
            std::string name = byte == esc ? "ESC" : "\\x" + Hex2(byte);
            for (const auto& [code, names] : controlCodes) {
                if (code == byte) name = names.first;
            }
            AddLine(out, name, "printed as a character, not obeyed (display functions on)");
            ++i;
            continue;
        }
        // Bytes from 0x80 count as text too, as they are printable characters in many symbol sets.
        if (byte != esc && byte >= 0x20 && byte != 0x7F) {
            text += static_cast<char>(byte);
            ++i;
            continue;
        }
        FlushText(out, text);
        if (byte != esc) {
            bool known = false;
            for (const auto& [code, names] : controlCodes) {
                if (code == byte) {
                    AddLine(out, names.first, names.second);
                    known = true;
                }
            }
            if (!known) AddLine(out, "\\x" + Hex2(byte), "control code not used by PCL");
            ++i;
            continue;
        }
        if (i + 1 >= size) {
            AddLine(out, "ESC", "escape with nothing after it");
            break;
        }
        const unsigned char second = static_cast<unsigned char>(bytes[i + 1]);
        // From 0x30 up, the second character completes the sequence, and an unknown one still
        // takes both bytes. The lower range 0x21 to 0x2F starts a parameterized sequence below.
        if (second >= 0x30 && second <= 0x7E) {
            const char* meaning = "unknown two-character sequence (not one this program knows)";
            for (const auto& [c, name] : twoCharacter) {
                if (c == static_cast<char>(second)) meaning = name;
            }
            AddLine(out, std::string("ESC ") + Shown(second), meaning);
            displayFunctions = second == 'Y';
            i += 2;
            continue;
        }
        if (second < 0x21 || second > 0x2F) {
            AddLine(out, "ESC", "escape followed by byte " + Hex2(second) + ": not a PCL sequence");
            // Skips only the ESC, so that the byte after it is read again in its own right: a line
            // feed there still gets its line.
            ++i;
            continue;
        }
        // A parameterized sequence, perhaps with several groups combined.
        const char parameter = static_cast<char>(second);
        size_t j = i + 2;
        char group = 0;
        // The group character is optional. In ESC % 0 A the byte after "%" is a digit, so the
        // group stays 0 and the digit is left for the value.
        if (j < size && bytes[j] >= 0x60 && bytes[j] <= 0x7E) group = bytes[j++];
        std::string prefix = std::string("ESC ") + parameter + (group != 0 ? std::string(" ") + group : "");
        bool first = true;
        // One pass for each value and parameter character. ESC & l 1 o 2 A gives two lines: "o" is
        // 0x6F, so it continues the sequence and becomes O, landscape; "A" ends it, with page size
        // 2, Letter. The second line has blanks in place of the prefix, so the values stay
        // aligned.
        for (;;) {
            const size_t valueStart = j;
            if (j < size && (bytes[j] == '+' || bytes[j] == '-')) ++j;
            while (j < size && ((bytes[j] >= '0' && bytes[j] <= '9') || bytes[j] == '.')) ++j;
            const std::string value = bytes.substr(valueStart, j - valueStart);
            const std::string lead = first ? prefix : std::string(prefix.size(), ' ');
            const std::string valueShown = value.empty() ? "" : " " + value;
            if (j >= size) {
                AddLine(out, lead + valueShown, "sequence cut off before its final character");
                break;
            }
            const unsigned char character = static_cast<unsigned char>(bytes[j]);
            const bool continues = character >= 0x60 && character <= 0x7E;
            const bool ends = character >= 0x40 && character <= 0x5E;
            // The byte that broke the sequence is not consumed. The outer loop resumes on it, so
            // an ESC there starts a new sequence.
            if (!continues && !ends) {
                AddLine(out, lead + valueShown, "sequence without its final character (byte " + Hex2(character) +
                                                    " follows)");
                break;
            }
            ++j;
            // Lower case is exactly 0x20 above upper case, and the tables hold only the upper
            // form. The line printed below still shows the character as it was written.
            const char final = static_cast<char>(continues ? character - 0x20 : character);
            const Command* command = nullptr;
            const std::string meaning = Describe(parameter, group, final, value, command);
            AddLine(out, lead + valueShown + " " + static_cast<char>(character), meaning);
            // The data has to be stepped over, because raster or font bytes may look like escapes
            // or control codes. A value of 0, a negative one or a fraction skips nothing.
            if (command != nullptr && command->dataFollows) {
                int count = 0;
                if (IntegerValue(value, count) && count > 0) {
                    // `j` is at most `size` here, so the subtraction cannot wrap. If ESC * b 5 W
                    // has only 3 bytes after it, 3 are taken and the line says they were cut off.
                    const size_t taken = std::min(static_cast<size_t>(count), size - j);
                    AddLine(out, "  (data)", std::to_string(taken) + " bytes of data" +
                                                 (taken < static_cast<size_t>(count) ? ", cut off" : ""));
                    j += taken;
                }
            }
            first = false;
            // Tested after the data, because a command that carries data may also be the last of
            // its sequence.
            if (ends) break;
        }
        i = j;
    }
    FlushText(out, text);
    return out;
}

std::string ExplainInput(const std::string& input) {
    // Lines of the job log: each job line with a heading.
    std::string out;
    // The forms are tried from the strictest to the loosest: log lines, then hex, then raw bytes.
    // Once one log line is found, all other lines are passed over. Raw input made up only of hex
    // digits is taken as hex: "FACE" is two bytes, not four letters.
    bool anyLogLine = false;
    std::vector<std::string> fields;
    for (std::string line : SplitOn(input, '\n')) {
        // Accepts a log whose lines end in CR LF. Otherwise the CR would remain in the result
        // field and be printed in the heading.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!IsLogLine(line, fields)) continue;
        anyLogLine = true;
        if (!out.empty()) out += '\n';
        out += "# " + fields[0] + "  " + fields[1] + " " + fields[2] + "  " + fields[3] + "  (" + fields[5] + ")\n";
        std::string bytes;
        if (fields[4] == "-" || !HexToBytes(fields[4], bytes)) {
            out += "(no bytes)\n";
        } else {
            out += ExplainPcl(bytes);
        }
    }
    if (anyLogLine) return out;
    std::string bytes;
    if (HexToBytes(input, bytes)) return ExplainPcl(bytes);
    return ExplainPcl(input);
}

int RunExplain(const std::string& path) {
    const bool standardInput = path.empty() || path == "-";
    // O_NOCTTY keeps a terminal device named as the path from becoming the controlling terminal.
    int fd = standardInput ? 0 : open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        std::fprintf(stderr, "printstand: %s: %s\n", ControlsEscaped(path).c_str(), std::strerror(errno));
        return 2;
    }
    std::string input;
    char buffer[65536];
    for (;;) {
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got == 0) break;
        // A signal can interrupt the read before any byte arrives. That is no failure, so the read
        // is tried again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            std::fprintf(stderr, "printstand: %s: %s\n",
                         standardInput ? "standard input" : ControlsEscaped(path).c_str(), std::strerror(errno));
            if (!standardInput) close(fd);
            return 2;
        }
        input.append(buffer, static_cast<size_t>(got));
        // Checked after each block, so memory use stays within the limit plus one buffer even when
        // the input never ends.
        if (input.size() > largestInput) {
            std::fprintf(stderr, "printstand: %s: more than %zu bytes\n",
                         standardInput ? "standard input" : ControlsEscaped(path).c_str(), largestInput);
            if (!standardInput) close(fd);
            return 2;
        }
    }
    if (!standardInput) close(fd);
    // Nothing is printed until the whole input has been read, so a read error or an oversized
    // input leaves standard output empty.
    const std::string out = ExplainInput(input);
    std::fwrite(out.data(), 1, out.size(), stdout);
    // Output may still sit in the stdio buffer, so only the flush shows whether it could be
    // written, for instance to a full disk. Status 1 means that the output failed, 2 that the
    // input did.
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}
