// The escape-code sender: opens the printer port for one command, writes the
// command's bytes and closes the port again.
#include "core/escape_sender.h"

#include "core/commands.h"
#include "platform/console.h"
#include "platform/printer_job.h"

// Start-up chooses the port; the first port until it has.
std::string printerPortName = "LPT1:";

void SendCommandCode(int16_t n) {
    if (n < 1 || n >= commandSlots) RAISE_ERROR(errorSubscriptOutOfRange);
    std::string& code = commandCodes[n];
    for (char& byte : code) {
        if (byte == '>') byte = '\x1B';
    }
    NamePrinterJob(commandLabels[n]);
    OpenPrinter(printerPortName);
    if (code == "12") {
        PrinterWrite("\x0C");
    } else {
        PrinterWrite("\x1B");
        PrinterWrite(code);
        PrinterEndLine();
    }
    ClosePrinter();
}
