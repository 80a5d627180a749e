// The socket between copies: a round trip with a resident thread, calls that
// find no resident, requests that are dropped, and the directory checks.
#include "platform/linux/host/mux_socket.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

using Words = std::array<uint16_t, muxWords>;

// A private runtime directory of the test's own as $XDG_RUNTIME_DIR.
class MuxSocketTest : public ::testing::Test {
protected:
    // mkdtemp replaces the X characters in the buffer itself, so the name must be a writable array
    // and not a literal. Each test gets a new directory, and what one leaves behind cannot reach
    // the next.
    void SetUp() override {
        char name[] = "/tmp/mux-test-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        runtime = name;
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        hadOld = old != nullptr;
        // The text is copied before setenv runs, since the pointer from getenv may no longer hold
        // after the variable changes.
        if (hadOld) oldValue = old;
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    }
    void TearDown() override {
        // A variable that was not set is unset again instead of being set to an empty string,
        // which a later getenv would report as present.
        if (hadOld) setenv("XDG_RUNTIME_DIR", oldValue.c_str(), 1);
        else unsetenv("XDG_RUNTIME_DIR");
        fs::remove_all(runtime);
    }

    // A client connected to `path` that has written `bytes` (and shut down
    // its side when `finish`).
    static int RawClient(const std::string& path, const std::vector<unsigned char>& bytes, bool finish) {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address is zeroed and one byte is kept back, so the path stays terminated even if it
        // has to be cut.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        // Ending only the writing side shows the resident the end of the request, while the client
        // can still read an answer from the same descriptor.
        if (finish) shutdown(fd, SHUT_WR);
        return fd;
    }

    std::string runtime;
    bool hadOld = false;
    std::string oldValue;
};

// The request as it travels: "QPMQ", version 1, ten words, little endian.
std::vector<unsigned char> WireRequest(const Words& words) {
    // The version takes two bytes, low byte first, like the words: 0xC700 travels as 00 C7. With
    // ten words the request is 6 + 20 = 26 bytes.
    std::vector<unsigned char> bytes = {'Q', 'P', 'M', 'Q', 1, 0};
    for (uint16_t word : words) {
        bytes.push_back(static_cast<unsigned char>(word & 0xFF));
        bytes.push_back(static_cast<unsigned char>(word >> 8));
    }
    return bytes;
}

// For a listening socket, readable means that a connection waits. For a connected one it is also
// true at the end of the stream, so a dropped client wakes up here as well.
bool WaitReadable(int fd, int ms) {
    pollfd waitFor{fd, POLLIN, 0};
    return poll(&waitFor, 1, ms) == 1;
}

TEST_F(MuxSocketTest, CallIsAnsweredByTheResident) {
    std::string path;
    int listenFd = MuxListen(path);
    ASSERT_GE(listenFd, 0);
    EXPECT_EQ(fs::path(path).parent_path(), fs::path(runtime) / "printstand");
    struct stat info {};
    ASSERT_EQ(lstat((runtime + "/printstand").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_TRUE(fs::is_socket(path));

    // Most words differ in their high and low bytes, and 0xFFFF and 0x8000 have the top bit set,
    // so swapped bytes or a sign extension would show in the comparison.
    Words request = {0x0001, 0xC700, 0x1234, 0x0003, 0x5150, 0x0005, 0x0006, 0x0007, 0xFFFF, 0x8000};
    Words answer = request;
    answer[1] = 0x00FF;
    answer[4] = 0xAFAE;
    Words seen{};
    // MuxCall blocks until the answer arrives, so the resident's side needs a thread of its own.
    std::thread resident([&] {
        for (int tries = 0; tries < 50 && WaitReadable(listenFd, 100); ++tries) {
            int connection = MuxAcceptRequest(listenFd, seen.data());
            if (connection >= 0) {
                MuxAnswer(connection, answer.data());
                return;
            }
        }
    });
    // MuxCall writes the answer over the words it was given, so it gets a copy and the request
    // stays intact for the comparison with what the resident saw.
    Words words = request;
    EXPECT_TRUE(MuxCall(path, words.data(), 2000));
    // The join comes before seen is read: until then the other thread may still be writing it.
    resident.join();
    EXPECT_EQ(seen, request);
    EXPECT_EQ(words, answer);

    MuxCloseListener(listenFd, path);
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(MuxSocketTest, NoAnswerLeavesTheWordsUnchanged) {
    const Words original = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    std::string path;
    int listenFd = MuxListen(path);
    ASSERT_GE(listenFd, 0);

    // A listener that never answers: the call times out.
    Words words = original;
    // The connection itself succeeds, because the kernel queues it without an accept. What runs
    // out is the 150 ms wait for the answer.
    EXPECT_FALSE(MuxCall(path, words.data(), 150));
    EXPECT_EQ(words, original);

    // The socket file is left but nobody listens: refused.
    close(listenFd);
    EXPECT_FALSE(MuxCall(path, words.data(), 150));
    EXPECT_EQ(words, original);

    // No copy at all.
    MuxCloseListener(-1, path);
    // The descriptor was closed above, so the listener is closed with -1 and not with a number
    // that another file may have taken by now.
    EXPECT_FALSE(MuxCall(path, words.data(), 150));
    EXPECT_FALSE(MuxCall("", words.data(), 150));
    EXPECT_EQ(words, original);
}

TEST_F(MuxSocketTest, ResidentAnswersWireFormatAndDropsBadRequests) {
    std::string path;
    int listenFd = MuxListen(path);
    ASSERT_GE(listenFd, 0);
    const Words words = {0, 0xC700, 0, 0, 0x5150, 0, 0, 0, 0, 0x1234};
    std::vector<unsigned char> good = WireRequest(words);

    // Nothing waiting: nothing accepted.
    Words seen{};
    EXPECT_EQ(MuxAcceptRequest(listenFd, seen.data()), -1);

    std::vector<unsigned char> longer = good;
    longer.push_back(0);
    std::vector<unsigned char> wrongMagic = good;
    // This turns the magic into "QPMA", the one an answer carries, so an answer sent as a request
    // has to be refused too.
    wrongMagic[3] = 'A';
    std::vector<unsigned char> wrongVersion = good;
    wrongVersion[4] = 2;
    struct Case {
        const char* what;
        std::vector<unsigned char> bytes;
        bool finish;
    } cases[] = {
        {"short", std::vector<unsigned char>(good.begin(), good.begin() + 10), true},
        {"long", longer, true},
        {"wrong magic", wrongMagic, true},
        {"wrong version", wrongVersion, true},
        {"empty", {}, true},
        {"slow: whole request, never finished", good, false},
        {"slow: half a request", std::vector<unsigned char>(good.begin(), good.begin() + 13), false},
    };
    // The two slow cases leave the client's side open, and this thread is the only one running, so
    // MuxAcceptRequest has to give up by itself or the test would hang. A whole request of 26
    // bytes is still dropped when its end never comes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int client = RawClient(path, c.bytes, c.finish);
        ASSERT_TRUE(WaitReadable(listenFd, 1000));
        EXPECT_EQ(MuxAcceptRequest(listenFd, seen.data()), -1);
        // Dropped without an answer: the client sees the end at once.
        ASSERT_TRUE(WaitReadable(client, 1000));
        char byte;
        // Zero is an orderly end. A connection closed with bytes still unread can give the client
        // a reset instead, which read reports as -1.
        EXPECT_LE(read(client, &byte, 1), 0);
        close(client);
    }

    // Client and resident can share one thread here: the connection waits in the queue, and the
    // small request fits in the socket's buffer before anybody reads it.
    int client = RawClient(path, good, true);
    ASSERT_TRUE(WaitReadable(listenFd, 1000));
    int connection = MuxAcceptRequest(listenFd, seen.data());
    ASSERT_GE(connection, 0);
    EXPECT_EQ(seen, words);
    Words answer = words;
    answer[1] = 0xBEEF;
    MuxAnswer(connection, answer.data());
    std::vector<unsigned char> expected = WireRequest(answer);
    expected[3] = 'A';  // "QPMA"
    // The buffer is larger than the 26 bytes expected, so surplus bytes would be caught. The loop
    // reads on until the stream ends, as an answer may come in several pieces.
    std::vector<unsigned char> received(64);
    ssize_t got = 0, n;
    while (WaitReadable(client, 1000) && (n = read(client, received.data() + got, received.size() - got)) > 0)
        got += n;
    received.resize(static_cast<size_t>(got));
    EXPECT_EQ(received, expected);
    close(client);
    MuxCloseListener(listenFd, path);
}

TEST_F(MuxSocketTest, DirectoryMustBeThePrivateOwnOne) {
    std::string path;
    // Never a socket in a directory that is not the user's private own:
    // it goes into one made afresh instead.
    const auto expectElsewhere = [&] {
        const int listenFd = MuxListen(path);
        ASSERT_GE(listenFd, 0);
        EXPECT_NE(path.rfind(runtime + "/", 0), 0u) << path;
        // The dash after the user's number tells the directory made afresh from the plain
        // fallback, which ends with the number.
        EXPECT_EQ(path.rfind("/tmp/printstand-" + std::to_string(getuid()) + "-", 0), 0u) << path;
        MuxCloseListener(listenFd, path);
    };
    // Open to others.
    ASSERT_EQ(mkdir((runtime + "/printstand").c_str(), 0755), 0);
    // mkdir takes the umask off the mode: under 077 the directory would come out as 0700 and be
    // private after all. chmod sets the bits regardless.
    chmod((runtime + "/printstand").c_str(), 0755);
    expectElsewhere();
    // rmdir succeeds only on an empty directory, so this also shows that nothing was left in the
    // refused one.
    ASSERT_EQ(rmdir((runtime + "/printstand").c_str()), 0);

    // A link to a private directory.
    ASSERT_EQ(mkdir((runtime + "/elsewhere").c_str(), 0700), 0);
    // The relative target is resolved from the link's own directory. What it leads to is private
    // and the user's own, so being a link is the only ground for refusing it.
    ASSERT_EQ(symlink("elsewhere", (runtime + "/printstand").c_str()), 0);
    expectElsewhere();
    EXPECT_TRUE(fs::is_empty(runtime + "/elsewhere"));
    unlink((runtime + "/printstand").c_str());

    // A plain file in its place.
    close(creat((runtime + "/printstand").c_str(), 0600));
    expectElsewhere();
    unlink((runtime + "/printstand").c_str());

    // Created fresh, it is accepted (and made 0700 whatever the umask).
    mode_t oldMask = umask(0);
    int fd = MuxListen(path);
    // The umask belongs to the whole process, so it is put back before the assertion, which could
    // leave the test early.
    umask(oldMask);
    ASSERT_GE(fd, 0);
    struct stat info {};
    ASSERT_EQ(lstat((runtime + "/printstand").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    MuxCloseListener(fd, path);
}

TEST_F(MuxSocketTest, UnusableRuntimeDirectoryFallsBackToTmp) {
    for (const char* value : {"relative/dir", "/nonexistent-runtime-dir"}) {
        SCOPED_TRACE(value);
        setenv("XDG_RUNTIME_DIR", value, 1);
        std::string path;
        int fd = MuxListen(path);
        ASSERT_GE(fd, 0);
        // Here the usual directory cannot be had at all, and the plain name is expected, with no
        // suffix: /tmp/printstand-1000 for user 1000.
        EXPECT_EQ(fs::path(path).parent_path(), fs::path("/tmp/printstand-" + std::to_string(getuid())));
        MuxCloseListener(fd, path);
    }
}

}  // namespace

namespace {

// The usual directory is not this user's own: another user's directory (made
// so by chown, when the test may) or a link. The socket goes into a private
// directory of its own, calls reach it, the notice says where, and the
// directory goes again at close.
TEST_F(MuxSocketTest, DirectoryNotOursFallsBackToAPrivateOne) {
    struct Case {
        const char* name;
        std::function<bool(const std::string&)> spoil;   // false: cannot be set up here
    };
    const Case cases[] = {
        {"another user's directory",
         [](const std::string& usual) {
             // The directory is made before the check for root, so without root it stays behind
             // when the case is skipped. The remove_all at the start of the next round clears it.
             return mkdir(usual.c_str(), 0777) == 0 && geteuid() == 0 && chown(usual.c_str(), 65534, 65534) == 0;
         }},
        {"a link to a directory", [this](const std::string& usual) {
             fs::create_directory(runtime + "/elsewhere");
             return symlink((runtime + "/elsewhere").c_str(), usual.c_str()) == 0;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string usual = runtime + "/printstand";
        fs::remove_all(usual);
        if (!c.spoil(usual)) continue;
        std::string path;
        std::string notice;
        const int listenFd = MuxListen(path, &notice);
        ASSERT_GE(listenFd, 0) << notice;
        const std::string made = fs::path(path).parent_path();
        EXPECT_EQ(made.rfind("/tmp/printstand-" + std::to_string(getuid()) + "-", 0), 0u) << path;
        EXPECT_NE(notice.find(usual + " is not this user's own private directory: the socket is in " + made),
                  std::string::npos)
            << notice;
        // lstat does not follow links, so a link in place of the directory would fail the check
        // that follows.
        struct stat info {};
        ASSERT_EQ(lstat(made.c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        EXPECT_EQ(info.st_uid, getuid());

        std::thread resident([&] {
            Words seen{};
            for (int tries = 0; tries < 50 && WaitReadable(listenFd, 100); ++tries) {
                const int connection = MuxAcceptRequest(listenFd, seen.data());
                if (connection >= 0) {
                    seen[0] = 0x4242;
                    MuxAnswer(connection, seen.data());
                    return;
                }
            }
        });
        Words words = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
        EXPECT_TRUE(MuxCall(path, words.data(), 2000));
        resident.join();
        // The call sent 1 in this word, so 0x4242 can only have come from the resident, over the
        // socket in the private directory.
        EXPECT_EQ(words[0], 0x4242);
        MuxCloseListener(listenFd, path);
        EXPECT_FALSE(fs::exists(made));
    }
}

}  // namespace
