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
#include <vector>

namespace {

struct Taker {
    std::string taken;
    size_t largestBatch = 0;
    std::vector<size_t> batchSizes;
    std::atomic<int> batches{0};
    std::atomic<size_t> takenSize{0};
    pthread_t thread{};
    int delayUs = 0;
    std::atomic<int> releases{0};
    std::atomic<bool> releasedOnItsThread{true};
};

void Take(void* user, const char* data, size_t size) {
    Taker& t = *static_cast<Taker*>(user);
    t.thread = pthread_self();
    t.taken.append(data, size);
    t.largestBatch = std::max(t.largestBatch, size);
    t.batchSizes.push_back(size);
    t.takenSize += size;
    ++t.batches;
    if (t.delayUs > 0) std::this_thread::sleep_for(std::chrono::microseconds(t.delayUs));
}

void Release(void* user) {
    Taker& t = *static_cast<Taker*>(user);
    if (!pthread_equal(t.thread, pthread_self())) t.releasedOnItsThread = false;
    ++t.releases;
}

// A flood: 256 KiB in reads of 4 KiB, each also added to `fed`.
void FeedFlood(CopyFeeder& feeder, std::string& fed) {
    const std::string piece(4096, 'f');
    for (int i = 0; i < 64; ++i) {
        feeder.Feed(piece.data(), piece.size());
        fed += piece;
    }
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

// Small reads that come while the thread is busy wait for enough to make a
// batch: the thread does not sleep and wake for each of them.
TEST(CopyFeeder, SmallReadsMakeFewBatchesUntilCatchUp) {
    Taker taker;
    taker.delayUs = 300;
    constexpr size_t wakeAt = 32 * 1024;
    std::string fed;
    CopyFeeder feeder(&Take, &taker, 64 * 1024);
    for (int i = 0; i < 400; ++i) {
        const std::string piece(1000, static_cast<char>('a' + i % 26));
        feeder.Feed(piece.data(), piece.size());
        fed += piece;
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    feeder.CatchUp();
    EXPECT_EQ(taker.taken, fed);
    ASSERT_FALSE(taker.batchSizes.empty());
    for (size_t k = 0; k + 1 < taker.batchSizes.size(); ++k) {
        EXPECT_GE(taker.batchSizes[k], wakeAt) << "batch " << k;
    }
}

// The memory a flood took is given back once, on the thread, after the
// output paused; no byte is lost on the way.
TEST(CopyFeeder, ReleasesOnceWhenTheOutputPausesAfterAFlood) {
    using std::chrono::milliseconds;
    Taker taker;
    std::string fed;
    CopyFeeder feeder(&Take, &taker, 64 * 1024, milliseconds(2000), &Release, milliseconds(300));
    FeedFlood(feeder, fed);
    feeder.CatchUp();
    EXPECT_EQ(taker.releases.load(), 0);   // no pause yet
    std::this_thread::sleep_for(milliseconds(350));
    feeder.Feed("x", 1);
    feeder.CatchUp();
    EXPECT_EQ(taker.releases.load(), 1);
    EXPECT_TRUE(taker.releasedOnItsThread.load());
    feeder.Feed("y", 1);
    std::this_thread::sleep_for(milliseconds(350));
    feeder.Feed("z", 1);   // a pause, but no flood since the release
    feeder.CatchUp();
    EXPECT_EQ(taker.releases.load(), 1);
    EXPECT_EQ(taker.taken, fed + "xyz");
}

// After a flood the thread wakes by itself once the output has paused and
// takes the few bytes that waited for more; the copy's release still comes
// with the next bytes fed after the pause, once, on the thread.
TEST(CopyFeeder, WakesOnceTheOutputHasPausedAfterAFloodAndReleasesWithTheNextBytes) {
    using std::chrono::milliseconds;
    for (const std::string after : {"", "%> "}) {
        Taker taker;
        std::string fed;
        CopyFeeder feeder(&Take, &taker, 64 * 1024, milliseconds(2000), &Release, milliseconds(300));
        FeedFlood(feeder, fed);
        feeder.CatchUp();   // the flood taken; what comes now waits for more
        feeder.Feed(after.data(), after.size());
        fed += after;
        EXPECT_EQ(taker.takenSize.load(), fed.size() - after.size());
        if (after.empty()) {
            std::this_thread::sleep_for(milliseconds(400));
        } else {
            // Taken with no CatchUp and no more bytes.
            for (int i = 0; i < 300 && taker.takenSize.load() < fed.size(); ++i) {
                std::this_thread::sleep_for(milliseconds(10));
            }
        }
        std::this_thread::sleep_for(milliseconds(50));
        EXPECT_EQ(taker.releases.load(), 0);   // the copy may be being read
        EXPECT_EQ(taker.taken, fed);
        feeder.Feed("x", 1);
        feeder.CatchUp();
        EXPECT_EQ(taker.releases.load(), 1) << "after \"" << after << "\"";
        EXPECT_TRUE(taker.releasedOnItsThread.load());
        feeder.Feed("y", 1);
        feeder.CatchUp();
        EXPECT_EQ(taker.releases.load(), 1);   // once
        EXPECT_EQ(taker.taken, fed + "xy");
    }
}

// Output that never fills a batch, however it pauses, releases nothing;
// neither does a flood that goes on without a pause.
TEST(CopyFeeder, NoReleaseWithoutAFloodOrWithoutAPause) {
    using std::chrono::milliseconds;
    Taker taker;
    CopyFeeder feeder(&Take, &taker, 64 * 1024, milliseconds(2000), &Release, milliseconds(300));
    for (int i = 0; i < 3; ++i) {
        feeder.Feed("ab", 2);
        feeder.CatchUp();
        std::this_thread::sleep_for(milliseconds(350));
    }
    EXPECT_EQ(taker.releases.load(), 0);
    const std::string piece(4096, 'f');
    for (int i = 0; i < 200; ++i) feeder.Feed(piece.data(), piece.size());
    feeder.CatchUp();
    EXPECT_EQ(taker.releases.load(), 0);
    EXPECT_EQ(taker.taken.size(), 6 + 200 * piece.size());
}

}  // namespace
