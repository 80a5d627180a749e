// The owned descriptor and the event loop over pipes: a descriptor closed
// exactly once by its one owner; handlers called in the order they were
// watched, a round ended by a handler, watches that are off or gone.
#include "platform/linux/event_loop.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "platform/linux/descriptor.h"

namespace {

// Descriptors change owners and an EventLoop is driven over three pipes, with the outcome read
// from the kernel or from a string. In the fixture Ready puts a byte into a pipe, and the handler
// made by Note takes it out and adds the pipe's number to seen_, which thus shows who ran and in
// what order. A byte nobody took stays in its pipe and makes it ready again in the next round.
bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

TEST(Descriptor, OneOwnerClosesItOnce) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const int readEnd = fds[0];
    {
        Descriptor first(readEnd);
        Descriptor second(std::move(first));
        EXPECT_FALSE(first.Valid());
        EXPECT_EQ(second.Get(), readEnd);
        Descriptor third;
        third = std::move(second);
        EXPECT_EQ(third.Get(), readEnd);
        EXPECT_TRUE(IsOpen(readEnd));
    }
    // This asks about the number alone: a descriptor opened since the close could have been given
    // the same one, so none is opened in between.
    EXPECT_FALSE(IsOpen(readEnd));   // closed as its last owner went

    Descriptor kept(fds[1]);
    // Release gives the number up without closing it, so Reset can take it back below.
    const int released = kept.Release();
    EXPECT_FALSE(kept.Valid());
    EXPECT_TRUE(IsOpen(released));
    kept.Reset(released);
    kept.Reset();
    EXPECT_FALSE(IsOpen(released));
}

class EventLoopTest : public testing::Test {
protected:
    void SetUp() override {
        for (auto& p : pipes_) ASSERT_EQ(pipe(p), 0);
    }
    void TearDown() override {
        for (auto& p : pipes_) {
            close(p[0]);
            close(p[1]);
        }
    }
    void Ready(int i) { ASSERT_EQ(write(pipes_[i][1], "x", 1), 1); }
    // A handler that takes its byte and notes its number.
    EventLoop::Handler Note(int i, bool goOn = true) {
        return [this, i, goOn](short revents) {
            char byte;
            // The pipes block, so the read waits for POLLIN; without it a call for another event
            // could hang.
            if ((revents & POLLIN) && read(pipes_[i][0], &byte, 1) == 1) seen_ += std::to_string(i);
            return goOn;
        };
    }

    int pipes_[3][2] = {};
    std::string seen_;
};

TEST_F(EventLoopTest, ReadyHandlersRunInTheOrderWatched) {
    EventLoop loop;
    // Watched as 2, 0, 1 but made ready as 0, 2: the result "20" can come only from the order of
    // watching.
    loop.Watch(pipes_[2][0], POLLIN, Note(2));
    loop.Watch(pipes_[0][0], POLLIN, Note(0));
    loop.Watch(pipes_[1][0], POLLIN, Note(1));
    EXPECT_EQ(loop.RunOnce(0), 0);   // nothing ready
    Ready(0);
    Ready(2);
    EXPECT_EQ(loop.RunOnce(1000), 2);
    EXPECT_EQ(seen_, "20");
}

TEST_F(EventLoopTest, AHandlerEndsTheRoundAndTheRestWaitForTheNext) {
    EventLoop loop;
    loop.Watch(pipes_[0][0], POLLIN, Note(0, false));
    loop.Watch(pipes_[1][0], POLLIN, Note(1));
    Ready(0);
    Ready(1);
    loop.RunOnce(1000);
    EXPECT_EQ(seen_, "0");
    loop.RunOnce(1000);
    EXPECT_EQ(seen_, "01");
}

TEST_F(EventLoopTest, WatchesOffReplacedOrGoneAreNotServed) {
    EventLoop loop;
    loop.Watch(pipes_[0][0], POLLIN, Note(0));
    loop.Watch(pipes_[1][0], POLLIN, Note(1));
    Ready(0);
    Ready(1);
    loop.SetEvents(pipes_[0][0], 0);
    loop.Unwatch(pipes_[1][0]);
    // Both pipes hold a byte, yet neither is served and the 50 ms run out.
    EXPECT_EQ(loop.RunOnce(50), 0);
    EXPECT_EQ(seen_, "");
    // No new byte is needed: the one written before is still in the pipe.
    loop.SetEvents(pipes_[0][0], POLLIN);
    EXPECT_EQ(loop.RunOnce(1000), 1);
    EXPECT_EQ(seen_, "0");

    // A second watch of a descriptor replaces the first.
    loop.Watch(pipes_[0][0], POLLIN, [this](short) {
        char byte;
        if (read(pipes_[0][0], &byte, 1) == 1) seen_ += "r";
        return true;
    });
    Ready(0);
    EXPECT_EQ(loop.RunOnce(1000), 1);
    EXPECT_EQ(seen_, "0r");
}

TEST_F(EventLoopTest, ADescriptorUnwatchedByAnEarlierHandlerIsSkipped) {
    EventLoop loop;
    loop.Watch(pipes_[2][0], POLLIN, [&loop, this](short revents) {
        Note(2)(revents);
        loop.Unwatch(pipes_[1][0]);
        return true;
    });
    loop.Watch(pipes_[1][0], POLLIN, Note(1));
    Ready(1);
    Ready(2);
    // Both descriptors were ready, so the count is 2 although only one handler ran.
    EXPECT_EQ(loop.RunOnce(1000), 2);
    EXPECT_EQ(seen_, "2");
}

}  // namespace
