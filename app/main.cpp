// The program's entry: hands over to start-up, which never returns (it goes
// on in the pop-up cycle until the program is removed).
#include "core/startup.h"
#include "platform/program.h"

int main(int argc, char** argv) {
    StartPlatform(argc, argv);
    try {
        StartUp();
    } catch (const RuntimeError& error) {
        EndWithError(error);
    }
    return 0;
}
