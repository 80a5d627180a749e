// The hosted shell: a pseudo-terminal pair from posix_openpt, the shell in
// a new session with the slave as its controlling terminal and standard
// descriptors, and the ways it ends.
#include "platform/linux/host/pty_host.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/linux/printer/error_numbers.h"
#include "platform/linux/settings.h"

// Runs a child on the slave side of a new pseudo-terminal and keeps two things for the parent, the
// master descriptor and the child's process id. PtyHostStart fills both; resizing and the
// foreground test go through the master, hanging up and reaping through the id. An id of zero or
// below means there is no child to signal or wait for, and reaping sets it to -1 because the
// system may reuse the number.
extern char** environ;

std::string HostedShellPath() {
    return SettingText("shell");
}

void PtyHostStart(PtyHost& host, const std::string& shell, int rows, int columns, int settingsFd,
                  const std::string& extraEnvironment) {
    Descriptor master(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!master.Valid()) RAISE_SYSTEM_ERROR(errorIllegalFunctionCall, errno);
    char slaveName[128];
    if (grantpt(master.Get()) != 0 || unlockpt(master.Get()) != 0 ||
        ptsname_r(master.Get(), slaveName, sizeof slaveName) != 0)
        RAISE_SYSTEM_ERROR(errorIllegalFunctionCall, errno);
    Descriptor slaveEnd(open(slaveName, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!slaveEnd.Valid()) RAISE_SYSTEM_ERROR(errorIllegalFunctionCall, errno);
    const int slave = slaveEnd.Get();
    struct termios settings {};
    if (settingsFd >= 0 && tcgetattr(settingsFd, &settings) == 0) tcsetattr(slave, TCSANOW, &settings);
    struct winsize size {};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    // Set before the fork, so the shell finds the right size when it first asks.
    ioctl(master.Get(), TIOCSWINSZ, &size);

    // Everything the child needs is made before the fork.
    std::string name = shell;
    const size_t slash = name.rfind('/');
    if (slash != std::string::npos) name = name.substr(slash + 1);
    std::vector<char*> argv = {name.data(), nullptr};
    // The name is kept with its '=': for "AB=1" it is "AB=", which does not match an inherited
    // "ABC=2". Without an '=', npos + 1 wraps to 0, the name is empty and nothing inherited is
    // dropped.
    std::string extraName = extraEnvironment.substr(0, extraEnvironment.find('=') + 1);
    std::vector<char*> envp;
    for (char** e = environ; *e != nullptr; ++e) {
        if (!extraName.empty() && std::strncmp(*e, extraName.c_str(), extraName.size()) == 0) continue;
        envp.push_back(*e);
    }
    std::string extra = extraEnvironment;
    if (!extra.empty()) envp.push_back(extra.data());
    envp.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) RAISE_SYSTEM_ERROR(errorIllegalFunctionCall, errno);
    if (pid == 0) {
        // Must come before TIOCSCTTY, which only a session leader can use. It also makes the
        // child's id its group id, which the kill calls and the foreground test rely on.
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(slave, 2);
        if (slave > 2) close(slave);
        sigset_t none;
        sigemptyset(&none);
        // A blocked mask and ignored signals survive execve, so both are put back for the shell.
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int s : {SIGPIPE, SIGCHLD, SIGWINCH, SIGTSTP, SIGTTIN, SIGTTOU}) signal(s, SIG_DFL);
        execve(shell.c_str(), argv.data(), envp.data());
        static const char message[] = "printstand: cannot start the shell\r\n";
        ssize_t ignored = write(2, message, sizeof message - 1);
        (void)ignored;
        // Skips the exit handlers and buffered output that the fork copied from the parent.
        _exit(127);
    }
    // While the parent held the slave open, the master would never give end of output.
    slaveEnd.Reset();
    fcntl(master.Get(), F_SETFL, fcntl(master.Get(), F_GETFL) | O_NONBLOCK);
    host.master = std::move(master);
    host.shellPid = pid;
}

void PtyHostResize(const PtyHost& host, int rows, int columns) {
    if (!host.master.Valid()) return;
    struct winsize size {};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    ioctl(host.master.Get(), TIOCSWINSZ, &size);
}

bool PtyHostShellInForeground(const PtyHost& host) {
    if (!host.master.Valid() || host.shellPid <= 0) return false;
    return tcgetpgrp(host.master.Get()) == host.shellPid;
}

void PtyHostHangUp(pid_t shellPid) {
    if (shellPid <= 0) return;
    kill(-shellPid, SIGHUP);
    kill(-shellPid, SIGCONT);
}

bool PtyHostReap(PtyHost& host, int& status) {
    if (host.shellPid <= 0) return false;
    pid_t r;
    do {
        // Gives 0 while the shell still runs, which counts as not reaped.
        r = waitpid(host.shellPid, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r != host.shellPid) return false;
    host.shellPid = -1;
    return true;
}

int PtyHostEnd(PtyHost& host, int graceMs) {
    int status = 0;
    const pid_t group = host.shellPid;
    if (group > 0) PtyHostHangUp(group);
    host.master.Reset();   // hangs up every process on the slave
    if (group <= 0) return 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
    while (!PtyHostReap(host, status)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            // The grace time is over: SIGKILL cannot be caught, so the wait below can block
            // without a limit of its own.
            kill(-group, SIGKILL);
            kill(group, SIGKILL);
            pid_t r;
            do {
                r = waitpid(group, &status, 0);
            } while (r < 0 && errno == EINTR);
            host.shellPid = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status;
}

int ExitStatusOf(int waitStatus) {
    if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
    // A shell ended by SIGKILL (9) gives 137.
    if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
    return 1;
}
