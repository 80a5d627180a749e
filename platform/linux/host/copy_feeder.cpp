// One worker thread over a double buffer: the relay appends to `pending`
// under the lock; the thread swaps it for its own empty buffer and takes
// the batch without the lock. The thread blocks the signals that come from
// outside (they are the relay's; a fault in the thread still reaches the
// handler that gives the terminal back) and starts with the first bytes,
// after the shell has been forked.
#include "platform/linux/host/copy_feeder.h"

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <initializer_list>
#include <mutex>
#include <string>

namespace {
constexpr size_t threadStack = 256 * 1024;
// A sleeping thread is woken once this much waits (or at CatchUp): small
// reads of output do not each cost a wake-up of the thread.
constexpr size_t wakeAt = 16 * 1024;
using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds watchSlice{50};
}

struct CopyFeeder::State {
    Take take = nullptr;
    void* user = nullptr;
    size_t limit = 0;
    std::mutex lock;
    std::condition_variable work;    // bytes pending, or stop
    std::condition_variable room;    // the backlog shrank, or the thread is idle
    std::string pending;
    std::string batch;               // the thread's, outside the lock
    bool busy = false;               // the thread is taking a batch
    Clock::time_point busySince{};   // ... since then
    std::chrono::milliseconds stallLimit{2000};
    pid_t threadId = 0;
    bool abandoned = false;
    bool waiting = false;            // the thread sleeps on `work`
    bool stop = false;
    bool started = false;
    bool failed = false;
    pthread_t thread{};

    static void* Run(void* self) {
        static_cast<State*>(self)->Loop();
        return nullptr;
    }

    // A batch has run longer than the limit (under the lock).
    bool Stalled() const { return busy && Clock::now() - busySince > stallLimit; }

    void Loop() {
        std::unique_lock<std::mutex> guard(lock);
        threadId = static_cast<pid_t>(syscall(SYS_gettid));
        for (;;) {
            while (pending.empty() && !stop) {
                waiting = true;
                work.wait(guard);
                waiting = false;
            }
            if (pending.empty() && stop) return;
            batch.swap(pending);
            busy = true;
            busySince = Clock::now();
            guard.unlock();
            room.notify_all();
            take(user, batch.data(), batch.size());
            batch.clear();
            guard.lock();
            busy = false;
            if (pending.empty()) room.notify_all();
        }
    }

    bool Start() {
        sigset_t all;
        sigset_t old;
        sigfillset(&all);
        for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP}) sigdelset(&all, fault);
        pthread_sigmask(SIG_SETMASK, &all, &old);
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setstacksize(&attributes, threadStack);
        const bool ok = pthread_create(&thread, &attributes, &State::Run, this) == 0;
        pthread_attr_destroy(&attributes);
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        return ok;
    }
};

CopyFeeder::CopyFeeder(Take take, void* user, size_t backlogLimit, std::chrono::milliseconds stallLimit)
    : state_(new State) {
    state_->take = take;
    state_->user = user;
    state_->limit = backlogLimit;
    state_->stallLimit = stallLimit;
}

CopyFeeder::~CopyFeeder() {
    State& s = *state_;
    if (s.abandoned) return;   // the thread still uses the state
    if (s.started) {
        {
            std::lock_guard<std::mutex> guard(s.lock);
            s.stop = true;
        }
        s.work.notify_one();
        pthread_join(s.thread, nullptr);
    }
    delete state_;
}

bool CopyFeeder::Feed(const char* data, size_t size) {
    State& s = *state_;
    if (size == 0) return true;
    if (!s.started && !s.failed) {
        s.started = s.Start();
        s.failed = !s.started;
    }
    if (s.failed) {
        s.take(s.user, data, size);
        return true;
    }
    bool wake = false;
    {
        std::unique_lock<std::mutex> guard(s.lock);
        while (s.pending.size() >= s.limit) {
            if (s.Stalled()) return false;
            s.room.wait_for(guard, watchSlice);
        }
        s.pending.append(data, size);
        wake = s.waiting && s.pending.size() >= std::min(wakeAt, s.limit);
    }
    if (wake) s.work.notify_one();
    return true;
}

bool CopyFeeder::CatchUp() {
    State& s = *state_;
    if (!s.started) return true;
    std::unique_lock<std::mutex> guard(s.lock);
    if (!s.pending.empty() && s.waiting) s.work.notify_one();
    while (!s.pending.empty() || s.busy) {
        if (s.Stalled()) return false;
        s.room.wait_for(guard, watchSlice);
    }
    return true;
}

void CopyFeeder::Abandon() {
    State& s = *state_;
    if (!s.started || s.abandoned) return;
    std::lock_guard<std::mutex> guard(s.lock);
    s.abandoned = true;
    // Its endless batch should cost the relay as little as can be.
    if (s.threadId > 0) setpriority(PRIO_PROCESS, static_cast<id_t>(s.threadId), 19);
    pthread_detach(s.thread);
}
