// The copy's thread: every byte handed over is taken, in order, on another
// thread; a full backlog holds the feeder back instead of losing bytes;
// CatchUp returns once everything has been taken.
#include "platform/linux/host/copy_feeder.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

struct Taker {
    std::string taken;
    size_t largestBatch = 0;
    std::atomic<int> batches{0};
    pthread_t thread{};
    int delayUs = 0;
};

void Take(void* user, const char* data, size_t size) {
    Taker& t = *static_cast<Taker*>(user);
    t.thread = pthread_self();
    t.taken.append(data, size);
    t.largestBatch = std::max(t.largestBatch, size);
    ++t.batches;
    if (t.delayUs > 0) std::this_thread::sleep_for(std::chrono::microseconds(t.delayUs));
}

TEST(CopyFeeder, EveryByteInOrderOnItsOwnThreadWithinTheBacklog) {
    Taker taker;
    taker.delayUs = 200;   // slower than the feeder: the backlog fills
    constexpr size_t limit = 4096;
    std::string fed;
    {
        CopyFeeder feeder(&Take, &taker, limit);
        for (int i = 0; i < 3000; ++i) {
            const std::string piece = std::to_string(i) + (i % 7 == 0 ? std::string(900, 'x') : ",");
            feeder.Feed(piece.data(), piece.size());
            fed += piece;
        }
        feeder.CatchUp();
        EXPECT_EQ(taker.taken.size(), fed.size());   // all taken once CatchUp returns
        EXPECT_FALSE(pthread_equal(taker.thread, pthread_self()));
    }
    EXPECT_EQ(taker.taken, fed);
    // A batch is at most the backlog and the one piece that found it short.
    EXPECT_LE(taker.largestBatch, limit + 1000);
    EXPECT_GT(taker.batches.load(), 1);
}

TEST(CopyFeeder, CatchUpTakesWhatWaitsBelowTheWakeUp) {
    Taker taker;
    CopyFeeder feeder(&Take, &taker, 64 * 1024);
    feeder.Feed("a", 1);
    feeder.CatchUp();
    feeder.Feed("bc", 2);   // too little to wake the thread by itself
    feeder.CatchUp();
    EXPECT_EQ(taker.taken, "abc");
}

}  // namespace
