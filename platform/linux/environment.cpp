// The environment queries: the program's arguments as the command tail and
// the working directory in DOS form.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "platform/environment.h"
#include "platform/linux/arguments.h"
#include "platform/linux/dos_directory.h"

namespace {

// Answers what followed the program's name and where it was started, both in DOS terms. The words
// are kept in one process-wide list that either setter replaces whole, so CommandTail reflects the
// last call. For the directory, CurrentDirectory passes the working path to DosDirectoryOf, which
// strips the mount point and picks the drive letter from the device's removable flag. Failures
// there end in "C:\" rather than an error.
std::vector<std::string> programArguments;

std::string ParentOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return "/";
    return path.substr(0, slash);
}

// The first character of a sysfs attribute, '\0' when it cannot be read.
char ReadAttribute(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return '\0';
    char buffer[64];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    close(fd);
    // A failed or empty read leaves n at -1 or 0, so the loop is skipped and '\0' is returned.
    for (ssize_t i = 0; i < n; ++i) {
        if (!std::isspace(static_cast<unsigned char>(buffer[i]))) return buffer[i];
    }
    return '\0';
}

bool FileExists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

}  // namespace

void SetProgramArguments(int argc, char** argv) {
    programArguments.clear();
    for (int i = 1; i < argc; ++i) programArguments.emplace_back(argv[i]);
}

void SetCommandTailWords(std::vector<std::string> words) { programArguments = std::move(words); }

std::string CommandTail() {
    std::string tail;
    for (size_t i = 0; i < programArguments.size(); ++i) {
        if (i > 0) tail += ' ';
        tail += programArguments[i];
    }
    size_t first = tail.find_first_not_of(' ');
    // The words are joined by single blanks; if nothing but blanks results, the tail is empty.
    return first == std::string::npos ? std::string() : tail.substr(first);
}

std::string MountPointOf(const std::string& directory) {
    if (directory.empty() || directory[0] != '/') return "";
    struct stat info {};
    if (stat(directory.c_str(), &info) != 0) return "";
    std::string path = directory;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // Climbs while the parent is on the same device. With a stick mounted at /media/usb,
    // /media/usb/docs stops at /media/usb because /media has another st_dev.
    while (path != "/") {
        std::string parent = ParentOf(path);
        struct stat parentInfo {};
        if (stat(parent.c_str(), &parentInfo) != 0 || parentInfo.st_dev != info.st_dev) break;
        path = parent;
    }
    return path;
}

bool DeviceIsRemovable(dev_t device, const std::string& sysRoot) {
    std::string entry = sysRoot + "/dev/block/" + std::to_string(major(device)) + ":" +
                        std::to_string(minor(device));
    // A partition has no removable flag of its own: its disk has.
    if (FileExists(entry + "/partition")) entry += "/..";
    return ReadAttribute(entry + "/removable") == '1';
}

std::string DosDirectoryOf(const std::string& directory, const std::string& sysRoot) {
    std::string mountPoint = MountPointOf(directory);
    struct stat info {};
    if (mountPoint.empty() || stat(directory.c_str(), &info) != 0) return "C:\\";
    std::string below = directory.substr(mountPoint == "/" ? 0 : mountPoint.size());
    std::string dos = DeviceIsRemovable(info.st_dev, sysRoot) ? "A:" : "C:";
    for (char c : below) dos += c == '/' ? '\\' : c;
    while (dos.size() > 3 && dos.back() == '\\') dos.pop_back();
    // At the mount point itself nothing lies below, and the bare "A:" still needs its backslash.
    if (dos.size() == 2) dos += '\\';
    return dos;
}

std::string CurrentDirectory() {
    std::vector<char> buffer(4096);
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
        // Only a buffer that is too small is worth another try. It doubles from 4096 bytes, and
        // the last attempt is made with 2 MiB.
        if (errno != ERANGE || buffer.size() > (1u << 20)) return "C:\\";
        buffer.resize(buffer.size() * 2);
    }
    return DosDirectoryOf(buffer.data(), "/sys");
}
