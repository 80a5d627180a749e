// Terminal input to PC keys. The byte sequences terminals send are tables
// below (final bytes, "CSI n ~" numbers, the PC keyboard layout); the code
// splits the input into one sequence and looks it up.
#include "platform/linux/terminal/key_decoder.h"

#include <algorithm>
#include <array>
#include <vector>

#include "platform/linux/terminal/cp437.h"

namespace {

constexpr char esc = '\x1b';

// The final byte of "CSI 1;m x" and "SS3 x" (xterm).
struct FinalKey {
    char final;
    uint8_t code;
};
constexpr FinalKey finalKeys[] = {
    {'A', keyUp},   {'B', keyDown}, {'C', keyRight},  {'D', keyLeft},
    {'H', keyHome}, {'F', keyEnd},  {'P', keyF1},     {'Q', keyF1 + 1},
    {'R', keyF1 + 2}, {'S', keyF1 + 3},
};
// rxvt: CSI a-d are Shift+arrows, SS3 a-d Ctrl+arrows.
constexpr FinalKey rxvtArrows[] = {
    {'a', keyUp}, {'b', keyDown}, {'c', keyRight}, {'d', keyLeft},
};
// The linux console's F1-F5: CSI [ A to CSI [ E.
constexpr FinalKey linuxFunctionKeys[] = {
    {'A', keyF1}, {'B', keyF1 + 1}, {'C', keyF1 + 2}, {'D', keyF1 + 3}, {'E', keyF1 + 4},
};
// The application keypad (SS3 x) gives plain characters.
constexpr FinalKey keypadKeys[] = {
    {'M', characterEnter},  {'j', '*'}, {'k', '+'}, {'l', ','}, {'m', '-'}, {'n', '.'}, {'o', '/'},
    {'X', '='}, {'p', '0'}, {'q', '1'}, {'r', '2'}, {'s', '3'}, {'t', '4'}, {'u', '5'},
    {'v', '6'}, {'w', '7'}, {'x', '8'}, {'y', '9'},
};

// "CSI n ~" (VT220, rxvt, the linux console).
struct NumberedKey {
    int number;
    uint8_t code;
};
constexpr NumberedKey numberedKeys[] = {
    {1, keyHome},     {2, keyInsert},   {3, keyDelete},   {4, keyEnd},      {5, keyPageUp},
    {6, keyPageDown}, {7, keyHome},     {8, keyEnd},      {11, keyF1},      {12, keyF1 + 1},
    {13, keyF1 + 2},  {14, keyF1 + 3},  {15, keyF1 + 4},  {17, keyF1 + 5},  {18, keyF1 + 6},
    {19, keyF1 + 7},  {20, keyF1 + 8},  {21, keyF10},  {23, keyF11},     {24, keyF12},
};

// The US PC keyboard: the scan code of each key, its characters without and
// with Shift.
struct KeyRow {
    uint8_t firstScan;
    const char* plain;
    const char* shifted;
};
constexpr KeyRow keyRows[] = {
    {0x02, "1234567890-=", "!@#$%^&*()_+"},
    {0x10, "qwertyuiop[]", "QWERTYUIOP{}"},
    {0x1E, "asdfghjkl;'`", "ASDFGHJKL:\"~"},
    {0x2B, "\\zxcvbnm,./", "|ZXCVBNM<>?"},
    {0x39, " ", " "},
};

struct LayoutEntry {
    uint8_t scan = 0;
    bool shifted = false;
};
constexpr std::array<LayoutEntry, 128> layout = [] {
    std::array<LayoutEntry, 128> table{};
    for (const KeyRow& row : keyRows) {
        for (int i = 0; row.plain[i] != 0; ++i) {
            const uint8_t scan = static_cast<uint8_t>(row.firstScan + i);
            table[static_cast<uint8_t>(row.shifted[i])] = {scan, true};
            table[static_cast<uint8_t>(row.plain[i])] = {scan, false};
        }
    }
    table[characterBackspace] = {0x0E, false};
    table[127] = {0x0E, false};   // Delete, as Backspace
    table[characterTab] = {0x0F, false};
    table[characterEnter] = {0x1C, false};
    table[characterEscape] = {0x01, false};
    return table;
}();

// The extended code of Alt with the key of this scan code: the key's own
// scan code, except the top row (Alt+1 is 0x78 ... Alt+= 0x83); 0 if none.
uint8_t AltCode(uint8_t scan) {
    if (scan >= 0x02 && scan <= 0x0D) return static_cast<uint8_t>(scan + 0x76);
    if ((scan >= 0x10 && scan <= 0x1B) || (scan >= 0x1E && scan <= 0x29) ||
        (scan >= 0x2B && scan <= 0x35)) {
        return scan;
    }
    return 0;
}

// The hardware scan code of an extended key (F11 and F12 differ from their codes).
uint8_t ScanOfExtended(uint8_t code) {
    if (code == keyF11) return 0x57;
    if (code == keyF12) return 0x58;
    return code;
}

// xterm's modifier parameter: 1 + (Shift 1, Alt 2, Ctrl 4, Meta 8).
uint8_t ShiftStateOf(int parameter) {
    if (parameter < 2) return 0;
    const int bits = parameter - 1;
    uint8_t state = 0;
    if (bits & 1) state |= shiftLeft;
    if (bits & (2 | 8)) state |= shiftAlt;
    if (bits & 4) state |= shiftCtrl;
    return state;
}

KeyEvent NoKey(size_t length) { return KeyEvent{length, "", 0, 0}; }
KeyEvent Incomplete() { return KeyEvent{}; }

KeyEvent Extended(uint8_t code, uint8_t shiftState, size_t length) {
    return KeyEvent{length, std::string{'\0', static_cast<char>(code)}, ScanOfExtended(code),
                    shiftState};
}

KeyEvent EscKey() { return KeyEvent{1, "\x1b", 0x01, 0}; }

// A plain byte typed on its own.
KeyEvent OrdinaryKey(uint8_t byte, size_t length) {
    if (byte == 0) return KeyEvent{length, std::string{'\0', '\x03'}, 0x03, shiftCtrl};  // Ctrl+@
    KeyEvent event{length, std::string(1, static_cast<char>(byte)), 0, 0};
    if (byte < 128 && layout[byte].scan != 0) {
        event.scanCode = layout[byte].scan;
        if (layout[byte].shifted) event.shiftState = shiftLeft;
    } else if (byte < 32) {
        // Ctrl with a letter (or one of @ [ \ ] ^ _): the key of that character.
        const uint8_t base = static_cast<uint8_t>(byte | 0x40);
        const uint8_t lower = base >= 'A' && base <= 'Z' ? static_cast<uint8_t>(base | 0x20) : base;
        event.scanCode = layout[lower].scan;
        event.shiftState = shiftCtrl;
    }
    return event;
}

// Alt with a printable character (ESC then it); the Esc key alone when Alt
// with that character has no PC code.
KeyEvent AltOrEsc(uint8_t byte) {
    const LayoutEntry entry = byte < 128 ? layout[byte] : LayoutEntry{};
    const uint8_t code = AltCode(entry.scan);
    if (code == 0) return EscKey();
    const uint8_t shiftState = static_cast<uint8_t>(shiftAlt | (entry.shifted ? shiftLeft : 0));
    return KeyEvent{2, std::string{'\0', static_cast<char>(code)}, entry.scan, shiftState, true};
}

// Ctrl+Alt with a letter (ESC then the control character); the Esc key alone
// for the control characters that are keys of their own (Backspace, Tab,
// Enter).
KeyEvent CtrlAltOrEsc(uint8_t byte) {
    if (byte < 0x01 || byte > 0x1A || byte == characterBackspace || byte == characterTab ||
        byte == characterEnter) {
        return EscKey();
    }
    const uint8_t scan = layout[static_cast<uint8_t>(byte | 0x60)].scan;
    return KeyEvent{2, std::string{'\0', static_cast<char>(AltCode(scan))}, scan,
                    static_cast<uint8_t>(shiftCtrl | shiftAlt), true};
}

// A sequence that cannot be finished: ESC and its introducer alone are Alt
// with that character; otherwise ESC is the Esc key and the bytes after it
// are read as keys of their own.
KeyEvent Unfinished(std::string_view input) {
    if (input.size() == 2) return AltOrEsc(static_cast<uint8_t>(input[1]));
    return EscKey();
}

// A character with modifiers, as CSI-u and modifyOtherKeys report it.
KeyEvent CharacterKey(int64_t character, uint8_t shiftState, size_t length) {
    if (character < 0 || character > 0x10FFFF) return NoKey(length);
    if (character >= 128) {
        const int byte = UnicodeToCp437(static_cast<char32_t>(character));
        if (byte < 0 || (character >= 0xE000 && character <= 0xF8FF)) return NoKey(length);
        return KeyEvent{length, std::string(1, static_cast<char>(byte)), 0, shiftState};
    }
    uint8_t c = static_cast<uint8_t>(character);
    if (c == 0) return OrdinaryKey(0, length);   // never a bare "\0": that is Ctrl+@
    const bool letter = (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
    if (letter && (c < 'a' || (shiftState & shiftLeft))) {
        c = static_cast<uint8_t>(c & ~0x20);
        shiftState |= shiftLeft;
    }
    const LayoutEntry entry = layout[c];
    if (shiftState & shiftAlt) {
        const uint8_t code = AltCode(entry.scan);
        if (code != 0) {
            return KeyEvent{length, std::string{'\0', static_cast<char>(code)}, entry.scan, shiftState};
        }
    }
    if (c == characterTab && (shiftState & shiftLeft)) return Extended(keyBackTab, shiftState, length);
    if (letter && (shiftState & shiftCtrl)) c = static_cast<uint8_t>(c & 0x1F);
    return KeyEvent{length, std::string(1, static_cast<char>(c)), entry.scan, shiftState};
}

const FinalKey* Find(const FinalKey* begin, const FinalKey* end, char final) {
    for (const FinalKey* k = begin; k != end; ++k) {
        if (k->final == final) return k;
    }
    return nullptr;
}

template <size_t N>
const FinalKey* Find(const FinalKey (&table)[N], char final) {
    return Find(table, table + N, final);
}

bool IsFinal(uint8_t b) { return b >= 0x40 && b <= 0x7E; }

// X10 mouse report: CSI M and three values, each one byte, or a two-byte
// UTF-8 character in the extended coordinate mode.
KeyEvent DecodeX10Mouse(std::string_view input, bool final) {
    size_t pos = 3;
    for (int value = 0; value < 3; ++value) {
        if (pos >= input.size()) return final ? NoKey(input.size()) : Incomplete();
        pos += static_cast<uint8_t>(input[pos]) >= 0xC0 ? 2 : 1;
    }
    if (pos > input.size()) return final ? NoKey(input.size()) : Incomplete();
    return NoKey(pos);
}

KeyEvent DecodeCsi(std::string_view input, bool final) {
    size_t pos = 2;
    if (pos >= input.size()) return final ? Unfinished(input) : Incomplete();
    if (input[pos] == '[') {   // the linux console's F1-F5
        if (input.size() < 4) return final ? Unfinished(input) : Incomplete();
        if (!IsFinal(static_cast<uint8_t>(input[3]))) return Unfinished(input);
        const FinalKey* key = Find(linuxFunctionKeys, input[3]);
        return key ? Extended(key->code, 0, 4) : NoKey(4);
    }
    if (input[pos] == 'M') return DecodeX10Mouse(input, final);

    char marker = 0;
    if (input[pos] >= '<' && input[pos] <= '?') marker = input[pos++];
    std::vector<int64_t> parameters;
    bool inNumber = false;
    bool inSubParameter = false;
    bool digitsOnly = true;
    int subParameters = 0;       // ':' seen in the current parameter
    int64_t eventType = 1;       // kitty's "modifiers:event" (3 is a release)
    for (; pos < input.size(); ++pos) {
        const char c = input[pos];
        const bool inEventType = inSubParameter && parameters.size() == 2 && subParameters == 1;
        if (c >= '0' && c <= '9') {
            if (!inNumber) parameters.push_back(0);
            inNumber = true;
            if (inEventType) {
                eventType = std::min<int64_t>(eventType * 10 + (c - '0'), 255);
            } else if (!inSubParameter && parameters.back() < 0x7FFFFFFF) {
                parameters.back() = parameters.back() * 10 + (c - '0');
            }
        } else if (c == ';') {
            if (!inNumber) parameters.push_back(0);
            inNumber = false;
            inSubParameter = false;
            subParameters = 0;
            digitsOnly = false;
        } else if (c == ':') {
            if (!inNumber) parameters.push_back(0);
            inNumber = true;
            inSubParameter = true;
            if (++subParameters == 1 && parameters.size() == 2) eventType = 0;
            digitsOnly = false;
        } else if (c >= 0x30 && c <= 0x3F) {
            digitsOnly = false;
        } else {
            break;
        }
    }
    // rxvt ends a Shift key with '$' ("CSI 2 $"), which is otherwise an
    // intermediate byte.
    if (pos < input.size() && input[pos] == '$' && marker == 0 && digitsOnly &&
        parameters.size() == 1) {
        const int64_t number = parameters[0];
        for (const NumberedKey& k : numberedKeys) {
            if (k.number == number) return Extended(k.code, shiftLeft, pos + 1);
        }
        return NoKey(pos + 1);
    }
    bool intermediates = false;
    while (pos < input.size() && input[pos] >= 0x20 && input[pos] <= 0x2F) {
        intermediates = true;
        ++pos;
    }
    if (pos >= input.size()) return final ? Unfinished(input) : Incomplete();
    const char final_ = input[pos];
    if (!IsFinal(static_cast<uint8_t>(final_))) return Unfinished(input);
    const size_t length = pos + 1;
    // Mouse reports, answers to queries and the like: no key.
    if (marker != 0 || intermediates) return NoKey(length);
    if (eventType == 3) return NoKey(length);   // a key released

    const auto parameter = [&parameters](size_t i, int64_t absent) {
        return i < parameters.size() ? parameters[i] : absent;
    };
    const int modifier = static_cast<int>(std::min<int64_t>(parameter(1, 1), 255));
    switch (final_) {
    case '~': {
        const int64_t number = parameter(0, 0);
        if (number == 27 && parameters.size() >= 3) {   // modifyOtherKeys
            return CharacterKey(parameters[2], ShiftStateOf(modifier), length);
        }
        for (const NumberedKey& k : numberedKeys) {
            if (k.number == number) return Extended(k.code, ShiftStateOf(modifier), length);
        }
        return NoKey(length);   // bracketed paste markers included
    }
    case '^':
    case '@': {   // rxvt: Ctrl, and Ctrl+Shift
        const uint8_t state = final_ == '^' ? shiftCtrl : static_cast<uint8_t>(shiftCtrl | shiftLeft);
        if (parameters.size() != 1) return NoKey(length);
        for (const NumberedKey& k : numberedKeys) {
            if (k.number == parameters[0]) return Extended(k.code, state, length);
        }
        return NoKey(length);
    }
    case 'u':
        if (parameters.empty()) return NoKey(length);
        return CharacterKey(parameters[0], ShiftStateOf(modifier), length);
    case 'Z':
        return Extended(keyBackTab, shiftLeft, length);
    default:
        break;
    }
    // "CSI x" or "CSI 1;m x". Other first parameters are reports (a cursor
    // position report looks like F3 with a modifier).
    if (parameters.size() <= 2 && parameter(0, 1) == 1) {
        if (const FinalKey* key = Find(finalKeys, final_)) {
            return Extended(key->code, ShiftStateOf(modifier), length);
        }
    }
    if (parameters.empty()) {
        if (const FinalKey* key = Find(rxvtArrows, final_)) return Extended(key->code, shiftLeft, length);
    }
    return NoKey(length);
}

KeyEvent DecodeSs3(std::string_view input, bool final) {
    size_t pos = 2;
    int modifier = 0;
    while (pos < input.size() && input[pos] >= '0' && input[pos] <= '9') {
        modifier = std::min(modifier * 10 + (input[pos] - '0'), 255);
        ++pos;
    }
    if (pos >= input.size()) return final ? Unfinished(input) : Incomplete();
    const char final_ = input[pos];
    if (!IsFinal(static_cast<uint8_t>(final_))) return Unfinished(input);
    const size_t length = pos + 1;
    if (const FinalKey* key = Find(finalKeys, final_)) {
        return Extended(key->code, ShiftStateOf(modifier), length);
    }
    if (const FinalKey* key = Find(rxvtArrows, final_)) return Extended(key->code, shiftCtrl, length);
    if (const FinalKey* key = Find(keypadKeys, final_)) return OrdinaryKey(key->code, length);
    return NoKey(length);
}

// OSC, DCS, SOS, PM, APC: up to BEL or ST (ESC \).
KeyEvent DecodeString(std::string_view input, bool final) {
    for (size_t pos = 2; pos < input.size(); ++pos) {
        if (input[pos] == '\x07') return NoKey(pos + 1);
        if (input[pos] == esc && pos + 1 < input.size() && input[pos + 1] == '\\') return NoKey(pos + 2);
    }
    return final ? Unfinished(input) : Incomplete();
}

KeyEvent DecodeEscape(std::string_view input, bool final) {
    if (input.size() == 1) return final ? EscKey() : Incomplete();
    const uint8_t next = static_cast<uint8_t>(input[1]);
    switch (next) {
    case '[':
        return DecodeCsi(input, final);
    case 'O':
        return DecodeSs3(input, final);
    case ']':
    case 'P':
    case 'X':
    case '^':
    case '_':
        return DecodeString(input, final);
    case esc: {
        // ESC before a key sequence: that key with Alt (rxvt, older xterm).
        if (input.size() == 2) return final ? EscKey() : Incomplete();
        if (input[2] != '[' && input[2] != 'O') return EscKey();
        KeyEvent inner = DecodeEscape(input.substr(1), final);
        if (inner.length == 0) return inner;
        if (inner.key.size() == 2 && inner.key[0] == '\0' && inner.length > 2) {
            inner.length += 1;
            inner.shiftState |= shiftAlt;
            inner.escapePrefixed = true;
            return inner;
        }
        return EscKey();
    }
    default:
        if (next > 0x20 && next < 0x7F) return AltOrEsc(next);
        if (next < 0x20) return CtrlAltOrEsc(next);
        return EscKey();
    }
}

KeyEvent DecodeUtf8(std::string_view input, bool final) {
    const uint8_t lead = static_cast<uint8_t>(input[0]);
    size_t length = 0;
    char32_t character = 0;
    char32_t least = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        character = lead & 0x1F;
        least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        character = lead & 0x0F;
        least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        character = lead & 0x07;
        least = 0x10000;
    } else {
        return NoKey(1);   // not a lead byte
    }
    for (size_t i = 1; i < length; ++i) {
        if (i >= input.size()) return final ? NoKey(input.size()) : Incomplete();
        const uint8_t b = static_cast<uint8_t>(input[i]);
        if ((b & 0xC0) != 0x80) return NoKey(i);   // cut short: the next byte starts afresh
        character = (character << 6) | (b & 0x3F);
    }
    if (character < least || character > 0x10FFFF || (character >= 0xD800 && character <= 0xDFFF)) {
        return NoKey(length);
    }
    const int byte = UnicodeToCp437(character);
    if (byte < 0) return NoKey(length);
    return KeyEvent{length, std::string(1, static_cast<char>(byte)), 0, 0};
}

}  // namespace

KeyEvent DecodeKey(std::string_view input, bool final) {
    if (input.empty()) return Incomplete();
    const uint8_t first = static_cast<uint8_t>(input[0]);
    if (first == static_cast<uint8_t>(esc)) return DecodeEscape(input, final);
    if (first >= 0x80) return DecodeUtf8(input, final);
    return OrdinaryKey(first, 1);
}
