// The remote session inside the main object, with a client on loopback: commands in
// <cmd> elements, however the stream cuts them, the deck status records, scripts made for
// commands going away, a client with an endless command dropped, a client whose stream
// does not open with a command dropped unread, a silent client dropped, and the listener's
// interface, allowed clients and users.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "app/Corvane.h"
#include "common/Clock.h"
#include "common/Files.h"
#include "common/NetworkConnection.h"
#include "common/Strings.h"
#include "engine/deck/CorvanePlayer.h"
#include "skin/Skin.h"
#include "skin/interface/NullSkinInterface.h"
#include "skin/script/SkinScript.h"
#include "tests/support/TestSupport.h"

using corvane::Corvane;
using testsupport::TempDir;

namespace {

// Values the status record reads through the skin interface: the level of each deck.
class RemoteFakeInterface : public NullSkinInterface {
public:
    double vu[4] = {};
    double getValuePercent(int32_t id, const std::string& s, int player) override {
        if (id == 98 && player >= 0 && player < 4) return vu[player];
        return SkinInterface::getValuePercent(id, s, player);
    }
};

struct SessionRig {
    TempDir dir;
    std::unique_ptr<Corvane> app;
    RemoteFakeInterface ui;
    Skin skin{&ui};
    NetworkConnection client;

    explicit SessionRig(const std::string& interface = "127.0.0.1",
                        const std::string& allowed = "127.0.0.1 ::1") {
        app = std::make_unique<Corvane>(dir.file("user/Corvane"), dir.file("program"));
        app->remotePort = "0";
        app->remoteInterface = interface;
        app->remoteAllowedClients = allowed;
    }
    int port() const { return app->remoteConnection->boundPort(); }
    bool connectClient() {
        if (!app->startRemoteListener()) return false;
        if (client.connect("127.0.0.1", std::to_string(port()), 5000) != 0) return false;
        // Connected once the listener's thread took the client.
        const double deadline = getTimeMs() + 10000;
        while (!app->remoteConnection->isConnected() && getTimeMs() < deadline) sleepMs(5);
        return app->remoteConnection->isConnected();
    }
    // Ticks the session until the condition holds (at most 10 s).
    template <typename Condition>
    bool tickUntil(Condition done) {
        const double deadline = getTimeMs() + 10000;
        while (getTimeMs() < deadline) {
            app->remoteSession();
            if (done()) return true;
            sleepMs(2);
        }
        return false;
    }
    // Sends, then ticks until the session has read everything sent so far.
    void send(const std::string& text) {
        ASSERT_EQ(client.send(text), 0);
        skin.setVariable("seen", "");
        ASSERT_EQ(client.send("<cmd>setvar seen 1</cmd>"), 0);
        ASSERT_TRUE(tickUntil([&] { return skin.getVariable("seen") == "1"; }));
    }
    std::string var(const std::string& name) { return skin.getVariable(name); }
    std::string log() { return readFileToString(app->appLog().logPath()); }
    // What the session sent, collected until the condition holds on it.
    template <typename Condition>
    std::string receiveUntil(Condition done) {
        std::string got;
        const double deadline = getTimeMs() + 10000;
        while (!done(got) && getTimeMs() < deadline) {
            app->remoteSession();
            if (client.waitReadable(20)) got += client.receive();
        }
        return got;
    }
};

TEST(RemoteSession, CommandsRunInOrderOnceEachHoweverTheStreamIsCut) {
    SessionRig r;
    ASSERT_TRUE(r.connectClient());
    // Several elements in one segment, in any letter case, with text between them.
    r.send("<cmd>setvar a 1</cmd> x <CMD>setvar b %a%2</CMD>junk<Cmd>setvar c x%c%</cMD>");
    EXPECT_EQ(r.var("a"), "1");
    EXPECT_EQ(r.var("b"), "12");
    EXPECT_EQ(r.var("c"), "x");
    // One element cut into pieces across reads and ticks runs once, when complete.
    for (const char* piece : {"<c", "md>setvar d", " x%d%</c", "md"}) {
        ASSERT_EQ(r.client.send(piece), 0);
        for (int i = 0; i < 5; ++i) r.app->remoteSession();
        EXPECT_EQ(r.var("d"), "") << piece;
    }
    r.send(">");
    EXPECT_EQ(r.var("d"), "x");
    // Text outside elements is dropped, not kept to join later input.
    r.send("setvar e 1</cmd>");
    EXPECT_EQ(r.var("e"), "");
}

// A companion's stream opens with a command element, after blanks if any; the opening is
// judged as soon as its bytes tell, however the stream cuts them, and blanks are not kept.
TEST(RemoteSession, HowAStreamOpens) {
    using corvane::RemoteOpening;
    struct Case {
        const char* received;
        RemoteOpening opening;
        const char* left;  // what the buffer keeps
    } cases[] = {
        {"", RemoteOpening::kUndecided, ""},
        {" \r\n\t ", RemoteOpening::kUndecided, ""},
        {"<", RemoteOpening::kUndecided, "<"},
        {"\r\n<cM", RemoteOpening::kUndecided, "<cM"},
        {"<cmd", RemoteOpening::kUndecided, "<cmd"},
        {"<CMD>", RemoteOpening::kCommands, "<CMD>"},
        {"\n <cmd>click play 0</cmd>", RemoteOpening::kCommands, "<cmd>click play 0</cmd>"},
        {"<cmx", RemoteOpening::kForeign, "<cmx"},
        {"<cmdx>", RemoteOpening::kForeign, "<cmdx>"},
        {"P", RemoteOpening::kForeign, "P"},
        {"POST / HTTP/1.1\r\n\r\n<cmd>click play 0</cmd>", RemoteOpening::kForeign,
         "POST / HTTP/1.1\r\n\r\n<cmd>click play 0</cmd>"},
        {"text<cmd>", RemoteOpening::kForeign, "text<cmd>"},
    };
    for (const Case& c : cases) {
        std::string received = c.received;
        EXPECT_EQ(corvane::takeRemoteOpening(received), c.opening) << c.received;
        EXPECT_EQ(received, c.left) << c.received;
    }
    struct Named {
        std::string received;
        std::string named;
    } named[] = {
        {"GET / HTTP/1.1\r\n", "an HTTP request"},
        {"OPTIONS * HTTP/1.1\r\n", "an HTTP request"},
        {"PRI * HTTP/2.0\r\n", "an HTTP request"},
        {"GETTING", "\"GETTING\""},
        {"get / http/1.1", "\"get / http/1.1\""},
        {std::string("a\"b\\c\r\n\t\x01\xff\0", 11), "\"a\\\"b\\\\c\\r\\n\\t\\x01\\xff\\x00\""},
        {std::string(30, 'x'), "\"" + std::string(24, 'x') + "\"..."},
    };
    for (const Named& n : named) EXPECT_EQ(corvane::describeRemoteOpening(n.received), n.named);
}

// A client whose stream does not open with a command (a web page's request to the port,
// say) is dropped before anything it sent runs, with a log line naming what it sent.
// Each client is judged afresh, also one that took the last one's place between ticks.
TEST(RemoteSession, AClientThatDoesNotOpenWithACommandIsDroppedUnread) {
    SessionRig r;
    ASSERT_TRUE(r.connectClient());
    // Blanks and half a tag wait for more.
    for (const char* piece : {" \r\n", "<C"}) {
        ASSERT_EQ(r.client.send(piece), 0);
        for (int i = 0; i < 5; ++i) r.app->remoteSession();
        EXPECT_TRUE(r.app->remoteConnection->isConnected()) << piece;
    }
    r.send("Md>setvar first 1</cmd>");
    EXPECT_EQ(r.var("first"), "1");

    // The companion leaves; the tick that sees it go listens again, and a web page's
    // request comes in before the next tick.
    r.client.close();
    ASSERT_TRUE(r.tickUntil([&] { return !r.app->remoteConnection->isConnected(); }));
    NetworkConnection web;
    ASSERT_EQ(web.connect("127.0.0.1", std::to_string(r.port()), 5000), 0);
    const double deadline = getTimeMs() + 10000;
    while (!r.app->remoteConnection->isConnected() && getTimeMs() < deadline) sleepMs(5);
    const std::string body = "<cmd>setvar web 1</cmd>";
    ASSERT_EQ(web.send("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\n"
                       "Content-Length: " +
                       std::to_string(body.size()) + "\r\n\r\n" + body),
              0);
    ASSERT_TRUE(r.tickUntil([&] {
        return r.log().find(
                   "Remote control: dropped a client that did not begin with a "
                   "command (it sent an HTTP request)") != std::string::npos;
    })) << r.log();
    EXPECT_TRUE(r.tickUntil([&] {
        web.waitReadable(5);
        web.receive();
        return !web.isConnected();
    })) << "the web page's connection is closed";
    for (int i = 0; i < 20; ++i) r.app->remoteSession();
    EXPECT_EQ(r.var("web"), "");

    // A companion still gets in.
    ASSERT_EQ(r.client.connect("127.0.0.1", std::to_string(r.port()), 5000), 0);
    r.send("<cmd>setvar after 1</cmd>");
    EXPECT_EQ(r.var("after"), "1");
}

TEST(RemoteSession, ScriptsMadeForCommandsGoOnceTheyNoLongerWait) {
    SessionRig r;
    ASSERT_TRUE(r.connectClient());
    r.send("<cmd>setvar x 0</cmd>");
    const size_t before = r.skin.scripts.size();
    std::string fader;
    for (int i = 0; i < 200; ++i) fader += "<cmd>setvar fader " + std::to_string(i) + "</cmd>";
    r.send(fader);
    EXPECT_EQ(r.var("fader"), "199");
    EXPECT_EQ(r.skin.scripts.size(), before);
    // A waiting one stays until its wait is over, and then goes too.
    r.send("<cmd>setvar w 1\\nwait 50 ms\\nsetvar w 2</cmd>");
    EXPECT_EQ(r.skin.scripts.size(), before + 1);
    ASSERT_TRUE(r.tickUntil([&] {
        r.skin.tick();
        return r.var("w") == "2";
    }));
    r.app->remoteSession();
    EXPECT_EQ(r.skin.scripts.size(), before);
    // A command naming a script the skin keeps leaves it alone.
    r.skin.addScript("script:setvar kept 1", "");
    const size_t kept = r.skin.scripts.size();
    r.send("<cmd>setvar kept 1</cmd>");
    EXPECT_EQ(r.skin.scripts.size(), kept);
}

TEST(RemoteSession, AnEndlessCommandDropsTheClientAndTheListenerTakesTheNext) {
    SessionRig r;
    ASSERT_TRUE(r.connectClient());
    const int port = r.port();
    ASSERT_EQ(r.client.send("<cmd>setvar never 1 " + std::string(70 * 1024, 'x')), 0);
    ASSERT_TRUE(r.tickUntil([&] { return !r.app->remoteConnection->isConnected(); }));
    EXPECT_NE(r.log().find("Remote control: dropped the client"), std::string::npos) << r.log();
    EXPECT_EQ(r.var("never"), "");
    NetworkConnection next;
    ASSERT_EQ(next.connect("127.0.0.1", std::to_string(port), 5000), 0);
    ASSERT_TRUE(r.tickUntil([&] { return r.app->remoteConnection->isConnected(); }));
    ASSERT_EQ(next.send("<cmd>setvar next 1</cmd>"), 0);
    EXPECT_TRUE(r.tickUntil([&] { return r.var("next") == "1"; }));
}

// The 64 bytes after "<D>" of deck `deck`'s record, and the record's text after them.
struct Record {
    std::string bytes, rest;
};
Record recordOf(const std::string& stream, int deck) {
    const std::string head = "<SPEC><P>" + std::to_string(deck) + "</P><D>";
    const size_t at = stream.find(head);
    if (at == std::string::npos || stream.size() < at + head.size() + 64) return {};
    Record r;
    r.bytes = stream.substr(at + head.size(), 64);
    const size_t restAt = at + head.size() + 64;
    r.rest = stream.substr(restAt, stream.find("</SPEC>", restAt) - restAt);
    return r;
}

TEST(RemoteSession, StatusOfDecksWithAFreshSpectrum) {
    if (testsupport::runCommand("command -v sox").empty()) GTEST_SKIP() << "no sox";
    SessionRig r;
    CorvanePlayer& deck = *r.app->players[1];
    const std::string track = r.dir.file("Tone.wav");
    int status = -1;
    testsupport::runCommand("sox -n -r 44100 -c 2 -b 16 '" + track + "' synth 1.5 sine 440 2>&1",
                            &status);
    ASSERT_EQ(status, 0);
    deck.loadSong(track, false, false, false);
    ASSERT_TRUE(deck.trackLoaded);
    // Connected once the track is in: this client only listens, and until status goes
    // out to it the idle probe gives it a few seconds.
    ASSERT_TRUE(r.connectClient());
    r.ui.vu[1] = 0.5;
    // Values against a peak of 2: above the peak 255, negative 0, half 127.
    deck.spectrumPeak = 2;
    deck.spectrumBands.fill(0);
    deck.spectrumSmallBands.fill(0);
    deck.spectrumBands[0] = 5;
    deck.spectrumBands[1] = -1;
    deck.spectrumBands[2] = 1;
    deck.spectrumSmallBands[0] = 2;
    deck.spectrumTime = getTimeMs();  // deck 0 and the others have none
    const std::string first = r.receiveUntil(
        [](const std::string& got) { return got.find("</SPEC>") != std::string::npos; });
    EXPECT_EQ(first.find("<P>0</P>"), std::string::npos);
    const Record one = recordOf(first, 1);
    ASSERT_EQ(one.bytes.size(), 64u) << first;
    EXPECT_EQ(uint8_t(one.bytes[0]), 255);
    EXPECT_EQ(uint8_t(one.bytes[1]), 0);
    EXPECT_EQ(uint8_t(one.bytes[2]), 127);
    EXPECT_EQ(uint8_t(one.bytes[32]), 255);  // the first of the 16 shown bands
    EXPECT_EQ(one.bytes.substr(48), std::string(16, '\0'));
    EXPECT_EQ(one.rest, "</D><FILENAME>" + track + "</FILENAME><LENGTH>1500</LENGTH><V>" +
                            std::to_string(int(deck.getOutputGain() * 255)) +
                            "</V><VU>128</VU><B>" + doubleToTextFixed(2, deck.getBpm(true, false)) +
                            "</B><BL>" + std::to_string(int(deck.getBeatPosition() + 0.5)) +
                            "</BL><ST>N</ST><POS>0</POS><PL>0</PL>");
    // The name goes once per track.
    deck.spectrumTime = getTimeMs();
    const std::string second = r.receiveUntil(
        [](const std::string& got) { return got.find("</SPEC>") != std::string::npos; });
    ASSERT_NE(second.find("<P>1</P>"), std::string::npos);
    EXPECT_EQ(second.find("<FILENAME>"), std::string::npos);
    // A spectrum 500 ms old leaves the deck out.
    deck.spectrumTime = getTimeMs() - 600;
    r.app->remoteSession();
    EXPECT_FALSE(r.client.waitReadable(100) && !r.client.receive().empty());
}

TEST(RemoteSessionListener, LoopbackByDefault) {
    SessionRig r;
    ASSERT_TRUE(r.app->startRemoteListener());
    NetworkConnection elsewhere;
    EXPECT_NE(elsewhere.connect("127.0.0.2", std::to_string(r.port()), 2000), 0);
    EXPECT_TRUE(r.connectClient());
}

TEST(RemoteSessionListener, EveryInterfaceButOnlyAllowedClients) {
    SessionRig r("0.0.0.0", "127.0.0.1");
    ASSERT_TRUE(r.app->startRemoteListener());
    // A client from 127.0.0.2: taken by the socket, refused by the session.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.2", &from.sin_addr);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(r.port()));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    const std::string command = "<cmd>setvar refused 1</cmd>";
    (void)!write(fd, command.data(), command.size());
    ASSERT_TRUE(r.tickUntil([&] {
        return r.log().find("Remote control: refused a client from 127.0.0.2") != std::string::npos;
    })) << r.log();
    for (int i = 0; i < 20; ++i) r.app->remoteSession();
    EXPECT_FALSE(r.app->remoteConnection->isConnected());
    EXPECT_EQ(r.var("refused"), "");
    close(fd);
    // An allowed client still gets in.
    ASSERT_EQ(r.client.connect("127.0.0.1", std::to_string(r.port()), 5000), 0);
    ASSERT_EQ(r.client.send("<cmd>setvar allowed 1</cmd>"), 0);
    EXPECT_TRUE(r.tickUntil([&] { return r.var("allowed") == "1"; }));
}

// A client whose socket belongs to another user of this machine is refused, although it
// comes from loopback; a client of the program's own user then gets in.
TEST(RemoteSessionListener, AnotherUsersClientIsRefused) {
    if (testsupport::asAnotherUser().empty()) GTEST_SKIP() << testsupport::kNeedsAnotherUser;
    if (testsupport::runCommand("command -v python3").empty()) GTEST_SKIP() << "no python3";
    SessionRig r;
    ASSERT_TRUE(r.app->startRemoteListener());
    const std::string client =
        "import socket,sys\n"
        "s=socket.create_connection(('127.0.0.1',int(sys.argv[1])))\n"
        "s.sendall(b'<cmd>setvar intruder 1</cmd>')\n"
        "s.settimeout(30)\n"
        "try:\n"
        "  print('closed' if s.recv(64)==b'' else 'answered')\n"
        "except ConnectionResetError:\n"
        "  print('closed')\n";
    const std::string out = testsupport::runCommand(
        testsupport::asAnotherUser() + "/usr/bin/python3 -c \"" + client +
        "\" " + std::to_string(r.port()) + " 2>&1");
    EXPECT_EQ(out, "closed\n");
    ASSERT_TRUE(r.tickUntil([&] {
        return r.log().find("Remote control: refused a client from 127.0.0.1 (its socket "
                            "belongs to user 65534") != std::string::npos;
    })) << r.log();
    for (int i = 0; i < 20; ++i) r.app->remoteSession();
    EXPECT_EQ(r.var("intruder"), "");
    ASSERT_EQ(r.client.connect("127.0.0.1", std::to_string(r.port()), 5000), 0);
    ASSERT_EQ(r.client.send("<cmd>setvar owner 1</cmd>"), 0);
    EXPECT_TRUE(r.tickUntil([&] { return r.var("owner") == "1"; }));
}

// A client that connects and says nothing is dropped by the idle probe, and the next
// client gets the slot.
// A companion that only listens keeps its slot through the idle probe (its socket
// takes what it is sent); once it is gone the next client gets in.
TEST(RemoteSessionListener, AQuietClientKeepsItsSlotAndTheNextGetsInWhenItLeaves) {
    SessionRig r;
    ASSERT_TRUE(r.connectClient());
    const double quietUntil =
        getTimeMs() + NetworkConnection::kIdleMs + NetworkConnection::kProbeMs + 1000;
    EXPECT_FALSE(r.tickUntil([&] {
        return getTimeMs() > quietUntil || !r.app->remoteConnection->isConnected();
    }) && !r.app->remoteConnection->isConnected())
        << r.log();
    EXPECT_TRUE(r.app->remoteConnection->isConnected()) << r.log();
    r.client.close();
    ASSERT_TRUE(r.tickUntil([&] { return !r.app->remoteConnection->isConnected(); }));
    NetworkConnection next;
    ASSERT_TRUE(r.tickUntil([&] {
        return next.isConnected() || next.connect("127.0.0.1", std::to_string(r.port()), 500) == 0;
    }));
    ASSERT_TRUE(r.tickUntil([&] { return r.app->remoteConnection->isConnected(); }));
    ASSERT_EQ(next.send("<cmd>setvar next 1</cmd>"), 0);
    EXPECT_TRUE(r.tickUntil([&] { return r.var("next") == "1"; }));
}

}  // namespace
