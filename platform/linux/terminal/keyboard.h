// The keyboard while the program is awake: terminal input decoded into PC
// keys for KeyWaiting, ReadKey and WaitKey (a lone ESC is the Esc key when
// nothing follows within about 25 ms). The resident host hands over the bytes
// it read after a hot key, and takes back what is left at the sleep.
#pragma once

#include <string>
#include <string_view>

// Bytes read from the terminal that are to be decoded as keys before anything
// read later.
void KeyboardPushInput(std::string_view bytes);
// While waiting for a key, also watch `fd` and call `serve` when it can be
// read (the resident host answers multiplex calls this way while awake).
// fd < 0 stops it.
void KeyboardServeWhileWaiting(int fd, void (*serve)(int fd));
// Takes the input not yet decoded into keys (typed ahead of the sleep), so
// that it can go on to the shell.
std::string KeyboardTakePending();
