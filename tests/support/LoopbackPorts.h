#pragma once
// Loopback ports for the tests' peers and servers: a socket bound to a port the kernel
// picks, and a port that is free right now (bound, then closed again, so a program under
// test or an outside server can take it).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

// A loopback socket of that type (SOCK_STREAM or SOCK_DGRAM) bound to a port the kernel
// picks, which goes to `port`; -1 (and port -1) when none could be had. The caller closes it.
inline int bindLoopback(int type, int& port) {
    port = -1;
    const int fd = socket(AF_INET, type, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        close(fd);
        return -1;
    }
    port = ntohs(a.sin_port);
    return fd;
}

// A loopback port nobody uses right now; -1 when none could be had.
inline int freeLoopbackPort(int type = SOCK_STREAM) {
    int port = -1;
    const int fd = bindLoopback(type, port);
    if (fd >= 0) close(fd);
    return port;
}

}  // namespace testsupport
