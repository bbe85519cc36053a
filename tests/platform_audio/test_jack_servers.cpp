// The JACK servers offered as drivers: this user's running servers by their sockets.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/audio/JackDriver.h"
#include "tests/support/TestSupport.h"

namespace {

// A listening Unix socket at path, as a running server leaves one; closed by the caller.
int makeSocket(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

TEST(JackServers, ListedFromTheirSockets) {
    testsupport::TempDir dir;
    const std::string uid = std::to_string(getuid());
    std::vector<int> sockets;
    // Names may hold underscores; only this user's "_0" sockets count.
    for (const std::string& n :
         {"jack_default_" + uid + "_0", "jack_my_live_rig_" + uid + "_0",
          "jack_other_" + std::to_string(getuid() + 1) + "_0", "jack_second_" + uid + "_1"}) {
        sockets.push_back(makeSocket(dir.file(n)));
        ASSERT_GE(sockets.back(), 0) << n;
    }
    // A plain file of a server's name is not a server.
    FILE* f = std::fopen(dir.file("jack_stale_" + uid + "_0").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);

    EXPECT_EQ(platform_audio::listJackServers(dir.path()),
              (std::vector<std::string>{"default", "my_live_rig"}));
    EXPECT_TRUE(platform_audio::listJackServers(dir.file("missing")).empty());
    for (int fd : sockets) close(fd);
}
