// The program on a pseudo-terminal of the test's own (PtyTerminal), hosting
// `cat` on a raw terminal instead of a shell: every byte that reaches the
// hosted program lands in a file, and the printer is a file too. For key
// tests that check exactly what the printer and the hosted program got.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/pty_terminal.h"

// The panel's title, shown while it is open.
extern const std::string panelTitle;

class CatProgram {
public:
    // What `cat` is started with: "midSequence" leaves the output inside an
    // escape sequence for good, "midSequenceAWhile" for 0.7 s;
    // "bracketedPaste" asks the terminal for bracketed paste first;
    // "oneByte" ends after the first byte it reads.
    enum class Hosted { cat, midSequence, midSequenceAWhile, bracketedPaste, oneByte };

    struct Setup {
        Hosted hosted = Hosted::cat;
        std::vector<std::string> arguments;   // after the program's name
        std::vector<std::string> extra;       // NAME=VALUE added to the environment
        std::string config;                   // the configuration file's text ("" for none)
    };

    explicit CatProgram(Hosted hosted = Hosted::cat);
    explicit CatProgram(const Setup& setup);
    ~CatProgram();
    CatProgram(const CatProgram&) = delete;
    CatProgram& operator=(const CatProgram&) = delete;

    PtyTerminal& Terminal() { return *terminal_; }
    const std::string& Directory() const { return directory_; }
    // The hosted program runs, on a raw terminal.
    bool Ready();
    std::string Printer() const;
    std::string Received() const;
    // Types a sentinel on its own and waits until the hosted program has
    // it: the panel is closed and everything typed before has arrived. The
    // sentinel is then taken off Received().
    bool Settle(int timeoutMs = 6000);

private:
    std::string directory_;
    size_t sentinelsSeen_ = 0;
    std::unique_ptr<PtyTerminal> terminal_;
};
