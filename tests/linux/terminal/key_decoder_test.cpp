// The key decoder over real byte sequences of xterm, VT220, rxvt, the linux
// console, kitty (CSI-u) and xterm's modifyOtherKeys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/linux/terminal/key_decoder.h"

namespace {

using namespace std::string_literals;

std::string Ext(int code) { return std::string{'\0', static_cast<char>(code)}; }

struct KeyCase {
    std::string input;
    std::string key;
    int scan;
    int shift;
};

TEST(KeyDecoder, SequencesGiveTheirPcKeys) {
    const int left = shiftLeft, ctrl = shiftCtrl, alt = shiftAlt;
    const std::vector<KeyCase> cases = {
        // xterm cursor keys, normal and application mode
        {"\x1b[A", Ext(72), 72, 0},        {"\x1b[B", Ext(80), 80, 0},
        {"\x1b[C", Ext(77), 77, 0},        {"\x1b[D", Ext(75), 75, 0},
        {"\x1b[H", Ext(71), 71, 0},        {"\x1b[F", Ext(79), 79, 0},
        {"\x1bOA", Ext(72), 72, 0},        {"\x1bOD", Ext(75), 75, 0},
        {"\x1bOH", Ext(71), 71, 0},        {"\x1bOF", Ext(79), 79, 0},
        {"\x1bOP", Ext(59), 59, 0},        {"\x1bOS", Ext(62), 62, 0},
        // VT220 editing and function keys
        {"\x1b[1~", Ext(71), 71, 0},       {"\x1b[2~", Ext(82), 82, 0},
        {"\x1b[3~", Ext(83), 83, 0},       {"\x1b[4~", Ext(79), 79, 0},
        {"\x1b[5~", Ext(73), 73, 0},       {"\x1b[6~", Ext(81), 81, 0},
        {"\x1b[11~", Ext(59), 59, 0},      {"\x1b[15~", Ext(63), 63, 0},
        {"\x1b[17~", Ext(64), 64, 0},      {"\x1b[21~", Ext(68), 68, 0},
        {"\x1b[23~", Ext(133), 0x57, 0},   {"\x1b[24~", Ext(134), 0x58, 0},
        // rxvt
        {"\x1b[7~", Ext(71), 71, 0},       {"\x1b[8~", Ext(79), 79, 0},
        {"\x1b[2$", Ext(82), 82, left},    {"\x1b[3^", Ext(83), 83, ctrl},
        {"\x1b[5@", Ext(73), 73, ctrl | left},
        {"\x1b[a", Ext(72), 72, left},     {"\x1bOd", Ext(75), 75, ctrl},
        {"\x1b\x1b[A", Ext(72), 72, alt},
        // linux console
        {"\x1b[[A", Ext(59), 59, 0},       {"\x1b[[E", Ext(63), 63, 0},
        // xterm modifiers: the same PC key, the shift state recorded
        {"\x1b[1;5A", Ext(72), 72, ctrl},  {"\x1b[1;2H", Ext(71), 71, left},
        {"\x1b[5;3~", Ext(73), 73, alt},   {"\x1b[1;2P", Ext(59), 59, left},
        {"\x1b[24;7~", Ext(134), 0x58, ctrl | alt},
        {"\x1b[Z", Ext(15), 15, left},
        // Alt with a letter or digit: ESC then the character
        {"\x1bi", Ext(0x17), 0x17, alt},   {"\x1bI", Ext(0x17), 0x17, alt | left},
        {"\x1bq", Ext(0x10), 0x10, alt},   {"\x1bp", Ext(0x19), 0x19, alt},
        {"\x1b" "a", Ext(0x1E), 0x1E, alt}, {"\x1bl", Ext(0x26), 0x26, alt},
        {"\x1bz", Ext(0x2C), 0x2C, alt},   {"\x1bm", Ext(0x32), 0x32, alt},
        {"\x1b" "1", Ext(0x78), 0x02, alt}, {"\x1b" "0", Ext(0x81), 0x0B, alt},
        // Ctrl+Alt with a letter: ESC then the control character
        {"\x1b\x10", Ext(0x19), 0x19, ctrl | alt}, {"\x1b\x01", Ext(0x1E), 0x1E, ctrl | alt},
        {"\x1b\x1a", Ext(0x2C), 0x2C, ctrl | alt},
        // CSI-u and modifyOtherKeys
        {"\x1b[105;3u", Ext(0x17), 0x17, alt},
        {"\x1b[105;4u", Ext(0x17), 0x17, alt | left},
        {"\x1b[73;3u", Ext(0x17), 0x17, alt | left},
        {"\x1b[27;3;105~", Ext(0x17), 0x17, alt},
        {"\x1b[97;5u", "\x01", 0x1E, ctrl},
        {"\x1b[97;2u", "A", 0x1E, left},
        {"\x1b[13u", "\r", 0x1C, 0},
        {"\x1b[233u", "\x82", 0, 0},
        {"\x1b[27;5;9~", "\t", 0x0F, ctrl},
        {"\x1b[0;5u", Ext(3), 3, ctrl},
        {"\x1b[105;3:1u", Ext(0x17), 0x17, alt},   // kitty: a press,
        {"\x1b[105;3:2u", Ext(0x17), 0x17, alt},   // a repeat
        {"\x1b[1;1:2A", Ext(72), 72, 0},
        // ordinary keys
        {"\r", "\r", 0x1C, 0},             {"\t", "\t", 0x0F, 0},
        {"\x08", "\x08", 0x0E, 0},         {"\x7f", "\x7f", 0x0E, 0},
        {"i", "i", 0x17, 0},               {"I", "I", 0x17, left},
        {"5", "5", 0x06, 0},               {"%", "%", 0x06, left},
        {" ", " ", 0x39, 0},               {"\x01", "\x01", 0x1E, ctrl},
        {"\x1a", "\x1a", 0x2C, ctrl},
        {"\0"s, Ext(3), 3, ctrl},
        // UTF-8 characters code page 437 has
        {"\xc3\xa9", "\x82", 0, 0},        {"\xe2\x96\x88", "\xdb", 0, 0},
        {"\xc2\xa3", "\x9c", 0, 0},
    };
    for (const KeyCase& c : cases) {
        for (bool final : {false, true}) {
            const KeyEvent e = DecodeKey(c.input + "x", final);
            SCOPED_TRACE(testing::PrintToString(c.input) + (final ? " final" : ""));
            EXPECT_EQ(e.length, c.input.size());
            EXPECT_EQ(e.key, c.key);
            EXPECT_EQ(e.scanCode, c.scan);
            EXPECT_EQ(e.shiftState, c.shift);
        }
    }
}

TEST(KeyDecoder, ReportsAndUnknownSequencesAreConsumedWhole) {
    const std::vector<std::string> noKeys = {
        "\x1b[M !!",                      // X10 mouse
        "\x1b[M\xc3\x80\xc3\x80\xc3\x80", // X10 mouse, UTF-8 coordinates
        "\x1b[<0;10;5M", "\x1b[<0;10;5m", // SGR mouse
        "\x1b[32;10;5M",                  // urxvt mouse
        "\x1b[I", "\x1b[O",               // focus
        "\x1b[200~", "\x1b[201~",         // bracketed paste markers
        "\x1b[105;3:3u", "\x1b[1;1:3A",     // kitty: keys released
        "\x1b[99~", "\x1b[?1;2c", "\x1b[5;12R", "\x1b[1;2$y", "\x1bOz",
        "\x1b]11;rgb:0000/0000/0000\x07", "\x1b]0;title\x1b\\",
        "\x1bP1$r0m\x1b\\", "\x1b_apc\x1b\\",
        "\xe4\xb8\xad",                   // a character code page 437 lacks
        "\x80",                           // a stray continuation byte
    };
    for (const std::string& input : noKeys) {
        const KeyEvent e = DecodeKey(input + "\x1b[A", false);
        EXPECT_EQ(e.length, input.size()) << testing::PrintToString(input);
        EXPECT_EQ(e.key, "") << testing::PrintToString(input);
    }
}

TEST(KeyDecoder, UnfinishedInputWaitsUnlessFinal) {
    for (const std::string input : {"\x1b", "\x1b[", "\x1b[1;5", "\x1bO", "\x1b]0;title", "\xc3",
                                    "\x1b[M !", "\x1b\x1b", "\x1bP", "\x1b[<0;1"}) {
        EXPECT_EQ(DecodeKey(input, false).length, 0u) << testing::PrintToString(input);
    }
    // Final: a lone ESC is the Esc key; ESC with its introducer alone is Alt
    // with that character; a longer unfinished sequence is Esc, and its other
    // bytes are keys of their own.
    const std::vector<KeyCase> finals = {
        {"\x1b", "\x1b", 0x01, 0},
        {"\x1b[", Ext(0x1A), 0x1A, shiftAlt},
        {"\x1bO", Ext(0x18), 0x18, shiftAlt | shiftLeft},
        {"\x1bP", Ext(0x19), 0x19, shiftAlt | shiftLeft},
        {"\x1b\x1b", "\x1b", 0x01, 0},
    };
    for (const KeyCase& c : finals) {
        const KeyEvent e = DecodeKey(c.input, true);
        EXPECT_EQ(e.key, c.key) << testing::PrintToString(c.input);
        EXPECT_EQ(e.scanCode, c.scan) << testing::PrintToString(c.input);
        EXPECT_EQ(e.shiftState, c.shift) << testing::PrintToString(c.input);
        EXPECT_EQ(e.length, c.key == "\x1b" ? 1u : 2u) << testing::PrintToString(c.input);
    }
    const KeyEvent cut = DecodeKey("\x1b[1;5", true);
    EXPECT_EQ(cut.key, "\x1b");
    EXPECT_EQ(cut.length, 1u);
    const KeyEvent cutUtf8 = DecodeKey("\xc3", true);
    EXPECT_EQ(cutUtf8.key, "");
    EXPECT_EQ(cutUtf8.length, 1u);
}

// Decodes everything as the keyboard does, key after key.
std::vector<std::string> DecodeAll(std::string input) {
    std::vector<std::string> keys;
    while (!input.empty()) {
        const KeyEvent e = DecodeKey(input, true);
        if (e.length == 0 || e.length > input.size()) {
            ADD_FAILURE() << "bad length at " << testing::PrintToString(input);
            break;
        }
        if (!e.key.empty()) keys.push_back(e.key);
        input.erase(0, e.length);
    }
    return keys;
}

TEST(KeyDecoder, NoLaterKeyIsLost) {
    using Keys = std::vector<std::string>;
    EXPECT_EQ(DecodeAll("\x1b[<0;1;1Ma\x1b[99~b\x1b[Ac\x1b[M !!d"),
              (Keys{"a", "b", Ext(72), "c", "d"}));
    // A control byte breaks an escape sequence: Esc, then each byte.
    EXPECT_EQ(DecodeAll("\x1b[1\r"), (Keys{"\x1b", "[", "1", "\r"}));
    EXPECT_EQ(DecodeAll("\x1b\x1b[B"), (Keys{Ext(80)}));
    EXPECT_EQ(DecodeAll("\x1b\x1bx"), (Keys{"\x1b", Ext(0x2D)}));
    EXPECT_EQ(DecodeAll("\xc3z\xe2\x96\x88"), (Keys{"z", "\xdb"}));
    EXPECT_EQ(DecodeAll("\x1b[200~hi\x1b[201~"), (Keys{"h", "i"}));
    // Esc before Backspace, Tab or Enter is Esc, then that key.
    EXPECT_EQ(DecodeAll("\x1b\r\x1b\t\x1b\x08"), (Keys{"\x1b", "\r", "\x1b", "\t", "\x1b", "\x08"}));
}

// Alt given as an ESC before the key is marked, so that a reader that
// cannot tell it from Esc and the key can take it as those two.
TEST(KeyDecoder, AltAsAnEscBeforeTheKeyIsMarked) {
    struct PrefixCase {
        std::string input;
        bool prefixed;
    };
    const PrefixCase cases[] = {
        {"\x1bi", true},         {"\x1bI", true},          {"\x1b\x10", true},
        {"\x1b\x1b[A", true},    {"\x1b[", true},          {"\x1b[105;3u", false},
        {"\x1b[27;3;105~", false}, {"\x1b[1;3A", false},    {"\x1b[A", false},
        {"\x1b", false},          {"i", false},              {"\xc3\xa9", false},
    };
    for (const PrefixCase& c : cases) {
        const KeyEvent e = DecodeKey(c.input, true);
        EXPECT_EQ(e.length, c.input.size()) << testing::PrintToString(c.input);
        EXPECT_EQ(e.escapePrefixed, c.prefixed) << testing::PrintToString(c.input);
    }
}

}  // namespace
