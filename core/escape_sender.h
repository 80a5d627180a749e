// The escape-code sender: one entry of the command table as bytes on the
// chosen printer port.
#pragma once

#include <cstdint>

// Sends entry n (1 <= n <= commandCount - 2): ESC, the code with every ">"
// turned into a further ESC, then CR LF; the code "12" is the form feed
// alone. The code is rewritten in place.
void SendCommandCode(int16_t n);
