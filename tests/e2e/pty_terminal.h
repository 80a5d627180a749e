// A pseudo-terminal whose master the test holds, with one program running on
// its slave side in a fixed environment: the test writes key bytes with the
// timing it chooses (one write is one read for the program when the program
// is waiting), and a thread collects everything the program shows.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class PtyTerminal {
public:
    // `argv` is run with exactly `environment`, on an 80 x 25 terminal.
    PtyTerminal(const std::vector<std::string>& argv, const std::vector<std::string>& environment);
    ~PtyTerminal();
    PtyTerminal(const PtyTerminal&) = delete;
    PtyTerminal& operator=(const PtyTerminal&) = delete;

    // One write of the bytes to the master, as a terminal sends a key.
    void Write(std::string_view bytes);
    // Everything shown so far, and its length (a mark to search from).
    std::string Output();
    size_t OutputSize();
    // Waits until `text` shows at or after `from`.
    bool WaitForOutput(const std::string& text, size_t from = 0, int timeoutMs = 15000);
    pid_t Pid() const { return pid_; }
    // Waits for the program to end; its wait status, or -1 after the time.
    int WaitForExit(int timeoutMs = 10000);

private:
    void Collect();
    int master_ = -1;
    pid_t pid_ = -1;
    int status_ = -1;
    bool exited_ = false;
    std::mutex mutex_;
    std::string output_;
    std::thread reader_;
};
