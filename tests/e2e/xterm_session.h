// A real xterm on a private X server (Xvfb) running the program from the
// same outer script as the tmux harness, for what only a real terminal
// shows: keys arrive as real key events (XTEST, through xdotool) and go
// through xterm's own keyboard handling (its Meta and eight-bit rules), and
// the screen is read back by xterm itself. xterm runs with its default
// resources; the only one added binds a spare key (XF86Launch5) to xterm's
// print-immediate() action, which writes the visible screen with its
// attributes to a file.
#pragma once

#include <string>
#include <vector>

class XtermSession {
public:
    struct Setup {
        std::string arguments;                // after the program's name
        std::vector<std::string> extra;       // NAME=VALUE for the program's environment
        std::vector<std::string> resources;   // further -xrm resources for xterm
        std::string locale = "C.UTF-8";       // LANG of xterm and of the program
        int columns = 80;
        int rows = 25;
        std::string startDirectory;           // "" for the session's own directory
        std::string afterProgram;             // shell text the outer script runs after the program
        std::string beforeProgram;            // and before it
    };

    XtermSession();
    explicit XtermSession(const Setup& setup);
    ~XtermSession();
    XtermSession(const XtermSession&) = delete;
    XtermSession& operator=(const XtermSession&) = delete;

    // "" once xterm's window is up, else what failed.
    const std::string& Error() const { return error_; }
    const std::string& Directory() const { return directory_; }

    // xdotool key names, pressed one after another with `delayMs` between
    // them ("alt+i", "Return", "Escape", "e", "Down"). The default is a
    // person's pace: keys much closer together can reach the program in
    // one read, a burst, in which an Enter chooses nothing.
    void Keys(const std::vector<std::string>& keys, int delayMs = 100);
    // Literal text as key presses, `delayMs` apart.
    void Type(const std::string& text, int delayMs = 12);
    // The visible screen as xterm dumps it: rows with its SGR sequences.
    std::string Dump();
    // The visible screen as plain text rows (escapes removed, trailing
    // blanks kept as xterm writes them), joined by newlines.
    std::string Screen();
    // The visible screen read back through a terminal emulator: characters,
    // colours and attributes of every cell.
    std::string VisibleScreen();
    bool WaitForText(const std::string& text, int timeoutMs = 15000);
    // The window's pixels (xwd format): equal images mean an equal screen,
    // cursor included.
    std::string Screenshot();
    std::string File(const std::string& name) const;
    bool FileExists(const std::string& name) const;

private:
    std::string X(std::vector<std::string> arguments);
    std::string directory_;
    std::string display_;
    std::string window_;
    std::string error_;
    int columns_ = 80;
    int rows_ = 25;
    int xvfbPid_ = -1;
    int xtermPid_ = -1;
};
