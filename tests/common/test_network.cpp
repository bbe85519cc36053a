#include "common/NetworkConnection.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "common/Clock.h"

namespace {

// Polls a condition the way the owner's tick does, for at most boundMs.
bool eventually(const std::function<bool()>& condition, double boundMs = 5000) {
    const double deadline = getTimeMs() + boundMs;
    while (getTimeMs() < deadline) {
        if (condition()) return true;
        sleepMs(2);
    }
    return condition();
}

// A port nobody listens on right now.
std::string freePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return std::to_string(ntohs(a.sin_port));
}

std::string receiveAll(NetworkConnection& c, size_t bytes) {
    std::string got;
    eventually([&] {
        got += c.receive();
        return got.size() >= bytes;
    });
    return got;
}

}  // namespace

TEST(NetworkConnection, TcpServerTakesOneClientAndTalksBothWays) {
    NetworkConnection server;
    ASSERT_EQ(server.listen("0", NetworkConnection::kTcp4), 0);
    const std::string port = std::to_string(server.boundPort());

    NetworkConnection client;
    ASSERT_EQ(client.connect("127.0.0.1", port), 0);
    ASSERT_TRUE(eventually([&] { return server.isConnected(); }));

    EXPECT_EQ(client.send(""), 0);  // nothing goes out
    EXPECT_EQ(client.send("<cmd>deck 1 play</cmd>"), 0);
    EXPECT_EQ(receiveAll(server, 22), "<cmd>deck 1 play</cmd>");
    // Larger than one receive: comes in pieces of at most 512 bytes.
    std::string big(3000, 'x');
    EXPECT_EQ(server.send(big), 0);
    std::string piece = receiveAll(client, 1);
    EXPECT_LE(piece.size(), 512u);
    EXPECT_EQ(piece + receiveAll(client, big.size() - piece.size()), big);

    // The listener closed after the first client: a second one is refused.
    NetworkConnection second;
    EXPECT_EQ(second.connect("127.0.0.1", port, 1000), -4);
}

TEST(NetworkConnection, ErrorCodes) {
    NetworkConnection holder;
    ASSERT_EQ(holder.listen("0", NetworkConnection::kTcp4), 0);
    NetworkConnection other;
    EXPECT_EQ(other.listen(std::to_string(holder.boundPort()), NetworkConnection::kTcp4), -3);
    EXPECT_EQ(other.listen("not-a-port", NetworkConnection::kTcp4), -1);

    NetworkConnection client;
    EXPECT_EQ(client.connect("127.0.0.1", "not-a-port"), -2);
    EXPECT_EQ(client.connect("127.0.0.1", freePort(), 1000), -4);  // refused
    EXPECT_FALSE(client.isConnected());
    EXPECT_EQ(client.send("x"), -1);
}

TEST(NetworkConnection, PeerCloseIsNoticedAfterTheQuietTime) {
    NetworkConnection server;
    ASSERT_EQ(server.listen("0", NetworkConnection::kTcp4), 0);
    {
        NetworkConnection client;
        ASSERT_EQ(client.connect("127.0.0.1", std::to_string(server.boundPort())), 0);
        ASSERT_TRUE(eventually([&] { return server.isConnected(); }));
        ASSERT_EQ(client.send("bye"), 0);
        ASSERT_EQ(receiveAll(server, 3), "bye");
    }  // the client goes away
    const double closedAt = getTimeMs();
    server.receive();
    EXPECT_TRUE(server.isConnected());  // within the quiet time nothing changes
    ASSERT_TRUE(
        eventually([&] { return !server.receive().empty() || !server.isConnected(); }, 6000));
    EXPECT_GE(getTimeMs() - closedAt, 1900.0);
}

TEST(NetworkConnection, FailedSendClosesAndListensAgainOnTheSamePort) {
    const std::string port = freePort();
    NetworkConnection server;
    ASSERT_EQ(server.listen(port, NetworkConnection::kTcp4), 0);
    server.setSendTimeoutMs(200);

    NetworkConnection client;  // connects, then never reads
    ASSERT_EQ(client.connect("127.0.0.1", port), 0);
    ASSERT_TRUE(eventually([&] { return server.isConnected(); }));

    // Keep sending until the peer's buffers are full: that send fails rather than
    // dropping part of the text.
    const std::string chunk(64 * 1024, 's');
    int result = 0;
    for (int i = 0; i < 2000 && result == 0; ++i) result = server.send(chunk);
    EXPECT_EQ(result, -1);
    EXPECT_FALSE(server.isConnected());

    // The server listens again on its port: a new client gets through.
    NetworkConnection next;
    EXPECT_EQ(next.connect("127.0.0.1", port), 0);
    EXPECT_TRUE(eventually([&] { return server.isConnected(); }));
}

TEST(NetworkConnection, UdpRepliesToTheLastSender) {
    const std::string port = freePort();
    NetworkConnection endpoint;
    ASSERT_EQ(endpoint.listen(port, NetworkConnection::kUdp4), 0);
    EXPECT_TRUE(endpoint.isConnected());

    // Before any datagram arrives, sends go to this machine on the endpoint's own port.
    EXPECT_EQ(endpoint.send("/ping"), 0);
    EXPECT_EQ(receiveAll(endpoint, 5), "/ping");

    NetworkConnection peer;
    ASSERT_EQ(peer.listen(freePort(), NetworkConnection::kUdp4), 0);
    // The peer's first send goes to its own port; aim it at the endpoint instead by
    // having the endpoint hear from it first.
    int raw = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(raw, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
    ASSERT_EQ(sendto(raw, "/hello", 6, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 6);
    EXPECT_EQ(receiveAll(endpoint, 6), "/hello");

    EXPECT_EQ(endpoint.send("/reply"), 0);
    char buffer[64];
    ssize_t n = recv(raw, buffer, sizeof buffer, 0);
    EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0), "/reply");
    close(raw);
}
