// The program hosting cat, on the test's own pseudo-terminal.
#include "tests/e2e/cat_program.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/e2e/e2e_support.h"

// The header's extern declaration gives this constant external linkage; without it a const at this
// level would be private to this source.
const std::string panelTitle = "QUELLMARK PRINTSTAND ESC CODES";

namespace {

// A test must not type this text itself: Settle() would count it and Received() could remove it.
const std::string sentinel = "#END#";

std::string HostedScript(CatProgram::Hosted hosted) {
    // The terminal is made raw before the ready text is printed, so once Ready() returns true the
    // keys pass unchanged and without echo.
    std::string script = "#!/bin/sh\nstty raw -echo\n";
    switch (hosted) {
    case CatProgram::Hosted::cat:
        script += "printf 'HOSTED-READY'\n";
        break;
    case CatProgram::Hosted::midSequence:
        script += "printf 'HOSTED-READY\\033['\n";
        break;
    case CatProgram::Hosted::midSequenceAWhile:
        // The background subshell ends the sequence later, while the script goes straight on to
        // start cat.
        script += "printf 'HOSTED-READY\\033['\n(sleep 0.7; printf 'm') &\n";
        break;
    case CatProgram::Hosted::bracketedPaste:
        script += "printf '\\033[?2004hHOSTED-READY'\n";
        break;
    case CatProgram::Hosted::oneByte:
        // Returns early because head takes the place of cat; the exec line added at the end must
        // not follow.
        return script + "printf 'HOSTED-READY'\nexec head -c 1 > \"$RECEIVED\"\n";
    }
    return script + "exec cat > \"$RECEIVED\"\n";
}

}  // namespace

CatProgram::CatProgram(Hosted hosted) : CatProgram(Setup{hosted, {}, {}, ""}) {}

CatProgram::CatProgram(const Setup& setup) {
    char pattern[] = "/tmp/printstand-keys-XXXXXX";
    directory_ = mkdtemp(pattern);
    mkdir((directory_ + "/xdg").c_str(), 0700);
    mkdir((directory_ + "/config").c_str(), 0700);
    if (!setup.config.empty()) {
        mkdir((directory_ + "/config/printstand").c_str(), 0700);
        std::ofstream(directory_ + "/config/printstand/config") << setup.config;
    }
    const std::string script = directory_ + "/hosted.sh";
    std::ofstream(script) << HostedScript(setup.hosted);
    chmod(script.c_str(), 0700);
    std::vector<std::string> environment = {
        "PATH=/usr/bin:/bin", "TERM=xterm-256color", "LANG=C.UTF-8", "SHELL=" + script,
        "HOME=" + directory_, "XDG_RUNTIME_DIR=" + directory_ + "/xdg",
        "XDG_CONFIG_HOME=" + directory_ + "/config", "PRINTSTAND_LPT1=" + directory_ + "/lpt1",
        "PRINTSTAND_TIMEOUT=3", "RECEIVED=" + directory_ + "/received"};
    environment.insert(environment.end(), setup.extra.begin(), setup.extra.end());
    std::vector<std::string> argv = {PRINTSTAND_BINARY};
    argv.insert(argv.end(), setup.arguments.begin(), setup.arguments.end());
    // Started last, since the program may read its configuration and run the script at once.
    terminal_ = std::make_unique<PtyTerminal>(argv, environment);
}

CatProgram::~CatProgram() {
    // The terminal goes before the directory its program writes to. Removal takes an error code so
    // that the destructor does not throw.
    terminal_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
}

bool CatProgram::Ready() { return terminal_->WaitForOutput("HOSTED-READY"); }

std::string CatProgram::Printer() const { return ReadWholeFile(directory_ + "/lpt1"); }

std::string CatProgram::Received() const {
    std::string received = ReadWholeFile(directory_ + "/received");
    // Takes off one sentinel for each successful Settle(), from the front. One that timed out is
    // not counted and stays visible if it arrives late.
    for (size_t i = 0; i < sentinelsSeen_; ++i) {
        const size_t at = received.find(sentinel);
        if (at != std::string::npos) received.erase(at, sentinel.size());
    }
    return received;
}

bool CatProgram::Settle(int timeoutMs) {
    terminal_->Write(sentinel);
    const bool arrived = WaitUntil(
        [&] {
            const std::string received = ReadWholeFile(directory_ + "/received");
            size_t count = 0;
            for (size_t at = received.find(sentinel); at != std::string::npos; at = received.find(sentinel, at + 1)) {
                ++count;
            }
            // After two earlier calls the file must hold a third sentinel and end with it. The
            // count rules out an old one, the ending shows that it arrived whole and last.
            return count > sentinelsSeen_ && received.size() >= sentinel.size() &&
                   received.compare(received.size() - sentinel.size(), sentinel.size(), sentinel) == 0;
        },
        timeoutMs);
    if (arrived) ++sentinelsSeen_;
    return arrived;
}
