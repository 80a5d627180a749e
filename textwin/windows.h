// The text window library's windows: the WindowStack of four slots, opening
// and closing framed windows with their save buffers, centred text, clearing
// and the attribute conversions.
#pragma once

#include <array>
#include <cstdint>
#include <string>

struct WindowRecord {
    int16_t top = 0;
    int16_t left = 0;
    int16_t height = 0;
    int16_t width = 0;
    int16_t textAttr = 0;
    int16_t shadowCode = 0;
    std::string saveBuffer;
    int16_t cursorRow = 0;
    int16_t cursorCol = 0;
};

constexpr int16_t windowSlots = 4;
extern std::array<WindowRecord, windowSlots> WindowStack;
extern int16_t WindowLevel;

// Error 9 for a frameStyle outside 0..2 or a fourth window; a refused open
// changes nothing.
void OpenWindow(int16_t top, int16_t left, int16_t height, int16_t width, int16_t textAttr,
                int16_t frameAttr, int16_t frameStyle, int16_t shadowAttr, int16_t shadowCode,
                int16_t explode);
void CloseWindow();
void WriteCentered(int16_t rowOffset, const std::string& text);
void ClearWindow();
void SetColorAttribute(int16_t attribute);
int16_t MakeAttribute(int16_t foreground, int16_t background);
int16_t AttributeForeground(int16_t attribute);
int16_t AttributeBackground(int16_t attribute);
