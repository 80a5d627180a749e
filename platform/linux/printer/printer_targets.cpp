// The printer ports "LPT1:" and "LPT2:" on Linux: each maps to a target set
// by $PRINTSTAND_LPT1 / $PRINTSTAND_LPT2 (defaults /dev/lp0, /dev/lp1): a
// character device, a regular file appended to, or socket://HOST[:PORT].
// The kernel's printer drivers block for ever, so every write is
// non-blocking and bounded by the printer time-out ($PRINTSTAND_TIMEOUT
// seconds, default 10). A port that fails is closed again at once.
#include <fcntl.h>
#include <linux/lp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <thread>

#include "platform/error_numbers.h"
#include "platform/linux/deadline.h"
#include "platform/linux/printer/error_numbers.h"
#include "platform/linux/printer/guarded_open.h"
#include "platform/linux/printer/job_log.h"
#include "platform/linux/printer/printer_settings.h"
#include "platform/linux/printer/printer_socket.h"
#include "platform/linux/printer/spooled_target.h"
#include "platform/printer_job.h"
#include "platform/printer_port.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds stallPause{10};
// The character devices of the parallel-port printer driver (major 6) and
// the USB printer driver (major 180, minors 0 to 15): only these are asked
// for their status or drained with an empty write.
constexpr unsigned parallelPrinterMajor = 6;
constexpr unsigned usbMajor = 180;
constexpr unsigned usbPrinterMinors = 16;

enum class TargetKind { none, device, file, socket, spooled };

struct Port {
    int fd = -1;
    TargetKind kind = TargetKind::none;
    bool printerDriver = false;  // lp or usblp: has a status and a drain
    bool terminal = false;       // a serial line: drained by its queue
    bool sentBytes = false;
};

Port port;

// Forgets the open port and closes its descriptor; the caller raises.
void DropPort() {
    if (port.fd >= 0) close(port.fd);
    port = Port{};
}

[[noreturn]] void FailPort(int errnoValue) {
    DropPort();
    RAISE_PRINTER_ERROR(errnoValue);
}

// Why a printer stopped taking bytes: its status lines where the driver
// reports them (paper out 27, off-line or fault 57), otherwise a time-out.
int StallReason() {
    int status = 0;
    if (port.printerDriver && ioctl(port.fd, LPGETSTATUS, &status) == 0) {
        if (status & LP_POUTPA) return ENOSPC;
        if (!(status & LP_PSELECD) || !(status & LP_PERRORP)) return EIO;
    }
    return ETIMEDOUT;
}

// True when the directory that would hold `path` is /dev or lies below it:
// a missing device is a fault, never a new file.
bool LiesUnderDev(const std::string& path) {
    size_t slash = path.find_last_of('/');
    std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    char* resolved = realpath(parent.c_str(), nullptr);
    if (resolved == nullptr) return false;
    std::string real = resolved;
    std::free(resolved);
    return real == "/dev" || real.rfind("/dev/", 0) == 0;
}

// Refuses the target with 57, the reason going to the job log.
[[noreturn]] void Refuse(const std::string& reason, int errnoValue) {
    SetJobFailureReason(reason);
    RAISE_PRINTER_ERROR(errnoValue);
}

void OpenPathTarget(const std::string& path) {
    if (path.empty()) RAISE_SYSTEM_ERROR(errorDeviceIo, 0);
    constexpr int flags = O_WRONLY | O_APPEND | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    // No link another user could have planted is followed (a file target in
    // a shared directory such as /tmp, replaced by a link to one of this
    // user's files); a device behind a link of the system's still is.
    std::string refusal;
    int fd = OpenWithoutPlantedLinks(path, flags, 0, refusal);
    for (int attempt = 0; fd < 0 && errno == ENOENT && attempt < 2; ++attempt) {
        if (LiesUnderDev(path)) RAISE_PRINTER_ERROR(ENOENT);
        fd = OpenWithoutPlantedLinks(path, flags | O_CREAT | O_EXCL, 0644, refusal);
        if (fd < 0 && errno == EEXIST) fd = OpenWithoutPlantedLinks(path, flags, 0, refusal);  // created meanwhile
    }
    if (fd < 0 && !refusal.empty()) Refuse(refusal, EPERM);
    if (fd < 0) RAISE_PRINTER_ERROR(errno);

    struct stat info {};
    if (fstat(fd, &info) != 0) {
        int error = errno;
        close(fd);
        RAISE_PRINTER_ERROR(error);
    }
    // Another user's file (one made ready for this user's bytes) is not
    // written to.
    if (S_ISREG(info.st_mode) && info.st_uid != geteuid()) {
        close(fd);
        Refuse("the file " + path + " belongs to another user", EPERM);
    }
    // Only a character device or a regular file is a printer.
    if (!S_ISCHR(info.st_mode) && !S_ISREG(info.st_mode)) {
        close(fd);
        RAISE_SYSTEM_ERROR(errorDeviceIo, 0);
    }
    port.fd = fd;
    port.kind = S_ISCHR(info.st_mode) ? TargetKind::device : TargetKind::file;
    if (port.kind == TargetKind::device) {
        unsigned deviceMajor = major(info.st_rdev);
        port.printerDriver = deviceMajor == parallelPrinterMajor ||
                             (deviceMajor == usbMajor && minor(info.st_rdev) < usbPrinterMinors);
        port.terminal = isatty(fd) == 1;
    }
}

void SendPathTarget(const std::string& bytes, milliseconds timeout) {
    size_t sent = 0;
    auto deadline = Clock::now() + timeout;
    bool readyButRefused = false;
    while (sent < bytes.size()) {
        ssize_t done = write(port.fd, bytes.data() + sent, bytes.size() - sent);
        if (done > 0) {
            sent += static_cast<size_t>(done);
            port.sentBytes = true;
            deadline = Clock::now() + timeout;
            readyButRefused = false;
            continue;
        }
        if (done < 0 && errno == EINTR) continue;
        if (done == 0) errno = EIO;
        if (errno != EAGAIN) FailPort(errno);
        int left = RemainingMs(deadline);
        if (left == 0) FailPort(StallReason());
        // The parallel-port driver has no poll of its own and always looks
        // ready: pause instead of spinning.
        if (readyButRefused) std::this_thread::sleep_for(std::min(milliseconds(left), stallPause));
        pollfd waitFor{port.fd, POLLOUT, 0};
        readyButRefused = poll(&waitFor, 1, left) > 0;
    }
}

// Waits within the time-out until the device has taken every byte: a
// printer driver until its write path is idle (an empty write succeeds only
// then, and reports a fault), a serial line until its output queue is empty.
void DrainDevice(milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    for (;;) {
        if (port.terminal) {
            int queued = 0;
            if (ioctl(port.fd, TIOCOUTQ, &queued) != 0 || queued == 0) return;
        } else {
            ssize_t done = write(port.fd, "", 0);
            if (done == 0) return;
            if (errno != EAGAIN && errno != EINTR) FailPort(errno);
        }
        int left = RemainingMs(deadline);
        if (left == 0) FailPort(StallReason());
        pollfd waitFor{port.fd, POLLOUT, 0};
        if (port.terminal || poll(&waitFor, 1, left) > 0)
            std::this_thread::sleep_for(std::min(milliseconds(left), stallPause));
    }
}

}  // namespace

void PortOpen(const std::string& portName) {
    if (PortIsOpen()) DropPort();
    std::string target = PrinterTargetOf(portName);
    if (IsSpooledTarget(target)) {
        SpooledTargetOpen(portName, target);
        port.kind = TargetKind::spooled;
    } else if (IsSocketTarget(target)) {
        port.fd = SocketTargetOpen(target, PrinterTimeout());
        port.kind = TargetKind::socket;
    } else {
        OpenPathTarget(target);
    }
}

void PortSend(const std::string& bytes) {
    if (port.kind == TargetKind::spooled) return SpooledTargetAdd(bytes);
    if (port.fd < 0) RAISE_SYSTEM_ERROR(errorDeviceIo, EBADF);
    if (port.kind == TargetKind::socket) {
        int fd = port.fd;
        port = Port{};  // a failed send has closed it
        SocketTargetSend(fd, bytes, PrinterTimeout());
        port.fd = fd;
        port.kind = TargetKind::socket;
        return;
    }
    SendPathTarget(bytes, PrinterTimeout());
}

void PortClose() {
    if (port.kind == TargetKind::spooled) {
        port = Port{};
        SpooledTargetClose(PrinterJobName(), PrinterTimeout());
        return;
    }
    if (port.fd < 0) return;
    if (port.kind == TargetKind::socket) {
        int fd = port.fd;
        port = Port{};
        SocketTargetClose(fd, PrinterTimeout());
        return;
    }
    if (port.kind == TargetKind::device && port.sentBytes && (port.printerDriver || port.terminal))
        DrainDevice(PrinterTimeout());
    if (port.kind == TargetKind::file && fsync(port.fd) != 0) FailPort(errno);
    int fd = port.fd;
    port = Port{};
    if (close(fd) != 0 && errno != EINTR) RAISE_PRINTER_ERROR(errno);
}

bool PortIsOpen() { return port.fd >= 0 || port.kind == TargetKind::spooled; }
