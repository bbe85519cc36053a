// The real program with an OSC surface in its settings and its definition in the user's
// devices folder: the connect message at start, another user's press that changes nothing,
// the DJ's press that plays a loaded deck, and the disconnect message when it quits. The
// surface's fixed ports must be free on this host.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ControllerTestSupport.h"
#include "common/Files.h"
#include "controllers/HIDDevice.h"
#include "tests/support/RemoteProgram.h"
#include "tests/support/TestSupport.h"

using testsupport::RemoteProgram;
using testsupport::runCommand;

namespace {

// The settings below name no port, so these must be the ones the program uses by itself. 9876 is
// also written out in the oscsend command and the skip message; change them together.
constexpr int kInputPort = 9876, kReplyPort = 9875;

// Returns "" when nothing came within boundMs and "?" for a datagram that gives no text, so a
// failed comparison tells silence from a wrong message.
std::string nextText(int fd, int boundMs) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, boundMs) != 1) return "";
    char buffer[600];
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    std::string text;
    if (n <= 0 || !corvane::oscDatagramText(std::string(buffer, size_t(n)), text)) return "?";
    return text;
}

}  // namespace

TEST(OscEndToEnd, ConnectPlayAndDisconnect) {
    if (runCommand("for t in sox oscsend; do command -v $t; done | wc -l") != "2\n")
        GTEST_SKIP() << "sox and oscsend are needed";
    // Bound only to learn whether the port is free, then closed so that the program can bind it.
    const int probe = controllertest::loopbackUdpSocket(kInputPort);
    if (probe < 0) GTEST_SKIP() << "port 9876 is in use";
    close(probe);
    // Stays open from before the start, so the connect message finds a socket to queue in.
    const int replies = controllertest::loopbackUdpSocket(kReplyPort);
    if (replies < 0) GTEST_SKIP() << "port 9875 is in use";

    RemoteProgram::Options options;
    options.settings =
        "<HIDCONFIG4><DEVICENAME>OSC</DEVICENAME><DEVICENUMBER>0</DEVICENUMBER>"
        "<PLAYEROFFSET>0</PLAYEROFFSET><CONFIGNAME>surface.xml</CONFIGNAME></HIDCONFIG4>";
    RemoteProgram program(options);
    ASSERT_TRUE(makeDirectories(program.userFolder() + "/devices"));
    // Datagram texts carry four decimals, so the play input has to say "==1.0000" to match a float
    // 1, while the output's "==1" arrives as "==1.0000".
    ASSERT_TRUE(writeFileAtomic(
        program.userFolder() + "/devices/surface.xml",
        "<DEVICE><NAME>Surface</NAME><TYPE>OSC</TYPE>"
        "<output><type>button</type><value>deviceconnect</value>"
        "<bytes_down>/corvane/connect==1</bytes_down><bytes_up>/corvane/connect==0</bytes_up></output>"
        "<input><type>button</type><value>play</value><player>0</player>"
        "<bytes_down>/deck1/play==1.0000</bytes_down></input></DEVICE>"));
    // Skipping and failing both return from the test, hence the close first.
    if (!program.start()) {
        close(replies);
        if (program.missingTool()) GTEST_SKIP() << program.why();
        FAIL() << program.why() << "\n" << program.report();
    }
    EXPECT_EQ(nextText(replies, 60000), "/corvane/connect==1.0000") << program.log();

    const std::string track = program.folder().file("tone.wav");
    int status = -1;
    runCommand("sox -n -r 44100 -c 2 -b 16 '" + track + "' synth 20 sine 440 vol 0.3 2>&1", &status);
    ASSERT_EQ(status, 0);
    ASSERT_TRUE(program.send("loadsong 0 \"" + track + "\""));
    ASSERT_TRUE(program.waitFor([&] { return program.deck(0).fileName == track; }, 60000))
        << program.log();
    if (!testsupport::asAnotherUser().empty()) {
        // Another user of this machine presses play: logged, and the deck stays.
        runCommand(testsupport::asAnotherUser() + "oscsend 127.0.0.1 9876 /deck1/play f 1",
                   &status);
        ASSERT_EQ(status, 0);
        // The text stops at the bracket, so either reason for ignoring the sender matches.
        ASSERT_TRUE(program.waitForLog("OSC: ignored datagrams from 127.0.0.1 ("))
            << program.report();
        // A press without effect gives nothing to wait for, so more records are let in first: with
        // 10 held, the wait ends at 14.
        const size_t from = program.records.size();
        ASSERT_TRUE(program.waitFor([&] { return program.records.size() > from + 3; }));
        EXPECT_FALSE(program.deck(0).playing);
    }
    // Not oscsend here: its socket is gone once it has sent, and a datagram whose owner cannot be
    // told is dropped.
    const controllertest::OscSender surface(kInputPort);
    surface.send("/deck1/play", 1);
    EXPECT_TRUE(program.waitFor([&] { return program.deck(0).playing; }, 30000)) << program.log();

    EXPECT_EQ(program.quit(), 0) << program.log();
    // Read after the exit: the datagram waits in the socket's queue.
    EXPECT_EQ(nextText(replies, 10000), "/corvane/connect==0.0000");
    close(replies);
}
