// The job of a spooled target, collected from the open to the close, and
// the hand-over to the CUPS queue or the command.
#include "platform/linux/printer/spooled_target.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/linux/printer/cups_target.h"
#include "platform/linux/printer/error_numbers.h"
#include "platform/linux/printer/job_log.h"
#include "platform/linux/printer/pipe_target.h"
#include "platform/linux/settings.h"

namespace {

constexpr const char* cupsPrefix = "cups:";
constexpr size_t cupsPrefixLength = 5;
constexpr char pipePrefix = '|';

struct SpooledJob {
    std::string target;
    std::string bytes;
    std::string portName;
};

// A | target runs its text as a command: from the configuration file only
// when that file is the user's own and closed to others. "" when it may
// run, else why not.
std::string UntrustedCommandReason(const std::string& portName) {
    const SettingValue& setting = SettingOf(portName == "LPT2:" ? "lpt2" : "lpt1");
    if (setting.source != SettingSource::file) return "";
    const std::string path = setting.origin.substr(0, setting.origin.rfind(':'));
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || info.st_uid != geteuid() || (info.st_mode & 022) != 0)
        return "the command is not taken from " + path +   // escaped by the log
               ", which is not the user's own or may be written by others";
    return "";
}

SpooledJob job;

}  // namespace

bool IsSpooledTarget(const std::string& target) {
    return target.rfind(cupsPrefix, 0) == 0 || (!target.empty() && target[0] == pipePrefix);
}

std::string CheckSpooledTarget(const std::string& target) {
    if (!IsSpooledTarget(target)) return "";
    if (target[0] == pipePrefix)
        return target.find_first_not_of(" \t", 1) == std::string::npos ? "names no command after |" : "";
    std::string reason;
    return CupsDestinationNameValid(target.substr(cupsPrefixLength), reason)
               ? ""
               : "is not a CUPS queue (cups:QUEUE, cups:QUEUE/INSTANCE, or cups: for the default)";
}

void SpooledTargetOpen(const std::string& portName, const std::string& target) {
    job = SpooledJob{target, "", portName};
}

void SpooledTargetAdd(const std::string& bytes) { job.bytes += bytes; }

void SpooledTargetClose(const std::string& title, std::chrono::milliseconds timeout) {
    // The label in code page 437, as the UTF-8 a spooler shows.
    std::string name = title;
    while (!name.empty() && name.back() == ' ') name.pop_back();
    name = LogFieldText(name);
    SpooledJob done = std::move(job);
    job = SpooledJob{};
    // The target is checked here, so that the log of a malformed one still
    // has the job's bytes.
    if (done.target[0] == pipePrefix) {
        if (done.target.find_first_not_of(" \t", 1) == std::string::npos) {
            SetJobFailureReason("the pipe target names no command");
            RAISE_SYSTEM_ERROR(errorDeviceIo, 0);
        }
        const std::string untrusted = UntrustedCommandReason(done.portName);
        if (!untrusted.empty()) {
            SetJobFailureReason(untrusted);
            RAISE_SYSTEM_ERROR(errorDeviceIo, 0);
        }
        PipePrintJob(done.target.substr(1), done.bytes, timeout);
    } else {
        std::string reason;
        if (!CupsDestinationNameValid(done.target.substr(cupsPrefixLength), reason)) {
            SetJobFailureReason(reason);
            RAISE_SYSTEM_ERROR(errorDeviceIo, 0);
        }
        CupsPrintJob(done.target.substr(cupsPrefixLength), name, done.bytes, timeout);
    }
}
