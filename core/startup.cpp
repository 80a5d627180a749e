// Start-up and installation: every step from the program's start to its
// first sleep, then the hand-over to the pop-up cycle.
#include "core/startup.h"

#include "core/commands.h"
#include "core/multiplex_words.h"
#include "core/popup_cycle.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/resident.h"
#include "textwin/library_startup.h"

int16_t textWindowsInitialised = 0;
std::string swapFilePath;

namespace {

constexpr char creditLine1[] = "   Printer commands at one keystroke  ";
constexpr char creditLine2[] = "   QUELLMARK PRINTSTAND  version 1.0  ";
static_assert(sizeof(creditLine1) - 1 == 38 && sizeof(creditLine2) - 1 == 38);

constexpr int32_t memoryChange = -700000;
constexpr int16_t hotKeyShiftState = 0x08;   // Alt
constexpr int16_t hotKeyScanCode = 0x17;     // I
constexpr int16_t hotKeyIgnoreMask = 0xF7;   // every bit but Alt ignored

std::string UpperCased(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// The hot key's name as the banner shows it.
std::string hotKeyName = "ALT+I";

void PrintBanner() {
    const std::string rule(38, '\xC4');
    const std::string boxLines[7] = {
        "\xDA" + rule + "\xBF",
        "\xB3      THE QUELLMARK PRINTSTAND        \xB3",
        "\xB3      Printer ESC code utility        \xB3",
        "\xC3" + rule + "\xB4",
        "\xB3" + bannerCreditLines[0] + "\xB3",
        "\xB3" + bannerCreditLines[1] + "\xB3",
        "\xC0" + rule + "\xD9",
    };
    SetColor(7, 0);
    ClearScreen();
    SetColor(0, 7);
    for (const std::string& line : boxLines) {
        PrintText(line);
        EndLine();
    }
    SetColor(7, 0);
    EndLine();
    PrintText("   To activate utility, press " + hotKeyName);
    EndLine();
}

}  // namespace

const std::string bannerCreditLines[2] = {creditLine1, creditLine2};

void StartUp() {
    // Before anything is printed, so that the library takes the colour under
    // the cursor as the user left it.
    if (textWindowsInitialised == 0) {
        InitTextWindows();
        textWindowsInitialised = 1;
    }
    ReleaseMemory(memoryChange);
    int16_t shiftState = hotKeyShiftState;
    int16_t scanCode = hotKeyScanCode;
    int16_t ignoreMask = hotKeyIgnoreMask;
    hotKeyName = "ALT+I";
    ChosenHotKey(shiftState, scanCode, ignoreMask, hotKeyName);
    SetHotKey(shiftState, scanCode, ignoreMask);
    SetMultiplexIdentity(MultiplexQueryAX, MultiplexQueryDX);

    // A resident copy that answers has shown its own notice already.
    SetRegister(AX, MultiplexQueryAX);
    SetRegister(DX, MultiplexQueryDX);
    CallInterrupt(0x2F);
    if (GetRegister(AX) != MultiplexQueryAX && GetRegister(DX) != MultiplexQueryDX) EndProgram();

    const std::string directory = CurrentDirectory();
    if (UpperCased(directory.substr(0, 1)) < "C") {
        ClearScreen();
        PrintText("Program must be initialized from a hard disk!");
        EndLine();
        EndProgram();
    }

    swapFilePath = directory.substr(0, 2) + "\\$INKJET$.SWP";
    printerPortName = UpperCased(CommandTail()).find("LPT2") != std::string::npos ? "LPT2:" : "LPT1:";

    PrintBanner();

    SetRegister(AX, MultiplexAnswerAX);
    SetRegister(DX, MultiplexAnswerDX);
    SleepUntilWoken(1, swapFilePath);
    RunPopupCycle();
}
