// The swap file on a real tmpfs mount (/dev/shm): path forms, creation in
// the filesystem's root, a second holder refused, round trip and removal.
#include "platform/linux/host/swap_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/runtime_error.h"
#include "tests/linux/descriptor_count.h"

namespace {

namespace fs = std::filesystem;

// Turns the outcome of Create into a number a test can compare: 0 when it returns, otherwise the
// number carried by the RuntimeError. An exception of another type is not caught here.
int ErrorOfCreate(SwapFile& swap, const std::string& dosPath, const std::string& start) {
    try {
        swap.Create(dosPath, start);
    } catch (const RuntimeError& error) {
        return error.number;
    }
    return 0;
}

// Each test gets a fresh directory under /dev/shm with Sub inside it as the starting point. The
// swap file is expected outside that directory, at rootFile, so its name carries the process id to
// keep test processes running at once apart.
class SwapFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the X's in place, so the name has to be a writable array.
        char name[] = "/dev/shm/swap-test-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        start = std::string(name) + "/Sub";
        ASSERT_EQ(mkdir(start.c_str(), 0700), 0);
        fileName = "PSWAP" + std::to_string(getpid()) + ".SWP";
        dosPath = "C:\\" + fileName;
        rootFile = "/dev/shm/" + fileName;
    }
    void TearDown() override {
        swap.Remove();
        fs::remove_all(fs::path(start).parent_path());
        // rootFile may be a directory if a test stopped early, hence remove_all; the error code
        // keeps a failure here from throwing.
        std::error_code ignored;
        fs::remove_all(rootFile, ignored);
    }
    std::string start, fileName, dosPath, rootFile;
    SwapFile swap;
};

TEST_F(SwapFileTest, PathMustBeDriveColonBackslashName) {
    for (const char* path : {"C:INKJET", "\\x", "", "C:\\", "C:", "1:\\X.SWP", "C:/X.SWP", "C:\\DIR\\X.SWP",
                             "C:\\DIR/X.SWP", "C:\\..", "CC:\\X"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(ErrorOfCreate(swap, path, start), 64);
        EXPECT_FALSE(swap.InUse());
    }
}

TEST_F(SwapFileTest, LiesInTheRootAndKeepsTheState) {
    ASSERT_EQ(ErrorOfCreate(swap, dosPath, start), 0);
    EXPECT_TRUE(swap.InUse());
    struct stat info {};
    // lstat does not follow links, so a symbolic link here would fail the regular file check.
    ASSERT_EQ(lstat(rootFile.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_FALSE(fs::exists(start + "/" + fileName));

    std::string big(100000, 'x');
    // A zero byte inside the text shows that the state is kept by length, not cut at the first
    // zero.
    big[5] = '\0';
    std::string state;
    swap.Write(big);
    ASSERT_TRUE(swap.Read(state));
    EXPECT_EQ(state, big);
    // A shorter state replaces the longer one whole.
    swap.Write(std::string("\0\1\2", 3));
    ASSERT_TRUE(swap.Read(state));
    EXPECT_EQ(state, std::string("\0\1\2", 3));

    swap.Remove();
    EXPECT_FALSE(swap.InUse());
    EXPECT_FALSE(fs::exists(rootFile));
    EXPECT_FALSE(swap.Read(state));
    swap.Remove();  // nothing left to remove
}

TEST_F(SwapFileTest, HeldByAnotherProcessIs55AndAStaleFileIsTakenOver) {
    // The child reports on ready; the parent lets it go by closing release.
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        // While the child held this write end itself, its read below would never see the end of
        // the pipe.
        close(release[1]);
        char byte = ErrorOfCreate(swap, dosPath, start) == 0 ? 'y' : 'n';
        if (write(ready[1], &byte, 1) != 1) _exit(1);
        ssize_t ignored = read(release[0], &byte, 1);  // until the parent lets go
        (void)ignored;
        // _exit runs neither destructors nor TearDown, so nothing in the child removes the file.
        _exit(0);  // leaves the file behind, unlocked
    }
    // With this copy closed, a child that dies early gives the read below an end of file instead
    // of a hang.
    close(ready[1]);
    close(release[0]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'y');

    int before = OpenDescriptorCount();
    EXPECT_EQ(ErrorOfCreate(swap, dosPath, start), 55);
    EXPECT_FALSE(swap.InUse());
    EXPECT_EQ(OpenDescriptorCount(), before);

    close(release[1]);
    int status = 0;
    // Once the child is reaped its descriptors are closed, so the next Create meets a file nobody
    // holds.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(ready[0]);
    ASSERT_TRUE(fs::exists(rootFile));

    EXPECT_EQ(ErrorOfCreate(swap, dosPath, start), 0);
    EXPECT_TRUE(swap.InUse());
    // A second create while this process holds it.
    EXPECT_EQ(ErrorOfCreate(swap, dosPath, start), 55);
}

TEST_F(SwapFileTest, UnusableFileIs5) {
    std::string other = fs::path(start).parent_path() / "target";
    close(open(other.c_str(), O_CREAT | O_WRONLY, 0600));
    int before = OpenDescriptorCount();
    // Each obstacle is removed before the next is made, as these calls fail on an existing name.
    ASSERT_EQ(symlink(other.c_str(), rootFile.c_str()), 0);
    EXPECT_EQ(ErrorOfCreate(swap, dosPath, start), 5);
    unlink(rootFile.c_str());

    ASSERT_EQ(mkdir(rootFile.c_str(), 0700), 0);
    EXPECT_EQ(ErrorOfCreate(swap, dosPath, start), 5);
    rmdir(rootFile.c_str());

    // A second name of another file: taking it over would clobber that file.
    ASSERT_EQ(link(other.c_str(), rootFile.c_str()), 0);
    EXPECT_EQ(ErrorOfCreate(swap, dosPath, start), 5);
    unlink(rootFile.c_str());

    // A FIFO in its place.
    ASSERT_EQ(mkfifo(rootFile.c_str(), 0600), 0);
    EXPECT_EQ(ErrorOfCreate(swap, dosPath, start), 5);
    unlink(rootFile.c_str());

    EXPECT_EQ(ErrorOfCreate(swap, dosPath, start + "/missing"), 5);
    EXPECT_FALSE(swap.InUse());
    // One count covers all five refusals: none may leave a descriptor open.
    EXPECT_EQ(OpenDescriptorCount(), before);
}

}  // namespace
