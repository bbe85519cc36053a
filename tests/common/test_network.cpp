#include "common/NetworkConnection.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/Clock.h"
#include "tests/support/LoopbackPorts.h"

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
std::string freePort() { return std::to_string(testsupport::freeLoopbackPort()); }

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

TEST(NetworkConnection, ClientThatClosesIsNoticedAndTheListenerAcceptsAgain) {
    NetworkConnection server;
    ASSERT_EQ(server.listen("0", NetworkConnection::kTcp4), 0);
    const std::string port = std::to_string(server.boundPort());
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        {
            NetworkConnection client;
            ASSERT_EQ(client.connect("127.0.0.1", port), 0);
            ASSERT_TRUE(eventually([&] { return server.isConnected(); }));
            ASSERT_EQ(client.send("bye"), 0);
            ASSERT_EQ(receiveAll(server, 3), "bye");
        }  // the client goes away
        // The first receive that sees the end of the stream closes the connection.
        ASSERT_TRUE(eventually([&] {
            server.receive();
            return !server.isConnected();
        }));
        EXPECT_TRUE(server.endOfStream());
    }
}

TEST(NetworkConnection, ListensOnLoopbackAndRefusesOtherClients) {
    NetworkConnection server;
    std::vector<std::string> refused;
    std::mutex refusedLock;
    server.setRefusalHandler([&](const std::string& address, const std::string&) {
        std::lock_guard<std::mutex> hold(refusedLock);
        refused.push_back(address);
    });
    server.setAllowedPeers({"127.0.0.1"});
    ASSERT_EQ(server.listen("0", NetworkConnection::kTcp4), 0);
    const std::string port = std::to_string(server.boundPort());

    // Bound to 127.0.0.1 only: another loopback address finds nobody listening.
    NetworkConnection elsewhere;
    EXPECT_EQ(elsewhere.connect("127.0.0.2", port, 1000), -4);

    // A client whose address is not allowed is dropped (and reported); the listener waits on.
    int raw = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(0x7f000003);  // 127.0.0.3
    ASSERT_EQ(bind(raw, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(server.boundPort()));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(raw, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> hold(refusedLock);
        return !refused.empty();
    }));
    EXPECT_EQ(refused.front(), "127.0.0.3");
    char byte;
    EXPECT_EQ(recv(raw, &byte, 1, 0), 0);  // closed on it
    close(raw);
    EXPECT_FALSE(server.isConnected());

    NetworkConnection allowed;
    ASSERT_EQ(allowed.connect("127.0.0.1", port), 0);
    EXPECT_TRUE(eventually([&] { return server.isConnected(); }));
}

TEST(NetworkConnection, MegabytesUnderBackPressureArriveWhole) {
    NetworkConnection server;
    ASSERT_EQ(server.listen("0", NetworkConnection::kTcp4), 0);
    // A plain client that connects, reads nothing for a while (so our sends would block),
    // then reads everything and checks the pattern.
    const std::string script =
        "import socket,sys,time\n"
        "s=socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)\n"
        "s.connect(('127.0.0.1', int(sys.argv[1]))); time.sleep(0.5)\n"
        "d=b''\n"
        "while True:\n"
        "  b=s.recv(65536)\n"
        "  if not b: break\n"
        "  d+=b\n"
        "blk=bytes(i*7%251 for i in range(1048576))\n"
        "ok=all(d[i:i+1048576]==blk[:len(d)-i] for i in range(0,len(d),1048576))\n"
        "print(len(d), 'pattern' if ok else 'corrupt')\n";
    const std::string command =
        "/usr/bin/python3 -c \"" + script + "\" " + std::to_string(server.boundPort());
    FILE* client = popen(command.c_str(), "r");
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(eventually([&] { return server.isConnected(); }));

    std::string data(1 << 20, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 % 251);
    // Megabyte sends return at once; once the socket's buffers are full the rest waits
    // in our queue instead of being dropped.
    size_t sends = 0;
    while (sends < 16 && server.pendingBytes() == 0) {
        ASSERT_EQ(server.send(data), 0);
        ++sends;
    }
    EXPECT_GT(server.pendingBytes(), 0u);
    ASSERT_TRUE(
        eventually([&] { return server.flush() == 0 && server.pendingBytes() == 0; }, 20000));
    server.close();
    char line[128] = {0};
    ASSERT_NE(fgets(line, sizeof line, client), nullptr);
    pclose(client);
    EXPECT_EQ(std::string(line), std::to_string(sends << 20) + " pattern\n");
}

TEST(NetworkConnection, PeerThatStopsReadingFailsTheSendAndTheListenerListensAgain) {
    const std::string port = freePort();
    NetworkConnection server;
    ASSERT_EQ(server.listen(port, NetworkConnection::kTcp4), 0);
    server.setSendTimeoutMs(200);

    NetworkConnection client;  // connects, then never reads
    ASSERT_EQ(client.connect("127.0.0.1", port), 0);
    ASSERT_TRUE(eventually([&] { return server.isConnected(); }));

    // Keep sending while the peer takes nothing: the bytes queue up until the peer has
    // been silent for the time-out (or the queue is full), then the send fails.
    const std::string chunk(16 * 1024, 's');
    EXPECT_TRUE(eventually([&] { return server.send(chunk) != 0; }, 20000));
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

TEST(NetworkConnection, DatagramsFromPeersNobodyAllowedAreIgnored) {
    const std::string port = freePort();
    NetworkConnection endpoint;
    int refusals = 0;
    endpoint.setRefusalHandler([&](const std::string&, const std::string&) { ++refusals; });
    endpoint.setAllowedPeers({"127.0.0.1"});
    ASSERT_EQ(endpoint.listen(port, NetworkConnection::kUdp4), 0);

    auto sender = [](uint32_t address) {
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(address);
        bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
        return fd;
    };
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int stranger = sender(0x7f000002);  // 127.0.0.2
    int friendly = sender(INADDR_LOOPBACK);
    ASSERT_EQ(sendto(stranger, "/evil", 5, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 5);
    ASSERT_EQ(sendto(friendly, "/good", 5, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 5);
    EXPECT_EQ(receiveAll(endpoint, 5), "/good");
    EXPECT_EQ(refusals, 1);

    // The reply goes to the allowed sender, never to the stranger.
    EXPECT_EQ(endpoint.send("/reply"), 0);
    char buffer[64];
    ssize_t n = recv(friendly, buffer, sizeof buffer, 0);
    EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0), "/reply");
    EXPECT_EQ(recv(stranger, buffer, sizeof buffer, MSG_DONTWAIT), -1);
    close(stranger);
    close(friendly);
}

// The kernel's socket tables name the owner of the other end of a loopback connection,
// over IPv4 and IPv6; the listener's own user is who the tests run as.
TEST(NetworkConnection, PeerSocketOwnerIsReadFromTheSocketTables) {
    struct Case {
        const char* listen;
        int mode;
    };
    for (const Case& c : {Case{"127.0.0.1", NetworkConnection::kTcp4},
                          Case{"::1", NetworkConnection::kTcp6}}) {
        SCOPED_TRACE(c.listen);
        int listener = socket(c.mode == NetworkConnection::kTcp6 ? AF_INET6 : AF_INET,
                              SOCK_STREAM, 0);
        ASSERT_GE(listener, 0);
        sockaddr_storage at{};
        socklen_t length;
        if (c.mode == NetworkConnection::kTcp6) {
            auto& a = reinterpret_cast<sockaddr_in6&>(at);
            a.sin6_family = AF_INET6;
            a.sin6_addr = in6addr_loopback;
            length = sizeof a;
        } else {
            auto& a = reinterpret_cast<sockaddr_in&>(at);
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            length = sizeof a;
        }
        if (bind(listener, reinterpret_cast<sockaddr*>(&at), length) != 0) {
            close(listener);
            continue;  // no IPv6 loopback here
        }
        ASSERT_EQ(::listen(listener, 1), 0);
        getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length);
        int client = socket(at.ss_family, SOCK_STREAM, 0);
        ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&at), length), 0);
        int accepted = accept(listener, nullptr, nullptr);
        ASSERT_GE(accepted, 0);
        EXPECT_EQ(NetworkConnection::peerSocketOwner(accepted), long(geteuid()));
        close(client);
        close(accepted);
        close(listener);
    }
}

// The same tables name the owner of the socket a datagram left, found by the sender's
// address and port: bound to loopback or to the wildcard address, an IPv4 socket or an
// IPv6 one sending to an IPv4 endpoint. Once the sender's socket is closed: nobody.
TEST(NetworkConnection, DatagramSenderOwnerIsReadFromTheSocketTables) {
    const int receiver = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(receiver, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    socklen_t atLength = sizeof at;
    getsockname(receiver, reinterpret_cast<sockaddr*>(&at), &atLength);
    sockaddr_in6 mapped{};
    mapped.sin6_family = AF_INET6;
    mapped.sin6_port = at.sin_port;
    inet_pton(AF_INET6, "::ffff:127.0.0.1", &mapped.sin6_addr);

    struct Shape {
        int family;
        const char* bound;  // null: bound by its first send, to the wildcard address
    } shapes[] = {{AF_INET, nullptr},
                  {AF_INET, "127.0.0.1"},
                  {AF_INET6, nullptr},
                  {AF_INET6, "::ffff:127.0.0.1"}};
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(std::to_string(shape.family) + " " + (shape.bound ? shape.bound : "-"));
        const bool six = shape.family == AF_INET6;
        const int sender = socket(shape.family, SOCK_DGRAM, 0);
        if (six && sender < 0) continue;  // no IPv6 here
        ASSERT_GE(sender, 0);
        if (shape.bound) {
            sockaddr_storage own{};
            own.ss_family = sa_family_t(shape.family);
            void* address =
                six ? static_cast<void*>(&reinterpret_cast<sockaddr_in6&>(own).sin6_addr)
                    : static_cast<void*>(&reinterpret_cast<sockaddr_in&>(own).sin_addr);
            inet_pton(shape.family, shape.bound, address);
            ASSERT_EQ(bind(sender, reinterpret_cast<sockaddr*>(&own),
                           six ? sizeof(sockaddr_in6) : sizeof(sockaddr_in)),
                      0);
        }
        const ssize_t sent =
            six ? sendto(sender, "/x", 2, 0, reinterpret_cast<sockaddr*>(&mapped), sizeof mapped)
                : sendto(sender, "/x", 2, 0, reinterpret_cast<sockaddr*>(&at), sizeof at);
        ASSERT_EQ(sent, 2);
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        char byte[4];
        ASSERT_EQ(recvfrom(receiver, byte, sizeof byte, 0, reinterpret_cast<sockaddr*>(&from),
                           &fromLength),
                  2);
        EXPECT_EQ(NetworkConnection::datagramSenderOwner(reinterpret_cast<sockaddr*>(&from)),
                  long(geteuid()));
        close(sender);
        EXPECT_EQ(NetworkConnection::datagramSenderOwner(reinterpret_cast<sockaddr*>(&from)), -1);
    }
    close(receiver);
}

// A client that says nothing is dropped by the idle probe and the listener takes the
// next one; a client that keeps talking stays well past the probe's time.
TEST(NetworkConnection, IdleProbeDropsASilentClientAndKeepsATalkingOne) {
    NetworkConnection server;
    ASSERT_EQ(server.listen("0", NetworkConnection::kTcp4), 0);
    const std::string port = std::to_string(server.boundPort());
    const double probeEnds = NetworkConnection::kIdleMs + NetworkConnection::kProbeMs;

    // A client that says nothing and takes nothing of what it is sent: once its side and
    // ours are full, the probe finds no room to write and drops it.
    NetworkConnection silent;
    ASSERT_EQ(silent.connect("127.0.0.1", port), 0);
    ASSERT_TRUE(eventually([&] { return server.isConnected(); }));
    server.setSendTimeoutMs(600000);  // the probe, not the send path, is under test
    const std::string chunk(1 << 20, 'x');
    // Well past what the two sockets hold, within what our side queues.
    for (int i = 0; i < 14; ++i) ASSERT_EQ(server.send(chunk), 0);
    // The owner's thread is busy past the whole probe before it looks again (as on a
    // loaded machine): the client still gets the probe's full time from that look.
    sleepMs(probeEnds + 500);
    const double filled = getTimeMs();
    ASSERT_TRUE(eventually(
        [&] {
            server.receive();
            return !server.isConnected();
        },
        probeEnds + 20000));
    EXPECT_GE(getTimeMs() - filled, NetworkConnection::kProbeMs);
    EXPECT_NE(server.errorText().find("took and sent nothing"), std::string::npos)
        << server.errorText();

    NetworkConnection talker;
    ASSERT_EQ(talker.connect("127.0.0.1", port), 0);
    ASSERT_TRUE(eventually([&] { return server.isConnected(); }));
    const double start = getTimeMs();
    double lastSent = start;
    std::string got;
    while (getTimeMs() - start < probeEnds * 1.5) {
        if (getTimeMs() - lastSent > 300) {
            ASSERT_EQ(talker.send("."), 0);
            lastSent = getTimeMs();
        }
        got += server.receive();
        ASSERT_TRUE(server.isConnected()) << server.errorText();
        sleepMs(5);
    }
    EXPECT_FALSE(got.empty());

    // A client that only listens stays while it takes what is sent to it.
    server.close();
    server.listen(port, NetworkConnection::kTcp4);
    NetworkConnection listener;
    ASSERT_EQ(listener.connect("127.0.0.1", port), 0);
    ASSERT_TRUE(eventually([&] { return server.isConnected(); }));
    const double listening = getTimeMs();
    while (getTimeMs() - listening < probeEnds * 1.5) {
        ASSERT_EQ(server.send("status"), 0);
        server.receive();
        ASSERT_TRUE(server.isConnected()) << server.errorText();
        listener.receive();
        sleepMs(20);
    }
}
