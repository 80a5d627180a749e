// The direct screen writes: a box's saved cells put back (RestoreBoxArea) and
// a text written at a screen position (WriteTextAt). Neither moves the cursor,
// changes the console colour or reports an error.
#pragma once

#include <cstdint>
#include <string>

void RestoreBoxArea(int16_t top, int16_t left, int16_t height, int16_t width,
                    int16_t shadowCode, const std::string& buffer);
void WriteTextAt(int16_t row, int16_t column, const std::string& text, int16_t attribute);
