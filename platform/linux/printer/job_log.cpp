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

// Turns each finished print command into one tab-separated log line: time, port, target, label,
// bytes in hex and result, with the command's own output on indented lines below.
// SetJobFailureReason and AttachJobOutput leave their text in two file-wide strings;
// RecordPrinterJob uses both and then empties them, so they must be set before it runs. Text is
// escaped on the way in, so that a tab or line end in the data cannot break a column or a line.
// Failures of the log itself are dropped silently.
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
    // The target's own reason wins over the errno's text, and that over fixed words: number 24
    // with neither gives "error 24: device time-out".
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
    // The search starts at 1 to pass over the root slash: /home/u/state makes /home, /home/u and
    // then, when no slash is left, the whole path. A directory that exists is no failure.
    for (size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1)) {
        std::string part = path.substr(0, slash);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return;
        if (slash == std::string::npos) return;
    }
}

bool OwnAndClosed(int fd, bool regular) {
    struct stat info {};
    // Mask 022 tests write permission for group and others; read permission is not looked at.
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
    // Opened relative to the descriptor just checked, so a directory swapped in under that path
    // makes no difference. O_NONBLOCK keeps a FIFO of this name from stalling the open.
    int fd = openat(directoryFd, "jobs.log", O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC,
                    0600);
    close(directoryFd);
    if (fd < 0) return;
    if (OwnAndClosed(fd, true)) {
        size_t written = 0;
        while (written < record.size()) {
            ssize_t done = write(fd, record.data() + written, record.size() - written);
            // An interrupted write is repeated and a short one continued; any other failure leaves
            // the record cut off.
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
    // Unsigned, so that byte >> 4 stays between 0 and 15: 0x1B picks digits 1 and 11 and gives 1B.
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
        // The backslash is escaped too, so \x09 in the log can only be a tab from the data.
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

namespace {

// The length of the UTF-8 character at `at` that is no control character,
// or 0: a byte that starts none, an overlong form, a surrogate, a value
// beyond U+10FFFF, or a C1 control (U+0080 to U+009F).
size_t Utf8CharacterAt(const std::string& text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char first = byte(at);
    size_t length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 0;
    if (length == 0 || first > 0xF4 || at + length > text.size()) return 0;
    // The mask drops the length bits of the first byte. For C3 A9, 0xC3 & 0x1F is 3, and 3 << 6
    // joined with 0x29 gives 0xE9, accepted as two bytes.
    char32_t value = first & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        value = (value << 6) | (byte(at + i) & 0x3F);
    }
    // Indexed by length. For two bytes, 0xA0 instead of 0x80 refuses the C1 controls along with
    // the overlong forms.
    const char32_t smallest[] = {0, 0, 0xA0, 0x800, 0x10000};
    if (value < smallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    return length;
}

}  // namespace

std::string LogUtf8Text(const std::string& text) {
    std::string out;
    for (size_t at = 0; at < text.size();) {
        const unsigned char byte = static_cast<unsigned char>(text[at]);
        const bool plain = byte >= 0x20 && byte != 0x7F && byte != '\\';
        // Zero means that just this byte is escaped; reading resumes at the next one, so a damaged
        // character does not hide the good text after it.
        const size_t length = byte >= 0x80 ? Utf8CharacterAt(text, at) : plain ? 1 : 0;
        if (length == 0) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", byte);
            out += escape;
            ++at;
        } else {
            out.append(text, at, length);
            at += length;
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
                             LogUtf8Text(PrinterTargetOf(portName)) + "\t" + LogFieldText(label) + "\t" +
                             (bytes.empty() ? std::string("-") : HexBytes(bytes)) + "\t" + LogUtf8Text(ResultOf(error)) + "\n";
        // The cut may fall inside a UTF-8 character, whose remaining bytes then appear as \xNN.
        std::string output = jobOutput.substr(0, outputKept);
        size_t start = 0;
        while (start < output.size()) {
            size_t stop = output.find('\n', start);
            if (stop == std::string::npos) stop = output.size();
            record += "\toutput: " + LogUtf8Text(output.substr(start, stop - start)) + "\n";
            start = stop + 1;
        }
        if (jobOutput.size() > outputKept)
            record += "\toutput: (" + std::to_string(jobOutput.size() - outputKept) + " more bytes)\n";
        AppendToLog(record);
    } catch (...) {
        // The log never stands in the way of printing.
    }
    // Outside the try, so a failure while logging cannot leave this job's reason or output to the
    // next one.
    failureReason.clear();
    jobOutput.clear();
}
