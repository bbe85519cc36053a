// The single-instance lock and the command-line hand-over between two starts.
#include "platform/window/HeadlessWindowSystem.h"
#include "platform/window/SingleInstance.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using testsupport::TempDir;

namespace {

// Pumps the window system until a CopyData message arrives or the bound passes.
bool waitForCopyData(win::WindowSystem& ws, win::Message& out,
                     std::future<win::HandOverResult>* sender) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (ws.peekMessage(out, true) && out.kind == win::MessageKind::CopyData) return true;
        if (sender && sender->wait_for(std::chrono::milliseconds(1)) == std::future_status::ready &&
            !ws.peekMessage(out, false))
            return false;  // the sender gave up and nothing is queued
    }
    return false;
}

std::string folderIn(const TempDir& dir) {
    std::string error;
    std::string f = win::prepareInstanceFolder(dir.path(), "Corvane", &error);
    EXPECT_FALSE(f.empty()) << error;
    return f;
}

}  // namespace

TEST(InstanceFolder, IsPrivateToTheUser) {
    TempDir dir;
    const std::string folder = folderIn(dir);
    EXPECT_EQ(folder, dir.path() + "/corvane");
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A folder others may enter is tightened; a link in its place is refused.
    chmod(folder.c_str(), 0755);
    EXPECT_EQ(folderIn(dir), folder);
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    TempDir other;
    std::string error;
    ASSERT_EQ(symlink(other.path().c_str(), (dir.path() + "/evil").c_str()), 0);
    EXPECT_TRUE(win::prepareInstanceFolder(dir.path(), "Evil", &error).empty());
    EXPECT_NE(error.find("not a folder"), std::string::npos) << error;
}

TEST(InstanceLock, SecondHolderSeesTheFirst) {
    TempDir dir;
    const std::string folder = folderIn(dir);
    std::string error;
    win::InstanceLock first, second, third;
    ASSERT_TRUE(first.acquire(folder, &error)) << error;
    EXPECT_FALSE(first.alreadyExisted());
    EXPECT_TRUE(first.owned());
    ASSERT_TRUE(second.acquire(folder, &error)) << error;
    EXPECT_TRUE(second.alreadyExisted());
    EXPECT_FALSE(second.owned());
    first.release();  // the first instance ends
    ASSERT_TRUE(third.acquire(folder, &error)) << error;
    EXPECT_FALSE(third.alreadyExisted());
}

TEST(HandOver, DeliversTheExactBytesWithTag) {
    TempDir dir;
    const std::string folder = folderIn(dir);
    win::HeadlessWindowSystem ws;
    const win::WindowId main = ws.createWindow({});
    win::InstanceListener listener;
    std::string error;
    ASSERT_TRUE(listener.start(folder, true, main, &error)) << error;
    ws.addMessageSource(&listener);

    // Quotes, blanks, UTF-8 and a byte 0 inside: all arrive, nothing is added.
    const std::string line =
        std::string("/usr/bin/corvane \"/music/Björk - Jóga.mp3\" -quit\0x", 52);
    auto sender = std::async(
        std::launch::async, [&] { return win::handOverToRunningInstance(folder, 1, line, 10000); });
    win::Message m;
    ASSERT_TRUE(waitForCopyData(ws, m, &sender));
    EXPECT_EQ(m.window, main);
    EXPECT_EQ(m.tag, 1u);
    EXPECT_EQ(m.data.size(), line.size());
    EXPECT_EQ(m.data, line);
    EXPECT_EQ(sender.get(), win::HandOverResult::Delivered);
}

TEST(HandOver, NoListenerAndStaleSocket) {
    TempDir dir;
    const std::string folder = folderIn(dir);
    EXPECT_EQ(win::handOverToRunningInstance(folder, 1, "x", 1000),
              win::HandOverResult::NoListener);

    // A socket file left by an instance that was killed: nobody listens on it.
    {
        win::HeadlessWindowSystem ws;
        win::InstanceListener crashed;
        std::string error;
        ASSERT_TRUE(crashed.start(folder, true, 1, &error)) << error;
        const std::string path = win::instanceSocketPath(folder);
        // Simulate the kill: keep the file, drop the listening socket.
        ASSERT_EQ(link(path.c_str(), (path + ".keep").c_str()), 0);
        crashed.stop();
        ASSERT_EQ(rename((path + ".keep").c_str(), path.c_str()), 0);
    }
    EXPECT_EQ(win::handOverToRunningInstance(folder, 1, "x", 1000),
              win::HandOverResult::NoListener);

    // A later instance without the lock replaces the stale file, but never a live listener.
    win::HeadlessWindowSystem ws;
    win::InstanceListener fresh, intruder;
    std::string error;
    ASSERT_TRUE(fresh.start(folder, false, 7, &error)) << error;
    EXPECT_FALSE(intruder.start(folder, false, 8, &error));
    ws.addMessageSource(&fresh);
    auto sender = std::async(std::launch::async, [&] {
        return win::handOverToRunningInstance(folder, 1, "abc", 10000);
    });
    win::Message m;
    ASSERT_TRUE(waitForCopyData(ws, m, &sender));
    EXPECT_EQ(m.window, 7u);
    EXPECT_EQ(sender.get(), win::HandOverResult::Delivered);
}

TEST(HandOver, OversizedFrameIsDropped) {
    TempDir dir;
    const std::string folder = folderIn(dir);
    win::HeadlessWindowSystem ws;
    win::InstanceListener listener;
    std::string error;
    ASSERT_TRUE(listener.start(folder, true, 1, &error)) << error;
    ws.addMessageSource(&listener);

    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = win::instanceSocketPath(folder);
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Tag 1, length 0x7FFFFFFF: far beyond what a command line can be.
    const unsigned char header[8] = {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F};
    ASSERT_EQ(send(fd, header, sizeof header, 0), 8);
    // The listener closes the connection without answering.
    char reply;
    ssize_t n = -1;
    for (int i = 0; i < 10000 && n != 0; ++i) {
        win::Message m;
        while (ws.peekMessage(m, true)) EXPECT_NE(m.kind, win::MessageKind::CopyData);
        n = recv(fd, &reply, 1, MSG_DONTWAIT);
        if (n < 0) usleep(1000);
    }
    EXPECT_EQ(n, 0);
    close(fd);
    EXPECT_EQ(win::handOverToRunningInstance(folder, 1,
                                             std::string(win::kMaxHandOverBytes + 1, 'x'), 1000),
              win::HandOverResult::Refused);
}

// A process of another user must not be able to hand a command line over, even when
// it can reach the socket.
TEST(HandOver, RefusesAnotherUser) {
    if (testsupport::asAnotherUser().empty()) GTEST_SKIP() << testsupport::kNeedsAnotherUser;
    TempDir dir;
    const std::string folder = folderIn(dir);
    win::HeadlessWindowSystem ws;
    win::InstanceListener listener;
    std::string error;
    ASSERT_TRUE(listener.start(folder, true, 1, &error)) << error;
    ws.addMessageSource(&listener);
    // Open the way on purpose, as a careless set-up might.
    chmod(dir.path().c_str(), 0755);
    chmod(folder.c_str(), 0755);
    chmod(win::instanceSocketPath(folder).c_str(), 0666);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
        // Our own client refuses to talk to another user's listener...
        if (win::handOverToRunningInstance(folder, 1, "-quit", 5000) !=
            win::HandOverResult::Refused)
            _exit(11);
        // ...and the listener refuses a raw frame from another user: it closes the
        // connection without the confirmation byte.
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s",
                      win::instanceSocketPath(folder).c_str());
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) _exit(12);
        const char frame[13] = {1, 0, 0, 0, 5, 0, 0, 0, '-', 'q', 'u', 'i', 't'};
        (void)!send(fd, frame, sizeof frame, MSG_NOSIGNAL);
        char reply = 0;
        const ssize_t n = recv(fd, &reply, 1, 0);
        _exit(n == 1 ? 0 : 1);
    }
    int status = 0;
    for (int round = 0; round < 20000; ++round) {
        win::Message m;
        while (ws.peekMessage(m, true)) ASSERT_NE(m.kind, win::MessageKind::CopyData);
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) break;
        usleep(1000);
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << "the other user's hand-over must be refused";
    win::Message m;
    while (ws.peekMessage(m, true)) EXPECT_NE(m.kind, win::MessageKind::CopyData);
}
