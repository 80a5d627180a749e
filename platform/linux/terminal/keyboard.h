// The keyboard while the program is awake: terminal input decoded into PC
// keys for KeyWaiting, ReadKey and WaitKey (a lone ESC is the Esc key when
// nothing follows within about 25 ms). The waits run on the program's event
// loop, which also serves whatever else is watched on it (the resident
// host's socket while awake). The relay hands over the bytes it read after a
// hot key; the host takes back what is left at the sleep.
#pragma once

#include <string>
#include <string_view>

// Bytes read from the terminal that are to be decoded as keys before anything
// read later.
void KeyboardPushInput(std::string_view bytes);
// Takes the input not yet decoded into keys (typed ahead of the sleep), so
// that it can go on to the shell.
std::string KeyboardTakePending();
