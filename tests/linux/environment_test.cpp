// The environment queries: the command tail, and the working directory in
// DOS form on a real tmpfs mount (/dev/shm) and against a made-up sysfs.
#include "platform/environment.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/linux/arguments.h"
#include "platform/linux/dos_directory.h"

namespace {

namespace fs = std::filesystem;

// Argument vectors are handed to SetProgramArguments and read back through CommandTail, one round
// per row. The directory tests move the process's real working directory: the fixture builds a
// fresh tree under /dev/shm, remembers where the process stood and goes back there at the end.
// DosDirectoryOf and DeviceIsRemovable take the root of the sysfs as an argument, so the last test
// can put one of its own inside that tree and see the same mount change from drive C to drive A.
TEST(CommandTailTest, ArgumentsJoinedBySingleBlanks) {
    struct Case {
        std::vector<std::string> arguments;
        std::string tail;
    } cases[] = {
        {{"printstand"}, ""},
        {{"printstand", "lpt2"}, "lpt2"},
        {{"printstand", "/LPT2", "now"}, "/LPT2 now"},
        {{"printstand", "  two", "words "}, "two words "},
        {{"printstand", "", "x"}, "x"},
        {{"printstand", "a", "", "b"}, "a  b"},
        {{"printstand", " "}, ""},
    };
    for (const Case& c : cases) {
        std::vector<char*> argv;
        // The strings belong to the table and argv lasts for the round, so both are still there
        // when CommandTail is read.
        for (const std::string& argument : c.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        SetProgramArguments(static_cast<int>(c.arguments.size()), argv.data());
        // Blanks at the very front go, the others stay. An empty argument in the middle keeps its
        // separator, hence the two blanks in "a  b".
        EXPECT_EQ(CommandTail(), c.tail);
    }
}

class DosDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/dev/shm/EnvTest-XXXXXX";
        // mkdtemp writes the unique letters into the array itself, so it must be writable, and the
        // name is copied to top only afterwards.
        ASSERT_NE(mkdtemp(name), nullptr);
        top = name;
        ASSERT_TRUE(fs::create_directories(top + "/Sub/dIR"));
        ASSERT_NE(getcwd(oldCwd, sizeof oldCwd), nullptr);
    }
    void TearDown() override {
        // Leave the tree before it is deleted, or the next test would start in a directory that no
        // longer exists.
        EXPECT_EQ(chdir(oldCwd), 0);
        fs::remove_all(top);
    }
    // "EnvTest-XXXXXX" as the path below /dev/shm.
    std::string TopName() const { return fs::path(top).filename().string(); }

    std::string top;
    char oldCwd[4096];
};

TEST_F(DosDirectoryTest, PathBelowTheMountPoint) {
    EXPECT_EQ(MountPointOf(top + "/Sub/dIR"), "/dev/shm");
    EXPECT_EQ(MountPointOf("/dev/shm"), "/dev/shm");
    EXPECT_EQ(MountPointOf("/"), "/");

    ASSERT_EQ(chdir("/dev/shm"), 0);
    // At the mount point nothing is left below it, and the root keeps its backslash; deeper paths
    // end without one.
    EXPECT_EQ(CurrentDirectory(), "C:\\");
    ASSERT_EQ(chdir((top + "/Sub/dIR").c_str()), 0);
    EXPECT_EQ(CurrentDirectory(), "C:\\" + TopName() + "\\Sub\\dIR");
    ASSERT_EQ(chdir(top.c_str()), 0);
    EXPECT_EQ(CurrentDirectory(), "C:\\" + TopName());
    // The slash at the end of the path adds no backslash. A tmpfs has no block device in the real
    // /sys, and the drive is C.
    EXPECT_EQ(DosDirectoryOf(top + "/Sub/", "/sys"), "C:\\" + TopName() + "\\Sub");
}

// A sysfs of the test's own: a removable disk 8:16 with partition 8:17, a
// fixed disk 8:0 with partition 8:1, linked the way the kernel links them.
TEST_F(DosDirectoryTest, RemovableMediaGiveDriveA) {
    std::string sys = top + "/sys";
    // Only the whole disk gets a "removable" file. For partition 8:17 the answer has to come from
    // the directory above: the link leads to sdb/sdb1, and the "1" stands in sdb/removable.
    auto disk = [&](const std::string& name, const char* removable) {
        std::string dir = sys + "/devices/pci0/block/" + name;
        fs::create_directories(dir + "/" + name + "1");
        std::ofstream(dir + "/removable") << removable << "\n";
        std::ofstream(dir + "/" + name + "1/partition") << "1\n";
    };
    disk("sda", "0");
    disk("sdb", "1");
    fs::create_directories(sys + "/dev/block");
    fs::create_symlink("../../devices/pci0/block/sda", sys + "/dev/block/8:0");
    fs::create_symlink("../../devices/pci0/block/sda/sda1", sys + "/dev/block/8:1");
    fs::create_symlink("../../devices/pci0/block/sdb", sys + "/dev/block/8:16");
    fs::create_symlink("../../devices/pci0/block/sdb/sdb1", sys + "/dev/block/8:17");

    EXPECT_FALSE(DeviceIsRemovable(makedev(8, 0), sys));
    EXPECT_FALSE(DeviceIsRemovable(makedev(8, 1), sys));
    EXPECT_TRUE(DeviceIsRemovable(makedev(8, 16), sys));
    EXPECT_TRUE(DeviceIsRemovable(makedev(8, 17), sys));
    EXPECT_FALSE(DeviceIsRemovable(makedev(8, 32), sys));  // no such device

    // The tmpfs itself, as if it were on the removable partition.
    struct stat info {};
    ASSERT_EQ(stat(top.c_str(), &info), 0);
    // The kernel picks a tmpfs's device number at mount time, so the link's name is put together
    // from st_dev.
    std::string entry = sys + "/dev/block/" + std::to_string(major(info.st_dev)) + ":" +
                        std::to_string(minor(info.st_dev));
    fs::create_symlink("../../devices/pci0/block/sdb/sdb1", entry);
    EXPECT_EQ(DosDirectoryOf(top + "/Sub/dIR", sys), "A:\\" + TopName() + "\\Sub\\dIR");
    EXPECT_EQ(DosDirectoryOf("/dev/shm", sys), "A:\\");
}

}  // namespace
