// The printer job behind one command: the sender names it, the printer line
// collects the bytes from OpenPrinter to ClosePrinter, and the platform keeps
// a record of each job that ended, sent or failed.
#pragma once

#include <string>

#include "platform/runtime_error.h"

// The name of the job the next OpenPrinter starts (the command's label).
void NamePrinterJob(const std::string& name);

// The name of the job now open ("" when none was given).
const std::string& PrinterJobName();

// Provided by each platform: one job has ended. `bytes` are those handed to
// the port; `error` is null when the job was sent whole. Raises nothing.
void RecordPrinterJob(const std::string& portName, const std::string& name, const std::string& bytes,
                      const RuntimeError* error) noexcept;
