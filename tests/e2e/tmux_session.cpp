// The tmux session behind the end-to-end tests.
#include "tests/e2e/tmux_session.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace {

// Runs a program and gives its standard output. A program that leaves a
// server behind (tmux new-session) is not read from: the server would hold
// the pipe open.
std::string Run(const std::vector<std::string>& arguments, bool readOutput = true) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return "";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (readOutput) {
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    std::vector<char*> argv;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    std::string out;
    char buffer[8192];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
    close(pipeFds[0]);
    if (spawned == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
    }
    return out;
}

std::string Quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

}  // namespace

TmuxSession::TmuxSession(const std::string& arguments, const std::vector<std::string>& extra,
                         const std::string& startDirectory) {
    char pattern[] = "/tmp/printstand-e2e-XXXXXX";
    directory_ = mkdtemp(pattern);
    mkdir((directory_ + "/xdg").c_str(), 0700);
    mkdir((directory_ + "/home").c_str(), 0700);
    socket_ = directory_ + "/tmux.sock";
    setenv("LANG", "C.UTF-8", 1);

    std::vector<std::string> environment = {
        "PATH=/usr/bin:/bin", "TERM=xterm-256color", "SHELL=/bin/sh", "PS1=$ ", "HOME=" + directory_ + "/home",
        "XDG_RUNTIME_DIR=" + directory_ + "/xdg", "PRINTSTAND_LPT1=" + directory_ + "/lpt1",
        "PRINTSTAND_LPT2=" + directory_ + "/lpt2", "PRINTSTAND_TIMEOUT=3"};
    for (const std::string& e : extra) {
        const std::string name = e.substr(0, e.find('=') + 1);
        bool replaced = false;
        for (std::string& f : environment) {
            if (f.rfind(name, 0) == 0) {
                f = e;
                replaced = true;
            }
        }
        if (!replaced) environment.push_back(e);
    }
    std::string command = "exec env -i";
    for (const std::string& e : environment) command += " " + Quote(e);
    command += " " + Quote(PRINTSTAND_BINARY);
    if (!arguments.empty()) command += " " + arguments;

    const std::string d = Quote(directory_);
    std::ofstream program(directory_ + "/program.sh");
    program << "echo $$ > " << d << "/pid\n"
            << "cd " << Quote(startDirectory.empty() ? directory_ : startDirectory) << "\n"
            << command << "\n";
    program.close();
    std::ofstream script(directory_ + "/outer.sh");
    script << "stty -g > " << d << "/stty-before\n"
           << "sh " << d << "/program.sh\n"
           << "echo \"OUTER-EXIT $?\"\n"
           // Renamed into place, so that a test never reads it half written.
           << "stty -g > " << d << "/stty-after.part && mv " << d << "/stty-after.part " << d
           << "/stty-after\n"
           << "exec sleep 1000\n";
    script.close();
    Run({"tmux", "-u", "-S", socket_, "-f", "/dev/null", "new-session", "-d", "-x", "80", "-y", "25",
         "sh " + Quote(directory_ + "/outer.sh")},
        false);
}

TmuxSession::~TmuxSession() {
    Tmux({"kill-server"});
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
}

std::string TmuxSession::Tmux(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"tmux", "-u", "-S", socket_, "-f", "/dev/null"});
    return Run(arguments);
}

std::string TmuxSession::Screen(bool escapes) {
    std::vector<std::string> arguments = {"capture-pane", "-p"};
    if (escapes) arguments.push_back("-e");
    return Tmux(arguments);
}

namespace {

std::string ColourName(const VTermColor& colour) {
    if (VTERM_COLOR_IS_DEFAULT_FG(&colour) || VTERM_COLOR_IS_DEFAULT_BG(&colour)) return "d";
    if (VTERM_COLOR_IS_INDEXED(&colour)) return "i" + std::to_string(colour.indexed.idx);
    return "r" + std::to_string(colour.rgb.red) + "," + std::to_string(colour.rgb.green) + "," +
           std::to_string(colour.rgb.blue);
}

void AppendUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

std::string TmuxSession::VisibleScreen() {
    const std::string capture = Screen(true);
    VTerm* vt = vterm_new(25, 80);
    vterm_set_utf8(vt, 1);
    VTermScreen* screen = vterm_obtain_screen(vt);
    vterm_screen_reset(screen, 1);
    std::string fed;
    for (char c : capture) {
        if (c == '\n') {
            fed += "\r\n";
        } else {
            fed += c;
        }
    }
    vterm_input_write(vt, fed.data(), fed.size());
    std::string out;
    for (int r = 0; r < 25; ++r) {
        for (int c = 0; c < 80; ++c) {
            VTermScreenCell cell;
            vterm_screen_get_cell(screen, VTermPos{r, c}, &cell);
            const uint32_t ch = cell.chars[0];
            const bool blank = ch == 0 || ch == ' ';
            if (blank && !cell.attrs.reverse && !cell.attrs.underline && !cell.attrs.strike &&
                (VTERM_COLOR_IS_DEFAULT_BG(&cell.bg))) {
                out += ' ';
                continue;
            }
            if (ch == 0xFFFFFFFF) continue;
            if (blank) {
                out += ' ';
            } else {
                for (int k = 0; k < VTERM_MAX_CHARS_PER_CELL && cell.chars[k] != 0; ++k) AppendUtf8(out, cell.chars[k]);
            }
            out += "{" + std::to_string(cell.attrs.bold) + std::to_string(cell.attrs.italic) +
                   std::to_string(cell.attrs.underline) + std::to_string(cell.attrs.blink) +
                   std::to_string(cell.attrs.reverse) + std::to_string(cell.attrs.strike) + " " +
                   ColourName(cell.fg) + " " + ColourName(cell.bg) + "}";
        }
        out += '\n';
    }
    vterm_free(vt);
    return out;
}

std::string TmuxSession::Row(int row) {
    std::istringstream lines(Screen());
    std::string line;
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
    int y = -1;
    int x = -1;
    in >> y >> x;
    return {y + 1, x + 1};
}

void TmuxSession::Keys(const std::vector<std::string>& keys) {
    for (const std::string& key : keys) Tmux({"send-keys", key});
}

void TmuxSession::Resize(int columns, int rows) {
    Tmux({"resize-window", "-x", std::to_string(columns), "-y", std::to_string(rows)});
}

void TmuxSession::Type(const std::string& text) { Tmux({"send-keys", "-l", text}); }

std::string TmuxSession::File(const std::string& name) const {
    std::ifstream in(directory_ + "/" + name, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

bool TmuxSession::FileExists(const std::string& name) const {
    struct stat info {};
    return stat((directory_ + "/" + name).c_str(), &info) == 0;
}

bool TmuxSession::WaitFor(const std::function<bool()>& condition, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

bool TmuxSession::WaitForText(const std::string& text, int timeoutMs) {
    return WaitFor([&] { return Screen().find(text) != std::string::npos; }, timeoutMs);
}

bool TmuxSession::WaitForExactly(const std::string& screen, std::pair<int, int> cursor, int timeoutMs) {
    return WaitFor([&] { return VisibleScreen() == screen && Cursor() == cursor; }, timeoutMs);
}
