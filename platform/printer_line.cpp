// The printer line: OpenPrinter, PrinterWrite, PrinterEndLine and
// ClosePrinter over the port target. The line counts bytes of 32 and above
// and inserts 13, 10 after 80 of them; the count restarts at every line end.
// Each run from OpenPrinter to ClosePrinter is one job, recorded when it
// ends, sent or failed.
#include "platform/console.h"
#include "platform/printer_job.h"
#include "platform/printer_port.h"

namespace {

constexpr int printerLineWidth = 80;
int lineCount = 0;

struct Job {
    bool open = false;
    std::string portName;
    std::string name;
    std::string bytes;
};

Job job;
std::string nextJobName;

void EndJob(const RuntimeError* error) {
    if (!job.open) return;
    job.open = false;
    RecordPrinterJob(job.portName, job.name, job.bytes, error);
}

void Send(const std::string& bytes) {
    job.bytes += bytes;
    try {
        PortSend(bytes);
    } catch (const RuntimeError& error) {
        EndJob(&error);
        throw;
    }
}

}  // namespace

void NamePrinterJob(const std::string& name) { nextJobName = name; }

const std::string& PrinterJobName() { return job.name; }

void OpenPrinter(const std::string& portName) {
    lineCount = 0;
    job = Job{true, portName, nextJobName, ""};
    nextJobName.clear();
    try {
        PortOpen(portName);
    } catch (const RuntimeError& error) {
        EndJob(&error);
        throw;
    }
}

void PrinterWrite(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (unsigned char byte : bytes) {
        out += static_cast<char>(byte);
        if (byte >= 32 && ++lineCount == printerLineWidth) {
            out += "\r\n";
            lineCount = 0;
        }
    }
    Send(out);
}

void PrinterEndLine() {
    lineCount = 0;
    Send("\r\n");
}

void ClosePrinter() {
    if (!PortIsOpen()) return;
    try {
        PortClose();
    } catch (const RuntimeError& error) {
        EndJob(&error);
        throw;
    }
    EndJob(nullptr);
}
