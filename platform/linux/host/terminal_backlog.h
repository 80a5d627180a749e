// The shell's output on its way to the terminal: written without waiting,
// and what the terminal cannot take at once kept, up to a bound, to be
// written as it drains. The relay goes on reading the shell and the keyboard
// meanwhile, so that the shell's side and the terminal's side of a flood run
// at the same time instead of taking turns.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/linux/descriptor.h"

class TerminalBacklog {
public:
    // Past this many bytes waiting, the relay stops reading the shell.
    static constexpr size_t bound = 16 * 1024;

    // Writes to `terminalFd` through a descriptor of its own that does not
    // wait: a new, non-blocking opening of the same terminal, so that the
    // flags of the terminal the program shares are never changed; a copy of
    // the descriptor when it is non-blocking already. Without either, each
    // write waits as long as it takes and nothing is kept. The descriptor's
    // number is at least `lowestFd`, so that it is never one the caller
    // watches, open or already closed.
    void Open(int terminalFd, int lowestFd = 0);
    // Lets the descriptor go; what waits is dropped (Flush first).
    void Close();

    // The descriptor to watch for POLLOUT while something waits; -1 without one.
    int Fd() const { return fd_.Get(); }
    bool Empty() const { return head_ == pending_.size(); }
    bool Full() const { return pending_.size() - head_ >= bound; }
    size_t Waiting() const { return pending_.size() - head_; }

    // Writes what the terminal takes now of `bytes` and keeps the rest;
    // behind bytes that wait already, keeps them all, for Drain. False
    // when the terminal is gone.
    bool Write(std::string_view bytes);
    // Writes what the terminal takes now of what waits: one write, as a
    // terminal that takes a part only is full.
    bool Drain();
    // Waits until everything waiting is written.
    bool Flush();

private:
    Descriptor fd_;
    int blockingFd_ = -1;   // the terminal itself, written as before when fd_ is missing
    std::string pending_;
    size_t head_ = 0;       // pending_[head_, end) is still to be written
};
