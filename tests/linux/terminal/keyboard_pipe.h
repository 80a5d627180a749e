// A fixture for tests of the keyboard: its terminal input is a pipe the test
// writes into (one write is one read), its output /dev/null, nothing drawn.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/linux/terminal/keyboard.h"
#include "platform/linux/terminal/renderer.h"
#include "platform/linux/terminal/terminal.h"
#include "platform/screen_state.h"

class KeyboardPipeTest : public testing::Test {
protected:
    void SetUp() override {
        ResetScreenState();
        RendererReset();   // nothing drawn: rendering writes nothing
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        readFd_ = fds[0];
        writeFd_ = fds[1];
        TerminalUseDescriptors(readFd_, devNull_);
        KeyboardTakePending();
    }
    void TearDown() override {
        KeyboardTakePending();
        TerminalUseDescriptors(STDIN_FILENO, STDOUT_FILENO);
        close(readFd_);
        if (writeFd_ >= 0) close(writeFd_);
        close(devNull_);
    }
    // One write, read as one read by the next key wait.
    void Type(const std::string& bytes) {
        ASSERT_EQ(write(writeFd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Whatever is left, in the pipe or in the keyboard's queue, is dropped.
    void DropInput() {
        pollfd waiting{readFd_, POLLIN, 0};
        char buffer[256];
        while (poll(&waiting, 1, 0) == 1 && read(readFd_, buffer, sizeof buffer) > 0) {
        }
        KeyboardTakePending();
    }

    int devNull_ = open("/dev/null", O_WRONLY);
    int readFd_ = -1;
    int writeFd_ = -1;
};
