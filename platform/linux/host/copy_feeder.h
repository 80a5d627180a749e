// The screen copy's own thread: the relay hands it the output it has just
// written to the terminal and goes on at once; the thread gives the bytes
// to the copy in the same order, beside the relay, in batches of enough
// bytes (a few bytes may wait until more come or CatchUp is called). The
// backlog is bounded: when it is full the relay waits until there is room
// (no byte is lost).
// CatchUp waits until every byte handed over has reached the copy, before
// anything reads the copy. After a flood the memory it took is given back
// once the output has paused: the thread wakes once after the pause, takes
// what waits, releases the backlog's buffers and returns the allocator's
// free pages to the system; the next bytes handed over after the pause
// have it do the same and call `release` (which may not run while the
// copy is being read, as it may be when the thread wakes of itself).
#pragma once

#include <chrono>
#include <cstddef>

// The watchdog: a batch that takes longer than `stallLimit` (a loop in
// libvterm nobody foresaw) is a stall. Feed and CatchUp then stop waiting
// and say so, and Abandon leaves the thread to its batch (it cannot be
// interrupted from outside): at the lowest priority, detached, with the
// state it uses left allocated.
class CopyFeeder {
public:
    // `take` runs on the thread, one batch at a time, in order; so does
    // `release` (it may be null), between batches, where the copy lets go
    // of what it no longer needs.
    using Take = void (*)(void* user, const char* data, size_t size);
    using Release = void (*)(void* user);
    CopyFeeder(Take take, void* user, size_t backlogLimit,
               std::chrono::milliseconds stallLimit = std::chrono::milliseconds(2000), Release release = nullptr,
               std::chrono::milliseconds pause = std::chrono::milliseconds(1000));
    ~CopyFeeder();
    CopyFeeder(const CopyFeeder&) = delete;
    CopyFeeder& operator=(const CopyFeeder&) = delete;

    // Hands `size` bytes over; waits while the backlog is full. Without a
    // thread (it could not be started) the bytes are taken at once. False
    // (the bytes not taken) when the thread has stalled.
    bool Feed(const char* data, size_t size);
    // Returns once every byte handed over has been taken: true; false at
    // once when the thread has stalled.
    bool CatchUp();
    // After a stall: the thread is left to itself; the destructor then
    // neither waits for it nor frees what it uses.
    void Abandon();

private:
    struct State;
    State* state_;
};
