// The job of a spooled target, collected from the open to the close, and
// the hand-over to the CUPS queue or the command.
#include "platform/linux/printer/spooled_target.h"

#include "platform/linux/printer/cups_target.h"
#include "platform/linux/printer/error_numbers.h"
#include "platform/linux/printer/job_log.h"
#include "platform/linux/printer/pipe_target.h"

namespace {

constexpr const char* cupsPrefix = "cups:";
constexpr size_t cupsPrefixLength = 5;
constexpr char pipePrefix = '|';

struct SpooledJob {
    std::string target;
    std::string bytes;
};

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

void SpooledTargetOpen(const std::string& target) { job = SpooledJob{target, ""}; }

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
