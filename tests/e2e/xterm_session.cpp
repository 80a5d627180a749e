// The xterm session behind the end-to-end tests that need a real terminal.
#include "tests/e2e/xterm_session.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "tests/e2e/e2e_support.h"

namespace {

const std::string dumpPrefix = "screen-dump-";
// The key bound to the screen dump. It is on Xvfb's keyboard map (F14's
// place): a key that is not, such as F35, xdotool maps to a spare keycode
// for each press and back, and xterm, when busy, reads the map back after
// that and misses the press.
constexpr const char* dumpKey = "XF86Launch5";

// Waits for a child to end, up to `timeoutMs`; SIGKILL after that.
void EndChild(int pid, int timeoutMs) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    if (WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, timeoutMs)) return;
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
}

// Text with every escape sequence removed: CSI ... final and ESC with one
// intermediate and a final (xterm starts each dumped row with ESC # 5).
std::string WithoutEscapes(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\x1b') {
            if (text[i] != '\r') out += text[i];
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '[') {
            i += 2;
            while (i < text.size() && !(text[i] >= 0x40 && text[i] <= 0x7E)) ++i;
        } else if (i + 2 < text.size()) {
            i += 2;
        }
    }
    return out;
}

}  // namespace

XtermSession::XtermSession() : XtermSession(Setup{}) {}

XtermSession::XtermSession(const Setup& setup) : columns_(setup.columns), rows_(setup.rows) {
    char pattern[] = "/tmp/printstand-xterm-XXXXXX";
    directory_ = mkdtemp(pattern);
    mkdir((directory_ + "/xdg").c_str(), 0700);
    mkdir((directory_ + "/home").c_str(), 0700);

    // Xvfb picks a free display itself and writes its number to descriptor 3.
    int displayPipe[2];
    if (pipe(displayPipe) != 0) {
        error_ = "no pipe";
        return;
    }
    xvfbPid_ = SpawnProgram({"Xvfb", "-displayfd", "3", "-screen", "0", "1920x1200x24", "-nolisten", "tcp",
                             "-noreset"},
                            {}, displayPipe[1]);
    close(displayPipe[1]);
    std::string number;
    char c;
    while (read(displayPipe[0], &c, 1) == 1 && c != '\n') number += c;
    close(displayPipe[0]);
    if (xvfbPid_ < 0 || number.empty()) {
        error_ = "Xvfb did not start (is the xvfb package installed?)";
        return;
    }
    display_ = ":" + number;
    setenv("DISPLAY", display_.c_str(), 1);

    std::vector<std::string> environment = ProgramEnvironment(directory_, setup.extra, "xterm");
    environment.push_back("LANG=" + setup.locale);
    const std::string outer = WriteOuterScript(directory_, environment, setup.arguments, setup.startDirectory,
                                               setup.afterProgram, setup.beforeProgram);
    std::vector<std::string> xterm = {
        "xterm", "-geometry", std::to_string(columns_) + "x" + std::to_string(rows_) + "+0+0", "-xrm",
        "XTerm*printFileImmediate: " + directory_ + "/" + dumpPrefix, "-xrm", "XTerm*printModeImmediate: 2",
        "-xrm", "XTerm*printOptsImmediate: 1", "-xrm", "XTerm.vt100.translations: #override <Key>" + std::string(dumpKey) + ": print-immediate()"};
    for (const std::string& r : setup.resources) {
        xterm.push_back("-xrm");
        xterm.push_back(r);
    }
    xterm.insert(xterm.end(), {"-e", "sh", outer});
    xtermPid_ = SpawnProgram(xterm, {"DISPLAY=" + display_, "PATH=/usr/bin:/bin", "HOME=" + directory_ + "/home",
                                     "LANG=" + setup.locale});
    if (xtermPid_ < 0) {
        error_ = "xterm did not start";
        return;
    }
    std::string found;
    WaitUntil([&] {
        found = X({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(xtermPid_)});
        return !found.empty();
    });
    if (found.empty()) {
        error_ = "no xterm window on " + display_;
        return;
    }
    window_ = found.substr(0, found.find('\n'));
    // No window manager: the keyboard focus follows the pointer.
    X({"xdotool", "mousemove", "--window", window_, "10", "10"});
}

XtermSession::~XtermSession() {
    EndChild(xtermPid_, 2000);
    EndChild(xvfbPid_, 2000);
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
}

std::string XtermSession::X(std::vector<std::string> arguments) { return RunProgram(arguments); }

void XtermSession::Keys(const std::vector<std::string>& keys, int delayMs) {
    std::vector<std::string> arguments = {"xdotool", "key", "--delay", std::to_string(delayMs)};
    arguments.insert(arguments.end(), keys.begin(), keys.end());
    X(arguments);
}

void XtermSession::Type(const std::string& text, int delayMs) {
    X({"xdotool", "type", "--delay", std::to_string(delayMs), text});
}

std::string XtermSession::Dump() {
    namespace fs = std::filesystem;
    auto dumpFile = [&]() -> std::string {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(directory_, error)) {
            if (entry.path().filename().string().rfind(dumpPrefix, 0) == 0) return entry.path().string();
        }
        return "";
    };
    Keys({dumpKey}, 12);
    std::string text;
    WaitUntil(
        [&] {
            const std::string path = dumpFile();
            if (path.empty()) return false;
            text = ReadWholeFile(path);
            return std::count(text.begin(), text.end(), '\n') >= rows_;
        },
        5000);
    const std::string path = dumpFile();
    if (!path.empty()) unlink(path.c_str());
    return text;
}

std::string XtermSession::Screen() { return WithoutEscapes(Dump()); }

std::string XtermSession::VisibleScreen() {
    std::string dump = Dump();
    dump.erase(std::remove(dump.begin(), dump.end(), '\r'), dump.end());
    // A newline after the last row would scroll the emulator.
    while (!dump.empty() && dump.back() == '\n') dump.pop_back();
    return VisibleScreenOf(dump, columns_, rows_);
}

bool XtermSession::WaitForText(const std::string& text, int timeoutMs) {
    return WaitUntil([&] { return Screen().find(text) != std::string::npos; }, timeoutMs);
}

std::string XtermSession::Screenshot() { return X({"xwd", "-silent", "-id", window_}); }

std::string XtermSession::File(const std::string& name) const { return ReadWholeFile(directory_ + "/" + name); }

bool XtermSession::FileExists(const std::string& name) const {
    struct stat info {};
    return stat((directory_ + "/" + name).c_str(), &info) == 0;
}
