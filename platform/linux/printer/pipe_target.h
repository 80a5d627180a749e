// The pipe target: the user's own command, run by /bin/sh -c for each job
// with the job's bytes on its standard input. Its output and error output go
// to the job log, never to the screen.
#pragma once

#include <chrono>
#include <string>

// Runs `command` in a session of its own, writes `bytes` to it and waits
// for its exit. An exit status other than 0, or input closed before the
// last byte was taken: 57; no exit within `timeout`: 24, and the command's
// whole process group is ended.
void PipePrintJob(const std::string& command, const std::string& bytes, std::chrono::milliseconds timeout);
