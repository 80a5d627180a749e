// Code page 437 and Unicode: the glyph of every byte, and the byte of a
// character where code page 437 has one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The Unicode character shown for a code page 437 byte (0x00 shows as a
// space, 0x01-0x1F and 0x7F as their PC glyphs).
char32_t Cp437ToUnicode(uint8_t byte);
// The same as UTF-8.
std::string_view Cp437ToUtf8(uint8_t byte);
// Appends any character as UTF-8 ('?' for a value that is no character).
void AppendUtf8(std::string& out, char32_t character);
// The code page 437 byte of a character, or -1 when there is none.
int UnicodeToCp437(char32_t character);
