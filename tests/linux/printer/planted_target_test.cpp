// File targets in a shared directory that another user (here "nobody",
// made by chown) has prepared: a link to one of this user's files, a file
// of theirs open to all. Neither gets the bytes; each is error 57 with its
// reason in the job log. Links of this user's own, links outside shared
// directories and device targets behind links still work.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/linux/printer/guarded_open.h"
#include "platform/linux/settings.h"
#include "platform/printer_job.h"
#include "platform/runtime_error.h"
#include "tests/linux/descriptor_count.h"
#include "tests/linux/saved_environment.h"

namespace {

constexpr uid_t otherUser = 65534;   // nobody

std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

class PlantedTargetTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
        for (const char* name : {"PRINTSTAND_LPT1", "XDG_STATE_HOME"}) {
            saved.Save(name);
        }
        char name[] = "/tmp/planted-test-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
        shared = dir + "/shared";   // sticky and world-writable, as /tmp
        ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
        ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
        mine = dir + "/bashrc";
        std::ofstream(mine) << "alias ls='ls -F'\n";
        setenv("XDG_STATE_HOME", (dir + "/state").c_str(), 1);
        log = dir + "/state/printstand/jobs.log";
    }
    void TearDown() override {
        saved.Restore();
        LoadSettings("");
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }
    // One command to the target, as the sender sends it: the error number.
    int Send(const std::string& target) {
        setenv("PRINTSTAND_LPT1", target.c_str(), 1);
        EXPECT_EQ(LoadSettings(""), "");
        try {
            NamePrinterJob("Reset printer");
            OpenPrinter("LPT1:");
            PrinterWrite("\x1B" "E");
            ClosePrinter();
        } catch (const RuntimeError& error) {
            ClosePrinter();
            return error.number;
        }
        return 0;
    }
    std::string LastLogLine() {
        std::string text = ReadFile(log);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        return text.substr(text.rfind('\n') + 1);
    }

    SavedEnvironment saved;
    std::string dir;
    std::string shared;
    std::string mine;
    std::string log;
};

TEST_F(PlantedTargetTest, AnotherUsersLinkInASharedDirectoryIsNotFollowed) {
    const std::string target = shared + "/lpt1";
    ASSERT_EQ(symlink(mine.c_str(), target.c_str()), 0);
    ASSERT_EQ(lchown(target.c_str(), otherUser, otherUser), 0);
    const int before = OpenDescriptorCount();
    EXPECT_EQ(Send(target), 57);
    EXPECT_EQ(ReadFile(mine), "alias ls='ls -F'\n");
    EXPECT_NE(LastLogLine().find("error 57: not following lpt1: a link of another user's in a shared directory"),
              std::string::npos)
        << LastLogLine();
    EXPECT_EQ(OpenDescriptorCount(), before);

    // Nor when the link stands for a directory on the way.
    const std::string folder = shared + "/spool";
    ASSERT_EQ(symlink(dir.c_str(), folder.c_str()), 0);
    ASSERT_EQ(lchown(folder.c_str(), otherUser, otherUser), 0);
    EXPECT_EQ(Send(folder + "/bashrc"), 57);
    EXPECT_EQ(ReadFile(mine), "alias ls='ls -F'\n");
}

TEST_F(PlantedTargetTest, AnotherUsersFileIsRefused) {
    const std::string target = shared + "/lpt1";
    std::ofstream(target) << "";
    ASSERT_EQ(chown(target.c_str(), otherUser, otherUser), 0);
    ASSERT_EQ(chmod(target.c_str(), 0666), 0);
    EXPECT_EQ(Send(target), 57);
    EXPECT_EQ(ReadFile(target), "");
    EXPECT_NE(LastLogLine().find("error 57: the file " + target + " belongs to another user"), std::string::npos)
        << LastLogLine();
}

TEST_F(PlantedTargetTest, LinksThatMayBeFollowedAreFollowed) {
    // This user's own link in the shared directory.
    const std::string own = shared + "/own";
    ASSERT_EQ(symlink(mine.c_str(), own.c_str()), 0);
    EXPECT_EQ(Send(own), 0);
    EXPECT_EQ(ReadFile(mine), "alias ls='ls -F'\n\x1b" "E");

    // Another user's link where no other user can plant one.
    const std::string closed = dir + "/printer";
    ASSERT_EQ(symlink(mine.c_str(), closed.c_str()), 0);
    ASSERT_EQ(lchown(closed.c_str(), otherUser, otherUser), 0);
    EXPECT_EQ(Send(closed), 0);
    EXPECT_EQ(ReadFile(mine), "alias ls='ls -F'\n\x1b" "E\x1b" "E");

    // A relative link through a directory link.
    ASSERT_EQ(mkdir((dir + "/jobs").c_str(), 0700), 0);
    std::ofstream(dir + "/jobs/job.prn") << "";
    ASSERT_EQ(symlink("jobs", (dir + "/spool").c_str()), 0);
    ASSERT_EQ(symlink("../spool/job.prn", (dir + "/jobs/link").c_str()), 0);
    EXPECT_EQ(Send(dir + "/spool/link"), 0);
    EXPECT_EQ(ReadFile(dir + "/jobs/job.prn"), "\x1b" "E");
    // A new file is made through a directory link, never through a link
    // to the file itself.
    EXPECT_EQ(Send(dir + "/spool/new.prn"), 0);
    EXPECT_EQ(ReadFile(dir + "/jobs/new.prn"), "\x1b" "E");
}

TEST_F(PlantedTargetTest, ADeviceBehindALinkStillWorks) {
    // As /dev/printer -> /dev/usb/lp0: a link of the system's to a device.
    const std::string link = dir + "/printer";
    ASSERT_EQ(symlink("/dev/null", link.c_str()), 0);
    EXPECT_EQ(Send(link), 0);
    // And a link chain that never ends is a fault, not a hang.
    ASSERT_EQ(symlink("loop-b", (dir + "/loop-a").c_str()), 0);
    ASSERT_EQ(symlink("loop-a", (dir + "/loop-b").c_str()), 0);
    EXPECT_EQ(Send(dir + "/loop-a"), 57);
}

TEST(GuardedOpen, OpensAsOpenDoesOtherwise) {
    std::string refusal;
    const int fd = OpenWithoutPlantedLinks("/dev/null", O_WRONLY, 0, refusal);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(OpenWithoutPlantedLinks("/no/such/path", O_WRONLY, 0, refusal), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(OpenWithoutPlantedLinks("/etc/passwd/x", O_RDONLY, 0, refusal), -1);
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_TRUE(refusal.empty());
}

}  // namespace
