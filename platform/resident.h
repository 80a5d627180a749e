// Resident-program services: staying resident after the first sleep, the hot
// key, the multiplex call between copies, the swap target, waking and removal.
#pragma once

#include <cstdint>
#include <string>

#include "platform/runtime_error.h"

// Register numbers of the RegisterBlock.
enum RegisterName : int16_t { FLAGS = 0, AX, BX, CX, DX, SI, DI, BP, DS, ES };
constexpr int16_t registerCount = 10;

// Negative: that much memory given back, never below the program's minimum.
void ReleaseMemory(int32_t byteCount);
// A press of the key with `scanCode` while the shift-state byte equals
// `shiftState` in each bit that `ignoreMask` leaves clear wakes the program
// and is swallowed.
void SetHotKey(int16_t shiftState, int16_t scanCode, int16_t ignoreMask);
// The hot key the user chose instead of Alt+I, in SetHotKey's terms, and its
// name as the banner shows it ("CTRL+ALT+P"). False when none was chosen:
// the arguments are left as they are.
bool ChosenHotKey(int16_t& shiftState, int16_t& scanCode, int16_t& ignoreMask, std::string& name);
// A multiplex call with exactly these AX and DX wakes the program.
void SetMultiplexIdentity(uint16_t ax, uint16_t dx);
void SetRegister(int16_t registerNumber, uint16_t value);
uint16_t GetRegister(int16_t registerNumber);
// AX to ES loaded from the block, the interrupt taken, flags and registers
// stored back. Only 0x2F, the multiplex call, reaches anything.
void CallInterrupt(int16_t interruptNumber);
// First call: the program becomes resident and control goes back to the
// prompt. Returns at the next wake-up. `useExpandedMemory` non-zero asks for
// expanded memory first; `swapFilePath` is the second choice ("" on later
// calls: the first call's choice stays). Errors 5, 55, 64, 209.
void SleepUntilWoken(int16_t useExpandedMemory, const std::string& swapFilePath);
// True if woken by the hot key while the prompt itself was in the foreground.
bool RemovalPossible();
// Not resident: the process ends. Resident: the program is removed and the
// user is back at the prompt it was started from.
[[noreturn]] void EndProgram();
