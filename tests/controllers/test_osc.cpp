// OSC controllers: datagrams read into "address==value" texts, matched like any message,
// taken only from allowed senders; replies to the local host, then to the last sender.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "MatchingRig.h"
#include "controllers/BytePattern.h"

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
    // The text of the next OSC datagram within the bound; empty when none came.
    std::string receiveText(int boundMs = 5000) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, boundMs) != 1) return "";
        char buffer[600];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        std::string text;
        if (n <= 0 || !oscDatagramText(std::string(buffer, size_t(n)), text)) return "?";
        return text;
    }
    bool quiet() {
        pollfd p{fd, POLLIN, 0};
        return poll(&p, 1, 200) == 0;
    }
    int fd = -1, port = 0;
    bool bound = false;
};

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

// liblo's own tools as the peer.
TEST(OscDevice, LibloToolsAsPeer) {
    OscRig rig;
    corvane::HIDDevice& d = *rig.device;
    d.oscInputPort = "0";
    Udp reply("127.0.0.1");
    d.oscReplyPort = reply.port;
    ASSERT_TRUE(d.open("OSC", corvane::kControllerOsc, "0"));
    EXPECT_EQ(reply.receiveText(), "/corvane/connect==1.0000");
    const std::string port = std::to_string(d.oscIncoming->boundPort());
    int status = -1;
    testsupport::runCommand("oscsend 127.0.0.1 " + port + " /deck1/volume f 0.5", &status);
    ASSERT_EQ(status, 0);
    for (int i = 0; i < 200 && rig.skin.calls.empty(); ++i) {
        reply.quiet();
        d.update();
    }
    const auto calls = rig.skin.take();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_DOUBLE_EQ(calls[0].a, 0.5);
    testsupport::runCommand("oscsend 127.0.0.1 " + port + " /deck1/volume i 1", &status);
    reply.quiet();
    d.update();
    EXPECT_TRUE(rig.skin.take().empty()) << "an integer argument";
}
