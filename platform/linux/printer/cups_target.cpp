// The CUPS target. Every request runs on a connection of its own whose
// waits end at the printer time-out; no password is ever asked for (the
// terminal is the user's, in raw mode). Each failure raises the printer
// error for an errno that says what kind it is, and leaves CUPS's own
// words for the job log.
#include "platform/linux/printer/cups_target.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/linux/deadline.h"
#include "platform/linux/printer/cups_library.h"
#include "platform/linux/printer/error_numbers.h"
#include "platform/linux/printer/job_log.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Sends one raw job to a CUPS queue and stays until its outcome is known. CupsPrintJob loads the
// library, connects, finds the destination, checks the printer, creates the job, hands over the
// bytes and then polls job and printer in turn. A Session owns the connection and holds the
// deadline its waits are measured against. Failures leave through Fail, which stores the words for
// the log before it throws; where a job exists by then and has not ended, it is cancelled first.
constexpr milliseconds pollPause{10};
constexpr milliseconds cancelGrace{2000};
constexpr size_t longestName = 127;

[[noreturn]] void Fail(int errnoValue, const std::string& reason) {
    SetJobFailureReason(reason);
    RAISE_PRINTER_ERROR(errnoValue);
}

// A null password tells libcups to give up authentication, so a queue that demands one fails
// instead of prompting.
const char* NoPassword(const char*, http_t*, const char*, const char*, void*) { return nullptr; }

// Gives up a wait of libcups once the deadline has passed.
int StillInTime(http_t*, void* deadline) { return RemainingMs(*static_cast<Clock::time_point*>(deadline)) > 0; }

std::string LastCupsError() {
    const char* text = Cups().cupsLastErrorString();
    return text != nullptr && text[0] != '\0' ? text : Cups().ippErrorString(Cups().cupsLastError());
}

// One connection to the scheduler, closed with its destination and job
// options on every way out.
struct Session {
    http_t* http = nullptr;
    cups_dest_t* dest = nullptr;
    int optionCount = 0;
    cups_option_t* options = nullptr;
    // httpSetTimeout is given the address of this field, so moving it changes the limit for waits
    // on the open connection, and the Session must stay where it is while connected.
    Clock::time_point deadline;
    // Calls through the function table, so a Session may exist only after CupsLoad has succeeded.
    // The null and zero defaults let it end at any stage of CupsPrintJob.
    ~Session() {
        Cups().cupsFreeOptions(optionCount, options);
        if (dest != nullptr) Cups().cupsFreeDests(1, dest);
        if (http != nullptr) Cups().httpClose(http);
    }
};

struct PrinterStatus {
    int state = 0;                 // 3 idle, 4 processing, 5 stopped
    bool accepting = true;
    bool outOfMedia = false;
    std::string reasons;           // the printer-state-reasons, comma-separated
    std::string message;           // printer-state-message
};

bool IsMediaReason(const char* reason) {
    for (const char* kind : {"media-empty", "media-needed"}) {
        size_t length = std::strlen(kind);
        // The keyword counts bare or with the suffix -error: media-empty and media-empty-error
        // match, media-empty-warning does not.
        if (std::strncmp(reason, kind, length) == 0 &&
            (reason[length] == '\0' || std::strcmp(reason + length, "-error") == 0))
            return true;
    }
    return false;
}

// The printer's state now, by a Get-Printer-Attributes request; false when
// the scheduler gave none.
bool StatusOf(Session& session, const std::string& uri, PrinterStatus& status) {
    static const char* const wanted[] = {"printer-state", "printer-state-reasons", "printer-state-message",
                                         "printer-is-accepting-jobs"};
    ipp_t* request = Cups().ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    Cups().ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    Cups().ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 4, nullptr, wanted);
    ipp_t* response = Cups().cupsDoRequest(session.http, request, "/");
    // cupsDoRequest has freed the request by now, so just the response is left to delete. Status
    // codes up to IPP_STATUS_OK_EVENTS_COMPLETE are the successful ones.
    if (response == nullptr || Cups().cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE) {
        Cups().ippDelete(response);
        return false;
    }
    // The polling loop passes the same object again; without this reset, reasons and outOfMedia
    // would carry over from the poll before.
    status = PrinterStatus{};
    if (ipp_attribute_t* a = Cups().ippFindAttribute(response, "printer-state", IPP_TAG_ENUM)) status.state = Cups().ippGetInteger(a, 0);
    if (ipp_attribute_t* a = Cups().ippFindAttribute(response, "printer-is-accepting-jobs", IPP_TAG_BOOLEAN))
        status.accepting = Cups().ippGetBoolean(a, 0) != 0;
    if (ipp_attribute_t* a = Cups().ippFindAttribute(response, "printer-state-message", IPP_TAG_TEXT))
        status.message = Cups().ippGetString(a, 0, nullptr);
    if (ipp_attribute_t* a = Cups().ippFindAttribute(response, "printer-state-reasons", IPP_TAG_KEYWORD)) {
        for (int i = 0; i < Cups().ippGetCount(a); ++i) {
            const char* reason = Cups().ippGetString(a, i, nullptr);
            if (reason == nullptr) continue;
            if (!status.reasons.empty()) status.reasons += ",";
            status.reasons += reason;
            if (IsMediaReason(reason)) status.outOfMedia = true;
        }
    }
    Cups().ippDelete(response);
    return true;
}

std::string QueueWords(const std::string& queue, const PrinterStatus& status, const char* what) {
    std::string words = "queue " + queue + " " + what;
    if (!status.message.empty()) words += ": " + status.message;
    // The keyword none stands for no reasons and is left out. A paused queue might read: queue
    // office is stopped: Paused (paused).
    if (!status.reasons.empty() && status.reasons != "none") words += " (" + status.reasons + ")";
    return words;
}

// Raises the error of a printer that cannot take or finish a job.
void CheckPrinter(const std::string& queue, const PrinterStatus& status) {
    // Media comes first: a queue that is stopped because its tray is empty gives ENOSPC, which
    // becomes error 27, not the 57 of a stopped queue.
    if (status.outOfMedia) Fail(ENOSPC, QueueWords(queue, status, "is out of media"));
    if (status.state == IPP_PSTATE_STOPPED) Fail(EIO, QueueWords(queue, status, "is stopped"));
    if (!status.accepting) Fail(EIO, QueueWords(queue, status, "is not accepting jobs"));
}

// The job's state, and its reasons when it ended without completing.
int JobState(Session& session, const std::string& uri, int job, std::string& reasons) {
    static const char* const wanted[] = {"job-state", "job-state-reasons", "job-printer-state-message"};
    ipp_t* request = Cups().ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    Cups().ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    Cups().ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job);
    Cups().ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, Cups().cupsUser());
    Cups().ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 3, nullptr, wanted);
    ipp_t* response = Cups().cupsDoRequest(session.http, request, "/");
    // Zero is no job state, so after a failed request none of the caller's state cases match and
    // its loop goes on.
    int state = 0;
    if (response != nullptr && Cups().cupsLastError() <= IPP_STATUS_OK_EVENTS_COMPLETE) {
        if (ipp_attribute_t* a = Cups().ippFindAttribute(response, "job-state", IPP_TAG_ENUM)) state = Cups().ippGetInteger(a, 0);
        reasons.clear();
        if (ipp_attribute_t* a = Cups().ippFindAttribute(response, "job-state-reasons", IPP_TAG_KEYWORD)) {
            for (int i = 0; i < Cups().ippGetCount(a); ++i) {
                if (!reasons.empty()) reasons += ",";
                reasons += Cups().ippGetString(a, i, nullptr);
            }
        }
        if (ipp_attribute_t* a = Cups().ippFindAttribute(response, "job-printer-state-message", IPP_TAG_TEXT)) {
            const char* message = Cups().ippGetString(a, 0, nullptr);
            if (message != nullptr && message[0] != '\0') reasons += std::string(": ") + message;
        }
    }
    Cups().ippDelete(response);
    return state;
}

void CancelJob(Session& session, const std::string& queue, int job) {
    // The connection's time-out callback reads this field; with a deadline already passed, the
    // cancel request would be given up at its first wait. The result of the cancel is not looked
    // at, so the failure that led here is the one reported.
    session.deadline = Clock::now() + cancelGrace;
    Cups().cupsCancelJob2(session.http, queue.c_str(), job, 0);
}

}  // namespace

bool CupsDestinationNameValid(const std::string& name, std::string& reason) {
    size_t slash = name.find('/');
    std::string queue = name.substr(0, slash);
    // Empty is valid and means the default destination. With a slash both sides need text:
    // office/draft passes, /draft and office/ do not.
    bool valid = name.size() <= longestName && (slash == std::string::npos || (!queue.empty() && slash + 1 < name.size()));
    for (char c : name) {
        unsigned char byte = static_cast<unsigned char>(c);
        // Bytes from 0x80 up pass, so UTF-8 names are allowed; the unsigned value keeps them from
        // comparing as negative, below the space.
        if (byte <= ' ' || byte == 0x7F || c == '#' || c == '\\' || c == '\'' || c == '"') valid = false;
    }
    if (std::count(name.begin(), name.end(), '/') > 1) valid = false;
    if (!valid) reason = "not a CUPS queue name: " + name;   // escaped by the log
    return valid;
}

void CupsPrintJob(const std::string& name, const std::string& title, const std::string& bytes, milliseconds timeout) {
    std::string unloadable;
    if (!CupsLoad(unloadable)) Fail(ENOENT, unloadable);
    Session session;
    // The time-out covers connecting, the requests and the printing together: of 30 s, 4 s spent
    // on connecting leave 26 s for the rest.
    session.deadline = Clock::now() + timeout;
    Cups().cupsSetPasswordCB2(NoPassword, nullptr);

    const char* server = Cups().cupsServer();
    session.http = Cups().httpConnect2(server, Cups().ippPort(), nullptr, AF_UNSPEC, Cups().cupsEncryption(), 1,
                                RemainingMs(session.deadline), nullptr);
    if (session.http == nullptr) {
        // A local socket that is not there says more than libcups does.
        std::string why = server[0] == '/' && access(server, F_OK) != 0 ? std::strerror(errno) : LastCupsError();
        Fail(RemainingMs(session.deadline) == 0 ? ETIMEDOUT : ECONNREFUSED,
             std::string("no scheduler at ") + server + ": " + why);
    }
    // libcups calls StillInTime when a wait has lasted 0.1 s and gives up on a zero, so a stalled
    // scheduler is noticed soon after the deadline.
    Cups().httpSetTimeout(session.http, 0.1, StillInTime, &session.deadline);

    const size_t slash = name.find('/');
    const std::string queue = name.substr(0, slash);
    const std::string instance = slash == std::string::npos ? "" : name.substr(slash + 1);
    session.dest = Cups().cupsGetNamedDest(session.http, queue.empty() ? nullptr : queue.c_str(),
                                    instance.empty() ? nullptr : instance.c_str());
    if (session.dest == nullptr) {
        if (RemainingMs(session.deadline) == 0) Fail(ETIMEDOUT, "no answer from the scheduler at " + std::string(server));
        Fail(ENOENT, (queue.empty() ? std::string("no default destination: ") : "queue " + queue + ": ") +
                         LastCupsError());
    }
    // Taken from the destination found, since the name passed in may be empty for the default
    // queue.
    const std::string destName = session.dest->name;
    const char* uriOption = Cups().cupsGetOption("printer-uri-supported", session.dest->num_options, session.dest->options);
    std::string uri;
    if (uriOption != nullptr) {
        uri = uriOption;
    } else {
        char assembled[1024];
        Cups().httpAssembleURIf(HTTP_URI_CODING_ALL, assembled, sizeof assembled, "ipp", nullptr, "localhost", Cups().ippPort(),
                         "/printers/%s", destName.c_str());
        uri = assembled;
    }
    PrinterStatus status;
    if (!StatusOf(session, uri, status))
        Fail(RemainingMs(session.deadline) == 0 ? ETIMEDOUT : EIO, "queue " + destName + ": " + LastCupsError());
    CheckPrinter(destName, status);

    // The user's options for the destination (lpoptions), as lp takes them.
    for (int i = 0; i < session.dest->num_options; ++i) {
        const cups_option_t& option = session.dest->options[i];
        // cupsAddOption may move the array and returns the new count, so both go straight back
        // into the session, whose destructor frees them.
        session.optionCount = Cups().cupsAddOption(option.name, option.value, session.optionCount, &session.options);
    }
    const std::string jobTitle = title.empty() ? "printstand" : title;
    int job = Cups().cupsCreateJob(session.http, destName.c_str(), jobTitle.c_str(), session.optionCount, session.options);
    if (job == 0) Fail(RemainingMs(session.deadline) == 0 ? ETIMEDOUT : EIO, "queue " + destName + ": " + LastCupsError());
    bool handedOver =
        Cups().cupsStartDocument(session.http, destName.c_str(), job, jobTitle.c_str(), CUPS_FORMAT_RAW, 1) ==
            HTTP_STATUS_CONTINUE &&
        (bytes.empty() || Cups().cupsWriteRequestData(session.http, bytes.data(), bytes.size()) == HTTP_STATUS_CONTINUE);
    // Called even after a failed step; it reads the scheduler's answer to the document, and an
    // error there also counts as not handed over.
    if (Cups().cupsFinishDocument(session.http, destName.c_str()) > IPP_STATUS_OK_EVENTS_COMPLETE) handedOver = false;
    if (!handedOver) {
        // Words and lateness are taken before CancelJob, which can replace the last CUPS error and
        // moves the deadline forward.
        const std::string words = "queue " + destName + ": " + LastCupsError();
        bool late = RemainingMs(session.deadline) == 0;
        CancelJob(session, destName, job);
        Fail(late ? ETIMEDOUT : EIO, words);
    }

    // The job's own state is looked at before the printer's and the clock, so a job that completed
    // at the last moment counts as printed even if the tray is empty by then.
    for (;;) {
        std::string reasons;
        int state = JobState(session, uri, job, reasons);
        if (state == IPP_JSTATE_COMPLETED) return;
        if (state == IPP_JSTATE_CANCELED || state == IPP_JSTATE_ABORTED) {
            Fail(EIO, "job " + std::to_string(job) + " on " + destName + (state == IPP_JSTATE_ABORTED ? " aborted" : " cancelled") +
                          (reasons.empty() ? "" : ": " + reasons));
        }
        // Held after it was handed over (a backend that could not send it
        // is retried minutes later): it would print after the panel has
        // reported the failure.
        if (state == IPP_JSTATE_HELD && reasons.find("job-incoming") == std::string::npos) {
            // With job-incoming among the reasons the scheduler is still taking in the document,
            // so that hold is left to pass and does not reach this cancel.
            CancelJob(session, destName, job);
            Fail(EIO, "job " + std::to_string(job) + " on " + destName + " held, not printed; cancelled" +
                          (reasons.empty() ? "" : ": " + reasons));
        }
        if (StatusOf(session, uri, status) && (status.outOfMedia || status.state == IPP_PSTATE_STOPPED)) {
            // A job held by an empty tray or a stopped queue would print
            // later, after the panel has reported the failure.
            CancelJob(session, destName, job);
            // Throws for certain, as the condition above matches one of its first two cases. A
            // queue that merely stops accepting new jobs does not get here, since it can still
            // finish this one.
            CheckPrinter(destName, status);
        }
        if (RemainingMs(session.deadline) == 0) {
            CancelJob(session, destName, job);
            Fail(ETIMEDOUT, "job " + std::to_string(job) + " on " + destName + " not completed within the time-out; cancelled");
        }
        // Near the end the pause shrinks to what is left: with 4 ms remaining it sleeps 4 ms, not
        // 10.
        std::this_thread::sleep_for(std::min(pollPause, milliseconds(RemainingMs(session.deadline))));
    }
}
