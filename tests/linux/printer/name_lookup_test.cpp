// A socket:// printer whose name server never answers: the look-up is
// bounded by the printer time-out and is error 24. Run in a child process
// with a network and mount namespace of its own (root only): loopback up, a
// name server on 127.0.0.1 that reads and never answers, and a resolv.conf
// naming it bound over /etc/resolv.conf.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/linux/settings.h"
#include "platform/printer_port.h"
#include "platform/runtime_error.h"

namespace {

enum Outcome { timedOut = 0, otherError = 1, tooSlow = 2, cannotSetUp = 3, noError = 4 };

// The child's part: sets up the silent name server, then opens the port.
int InSilentNetwork() {
    if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) return cannotSetUp;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return cannotSetUp;
    const int control = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq loopback{};
    std::strcpy(loopback.ifr_name, "lo");
    if (control < 0 || ioctl(control, SIOCGIFFLAGS, &loopback) != 0) return cannotSetUp;
    loopback.ifr_flags = static_cast<short>(loopback.ifr_flags | IFF_UP);
    if (ioctl(control, SIOCSIFFLAGS, &loopback) != 0) return cannotSetUp;
    // Takes the queries and never answers them.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int silent = socket(AF_INET, SOCK_DGRAM, 0);
    if (silent < 0 || bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return cannotSetUp;
    char resolv[] = "/tmp/silent-resolv-XXXXXX";
    const int fd = mkstemp(resolv);
    const std::string text = "nameserver 127.0.0.1\noptions timeout:30 attempts:3\n";
    if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return cannotSetUp;
    close(fd);
    const bool bound = mount(resolv, "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
    unlink(resolv);
    if (!bound) return cannotSetUp;

    setenv("PRINTSTAND_LPT1", "socket://printer.example.invalid:9100", 1);
    setenv("PRINTSTAND_TIMEOUT", "1", 1);
    if (!LoadSettings("").empty()) return cannotSetUp;
    const auto start = std::chrono::steady_clock::now();
    int outcome = noError;
    try {
        PortOpen("LPT1:");
    } catch (const RuntimeError& error) {
        outcome = error.number == 24 ? timedOut : otherError;
    }
    if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(2500)) outcome = tooSlow;
    return outcome;
}

TEST(NameLookup, ASilentNameServerIsATimeOutWithinTheTimeOut) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for namespaces of its own";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(InSilentNetwork());
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    const int outcome = WEXITSTATUS(status);
    if (outcome == cannotSetUp) GTEST_SKIP() << "no network or mount namespace here";
    EXPECT_EQ(outcome, timedOut) << "1: another error, 2: longer than the time-out allows, 4: no error";
}

}  // namespace
