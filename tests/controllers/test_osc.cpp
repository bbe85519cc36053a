// OSC controllers: datagrams read into "address==value" texts, matched like any message,
// taken only from allowed senders; replies to the local host, then to the last sender.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "MatchingRig.h"
#include "controllers/BytePattern.h"
#include "tests/support/PeerProgram.h"

using corvane::oscDatagramText;

namespace {

std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s.push_back(char(b));
    return s;
}

// "/deck1/volume" padded to 16, ",f" padded to 4, then 0.5f big-endian (0x3f000000).
const std::string kVolume = std::string("/deck1/volume\0\0\0,f\0\0", 20) + bytes({0x3f, 0, 0, 0});

// A UDP socket on a loopback address; port 0 lets the system choose.
struct Udp {
    explicit Udp(const char* address, int port = 0) {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        inet_pton(AF_INET, address, &a.sin_addr);
        bound = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        this->port = ntohs(a.sin_port);
    }
    ~Udp() { close(fd); }
    void sendTo(int toPort, const std::string& data) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(toPort));
        inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
        sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // The next datagram within the bound; empty when none came.
    std::string receive(int boundMs = 5000) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, boundMs) != 1) return "";
        char buffer[600];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, size_t(n)) : "";
    }
    // The text of the next OSC datagram within the bound; empty when none came.
    std::string receiveText(int boundMs = 5000) {
        const std::string datagram = receive(boundMs);
        if (datagram.empty()) return "";
        std::string text;
        return oscDatagramText(datagram, text) ? text : "?";
    }
    bool quiet() {
        pollfd p{fd, POLLIN, 0};
        return poll(&p, 1, 200) == 0;
    }
    int fd = -1, port = 0;
    bool bound = false;
};

// Runs what follows it as the user nobody, with no groups.
const std::vector<std::string> kStranger = {"setpriv", "--reuid=65534", "--regid=65534",
                                            "--clear-groups"};

// A sender (python3 -c, then: port, "4" or "6", the address to bind or "", the address
// sent to) of three volume messages that keeps its socket until stopped; it prints "sent",
// or "no socket" when the system has no such socket.
const std::string kLingeringSender =
    "import socket,struct,sys,time\n"
    "six=sys.argv[2]=='6'\n"
    "try:\n"
    "  s=socket.socket(socket.AF_INET6 if six else socket.AF_INET,socket.SOCK_DGRAM)\n"
    "  if sys.argv[3]: s.bind((sys.argv[3],0))\n"
    "except OSError:\n"
    "  print('no socket',flush=True)\n"
    "  sys.exit(0)\n"
    "m=b'/deck1/volume'+bytes(3)+b',f'+bytes(2)+struct.pack('>f',0.25)\n"
    "for i in range(3): s.sendto(m,(('::ffff:' if six else '')+sys.argv[4],"
    "int(sys.argv[1])))\n"
    "print('sent',flush=True)\n"
    "time.sleep(600)\n";

// An IPv4 address of this machine's that is not loopback (the OSC input is IPv4); empty
// when the machine has none.
std::string ownNetworkAddress() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return "";
    std::string found;
    for (const ifaddrs* a = list; a && found.empty(); a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || (a->ifa_flags & IFF_LOOPBACK) ||
            !(a->ifa_flags & IFF_UP))
            continue;
        char text[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr, text,
                  sizeof text);
        found = text;
    }
    freeifaddrs(list);
    return found;
}

}  // namespace

TEST(OscMessages, DatagramTexts) {
    struct Case {
        std::string datagram;
        const char* text;  // null: ignored
        const char* why;
    } cases[] = {
        {kVolume, "/deck1/volume==0.5000", "a float argument"},
        {std::string("/a\0\0,ff\0", 8) + bytes({0xbf, 0xc0, 0, 0, 0x40, 0, 0, 0}), "/a==-1.5000",
         "the first of two floats"},
        {std::string("/a\0\0,i\0\0", 8) + bytes({0, 0, 0, 1}), nullptr, "an integer argument"},
        {std::string("/a\0\0,\0\0\0", 8), nullptr, "no argument"},
        {std::string("#bundle\0", 8) + std::string(8, '\0') + kVolume, nullptr, "a bundle"},
        {"/deck1/volume", nullptr, "an address without its zero byte"},
        {std::string("/a\0\0,f", 6), nullptr, "type tags without their zero byte"},
        {std::string("/a\0\0,f\0\0", 8) + bytes({0x3f, 0}), nullptr, "a cut float"},
        {std::string("/a\0", 3), nullptr, "padding past the end"},
        {"", nullptr, "empty"},
    };
    for (const Case& c : cases) {
        std::string text = "unchanged";
        EXPECT_EQ(oscDatagramText(c.datagram, text), c.text != nullptr) << c.why;
        if (c.text) {
            EXPECT_EQ(text, c.text) << c.why;
        }
    }
}

struct OscRig : controllertest::MatchingRig {
    OscRig()
        : MatchingRig(
              "<output><type>button</type><value>deviceconnect</value>"
              "<bytes_down>/corvane/connect==1</bytes_down><bytes_up>/corvane/connect==0</bytes_up>"
              "</output>"
              "<input><type>slider</type><value>volume</value><bytes>/deck1/volume</bytes></input>",
              "OSC") {}
    // Opens the device on a port of the system's choice, replying to `reply`'s port;
    // the port it listens on, or -1.
    int open(const Udp& reply) {
        device->oscInputPort = "0";
        device->oscReplyPort = reply.port;
        if (!device->open("OSC", corvane::kControllerOsc, "0")) return -1;
        return device->oscIncoming->boundPort();
    }
    // Starts the sender that keeps its socket (this user's, or another's when not own) and
    // waits until it has sent or found no socket of that family. `peer` keeps the sender,
    // and so its socket, until the caller has looked at what came; `output` is what it said.
    static void sendLingering(const testsupport::TempDir& dir, bool own, const std::string& port,
                              const std::string& family, const std::string& bind,
                              const std::string& to,
                              std::unique_ptr<testsupport::PeerProgram>& peer,
                              std::string& output) {
        std::vector<std::string> args = own ? std::vector<std::string>{} : kStranger;
        for (const std::string& a : {std::string("/usr/bin/python3"), std::string("-c"),
                                     kLingeringSender, port, family, bind, to})
            args.push_back(a);
        peer = std::make_unique<testsupport::PeerProgram>(args, dir.file("sender.txt"));
        const bool said = peer->waitForOutput(
            [](const std::string& out) { return out == "sent\n" || out == "no socket\n"; }, 30000);
        output = peer->output();
        ASSERT_TRUE(said) << output;
    }
    // Datagrams from this machine are queued as they are sent: one step takes them all. The
    // user's own move the slider, another user's nothing.
    void expectOneStepTakes(bool own) {
        device->update();
        const auto calls = skin.take();
        if (own) {
            ASSERT_EQ(calls.size(), 3u);
            EXPECT_DOUBLE_EQ(calls[0].a, 0.25);
        } else {
            EXPECT_TRUE(calls.empty());
        }
        EXPECT_FALSE(device->oscIncoming->waitReadable(0)) << "every datagram was read";
    }
};

TEST(OscDevice, ReceivesFromAllowedSendersAndRepliesToTheLast) {
    Udp local("127.0.0.1");
    ASSERT_TRUE(local.bound);
    Udp secondSame("127.0.0.2", local.port);
    ASSERT_TRUE(secondSame.bound);
    OscRig rig;
    corvane::HIDDevice& d = *rig.device;
    d.oscInputPort = "0";
    d.oscReplyPort = local.port;
    d.oscAllowedPeers = {"127.0.0.1", "127.0.0.2"};
    ASSERT_TRUE(d.open("OSC", corvane::kControllerOsc, "0"));
    EXPECT_TRUE(d.inputOpen);
    EXPECT_TRUE(d.outputOpen);
    const int in = d.oscIncoming->boundPort();
    ASSERT_GT(in, 0);
    EXPECT_NE(d.oscOutgoing->boundPort(), local.port) << "the reply port is the peer's";
    EXPECT_EQ(local.receiveText(), "/corvane/connect==1.0000") << "before any datagram: local host";

    // Datagrams on loopback are queued at once; one step takes them all.
    auto settle = [&] { d.update(); };
    Udp sender("127.0.0.1");
    for (const std::string& ignored : {std::string("/a\0\0,i\0\0\0\0\0\1", 12),
                                       std::string("#bundle\0", 8) + std::string(8, '\0') + kVolume})
        sender.sendTo(in, ignored);
    Udp stranger("127.0.0.3");
    stranger.sendTo(in, kVolume);
    sender.sendTo(in, std::string("/other\0\0,f\0\0", 12) + bytes({0x3f, 0, 0, 0}));
    settle();
    EXPECT_TRUE(rig.skin.take().empty()) << "ignored datagrams and senders";

    sender.sendTo(in, kVolume);
    // The datagram may still be on its way: bounded retries of the periodic step.
    for (int i = 0; i < 200 && rig.skin.calls.empty(); ++i) {
        local.quiet();
        d.update();
    }
    const auto calls = rig.skin.take();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].op, "set");
    EXPECT_DOUBLE_EQ(calls[0].a, 0.5);

    // After a datagram from 127.0.0.2, replies go there.
    Udp far("127.0.0.2");
    far.sendTo(in, kVolume);
    for (int i = 0; i < 200 && rig.skin.calls.empty(); ++i) {
        local.quiet();
        d.update();
    }
    EXPECT_EQ(rig.skin.take().size(), 1u);
    d.close();
    EXPECT_EQ(secondSame.receiveText(), "/corvane/connect==0.0000");
    EXPECT_TRUE(local.quiet()) << "not to the local host any more";
}

// liblo's own tools as the peer. oscsend closes its socket as soon as it has sent: by the
// time the device reads the datagram nothing shows whose it was, and a datagram from this
// machine whose sender cannot be told is dropped (logged once). The same bytes from a
// socket that stays are read: a float moves the slider, an integer is ignored.
TEST(OscDevice, LibloToolsAsPeer) {
    OscRig rig;
    corvane::HIDDevice& d = *rig.device;
    Udp reply("127.0.0.1");
    const int in = rig.open(reply);
    ASSERT_GT(in, 0);
    EXPECT_EQ(reply.receiveText(), "/corvane/connect==1.0000");
    auto oscsend = [](int port, const std::string& message) {
        int status = -1;
        testsupport::runCommand("oscsend 127.0.0.1 " + std::to_string(port) + " " + message,
                                &status);
        return status;
    };
    const std::string dropped =
        "OSC: ignored datagrams from 127.0.0.1 (the owner of its socket cannot be told)";
    auto droppedLines = [&] {
        return std::count(rig.skin.log.begin(), rig.skin.log.end(), dropped);
    };
    for (int round = 0; round < 2; ++round) {
        // Datagrams on loopback are queued as they are sent.
        ASSERT_EQ(oscsend(in, "/deck1/volume f 0.5"), 0);
        d.update();
    }
    EXPECT_FALSE(d.oscIncoming->waitReadable(0)) << "both datagrams were read";
    EXPECT_EQ(droppedLines(), 1);
    EXPECT_TRUE(rig.skin.take().empty());

    Udp capture("127.0.0.1"), relay("127.0.0.1");
    ASSERT_EQ(oscsend(capture.port, "/deck1/volume f 0.5"), 0);
    relay.sendTo(in, capture.receive());
    for (int i = 0; i < 200 && rig.skin.calls.empty(); ++i) {
        reply.quiet();
        d.update();
    }
    const auto calls = rig.skin.take();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_DOUBLE_EQ(calls[0].a, 0.5);
    ASSERT_EQ(oscsend(capture.port, "/deck1/volume i 1"), 0);
    relay.sendTo(in, capture.receive());
    reply.quiet();
    d.update();
    EXPECT_TRUE(rig.skin.take().empty()) << "an integer argument";
}

// Datagrams from this machine count only when the socket that sent them belongs to the
// user running the program. Another user's senders change nothing, whatever their
// socket's shape (IPv4 or IPv6, bound to loopback or not, or closed at once), and are
// logged once per reason however many datagrams they send; the user's own senders of
// each shape drive the device.
TEST(OscDevice, OnlyTheUsersOwnSendersOnThisMachineDriveIt) {
    if (testsupport::asAnotherUser().empty()) GTEST_SKIP() << testsupport::kNeedsAnotherUser;
    if (testsupport::runCommand("command -v oscsend && "
                                "command -v /usr/bin/python3")
            .empty())
        GTEST_SKIP() << "no oscsend or python3";
    OscRig rig;
    corvane::HIDDevice& d = *rig.device;
    Udp reply("127.0.0.1");
    const int port = rig.open(reply);
    ASSERT_GT(port, 0);
    const std::string in = std::to_string(port);
    struct Shape {
        const char* family;
        const char* bind;
    } shapes[] = {{"4", ""}, {"4", "127.0.0.1"}, {"6", ""}, {"6", "::ffff:127.0.0.1"}};
    testsupport::TempDir dir;
    for (bool own : {false, true}) {
        for (const Shape& shape : shapes) {
            SCOPED_TRACE(std::string(own ? "own " : "another user's ") + shape.family + " " +
                         shape.bind);
            std::unique_ptr<testsupport::PeerProgram> peer;
            std::string said;
            ASSERT_NO_FATAL_FAILURE(OscRig::sendLingering(dir, own, in, shape.family, shape.bind,
                                                          "127.0.0.1", peer, said));
            if (said == "no socket\n" && shape.family == std::string("6"))
                continue;  // no IPv6 here
            ASSERT_NO_FATAL_FAILURE(rig.expectOneStepTakes(own));
        }
    }
    // A one-shot sender of another user: gone before its datagram is read.
    int status = -1;
    testsupport::runCommand(
        testsupport::asAnotherUser() + "oscsend 127.0.0.1 " + in + " /deck1/volume f 0.25",
        &status);
    ASSERT_EQ(status, 0);
    d.update();
    EXPECT_TRUE(rig.skin.take().empty());

    const std::vector<std::string> expected = {
        "OSC: ignored datagrams from 127.0.0.1 (its socket belongs to user 65534, not to the "
        "user running this program)",
        "OSC: ignored datagrams from 127.0.0.1 (the owner of its socket cannot be told)"};
    std::vector<std::string> logged;
    for (const std::string& line : rig.skin.log)
        if (line.rfind("OSC: ignored", 0) == 0) logged.push_back(line);
    EXPECT_EQ(logged, expected);
}

// OSC listening on every interface with every peer allowed: a sender on this machine that
// sends from the machine's own network address is judged as one on loopback is. Another
// user's datagrams change nothing, whether its socket stays (bound to the address or not)
// or is gone at once, with one log line per sender and reason; the user's own move the
// slider.
TEST(OscDevice, AnotherUsersSenderOnThisMachinesOwnAddressChangesNothing) {
    if (testsupport::asAnotherUser().empty()) GTEST_SKIP() << testsupport::kNeedsAnotherUser;
    if (testsupport::runCommand("command -v oscsend && command -v /usr/bin/python3").empty())
        GTEST_SKIP() << "no oscsend or python3";
    const std::string address = ownNetworkAddress();
    if (address.empty()) GTEST_SKIP() << "this machine has no address but loopback";
    OscRig rig;
    corvane::HIDDevice& d = *rig.device;
    d.oscBindAddress = "*";
    d.oscAllowedPeers = {"*"};
    Udp reply("127.0.0.1");
    const int port = rig.open(reply);
    ASSERT_GT(port, 0);
    const std::string in = std::to_string(port);

    testsupport::TempDir dir;
    for (bool own : {false, true}) {
        for (const std::string& bind : {std::string(), address}) {
            SCOPED_TRACE(std::string(own ? "own" : "another user's") + ", bound to '" + bind + "'");
            std::unique_ptr<testsupport::PeerProgram> peer;
            std::string said;
            ASSERT_NO_FATAL_FAILURE(
                OscRig::sendLingering(dir, own, in, "4", bind, address, peer, said));
            ASSERT_EQ(said, "sent\n");
            // Datagrams to the machine's own address go through loopback.
            ASSERT_NO_FATAL_FAILURE(rig.expectOneStepTakes(own));
        }
    }
    // A one-shot sender of another user: gone before its datagram is read.
    int status = -1;
    testsupport::runCommand(
        testsupport::asAnotherUser() + "oscsend " + address + " " + in + " /deck1/volume f 0.25",
        &status);
    ASSERT_EQ(status, 0);
    d.update();
    EXPECT_TRUE(rig.skin.take().empty());

    const std::vector<std::string> expected = {
        "OSC: ignored datagrams from " + address +
            " (its socket belongs to user 65534, not to the user running this program)",
        "OSC: ignored datagrams from " + address + " (the owner of its socket cannot be told)"};
    std::vector<std::string> logged;
    for (const std::string& line : rig.skin.log)
        if (line.rfind("OSC: ignored", 0) == 0) logged.push_back(line);
    EXPECT_EQ(logged, expected);
}
