// A private tmux server with one 80 x 25 window running the program from a
// small outer script in a fixed, simple environment, for tests of the whole
// program on a real terminal: keys sent with send-keys, the screen read
// with capture-pane, waits that poll for screen conditions.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

class TmuxSession {
public:
    // `arguments` follow the program's name on its command line; `extra`
    // are NAME=VALUE settings added to (or replacing) the fixed ones.
    // `startDirectory` is where the program is started ("" for the
    // session's own directory).
    explicit TmuxSession(const std::string& arguments = "", const std::vector<std::string>& extra = {},
                         const std::string& startDirectory = "", int columns = 80, int rows = 25);
    ~TmuxSession();
    TmuxSession(const TmuxSession&) = delete;
    TmuxSession& operator=(const TmuxSession&) = delete;

    const std::string& Directory() const { return directory_; }
    // The screen as text (rows joined by newlines), or with SGR escapes.
    std::string Screen(bool escapes = false);
    // The screen as a viewer sees it: every cell's character, colours and
    // attributes as read back by a terminal emulator from the capture with
    // escapes, blanks that show nothing all alike. (tmux's capture tells an
    // erased cell from one never written; a viewer cannot.)
    std::string VisibleScreen();
    // One row, 1-based, without trailing blanks.
    std::string Row(int row);
    // A tmux format about the pane ("#{mouse_sgr_flag}").
    std::string Format(const std::string& format);
    // The cursor, 1-based row and column.
    std::pair<int, int> Cursor();
    // tmux key names ("M-i", "Enter", "Escape", "End"), one after another.
    // Keys and text are sent as a person types: each at least 100 ms after
    // what was sent before, so that each is a read of its own for the
    // program (keys closer together are a burst to it, in which an Enter
    // chooses nothing).
    void Keys(const std::vector<std::string>& keys);
    // Literal text, sent at once.
    void Type(const std::string& text);
    // tmux key names sent without the pause: in one send-keys command
    // (tmux writes them to the pane at once), or each in a send-keys of its
    // own right after the one before (a few milliseconds apart).
    void KeysInOneCommand(const std::vector<std::string>& keys);
    void KeysBackToBack(const std::vector<std::string>& keys);
    // A tmux command on this server ("set", "-sg", "escape-time", "10").
    std::string Command(const std::vector<std::string>& arguments) { return Tmux(arguments); }
    // The server's socket, for a client of the test's own.
    const std::string& Socket() const { return socket_; }
    // The window's new size.
    void Resize(int columns, int rows);
    // Every byte the program writes to the pane from now on is appended to
    // the file `name` in the session's directory.
    void PipeOutput(const std::string& name);
    // The pane's scrollback (the lines above the visible screen), as text.
    std::string History();
    std::string File(const std::string& name) const;
    bool FileExists(const std::string& name) const;

    // Polls `condition` every 20 ms up to `timeoutMs`.
    static bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 15000);
    bool WaitForText(const std::string& text, int timeoutMs = 15000);
    // Waits for the screen (with escapes) and cursor to be exactly these.
    bool WaitForExactly(const std::string& screen, std::pair<int, int> cursor, int timeoutMs = 15000);

private:
    std::string Tmux(std::vector<std::string> arguments);
    void PaceKeys();
    std::chrono::steady_clock::time_point lastKeys_{};
    std::string directory_;
    std::string socket_;
};
