// The fake platform's keyboard, printer ports, residency and environment.
#include "tests/fake/fake_platform.h"

#include "platform/console.h"
#include "platform/environment.h"
#include "platform/printer_job.h"
#include "platform/printer_port.h"
#include "platform/resident.h"
#include "platform/screen_state.h"

// Stands in for the hardware and the resident environment by reading scripted input from one
// shared state and recording there what the program does. Keys, wake-ups and interrupt answers are
// set up in it beforehand; port bytes, pauses, sleeps and register values can be read from it
// afterwards. Where the script runs out, or the program ends, an exception carries control back
// out of the program.
FakeState fake;

void FakeReset() {
    fake = FakeState{};
    ResetScreenState();
}

// Builds the string with an explicit length because a literal starting with NUL would come out
// empty. Scan code 0x3B gives the two bytes 00 3B.
std::string FakeExtendedKey(uint8_t scanCode) {
    return std::string(1, '\0') + static_cast<char>(scanCode);
}

void PauseScreen(uint16_t idleIterations) {
    fake.pauses.push_back(idleIterations);
    fake.pauseScreens.push_back(ReadScreenMemory(0, screenBytes));
}

// ---- Keyboard ---------------------------------------------------------------

bool KeyWaiting() {
    static int emptyPolls = 0;
    if (!fake.keys.empty()) {
        emptyPolls = 0;
        return true;
    }
    // Only consecutive empty polls count: the 1001st throws, so a loop waiting for a key ends
    // instead of hanging.
    if (++emptyPolls > 1000) {
        emptyPolls = 0;
        throw FakeOutOfKeys{};
    }
    return false;
}

std::string ReadKey() {
    if (fake.keys.empty()) return "";
    std::string key = fake.keys.front();
    fake.keys.pop_front();
    // Taken as the key is consumed, so each entry shows the screen that key was answering.
    fake.keyScreens.push_back(ReadScreenMemory(0, screenBytes));
    return key;
}

int16_t WaitKey() {
    if (fake.keys.empty()) throw FakeOutOfKeys{};
    std::string key = ReadKey();
    // The unsigned cast keeps bytes above 0x7F positive: 0xE1 gives 225. An extended key gives 0,
    // and its scan code is lost with the rest of the string.
    return static_cast<unsigned char>(key.empty() ? 0 : key[0]);
}

// ---- Printer ports ----------------------------------------------------------

void PortOpen(const std::string& portName) {
    fake.openPort = portName;
    fake.printers[portName].opens++;
}

void PortSend(const std::string& bytes) {
    FakePrinterPort& port = fake.printers[fake.openPort];
    for (char byte : bytes) {
        // The limit counts bytes across all ports and calls and is tested before each byte. With a
        // limit of 3, sending "ABCDE" stores "ABC" and raises at D, with the port already closed.
        if (fake.failAfterBytes && fake.bytesSentTotal >= *fake.failAfterBytes) {
            port.closes++;
            fake.openPort.clear();
            RAISE_ERROR(fake.failError);
        }
        port.bytes += byte;
        fake.bytesSentTotal++;
    }
}

void PortClose() {
    fake.printers[fake.openPort].closes++;
    fake.openPort.clear();
}

bool PortIsOpen() { return !fake.openPort.empty(); }

void RecordPrinterJob(const std::string& portName, const std::string& name, const std::string& bytes,
                      const RuntimeError* error) noexcept {
    fake.jobs.push_back({portName, name, bytes, error != nullptr ? error->number : int16_t{0}});
}

// ---- Residency --------------------------------------------------------------

void ReleaseMemory(int32_t byteCount) { fake.memoryReleases.push_back(byteCount); }

bool ChosenHotKey(int16_t& shiftState, int16_t& scanCode, int16_t& ignoreMask, std::string& name) {
    // With no choice scripted, the caller's variables keep their values.
    if (!fake.chosenHotKey) return false;
    shiftState = fake.chosenHotKey->shiftState;
    scanCode = fake.chosenHotKey->scanCode;
    ignoreMask = fake.chosenHotKey->ignoreMask;
    name = fake.chosenHotKey->name;
    return true;
}

void SetHotKey(int16_t shiftState, int16_t scanCode, int16_t ignoreMask) {
    fake.hotKeyShift = shiftState;
    fake.hotKeyScan = scanCode;
    fake.hotKeyMask = ignoreMask;
}

void SetMultiplexIdentity(uint16_t ax, uint16_t dx) {
    fake.identityAx = ax;
    fake.identityDx = dx;
}

void SetRegister(int16_t registerNumber, uint16_t value) {
    if (registerNumber < 0 || registerNumber >= registerCount) RAISE_ERROR(errorIllegalFunctionCall);
    fake.registers[registerNumber] = value;
}

uint16_t GetRegister(int16_t registerNumber) {
    if (registerNumber < 0 || registerNumber >= registerCount) RAISE_ERROR(errorIllegalFunctionCall);
    return fake.registers[registerNumber];
}

void CallInterrupt(int16_t interruptNumber) {
    if (interruptNumber != 0x2F) return;
    // Recorded before the answer overwrites AX and DX, so the log holds the request. Without a
    // resident answer both registers stay as they were.
    fake.interruptCalls.emplace_back(fake.registers[AX], fake.registers[DX]);
    if (fake.residentAnswer) {
        fake.registers[AX] = fake.residentAnswer->first;
        fake.registers[DX] = fake.residentAnswer->second;
    }
}

void SleepUntilWoken(int16_t useExpandedMemory, const std::string& swapFilePath) {
    fake.sleeps.push_back({useExpandedMemory, swapFilePath, fake.registers[AX], fake.registers[DX]});
    // Set before the script is checked, so even a sleep that never wakes counts as having gone
    // resident.
    fake.resident = true;
    if (fake.wakes.empty()) throw FakeSleepForever{};
    FakeWake wake = fake.wakes.front();
    fake.wakes.pop_front();
    fake.awakeByHotKey = wake.hotKey;
    fake.removalPossible = wake.hotKey && wake.removalPossible;
    if (wake.hotKey) {
        // Appended behind any keys still unread, which are therefore read first.
        for (const std::string& key : wake.keys) fake.keys.push_back(key);
    } else {
        fake.registers[AX] = wake.ax;
        fake.registers[DX] = wake.dx;
    }
    // A wake-up sets the print colour to light grey on black.
    SetColor(7, 0);
}

bool RemovalPossible() {
    if (fake.removalCheckError) RAISE_ERROR(*fake.removalCheckError);
    return fake.removalPossible;
}

void EndProgram() { throw FakeProgramEnded{fake.resident}; }

// ---- Environment ------------------------------------------------------------

std::string CurrentDirectory() { return fake.currentDirectory; }
std::string CommandTail() { return fake.commandTail; }
