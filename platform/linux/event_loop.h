// EventLoop: the program's one event loop. poll() over the descriptors being
// watched, then each ready one handed to its handler, in the order they were
// watched. The relay runs on it while the program sleeps and the keyboard's
// waits while it is awake. One loop rather than two sharing a dispatcher:
// the multiplex socket has to be answered in both states, and with one loop
// the host simply watches it with the handler of the state it is in, where
// two loops would need a hook from the keyboard back up into the host.
#pragma once

#include <poll.h>

#include <functional>
#include <vector>

class EventLoop {
public:
    // Takes the events that came (revents); false ends the round, so that
    // the handlers after it wait for the next Poll.
    using Handler = std::function<bool(short revents)>;

    // Watches `fd` for `events` (0: not now, hang-ups included), replacing an
    // earlier watch of it. A negative fd is not watched.
    void Watch(int fd, short events, Handler handler);
    void SetEvents(int fd, short events);
    void Unwatch(int fd);
    // Waits up to `timeoutMs` (-1: for ever) for a watched descriptor.
    // Returns how many are ready; 0 after a time-out or a signal; -1 when
    // poll itself fails (an outcome: the relay ends as if the terminal had
    // gone, a key wait finds no key).
    int Poll(int timeoutMs);
    // Hands each descriptor ready at the last Poll to its handler.
    void Dispatch();
    // Poll, then Dispatch when something is ready.
    int RunOnce(int timeoutMs);

private:
    struct Watched {
        int fd;
        short events;
        Handler handler;
    };
    std::vector<Watched> watched_;
    std::vector<pollfd> polled_;
    std::vector<pollfd> dispatching_;
};

// The loop of the process.
EventLoop& ProgramLoop();

// A watch for the length of a scope.
class ScopedWatch {
public:
    ScopedWatch(EventLoop& loop, int fd, short events, EventLoop::Handler handler) : loop_(loop), fd_(fd) {
        loop_.Watch(fd_, events, std::move(handler));
    }
    ~ScopedWatch() { loop_.Unwatch(fd_); }
    ScopedWatch(const ScopedWatch&) = delete;
    ScopedWatch& operator=(const ScopedWatch&) = delete;

private:
    EventLoop& loop_;
    int fd_;
};
