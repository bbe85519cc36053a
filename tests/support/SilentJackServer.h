#pragma once
// A JACK server that takes connections and never answers: a listening socket where a
// running server keeps its own, for this user. A client's open connects and then waits
// for an answer for ever, as with a server that is stopped or stuck on a dead client.
// Closing it makes a waiting open fail.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace testsupport {

class SilentJackServer {
public:
    explicit SilentJackServer(const std::string& tag) {
        static int counter = 0;
        name_ = "cvnsilent" + tag + std::to_string(getpid()) + "_" + std::to_string(++counter);
        path_ = "/dev/shm/jack_" + name_ + "_" + std::to_string(getuid()) + "_0";
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path_.c_str());
        unlink(path_.c_str());
        if (fd_ >= 0 && (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
                         listen(fd_, 16) != 0)) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~SilentJackServer() { close(); }
    SilentJackServer(const SilentJackServer&) = delete;
    SilentJackServer& operator=(const SilentJackServer&) = delete;

    bool ok() const { return fd_ >= 0; }
    const std::string& name() const { return name_; }
    // Refuses the waiting clients and goes.
    void close() {
        if (fd_ < 0) return;
        ::close(fd_);
        fd_ = -1;
        unlink(path_.c_str());
    }

private:
    std::string name_, path_;
    int fd_ = -1;
};

}  // namespace testsupport
