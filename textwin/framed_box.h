// DrawFramedBox: a framed box on the screen, with its opening animation and
// its shadow, the cells under it saved first.
#pragma once

#include <cstdint>
#include <string>

// `style` is six characters: top-left, top-right, bottom-left, bottom-right,
// vertical edge, horizontal edge. `saveBuffer` receives the save area unless
// it is empty.
void DrawFramedBox(uint16_t pauseCount, const std::string& style, int16_t left, int16_t top,
                   int16_t leftPlusWidth, int16_t topPlusHeight, int16_t fillAttr,
                   int16_t frameAttr, int16_t explode, int16_t shadowAttr, int16_t shadowCode,
                   std::string& saveBuffer);
