// The printer settings taken from the environment: the target of each port
// ($PRINTSTAND_LPT1, $PRINTSTAND_LPT2) and the printer time-out
// ($PRINTSTAND_TIMEOUT, seconds).
#pragma once

#include <chrono>
#include <string>

// The target of "LPT1:" (default /dev/lp0) or "LPT2:" (default /dev/lp1);
// "" for any other name.
std::string PrinterTargetOf(const std::string& portName);
// Seconds to the millisecond ("10", "0.5", ".25"), more than 0 and at most
// an hour; anything else gives the default of 10 seconds.
std::chrono::milliseconds PrinterTimeout();
