// The event loop: a list of watched descriptors, polled together, each
// ready one given to its handler.
#include "platform/linux/event_loop.h"

#include <algorithm>
#include <cerrno>

void EventLoop::Watch(int fd, short events, Handler handler) {
    if (fd < 0) return;
    Unwatch(fd);
    watched_.push_back(Watched{fd, events, std::move(handler)});
}

void EventLoop::SetEvents(int fd, short events) {
    for (Watched& w : watched_) {
        if (w.fd == fd) w.events = events;
    }
}

void EventLoop::Unwatch(int fd) {
    watched_.erase(std::remove_if(watched_.begin(), watched_.end(), [fd](const Watched& w) { return w.fd == fd; }),
                   watched_.end());
}

int EventLoop::Poll(int timeoutMs) {
    polled_.clear();
    for (const Watched& w : watched_) polled_.push_back(pollfd{w.events != 0 ? w.fd : -1, w.events, 0});
    const int ready = poll(polled_.data(), static_cast<nfds_t>(polled_.size()), timeoutMs);
    if (ready < 0) {
        polled_.clear();
        return errno == EINTR ? 0 : -1;
    }
    return ready;
}

void EventLoop::Dispatch() {
    // A handler may watch or unwatch: each ready descriptor is looked up by
    // its number, and one no longer watched is skipped.
    dispatching_.swap(polled_);
    polled_.clear();
    for (const pollfd& p : dispatching_) {
        if (p.fd < 0 || p.revents == 0) continue;
        const auto it = std::find_if(watched_.begin(), watched_.end(), [&](const Watched& w) { return w.fd == p.fd; });
        if (it == watched_.end()) continue;
        const Handler handler = it->handler;
        if (!handler(p.revents)) return;
    }
}

int EventLoop::RunOnce(int timeoutMs) {
    const int ready = Poll(timeoutMs);
    if (ready > 0) Dispatch();
    return ready;
}

EventLoop& ProgramLoop() {
    static EventLoop loop;
    return loop;
}
