// The in-memory fake platform for the tests of core/ and textwin/: the shared
// 80 x 25 cell console, a scripted key queue, a captured byte stream per
// printer port with a printer that can be made to fail, scripted wake-ups,
// the animation's pauses and the environment queries.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

// Thrown when a test's script runs out: no more keys, or a sleep with no
// further wake-up scripted.
struct FakeOutOfKeys {};
struct FakeSleepForever {};
// Thrown by EndProgram, so that a test can see that the program ended.
struct FakeProgramEnded {
    bool wasResident;
};

// One scripted wake-up.
struct FakeWake {
    bool hotKey = true;                 // false: a multiplex call
    std::vector<std::string> keys;      // keys the user types in this pop-up
    uint16_t ax = 0, dx = 0;            // the caller's AX and DX of a multiplex call
    bool removalPossible = true;        // what RemovalPossible says (hot key only)
};

struct FakePrinterPort {
    std::string bytes;   // everything sent, in order
    int opens = 0;
    int closes = 0;
};

// One job as the printer line recorded it.
struct FakePrinterJob {
    std::string portName;
    std::string name;
    std::string bytes;
    int16_t error = 0;   // 0: sent
};

// A hot key the user chose.
struct FakeHotKey {
    int16_t shiftState, scanCode, ignoreMask;
    std::string name;
};

struct FakeSleepCall {
    int16_t useExpandedMemory;
    std::string swapFilePath;
    uint16_t ax, dx;     // AX and DX as the program left them for the caller
};

struct FakeState {
    std::deque<std::string> keys;
    std::deque<FakeWake> wakes;
    std::map<std::string, FakePrinterPort> printers;   // by port name
    std::string openPort;                              // "" when none is open
    // The printer fails with this error once this many bytes in all have been
    // sent (the failing byte is not delivered).
    std::optional<int> failAfterBytes;
    int16_t failError = 57;
    int bytesSentTotal = 0;
    std::vector<FakePrinterJob> jobs;

    std::vector<std::string> keyScreens;   // the 4000-byte screen at each key read

    std::vector<uint16_t> pauses;          // pause counts, in order
    std::vector<std::string> pauseScreens; // the 4000-byte screen at each pause

    uint16_t registers[10] = {};
    std::optional<std::pair<uint16_t, uint16_t>> residentAnswer;  // AX, DX of a resident copy
    std::vector<std::pair<uint16_t, uint16_t>> interruptCalls;     // AX, DX at each CallInterrupt
    int16_t hotKeyShift = -1, hotKeyScan = -1, hotKeyMask = -1;
    std::optional<FakeHotKey> chosenHotKey;   // what ChosenHotKey gives; none: the default
    uint16_t identityAx = 0, identityDx = 0;
    std::vector<int32_t> memoryReleases;
    std::vector<FakeSleepCall> sleeps;
    bool resident = false;
    bool awakeByHotKey = false;
    bool removalPossible = false;
    std::optional<int16_t> removalCheckError;  // RemovalPossible raises this error

    std::string currentDirectory = "C:\\";
    std::string commandTail;
};

extern FakeState fake;

// Everything back to its start, the screen included.
void FakeReset();
// Convenience: an extended key (character 0, then the scan code).
std::string FakeExtendedKey(uint8_t scanCode);
