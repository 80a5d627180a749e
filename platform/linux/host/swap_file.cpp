// The swap file: created in the root of the start-up directory's filesystem,
// never through a link, held with an exclusive flock so that a second
// resident copy sees it as already open.
#include "platform/linux/host/swap_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/dos_directory.h"
#include "platform/linux/printer/error_numbers.h"

namespace {


int swapFd = -1;
std::string swapPath;

bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The file name of "X:\NAME": one plain name, no further directories.
bool SplitDosPath(const std::string& dosPath, std::string& name) {
    if (dosPath.size() < 4 || !IsDriveLetter(dosPath[0]) || dosPath[1] != ':' || dosPath[2] != '\\')
        return false;
    name = dosPath.substr(3);
    if (name == "." || name == "..") return false;
    return name.find_first_of(std::string("\\/\0", 3)) == std::string::npos;
}

[[noreturn]] void FailAndClose(int fd, int errnoValue) {
    close(fd);
    RAISE_SWAP_FILE_ERROR(errnoValue);
}

// Takes the lock on a descriptor just opened; a file that is not a regular
// file of the user's own with a single name is unusable.
void TakeOver(int fd, bool existing) {
    struct stat info {};
    if (fstat(fd, &info) != 0) FailAndClose(fd, errno);
    if (!S_ISREG(info.st_mode) || info.st_uid != getuid() || info.st_nlink != 1)
        FailAndClose(fd, EINVAL);
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) FailAndClose(fd, errno);
    if (existing && (fchmod(fd, 0600) != 0 || ftruncate(fd, 0) != 0)) FailAndClose(fd, errno);
}

}  // namespace

void SwapFileCreate(const std::string& dosPath, const std::string& startDirectory) {
    std::string name;
    if (!SplitDosPath(dosPath, name)) RAISE_SYSTEM_ERROR(errorBadFileName, 0);
    if (swapFd >= 0) RAISE_SWAP_FILE_ERROR(EWOULDBLOCK);
    std::string root = MountPointOf(startDirectory);
    if (root.empty()) RAISE_SYSTEM_ERROR(errorIllegalFunctionCall, ENOENT);
    std::string path = (root == "/" ? "" : root) + "/" + name;

    constexpr int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC;
    bool existing = false;
    int fd = open(path.c_str(), flags | O_CREAT | O_EXCL, 0600);
    if (fd < 0 && errno == EEXIST) {
        // Left over, or held by a resident copy: the lock tells which.
        existing = true;
        struct stat info {};
        if (lstat(path.c_str(), &info) != 0) RAISE_SYSTEM_ERROR(errorIllegalFunctionCall, errno);
        if (!S_ISREG(info.st_mode)) RAISE_SYSTEM_ERROR(errorIllegalFunctionCall, S_ISLNK(info.st_mode) ? ELOOP : EINVAL);
        fd = open(path.c_str(), flags | O_NONBLOCK);
    }
    if (fd < 0) RAISE_SYSTEM_ERROR(errorIllegalFunctionCall, errno);
    TakeOver(fd, existing);
    swapFd = fd;
    swapPath = path;
}

bool SwapFileInUse() { return swapFd >= 0; }

const std::string& SwapFilePath() { return swapPath; }

void SwapFileWrite(const std::string& state) {
    if (swapFd < 0) RAISE_SYSTEM_ERROR(errorIllegalFunctionCall, EBADF);
    size_t done = 0;
    while (done < state.size()) {
        ssize_t written = pwrite(swapFd, state.data() + done, state.size() - done, static_cast<off_t>(done));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) RAISE_SYSTEM_ERROR(errorIllegalFunctionCall, written < 0 ? errno : EIO);
        done += static_cast<size_t>(written);
    }
    if (ftruncate(swapFd, static_cast<off_t>(state.size())) != 0) RAISE_SYSTEM_ERROR(errorIllegalFunctionCall, errno);
}

bool SwapFileRead(std::string& state) {
    if (swapFd < 0) return false;
    struct stat info {};
    if (fstat(swapFd, &info) != 0) return false;
    std::string data(static_cast<size_t>(info.st_size), '\0');
    size_t done = 0;
    while (done < data.size()) {
        ssize_t got = pread(swapFd, data.data() + done, data.size() - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<size_t>(got);
    }
    state = std::move(data);
    return true;
}

void SwapFileRemove() {
    if (swapFd < 0) return;
    // Deleted while still locked, and only if the name still is this file.
    struct stat held {}, named {};
    if (fstat(swapFd, &held) == 0 && lstat(swapPath.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino)
        unlink(swapPath.c_str());
    close(swapFd);
    swapFd = -1;
    swapPath.clear();
}
