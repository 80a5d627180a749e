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

bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The file name of "X:\NAME": one plain name, no further directories.
bool SplitDosPath(const std::string& dosPath, std::string& name) {
    if (dosPath.size() < 4 || !IsDriveLetter(dosPath[0]) || dosPath[1] != ':' || dosPath[2] != '\\')
        return false;
    name = dosPath.substr(3);
    if (name == "." || name == "..") return false;
    return name.find_first_of(std::string("\\/\0", 3)) == std::string::npos;
}

// Takes the lock on a descriptor just opened; a file that is not a regular
// file of the user's own with a single name is unusable. The descriptor is
// closed with the error.
void TakeOver(const Descriptor& file, bool existing) {
    const int fd = file.Get();
    struct stat info {};
    if (fstat(fd, &info) != 0) RAISE_SWAP_FILE_ERROR(errno);
    if (!S_ISREG(info.st_mode) || info.st_uid != getuid() || info.st_nlink != 1) RAISE_SWAP_FILE_ERROR(EINVAL);
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) RAISE_SWAP_FILE_ERROR(errno);
    if (existing && (fchmod(fd, 0600) != 0 || ftruncate(fd, 0) != 0)) RAISE_SWAP_FILE_ERROR(errno);
}

}  // namespace

void SwapFile::Create(const std::string& dosPath, const std::string& startDirectory) {
    std::string name;
    if (!SplitDosPath(dosPath, name)) RAISE_SYSTEM_ERROR(errorBadFileName, 0);
    if (fd_.Valid()) RAISE_SWAP_FILE_ERROR(EWOULDBLOCK);
    std::string root = MountPointOf(startDirectory);
    if (root.empty()) RAISE_SYSTEM_ERROR(errorIllegalFunctionCall, ENOENT);
    std::string path = (root == "/" ? "" : root) + "/" + name;

    constexpr int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC;
    bool existing = false;
    Descriptor file(open(path.c_str(), flags | O_CREAT | O_EXCL, 0600));
    if (!file.Valid() && errno == EEXIST) {
        // Left over, or held by a resident copy: the lock tells which.
        existing = true;
        struct stat info {};
        if (lstat(path.c_str(), &info) != 0) RAISE_SYSTEM_ERROR(errorIllegalFunctionCall, errno);
        if (!S_ISREG(info.st_mode)) RAISE_SYSTEM_ERROR(errorIllegalFunctionCall, S_ISLNK(info.st_mode) ? ELOOP : EINVAL);
        file.Reset(open(path.c_str(), flags | O_NONBLOCK));
    }
    if (!file.Valid()) RAISE_SYSTEM_ERROR(errorIllegalFunctionCall, errno);
    TakeOver(file, existing);
    fd_ = std::move(file);
    path_ = path;
}

void SwapFile::Write(const std::string& state) {
    if (!fd_.Valid()) RAISE_SYSTEM_ERROR(errorIllegalFunctionCall, EBADF);
    size_t done = 0;
    while (done < state.size()) {
        ssize_t written = pwrite(fd_.Get(), state.data() + done, state.size() - done, static_cast<off_t>(done));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) RAISE_SYSTEM_ERROR(errorIllegalFunctionCall, written < 0 ? errno : EIO);
        done += static_cast<size_t>(written);
    }
    if (ftruncate(fd_.Get(), static_cast<off_t>(state.size())) != 0) RAISE_SYSTEM_ERROR(errorIllegalFunctionCall, errno);
}

bool SwapFile::Read(std::string& state) {
    if (!fd_.Valid()) return false;
    struct stat info {};
    if (fstat(fd_.Get(), &info) != 0) return false;
    std::string data(static_cast<size_t>(info.st_size), '\0');
    size_t done = 0;
    while (done < data.size()) {
        ssize_t got = pread(fd_.Get(), data.data() + done, data.size() - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<size_t>(got);
    }
    state = std::move(data);
    return true;
}

void SwapFile::Remove() {
    if (!fd_.Valid()) return;
    // Deleted while still locked, and only if the name still is this file.
    struct stat held {}, named {};
    if (fstat(fd_.Get(), &held) == 0 && lstat(path_.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino)
        unlink(path_.c_str());
    fd_.Reset();
    path_.clear();
}
