// The library's start-up: the box styles, the animation's pause count, empty
// window slots and the attribute found under the cursor at program start.
#include "textwin/library_startup.h"

#include "platform/console.h"
#include "textwin/windows.h"

std::array<std::string, 3> BoxStyles;
uint16_t ExplodeDelay = 0;

void InitTextWindows() {
    ExplodeDelay = 500;
    for (WindowRecord& slot : WindowStack) slot = WindowRecord{};
    WindowLevel = 0;
    BoxStyles[0] = "      ";
    BoxStyles[1] = "\xDA\xBF\xC0\xD9\xB3\xC4";
    BoxStyles[2] = "\xC9\xBB\xC8\xBC\xBA\xCD";
    WindowStack[0].textAttr = ReadCellAttribute(CursorRow(), CursorColumn());
}
