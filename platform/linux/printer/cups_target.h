// The CUPS target: one raw job per command through libcups, on the
// scheduler and with the user's options as libcups finds them (CUPS_SERVER,
// client.conf, lpoptions).
#pragma once

#include <chrono>
#include <string>

// QUEUE or QUEUE/INSTANCE as CUPS names them, or "" for the default
// destination. False with `reason` for anything else.
bool CupsDestinationNameValid(const std::string& name, std::string& reason);
// Prints `bytes` unchanged as one raw job titled `title` and waits for its
// completion. No scheduler, no such queue, a stopped queue or one not
// accepting jobs: 57; out of media: 27; not completed within `timeout`: 24
// (the job is cancelled). The job log gets CUPS's reason.
void CupsPrintJob(const std::string& name, const std::string& title, const std::string& bytes,
                  std::chrono::milliseconds timeout);
