// The opening animation's pause: the screen is shown, then the process
// sleeps (one idle iteration is 20 microseconds; a count of 0 is 65,536).
#include <time.h>

#include <cerrno>

#include "platform/console.h"
#include "platform/linux/terminal/renderer.h"

void PauseScreen(uint16_t idleIterations) {
    RenderScreen();
    const long iterations = idleIterations == 0 ? 65536L : static_cast<long>(idleIterations);
    const long microseconds = iterations * 20;
    struct timespec left = {microseconds / 1000000, (microseconds % 1000000) * 1000};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}
