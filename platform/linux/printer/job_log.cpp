// The job log behind RecordPrinterJob. The file is the user's own: its
// directory is created 0700 and must be theirs and closed to others, neither
// it nor the file is opened through a symbolic link, and the file is created
// 0600. Each job is one write in append mode, so copies running side by
// side do not mix their lines.
#include "platform/linux/printer/job_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/linux/printer/printer_settings.h"
#include "platform/linux/terminal/cp437.h"
#include "platform/linux/user_paths.h"
#include "platform/printer_job.h"

namespace {

constexpr size_t outputKept = 4096;

std::string failureReason;
std::string jobOutput;

std::string TimeNow() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    char text[40];
    if (localtime_r(&now, &local) == nullptr || std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local) == 0)
        return "?";
    return text;
}

std::string ResultOf(const RuntimeError* error) {
    if (error == nullptr) return "sent";
    std::string reason = failureReason;
    if (reason.empty() && error->systemError != 0) reason = std::strerror(error->systemError);
    if (reason.empty()) {
        reason = error->number == 24   ? "device time-out"
                 : error->number == 27 ? "out of paper"
                                       : "device I/O error";
    }
    return "error " + std::to_string(error->number) + ": " + reason;
}

// Creates every missing directory of `path` 0700.
void MakeDirectories(const std::string& path) {
    for (size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1)) {
        std::string part = path.substr(0, slash);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return;
        if (slash == std::string::npos) return;
    }
}

bool OwnAndClosed(int fd, bool regular) {
    struct stat info {};
    if (fstat(fd, &info) != 0 || info.st_uid != geteuid() || (info.st_mode & 022) != 0) return false;
    return regular ? S_ISREG(info.st_mode) && info.st_nlink == 1 : S_ISDIR(info.st_mode);
}

void AppendToLog(const std::string& record) {
    std::string directory = StateDirectory();
    if (directory.empty()) return;
    MakeDirectories(directory);
    int directoryFd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (directoryFd < 0) return;
    if (!OwnAndClosed(directoryFd, false)) {
        close(directoryFd);
        return;
    }
    int fd = openat(directoryFd, "jobs.log", O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC,
                    0600);
    close(directoryFd);
    if (fd < 0) return;
    if (OwnAndClosed(fd, true)) {
        size_t written = 0;
        while (written < record.size()) {
            ssize_t done = write(fd, record.data() + written, record.size() - written);
            if (done < 0 && errno == EINTR) continue;
            if (done <= 0) break;
            written += static_cast<size_t>(done);
        }
    }
    close(fd);
}

}  // namespace

void SetJobFailureReason(const std::string& reason) { failureReason = reason; }

void AttachJobOutput(const std::string& output) { jobOutput = output; }

std::string HexBytes(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char byte : bytes) {
        if (!out.empty()) out += ' ';
        out += digits[byte >> 4];
        out += digits[byte & 15];
    }
    return out;
}

std::string LogFieldText(const std::string& text) {
    std::string out;
    for (unsigned char byte : text) {
        if (byte < 0x20 || byte == 0x7F || byte == '\\') {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", byte);
            out += escape;
        } else if (byte >= 0x80) {
            out += Cp437ToUtf8(byte);
        } else {
            out += static_cast<char>(byte);
        }
    }
    return out;
}

void RecordPrinterJob(const std::string& portName, const std::string& name, const std::string& bytes,
                      const RuntimeError* error) noexcept {
    try {
        std::string label = name;
        while (!label.empty() && label.back() == ' ') label.pop_back();
        std::string record = TimeNow() + "\t" + LogFieldText(portName) + "\t" +
                             LogFieldText(PrinterTargetOf(portName)) + "\t" + LogFieldText(label) + "\t" +
                             (bytes.empty() ? std::string("-") : HexBytes(bytes)) + "\t" + LogFieldText(ResultOf(error)) + "\n";
        std::string output = jobOutput.substr(0, outputKept);
        size_t start = 0;
        while (start < output.size()) {
            size_t stop = output.find('\n', start);
            if (stop == std::string::npos) stop = output.size();
            record += "\toutput: " + LogFieldText(output.substr(start, stop - start)) + "\n";
            start = stop + 1;
        }
        if (jobOutput.size() > outputKept)
            record += "\toutput: (" + std::to_string(jobOutput.size() - outputKept) + " more bytes)\n";
        AppendToLog(record);
    } catch (...) {
        // The log never stands in the way of printing.
    }
    failureReason.clear();
    jobOutput.clear();
}
