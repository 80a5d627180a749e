// The printer settings, read from the settings store: the target of each
// port (lpt1, lpt2) and the printer time-out (timeout, in seconds).
#pragma once

#include <chrono>
#include <string>

// The target of "LPT1:" (setting lpt1) or "LPT2:" (setting lpt2); "" for
// any other name.
std::string PrinterTargetOf(const std::string& portName);
// The time-out setting.
std::chrono::milliseconds PrinterTimeout();

// Seconds to the millisecond ("10", "0.5", ".25", "3."; further decimals are
// dropped), from 0.1 to 3600; no sign, blank or exponent. False for
// anything else.
bool ParsePrinterTimeout(const std::string& text, std::chrono::milliseconds& timeout);
// The check of the time-out setting: "" or the fault.
std::string CheckPrinterTimeout(const std::string& text);
