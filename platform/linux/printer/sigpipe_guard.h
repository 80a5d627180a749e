// SIGPIPE ignored for the life of one object: a printer target whose peer
// goes away in the middle of a write gets EPIPE, and the program lives on.
#pragma once

#include <signal.h>

class SigpipeGuard {
public:
    SigpipeGuard() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGPIPE, &ignore, &previous_);
    }
    ~SigpipeGuard() { sigaction(SIGPIPE, &previous_, nullptr); }
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;

private:
    struct sigaction previous_ {};
};
