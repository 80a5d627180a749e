// Resolves the path one component at a time from a directory descriptor,
// each step with O_NOFOLLOW, reading and checking every link on the way, so
// that no link can be swapped in between the check and the open.
#include "platform/linux/printer/guarded_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <deque>

namespace {

// Opens a path while deciding on each symbolic link itself instead of leaving that to the kernel.
// The path is split into a queue of components; each is opened relative to the directory reached
// so far, a real directory becomes the new starting point, and a link that MayFollow allows has
// its target's components put at the front of the queue. The last component is opened with the
// caller's flags, and that descriptor belongs to the caller. O_CREAT is masked out wherever the
// result is the directory itself.
constexpr int linkLimit = 40;   // as the kernel's

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { Reset(-1); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    void Reset(int fd) {
        if (fd_ >= 0) close(fd_);
        fd_ = fd;
    }
    int Get() const { return fd_; }
    int Release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

void Split(const std::string& path, std::deque<std::string>& into, bool front) {
    std::deque<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        // Empty parts are dropped, so /tmp//x/ gives tmp and x; the caller therefore looks at the
        // leading and trailing slash separately.
        const size_t slash = std::min(path.find('/', start), path.size());
        if (slash > start) parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    if (front) {
        into.insert(into.begin(), parts.begin(), parts.end());
    } else {
        into.insert(into.end(), parts.begin(), parts.end());
    }
}

// The link `name` in the directory `directory` may be followed.
bool MayFollow(int directory, const std::string& name, std::string& refusal) {
    struct stat link {};
    struct stat folder {};
    if (fstatat(directory, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0 || fstat(directory, &folder) != 0)
        return false;
    // Both bits are needed, as in mode 1777; in other directories the link is followed whoever
    // owns it.
    const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
    if (!shared || link.st_uid == geteuid() || link.st_uid == folder.st_uid) return true;
    refusal = "not following " + name + ": a link of another user's in a shared directory";
    return false;
}

}  // namespace

int OpenWithoutPlantedLinks(const std::string& path, int flags, mode_t mode, std::string& refusal) {
    refusal.clear();
    if (path.empty()) {
        errno = ENOENT;
        return -1;
    }
    std::deque<std::string> left;
    Split(path, left, false);
    // O_PATH asks for no read permission on the directory, just as a plain open of a file below it
    // does not.
    Descriptor directory(open(path[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (directory.Get() < 0) return -1;
    int links = 0;
    bool trailingSlash = path.back() == '/';
    if (left.empty()) {
        // "/" itself.
        return openat(directory.Get(), ".", flags & ~O_CREAT, mode);
    }
    while (!left.empty()) {
        const std::string name = left.front();
        left.pop_front();
        // With a trailing slash even the final name must be a directory, so it takes the other
        // branch.
        const bool last = left.empty() && !trailingSlash;
        if (name == ".") {
            if (left.empty()) return openat(directory.Get(), ".", flags & ~O_CREAT, mode);
            continue;
        }
        int fd;
        if (last) {
            fd = openat(directory.Get(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
            if (fd >= 0) return fd;
            // ELOOP: the last component is a link (with O_CREAT | O_EXCL,
            // EEXIST is given for a link too).
            const int error = errno;
            if (error != ELOOP && error != EEXIST) return -1;
            struct stat info {};
            // For what is no link, such as an existing regular file under O_EXCL, the saved errno
            // is put back, as fstatat may have changed it.
            if (fstatat(directory.Get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(info.st_mode)) {
                errno = error;
                return -1;
            }
            // Nothing is created through a link (a dangling one stays so).
            if (flags & O_CREAT) {
                errno = EEXIST;
                return -1;
            }
        } else {
            // O_PATH with O_NOFOLLOW opens a link itself rather than its target, so the fstat
            // below can tell a link from a directory.
            fd = openat(directory.Get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) return -1;
            struct stat info {};
            if (fstat(fd, &info) != 0) {
                close(fd);
                return -1;
            }
            if (!S_ISLNK(info.st_mode)) {
                if (!S_ISDIR(info.st_mode)) {
                    close(fd);
                    errno = ENOTDIR;
                    return -1;
                }
                directory.Reset(fd);
                if (left.empty()) {
                    // A trailing slash: the directory itself.
                    return openat(directory.Get(), ".", flags & ~O_CREAT, mode);
                }
                continue;
            }
            close(fd);
        }
        // A symbolic link: checked, then read and followed.
        if (++links > linkLimit) {
            // The count covers the whole path, nested links included: 40 are followed and the 41st
            // ends here, which also stops a link that points at itself.
            errno = ELOOP;
            return -1;
        }
        if (!MayFollow(directory.Get(), name, refusal)) {
            errno = EPERM;
            return -1;
        }
        char target[4096];
        const ssize_t length = readlinkat(directory.Get(), name.c_str(), target, sizeof target - 1);
        // An empty target must end here because the code below reads its first and last character.
        if (length <= 0) {
            if (length == 0) errno = ENOENT;
            return -1;
        }
        const std::string to(target, static_cast<size_t>(length));
        if (last && to.back() == '/') trailingSlash = true;
        // For a/link/b with link pointing to x/y the queue goes from b to x, y, b. A relative
        // target is resolved from the directory holding the link, which is still open.
        Split(to, left, true);
        if (to[0] == '/') {
            directory.Reset(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (directory.Get() < 0) return -1;
        }
        if (left.empty()) return openat(directory.Get(), ".", flags & ~O_CREAT, mode);
    }
    return openat(directory.Get(), ".", flags & ~O_CREAT, mode);
}
