// The socket between copies that carries the multiplex call: the resident
// copy listens on a Unix stream socket in a directory only its user can use;
// a starting copy sends the ten register words and waits briefly for the ten
// words of the answer.
#pragma once

#include <cstdint>
#include <string>

// The words are the register block's, in its order (FLAGS, AX, BX, CX, DX,
// SI, DI, BP, DS, ES); a call is told by its AX and DX.
constexpr int muxWords = 10;
constexpr int muxAxWord = 1;
constexpr int muxDxWord = 4;

// Creates the directory ($XDG_RUNTIME_DIR/printstand/, else
// /tmp/printstand-UID/, 0700, checked to be the user's own and not a link)
// and a listening socket with a name of its own in it. Returns the listening
// descriptor (non-blocking, close-on-exec) and sets `path`; -1 on failure.
// When that directory is not the user's own (another user made it, or it is
// a link), the socket goes into a private directory made afresh under /tmp
// (removed again at close), and `notice` says so; on failure it says why.
int MuxListen(std::string& path, std::string* notice = nullptr);
// Accepts one waiting connection and reads exactly one well-formed request
// within a few milliseconds. Returns the connection's descriptor with the
// request in `words`, or -1 when there was nothing to accept or the caller
// was dropped (another user, a short or over-long request, too slow).
int MuxAcceptRequest(int listenFd, uint16_t words[muxWords]);
// Sends the answer and closes the connection.
void MuxAnswer(int connectionFd, const uint16_t words[muxWords]);
// Closes the listener and removes its socket file.
void MuxCloseListener(int listenFd, const std::string& path);
// Client side: sends `words` to the resident copy at `path` and replaces
// them with its answer. False (words unchanged) when no copy answers within
// `timeoutMs`.
bool MuxCall(const std::string& path, uint16_t words[muxWords], int timeoutMs);
