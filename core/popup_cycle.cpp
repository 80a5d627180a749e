// The pop-up cycle: each wake-up served, the screen and cursor given back,
// removal when asked for and possible, then sleep again. Run-time errors of
// a pop-up end in its error report; the program stays resident.
#include "core/popup_cycle.h"

#include "core/command_menu.h"
#include "core/commands.h"
#include "core/multiplex_words.h"
#include "platform/console.h"
#include "platform/resident.h"
#include "textwin/screen.h"
#include "textwin/windows.h"

int16_t savedCursorRow = 1;
int16_t savedCursorColumn = 1;
std::string savedScreen;

const std::string panelCreditLine = "Printer commands at one keystroke";

namespace {

constexpr int16_t backdropCharacter = 0xDB;
constexpr int16_t backdropAttribute = 0x09;

void ShowInstalledNotice() {
    ClearScreen();
    PrintText("QUELLMARK PRINTSTAND already installed!");
    EndLine();
    EndLine();
    MoveCursor(3, 1);
}

// After a fault while the pop-up was being closed: every window gone
// without drawing, the interrupted program's screen, cursor and the
// start-up colour back. Raises nothing.
void PutBackScreenAfterFault() {
    for (int16_t level = 1; level < windowSlots; ++level) {
        WindowStack[level] = WindowRecord{};
    }
    WindowLevel = 0;
    if (savedScreen.size() == static_cast<size_t>(screenBytes)) WriteScreenMemory(0, savedScreen);
    const auto clamp = [](int16_t value, int16_t high) {
        return value < 1 ? int16_t{1} : (value > high ? high : value);
    };
    MoveCursor(clamp(savedCursorRow, screenRows), clamp(savedCursorColumn, screenColumns));
    const int16_t attribute = WindowStack[0].textAttr;
    if (attribute >= 0 && attribute <= 255) SetColorAttribute(attribute);
}

void RunPopup() {
    const int16_t wakeLevel = WindowLevel;
    try {
        FillScreenRect(1, 1, 25, 80, backdropCharacter, backdropAttribute);
        pickerTop = 7;
        pickerLeft = 9;
        pickerHeight = 13;
        pickerWidth = 65;
        pickerTextAttr = MakeAttribute(7, 1);
        pickerFrameAttr = MakeAttribute(7, 1);
        OpenWindow(static_cast<int16_t>(pickerTop - 3), static_cast<int16_t>(pickerLeft - 1),
                   static_cast<int16_t>(pickerHeight + 5), static_cast<int16_t>(pickerWidth + 2),
                   MakeAttribute(15, 1), MakeAttribute(15, 1), 0, 0, 2, 0);
        WriteCentered(1, "QUELLMARK PRINTSTAND ESC CODES");
        WriteCentered(2, panelCreditLine);
        RunCommandMenu();
    } catch (const RuntimeError& error) {
        ReportPopupError(error);
    }
    try {
        // Normally the panel alone is open; after an error inside the picker
        // its window is closed too.
        for (int16_t i = 0; i < windowSlots && WindowLevel > wakeLevel; ++i) CloseWindow();
        if (WindowLevel != wakeLevel) RAISE_ERROR(errorSubscriptOutOfRange);
        WriteScreenMemory(0, savedScreen);
        MoveCursor(savedCursorRow, savedCursorColumn);
    } catch (const RuntimeError&) {
        PutBackScreenAfterFault();
    }
}

// One wake-up, up to the removal test.
void ServeWakeUp() {
    savedCursorColumn = CursorColumn();
    savedCursorRow = CursorRow();
    if (savedCursorColumn == 0) savedCursorColumn = 1;
    if (savedCursorRow == 0) savedCursorRow = 1;
    savedScreen = ReadScreenMemory(0, screenBytes);

    const bool notice = GetRegister(AX) == MultiplexQueryAX && GetRegister(DX) == MultiplexQueryDX;
    if (notice) {
        ShowInstalledNotice();
    } else {
        RunPopup();
    }

    try {
        if (selectedCommand == commandCount - 1 && RemovalPossible()) EndProgram();
    } catch (const RuntimeError&) {
        // No removal then; the program stays resident with its screen given back.
        if (!notice) PutBackScreenAfterFault();
    }
}

}  // namespace

void ReportPopupError(const RuntimeError& error) {
    try {
        ClosePrinter();
    } catch (const RuntimeError&) {
        // The channel is closed all the same; the first error is the one shown.
    }
    PrintText("Error ");
    PrintNumber(error.number);
    PrintText(" at ");
    PrintNumber(error.address);
    EndLine();
    WaitKey();
}

void RunPopupCycle() {
    for (;;) {
        ServeWakeUp();
        SetRegister(AX, MultiplexAnswerAX);
        SetRegister(DX, MultiplexAnswerDX);
        SleepUntilWoken(0, "");
    }
}
