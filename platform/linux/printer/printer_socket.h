// The raw TCP printer target, socket://HOST[:PORT] (port 9100 when none is
// given): connect, send and close, each within the printer time-out. Every
// function that raises has closed the connection first.
#pragma once

#include <chrono>
#include <string>

bool IsSocketTarget(const std::string& target);
// Connects to the target. Errors 57 (malformed address, unknown host,
// refused), 24 (no answer in time).
int SocketTargetOpen(const std::string& target, std::chrono::milliseconds timeout);
// Sends every byte; no progress within `timeout` is 24, a reset or closed
// peer 57.
void SocketTargetSend(int fd, const std::string& bytes, std::chrono::milliseconds timeout);
// Shuts down the sending side and waits briefly for the printer to close
// its side. Closes the connection; raises 24 when bytes were not taken.
void SocketTargetClose(int fd, std::chrono::milliseconds timeout);
