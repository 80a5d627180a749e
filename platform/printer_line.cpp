// The printer line: OpenPrinter, PrinterWrite, PrinterEndLine and
// ClosePrinter over the port target. The line counts bytes of 32 and above
// and inserts 13, 10 after 80 of them; the count restarts at every line end.
#include "platform/console.h"
#include "platform/printer_port.h"

namespace {

constexpr int printerLineWidth = 80;
int lineCount = 0;

}  // namespace

void OpenPrinter(const std::string& portName) {
    lineCount = 0;
    PortOpen(portName);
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
    PortSend(out);
}

void PrinterEndLine() {
    lineCount = 0;
    PortSend("\r\n");
}

void ClosePrinter() {
    if (PortIsOpen()) PortClose();
}
