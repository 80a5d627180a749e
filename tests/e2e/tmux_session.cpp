// The tmux session behind the end-to-end tests.
#include "tests/e2e/tmux_session.h"

#include "tests/e2e/e2e_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

// Drives a private tmux server by running a separate tmux command for each action or query, all
// reaching it through one socket in a fresh temporary directory. The constructor sets that
// directory and socket before anything else, since every later call builds on them. Sends go
// through a shared time stamp that spaces them out, while reads capture the pane anew each time,
// so the waits can simply repeat a read until it matches. The destructor ends the server and
// deletes the directory with its files.
TmuxSession::TmuxSession(const std::string& arguments, const std::vector<std::string>& extra,
                         const std::string& startDirectory, int columns, int rows) {
    char pattern[] = "/tmp/printstand-e2e-XXXXXX";
    directory_ = mkdtemp(pattern);
    mkdir((directory_ + "/xdg").c_str(), 0700);
    mkdir((directory_ + "/home").c_str(), 0700);
    socket_ = directory_ + "/tmux.sock";
    // This changes the test process's own environment and stays in force after the session is
    // gone.
    setenv("LANG", "C.UTF-8", 1);

    // tmux runs in UTF-8 (-u), and so does the program unless told otherwise.
    std::vector<std::string> settings = {"LANG=C.UTF-8"};
    settings.insert(settings.end(), extra.begin(), extra.end());
    const std::string outer =
        WriteOuterScript(directory_, ProgramEnvironment(directory_, settings), arguments, startDirectory);
    // With -d no terminal is needed, so -x and -y give the window its size; /dev/null as
    // configuration keeps the user's own tmux settings out.
    RunProgram({"tmux", "-u", "-S", socket_, "-f", "/dev/null", "new-session", "-d", "-x", std::to_string(columns), "-y", std::to_string(rows),
                "sh " + ShellQuote(outer)},
               false);
}

TmuxSession::~TmuxSession() {
    // The server outlives the commands that talk to it, so it is stopped before its directory is
    // removed.
    Tmux({"kill-server"});
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
}

std::string TmuxSession::Tmux(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"tmux", "-u", "-S", socket_, "-f", "/dev/null"});
    return RunProgram(arguments);
}

std::string TmuxSession::Screen(bool escapes) {
    std::vector<std::string> arguments = {"capture-pane", "-p"};
    if (escapes) arguments.push_back("-e");
    return Tmux(arguments);
}

std::string TmuxSession::VisibleScreen() { return VisibleScreenOf(Screen(true), 80, 25); }

std::string TmuxSession::Row(int row) {
    std::istringstream lines(Screen());
    std::string line;
    // A row below the last captured line, or row 0, gives "".
    for (int r = 1; std::getline(lines, line); ++r) {
        if (r == row) {
            while (!line.empty() && line.back() == ' ') line.pop_back();
            return line;
        }
    }
    return "";
}

std::string TmuxSession::Format(const std::string& format) {
    std::string out = Tmux({"display-message", "-p", format});
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

std::pair<int, int> TmuxSession::Cursor() {
    std::istringstream in(Tmux({"display-message", "-p", "#{cursor_y} #{cursor_x}"}));
    // tmux counts from 0, so "9 2" becomes {10, 3}; empty output leaves both at -1 and gives {0,
    // 0}, which is no real position.
    int y = -1;
    int x = -1;
    in >> y >> x;
    return {y + 1, x + 1};
}

void TmuxSession::PaceKeys() {
    std::this_thread::sleep_until(lastKeys_ + std::chrono::milliseconds(100));
    // Stamped before the send, so the 100 ms run from the start of one send to the start of the
    // next.
    lastKeys_ = std::chrono::steady_clock::now();
}

void TmuxSession::Keys(const std::vector<std::string>& keys) {
    for (const std::string& key : keys) {
        PaceKeys();
        Tmux({"send-keys", key});
    }
}

void TmuxSession::Resize(int columns, int rows) {
    Tmux({"resize-window", "-x", std::to_string(columns), "-y", std::to_string(rows)});
}

void TmuxSession::KeysInOneCommand(const std::vector<std::string>& keys) {
    PaceKeys();
    std::vector<std::string> arguments = {"send-keys"};
    arguments.insert(arguments.end(), keys.begin(), keys.end());
    Tmux(arguments);
}

void TmuxSession::KeysBackToBack(const std::vector<std::string>& keys) {
    PaceKeys();
    for (const std::string& key : keys) Tmux({"send-keys", key});
    // Stamped again because the sends themselves take time: the next paced key must keep its
    // distance from the last one, not the first.
    lastKeys_ = std::chrono::steady_clock::now();
}

void TmuxSession::Type(const std::string& text) {
    PaceKeys();
    // With -l tmux looks up no key names, so "Enter" is typed as five letters.
    Tmux({"send-keys", "-l", text});
}

std::string TmuxSession::File(const std::string& name) const { return ReadWholeFile(directory_ + "/" + name); }

bool TmuxSession::FileExists(const std::string& name) const {
    struct stat info {};
    // True for an empty file too, which is how a test sees that a shell redirection has begun.
    return stat((directory_ + "/" + name).c_str(), &info) == 0;
}

bool TmuxSession::WaitFor(const std::function<bool()>& condition, int timeoutMs) {
    return WaitUntil(condition, timeoutMs);
}

bool TmuxSession::WaitForText(const std::string& text, int timeoutMs) {
    return WaitFor([&] { return Screen().find(text) != std::string::npos; }, timeoutMs);
}

bool TmuxSession::WaitForExactly(const std::string& screen, std::pair<int, int> cursor, int timeoutMs) {
    // The cursor is asked for only once the screen matches.
    return WaitFor([&] { return VisibleScreen() == screen && Cursor() == cursor; }, timeoutMs);
}

void TmuxSession::PipeOutput(const std::string& name) {
    Tmux({"pipe-pane", "-O", "cat >> " + ShellQuote(directory_ + "/" + name)});
}

std::string TmuxSession::History() { return Tmux({"capture-pane", "-p", "-S", "-", "-E", "-1"}); }
