// Pieces shared by the end-to-end harnesses.
#include "tests/e2e/e2e_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

// Starts child programs, builds the scripts and environment they run in, and turns terminal output
// into text that tests can compare. ProgramEnvironment's list is meant to go to WriteOuterScript,
// which quotes each entry and writes two shell scripts, the outer one running the inner one. Both
// spawning functions build argument arrays that borrow the callers' strings, but one waits for its
// child and the other returns at once with the pid. The functions share no state beyond the
// process environment declared here.
extern char** environ;

std::string RunProgram(const std::vector<std::string>& arguments, bool readOutput) {
    int pipeFds[2];
    // Close-on-exec keeps the child from inheriting either pipe end under its original number; the
    // copy made on descriptor 1 survives the exec.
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
    // The parent's write end must go before the read loop, or read would never report end of file.
    // When output goes to /dev/null, the loop therefore ends at once with nothing read.
    close(pipeFds[1]);
    std::string out;
    char buffer[8192];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
    close(pipeFds[0]);
    // Waiting comes after the pipe is drained: a child with more output than the pipe holds would
    // otherwise block while the parent waits for it. The exit status is dropped, so a failed start
    // and a silent program both give "".
    if (spawned == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
    }
    return out;
}

// A single quote cannot appear inside single quotes, so each one closes the string, adds an
// escaped quote and reopens it: it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& s) {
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

std::vector<std::string> ProgramEnvironment(const std::string& directory, const std::vector<std::string>& extra,
                                            const std::string& term) {
    std::vector<std::string> environment = {
        "PATH=/usr/bin:/bin", "TERM=" + term, "SHELL=/bin/sh", "PS1=$ ", "HOME=" + directory + "/home",
        "XDG_RUNTIME_DIR=" + directory + "/xdg", "PRINTSTAND_LPT1=" + directory + "/lpt1",
        "PRINTSTAND_LPT2=" + directory + "/lpt2", "PRINTSTAND_TIMEOUT=3"};
    for (const std::string& e : extra) {
        // The name keeps its '=', so that "TERM=" matches only TERM and not a longer name such as
        // TERMINFO. Entries already added are searched too, so the last of several extras with one
        // name wins.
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
    return environment;
}

std::string WriteOuterScript(const std::string& directory, const std::vector<std::string>& environment,
                             const std::string& arguments, const std::string& startDirectory,
                             const std::string& afterProgram, const std::string& beforeProgram) {
    // Both exec and env replace the running process, so the pid that program.sh writes with $$
    // stays that of the program itself. env -i drops everything inherited, leaving just the listed
    // entries.
    std::string command = "exec env -i";
    for (const std::string& e : environment) command += " " + ShellQuote(e);
    command += " " + ShellQuote(PRINTSTAND_BINARY);
    // Added unquoted: this is shell text, so the caller quotes whatever needs it.
    if (!arguments.empty()) command += " " + arguments;

    const std::string d = ShellQuote(directory);
    std::ofstream program(directory + "/program.sh");
    program << "echo $$ > " << d << "/pid\n"
            << "cd " << ShellQuote(startDirectory.empty() ? directory : startDirectory) << "\n"
            << command << "\n";
    program.close();
    std::ofstream script(directory + "/outer.sh");
    // beforeProgram runs ahead of the first stty, so terminal settings it changes count as the
    // state to compare with. The echo has to follow the inner sh directly, because $? holds just
    // the last command's status. The closing sleep keeps the terminal occupied after the program
    // ends.
    script << beforeProgram << "\n"
           << "stty -g > " << d << "/stty-before\n"
           << "sh " << d << "/program.sh\n"
           << "echo \"OUTER-EXIT $?\"\n"
           // Renamed into place, so that a test never reads it half written.
           << "stty -g > " << d << "/stty-after.part && mv " << d << "/stty-after.part " << d << "/stty-after\n"
           << afterProgram << "\n"
           << "exec sleep 1000\n";
    script.close();
    return directory + "/outer.sh";
}

namespace {

std::string ColourName(const VTermColor& colour) {
    // Tested first because libvterm marks a default colour with a flag on top of its indexed or
    // RGB type.
    if (VTERM_COLOR_IS_DEFAULT_FG(&colour) || VTERM_COLOR_IS_DEFAULT_BG(&colour)) return "d";
    if (VTERM_COLOR_IS_INDEXED(&colour)) return "i" + std::to_string(colour.indexed.idx);
    return "r" + std::to_string(colour.rgb.red) + "," + std::to_string(colour.rgb.green) + "," +
           std::to_string(colour.rgb.blue);
}

// Writes one code point as one to four bytes, six bits in each continuation byte: 0x4E2D becomes
// E4 B8 AD.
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

std::string VisibleScreenOf(const std::string& escapes, int columns, int rows) {
    VTerm* vt = vterm_new(rows, columns);
    vterm_set_utf8(vt, 1);
    VTermScreen* screen = vterm_obtain_screen(vt);
    vterm_screen_reset(screen, 1);
    std::string fed;
    for (char c : escapes) {
        if (c == '\n') {
            // A bare line feed moves down without returning to column one, so each row would start
            // where the last one ended. A newline after the bottom row scrolls the screen.
            fed += "\r\n";
        } else {
            fed += c;
        }
    }
    vterm_input_write(vt, fed.data(), fed.size());
    std::string out;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            VTermScreenCell cell;
            vterm_screen_get_cell(screen, VTermPos{r, c}, &cell);
            const uint32_t ch = cell.chars[0];
            const bool blank = ch == 0 || ch == ' ';
            // Foreground, bold, italic and blink are ignored here since they cannot be seen on an
            // empty cell.
            if (blank && !cell.attrs.reverse && !cell.attrs.underline && !cell.attrs.strike &&
                (VTERM_COLOR_IS_DEFAULT_BG(&cell.bg))) {
                out += ' ';
                continue;
            }
            // libvterm puts this value in the right half of a double-width character, whose left
            // half has already been written.
            if (ch == 0xFFFFFFFF) continue;
            if (blank) {
                out += ' ';
            } else {
                for (int k = 0; k < VTERM_MAX_CHARS_PER_CELL && cell.chars[k] != 0; ++k) AppendUtf8(out, cell.chars[k]);
            }
            // The digits are bold, italic, underline, blink, reverse and strike, then foreground
            // and background: a bold A in default colours gives A{100000 d d}.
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

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last check catches a condition that came true during the final sleep, and makes a zero
    // time-out still test once.
    return condition();
}

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

int SpawnProgram(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                 int extraFd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Done after the opens for descriptors 1 and 2, as file actions run in the order added.
    if (extraFd >= 0) posix_spawn_file_actions_adddup2(&actions, extraFd, 3);
    std::vector<char*> argv;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(),
                                     environment.empty() ? environ : envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // Nothing here reaps the child; that is left to whoever holds the pid.
    return spawned == 0 ? pid : -1;
}

int ColumnOf(const std::string& row, const std::string& text) {
    const size_t at = row.find(text);
    if (at == std::string::npos) return 0;
    int column = 1;
    for (size_t i = 0; i < at; ++i) {
        // Continuation bytes (10xxxxxx) are skipped, so columns count code points: x after a
        // two-byte é is at byte offset 2 but column 2, not 3.
        if ((static_cast<unsigned char>(row[i]) & 0xC0) != 0x80) ++column;
    }
    return column;
}
