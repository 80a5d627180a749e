// A private CUPS scheduler for tests: cupsd started by the test with its own
// configuration, every directory below a temporary one, listening on a Unix
// socket there, and stopped again when the object goes. Its queues are raw
// queues on a capture backend that keeps each job in a file of its own, or
// behaves as a test tells it (hangs, reports an empty tray, fails).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class PrivateCupsd {
public:
    PrivateCupsd();
    ~PrivateCupsd();
    PrivateCupsd(const PrivateCupsd&) = delete;
    PrivateCupsd& operator=(const PrivateCupsd&) = delete;

    // True once the scheduler answers on its socket.
    bool Ready() const { return ready_; }
    // The value for CUPS_SERVER.
    const std::string& Socket() const { return socket_; }
    const std::string& Directory() const { return directory_; }

    // A raw queue on the capture backend, enabled and accepting jobs.
    bool AddQueue(const std::string& queue);
    // How the queue's backend treats the next jobs: "capture" (the
    // default), "hang", "media-empty" or "fail".
    void SetBehaviour(const std::string& queue, const std::string& behaviour);
    // The bytes of every job the queue's backend has captured, in job order.
    std::vector<std::string> Jobs(const std::string& queue) const;
    // Runs a CUPS client program against this scheduler; its exit status.
    int Run(const std::vector<std::string>& command) const;
    // The same, giving its standard output.
    std::string Output(const std::vector<std::string>& command) const;

private:
    std::string directory_;
    std::string socket_;
    pid_t pid_ = -1;
    bool ready_ = false;
};
