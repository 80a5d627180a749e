// The printer target behind OpenPrinter and friends. The shared printer layer
// (printer_line.cpp) applies the line rule and calls these; the Linux platform
// and the tests' fake each provide them.
#pragma once

#include <string>

// Opens the target of "LPT1:" or "LPT2:". Errors 24, 27, 57 (the port is then
// closed again).
void PortOpen(const std::string& portName);
// Sends the bytes in order; an error after any byte closes the port and raises
// 24, 27 or 57.
void PortSend(const std::string& bytes);
// Closes the port once the target has taken every byte; a close that would
// lose bytes raises its error (and the port is closed all the same).
void PortClose();
bool PortIsOpen();
