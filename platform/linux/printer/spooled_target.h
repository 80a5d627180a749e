// Printer targets that take each command as one whole job when the port
// closes: a CUPS queue (cups:QUEUE, or cups: for the default destination)
// and a command of the user's that reads the job on its standard input
// (|COMMAND). The bytes are collected from the open to the close; the job is
// handed over at the close and waited for within the printer time-out.
#pragma once

#include <chrono>
#include <string>

bool IsSpooledTarget(const std::string& target);
// For the settings: "" unless `target` is a spooled target that cannot
// work (a malformed queue name, a pipe without a command); then what is
// wrong with it.
std::string CheckSpooledTarget(const std::string& target);
// Starts a job for the target of `portName`.
void SpooledTargetOpen(const std::string& portName, const std::string& target);
void SpooledTargetAdd(const std::string& bytes);
// Hands the job over under `title` and waits for it; raises its error (57
// for a malformed target, and for a command taken from a configuration file
// that others may write).
void SpooledTargetClose(const std::string& title, std::chrono::milliseconds timeout);
