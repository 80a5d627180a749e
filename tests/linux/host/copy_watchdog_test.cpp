// The watchdog over the screen copy's thread: a batch that takes libvterm
// longer than the bound never holds the relay (feeding and catching up stop
// waiting), the copy is marked unreliable and a fresh one goes on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "platform/console.h"

#include "platform/linux/host/copy_feeder.h"
#include "platform/linux/host/screen_copy.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::atomic<int> taken{0};

// A batch that takes far longer than the bound, as an endless loop would.
void SlowTake(void*, const char*, size_t size) {
    usleep(1500 * 1000);
    taken += static_cast<int>(size);
}

TEST(CopyWatchdog, AStalledBatchHoldsNeitherFeedingNorCatchingUp) {
    auto* feeder = new CopyFeeder(&SlowTake, nullptr, 16, milliseconds(100));
    const std::string piece(16, 'x');
    EXPECT_TRUE(feeder->Feed(piece.data(), piece.size()));   // taken by the thread, which stalls
    usleep(20 * 1000);
    EXPECT_TRUE(feeder->Feed(piece.data(), piece.size()));   // waits in the backlog
    const auto start = Clock::now();
    EXPECT_FALSE(feeder->Feed(piece.data(), piece.size()));  // no room, and the thread has stalled
    EXPECT_FALSE(feeder->CatchUp());
    EXPECT_LT(Clock::now() - start, milliseconds(600));
    feeder->Abandon();
    const auto gone = Clock::now();
    delete feeder;   // neither waits for the thread nor frees what it uses
    EXPECT_LT(Clock::now() - gone, milliseconds(100));
}

TEST(CopyWatchdog, AStalledCopyIsUnreliableAndAFreshOneGoesOn) {
    // A bound so small that a large batch of output counts as a stall.
    ScreenCopy copy(25, 80, true, milliseconds(1));
    std::string heavy;
    for (int i = 0; heavy.size() < 256 * 1024; ++i) {
        heavy += "\x1b[" + std::to_string(1 + i % 25) + ";" + std::to_string(1 + i % 70) + "H\x1b[1;3" +
                 std::to_string(i % 8) + "m\xe4\xb8\xad\xe6\x96\x87 text \x1b[K";
        // Lines inserted, each moving the screen below it: nothing condenses
        // them, so an optimised build stalls as well.
        heavy += "\x1b[H\x1b[L\x1b[L\x1b[L\x1b[L";
    }
    const auto start = Clock::now();
    for (int round = 0; round < 8 && !copy.Unreliable(); ++round) copy.Feed(heavy);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
    ASSERT_TRUE(copy.Unreliable());
    // The fresh copy takes what comes next.
    copy.Trust();
    EXPECT_FALSE(copy.Unreliable());
    copy.Feed("\x1b[H\x1b[2Jafter");
    std::vector<uint8_t> cells(screenBytes);
    copy.FillCells(cells.data());
    EXPECT_EQ(std::string({static_cast<char>(cells[0]), static_cast<char>(cells[2]), static_cast<char>(cells[4]),
                           static_cast<char>(cells[6]), static_cast<char>(cells[8])}),
              "after");
    EXPECT_EQ(copy.Rows(), 25);
    EXPECT_EQ(copy.Columns(), 80);
}

TEST(CopyWatchdog, AWellFedCopyIsReliable) {
    ScreenCopy copy(25, 80);
    for (int i = 0; i < 200; ++i) copy.Feed("line " + std::to_string(i) + " \x1b[31mred\x1b[0m\r\n");
    EXPECT_FALSE(copy.Unreliable());
}

}  // namespace
