// One worker thread over a double buffer: the relay appends to `pending`
// under the lock; the thread swaps it for its own empty buffer and takes
// the batch without the lock. The thread blocks the signals that come from
// outside (they are the relay's; a fault in the thread still reaches the
// handler that gives the terminal back) and starts with the first bytes,
// after the shell has been forked.
#include "platform/linux/host/copy_feeder.h"

#include <malloc.h>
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
constexpr size_t wakeAt = 32 * 1024;
using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds watchSlice{50};
}

struct CopyFeeder::State {
    Take take = nullptr;
    Release release = nullptr;
    void* user = nullptr;
    size_t limit = 0;
    std::mutex lock;
    std::condition_variable work;    // bytes pending, or stop
    std::condition_variable room;    // the backlog shrank, or the thread is idle
    std::string pending;
    std::string batch;               // the thread's, outside the lock
    bool busy = false;               // the thread is taking a batch (or releasing)
    Clock::time_point busySince{};   // ... since then
    std::chrono::milliseconds stallLimit{2000};
    pid_t threadId = 0;
    bool abandoned = false;
    bool waiting = false;            // the thread sleeps on `work`
    int catchingUp = 0;              // callers of CatchUp waiting
    std::chrono::milliseconds pause{1000};
    Clock::time_point lastFed{};     // the relay's last Feed
    bool flooded = false;            // a full batch was taken since the last release
    bool releaseWanted = false;      // the output paused after a flood: everything given back
    bool quietAfterFlood = false;    // ... the thread woke to it: its own buffers given back
    bool copyHoldsFlood = false;     // the copy's spare memory waits for the next bytes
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

    // The thread takes what is pending only once enough has come, or when
    // someone waits for it (under the lock): a thread that took every small
    // read as it came would sleep and wake for each.
    bool Due() const {
        return pending.size() >= std::min(wakeAt, limit) || catchingUp > 0 || releaseWanted || quietAfterFlood ||
               stop;
    }

    bool GiveBackDue() const { return (releaseWanted || quietAfterFlood) && pending.empty() && !stop; }

    void Loop() {
        std::unique_lock<std::mutex> guard(lock);
        threadId = static_cast<pid_t>(syscall(SYS_gettid));
        for (;;) {
            while ((pending.empty() || !Due()) && !stop) {
                if (GiveBackDue()) {
                    busy = true;
                    busySince = Clock::now();
                    GiveBack(guard);
                    continue;
                }
                waiting = true;
                if (flooded && !releaseWanted && !quietAfterFlood) {
                    // After a flood the thread wakes once the output has
                    // paused, takes what waits and gives back its own
                    // buffers; bytes fed meanwhile put that off.
                    const Clock::time_point quiet = lastFed + pause;
                    if (Clock::now() >= quiet) {
                        quietAfterFlood = true;
                    } else {
                        work.wait_until(guard, quiet);
                    }
                } else {
                    work.wait(guard);
                }
                waiting = false;
            }
            if (pending.empty() && stop) return;
            batch.swap(pending);
            busy = true;
            busySince = Clock::now();
            guard.unlock();
            room.notify_all();
            take(user, batch.data(), batch.size());
            const bool full = batch.size() >= std::min(wakeAt, limit);
            batch.clear();
            guard.lock();
            if (full) flooded = true;
            if (GiveBackDue()) GiveBack(guard);
            busy = false;
            if (pending.empty()) room.notify_all();
        }
    }

    // The buffers a flood grew and, with the next bytes fed after the pause,
    // the copy's spare memory given back, then the allocator's free pages
    // (that no longer keeps the copy's readers waiting). The thread woken
    // by the pause alone leaves the copy alone: the pop-up may be reading
    // it. Entered under the lock and busy, left under the lock.
    void GiveBack(std::unique_lock<std::mutex>& guard) {
        const bool copyToo = releaseWanted;
        releaseWanted = false;
        quietAfterFlood = false;
        flooded = false;
        copyHoldsFlood = !copyToo;
        std::string().swap(pending);
        guard.unlock();
        std::string().swap(batch);
        if (copyToo && release) release(user);
        guard.lock();
        busy = false;
        room.notify_all();
        guard.unlock();
        malloc_trim(0);
        guard.lock();
        Reserve();
    }

    // Room for the bytes of a wake-up in both buffers, taken from the
    // allocator at once: memory not yet written costs no page, where
    // buffers grown step by step would leave the pages of each smaller one
    // behind. Under the lock, or before the thread starts.
    void Reserve() {
        pending.reserve(wakeAt);
        batch.reserve(wakeAt);
    }

    bool Start() {
        // The thread allocates from the program's one arena: an arena of
        // its own would keep the pages a flood made it touch.
        mallopt(M_ARENA_MAX, 1);
        Reserve();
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

CopyFeeder::CopyFeeder(Take take, void* user, size_t backlogLimit, std::chrono::milliseconds stallLimit,
                       Release release, std::chrono::milliseconds pause)
    : state_(new State) {
    state_->take = take;
    state_->release = release;
    state_->user = user;
    state_->limit = backlogLimit;
    state_->stallLimit = stallLimit;
    state_->pause = pause;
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
        const Clock::time_point now = Clock::now();
        if ((s.flooded || s.copyHoldsFlood) && now - s.lastFed >= s.pause) s.releaseWanted = true;
        s.lastFed = now;
        wake = s.waiting && s.Due();
    }
    if (wake) s.work.notify_one();
    return true;
}

bool CopyFeeder::CatchUp() {
    State& s = *state_;
    if (!s.started) return true;
    std::unique_lock<std::mutex> guard(s.lock);
    ++s.catchingUp;
    if (!s.pending.empty() && s.waiting) s.work.notify_one();
    bool stalled = false;
    while (!s.pending.empty() || s.busy) {
        if ((stalled = s.Stalled())) break;
        s.room.wait_for(guard, watchSlice);
    }
    --s.catchingUp;
    return !stalled;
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
