// The streaming source without a real server: settings, URL encoding, and the exact
// bytes of both logins against a scripted peer that records what it receives.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "audio_io/recorder/Recorder.h"
#include "audio_io/recorder/StreamSource.h"
#include "common/Codecs.h"
#include "common/LogHook.h"
#include "test_recorder_support.h"
#include "tests/support/LoopbackPorts.h"
#include "tests/support/TestSupport.h"

using namespace recorder_test;

namespace {

TEST(RecorderStreamSettings, DefaultsAndTagText) {
    StreamSettings none = parseStreamSettings("");
    EXPECT_EQ(none.url, "127.0.0.1");
    EXPECT_EQ(none.port, "8000");
    EXPECT_EQ(none.password, "");
    EXPECT_EQ(none.type, 0);
    EXPECT_EQ(none.mount, "/corvane");
    EXPECT_EQ(none.serverName, "Unnamed server");

    StreamSettings s = parseStreamSettings(
        "<URL>radio.example</URL><Port>9000</Port><password>p&w d</password><type>1</type>"
        "<mount>/live</mount><servername>Friday</servername><genre></genre>");
    EXPECT_EQ(s.url, "radio.example");
    EXPECT_EQ(s.port, "9000");
    EXPECT_EQ(s.password, "p&w d");
    EXPECT_EQ(s.type, 1);
    EXPECT_EQ(s.mount, "/live");
    EXPECT_EQ(s.serverName, "Friday");
    EXPECT_EQ(s.genre, "Unknown Genre");  // empty takes the default
    EXPECT_EQ(s.displayName().find("p&w"), std::string::npos);
}

TEST(RecorderStreamSettings, QueryValuesArePercentEncoded) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"Artist & Co - Song", "Artist%20%26%20Co%20-%20Song"},
        {"a+b=c?d#e/f", "a%2Bb%3Dc%3Fd%23e%2Ff"},
        {"Beyonc\xC3\xA9", "Beyonc%C3%A9"},  // UTF-8 bytes one by one
        {"keep-._~AZaz09", "keep-._~AZaz09"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(encodeQueryValue(c.in), c.out) << c.in;
}

TEST(RecorderStreamSettings, TitleUpdateRequests) {
    StreamSettings s;
    s.url = "127.0.0.1";
    s.port = "8000";
    s.password = "se&cret";
    s.mount = "/live";
    s.descriptionUrl = "http://x.example/?a=1";
    s.type = 1;
    TitleUpdateRequest ice = makeTitleUpdateRequest(s, "A & B - C");
    EXPECT_EQ(
        ice.url,
        "http://127.0.0.1:8000/admin/metadata?mode=updinfo&mount=%2Flive&song=A%20%26%20B%20-%20C");
    ASSERT_EQ(ice.headers.size(), 2u);
    EXPECT_EQ(ice.headers[0],
              "Authorization: Basic " + encodeBase64(std::string("source:se&cret")));
    EXPECT_EQ(ice.headers[1], "User-Agent: Corvane (Mozilla compatible)");
    s.type = 0;
    TitleUpdateRequest sc = makeTitleUpdateRequest(s, "A & B - C");
    EXPECT_EQ(sc.url,
              "http://127.0.0.1:8000/admin.cgi?pass=se%26cret&mode=updinfo&song=A%20%26%20B%20-%20C"
              "&url=http%3A%2F%2Fx.example%2F%3Fa%3D1");
    EXPECT_TRUE(sc.headers.empty());
}

// A one-connection TCP peer on a free loopback port. It answers the login with the
// scripted replies (one per line-ending it waits for) and records every byte.
class ScriptedPeer {
public:
    // replies[i] is sent once the received bytes contain triggers[i].
    ScriptedPeer(std::vector<std::string> triggers, std::vector<std::string> replies,
                 int readDelayUs = 0)
        : triggers_(std::move(triggers)), replies_(std::move(replies)), readDelayUs_(readDelayUs) {
        listen_ = testsupport::bindLoopback(SOCK_STREAM, port_);
        listen(listen_, 1);
        thread_ = std::thread([this] { run(); });
    }
    ~ScriptedPeer() {
        shutdown(listen_, SHUT_RDWR);
        close(listen_);
        thread_.join();
    }
    int port() const { return port_; }
    std::string received() {
        std::lock_guard<std::mutex> hold(mutex_);
        return received_;
    }
    bool closedByClient() const { return closed_.load(); }

private:
    void run() {
        int fd = accept(listen_, nullptr, nullptr);
        if (fd < 0) return;
        if (readDelayUs_ > 0) {
            int small = 4096;
            setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        }
        size_t next = 0;
        char buffer[1024];
        for (;;) {
            ssize_t n = recv(fd, buffer, readDelayUs_ > 0 ? 256 : sizeof buffer, 0);
            if (n <= 0) break;
            std::string now;
            {
                std::lock_guard<std::mutex> hold(mutex_);
                received_.append(buffer, size_t(n));
                now = received_;
            }
            while (next < triggers_.size() && now.find(triggers_[next]) != std::string::npos) {
                send(fd, replies_[next].data(), replies_[next].size(), MSG_NOSIGNAL);
                ++next;
            }
            // A slow listener: the source must wait for room rather than drop bytes.
            if (readDelayUs_ > 0) usleep(useconds_t(readDelayUs_));
        }
        closed_ = true;
        close(fd);
    }

    std::vector<std::string> triggers_, replies_;
    int readDelayUs_;
    int listen_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::string received_;
    std::atomic<bool> closed_{false};
};

TEST(RecorderStreamPeer, ShoutcastLoginOnPortPlusOne) {
    // The reply after the headers is not judged; the peer answers so the open does
    // not wait its 5 s.
    ScriptedPeer peer({"\r\n", "\r\n\r\n"}, {"OK2\r\nicy-caps:11\r\n\r\n", "\r\n"});
    std::string settings =
        "<port>" + std::to_string(peer.port() - 1) + "</port><password>pw</password>";
    {
        Recorder rec(Recorder::kStream, 0, 44100, settings, 2, -1);  // bit rate 0 -> 128
        ASSERT_FALSE(rec.failed) << rec.getStatusText();
        EXPECT_EQ(rec.getFileName().find("pw"), std::string::npos);
        for (int i = 0; i < 44100; ++i) rec.writeFrame16(int16_t(i), int16_t(-i));
    }
    ASSERT_TRUE(waitFor([&] { return peer.closedByClient(); }));
    const std::string login =
        "pw\r\n"
        "icy-name:Unnamed server\r\nicy-genre:Unknown Genre\r\nicy-pub:0\r\nicy-br:128\r\n"
        "icy-url:http://www.shoutcast.com/\r\nicy-irc:%23shoutcast\r\nicy-icq:0\r\n"
        "icy-aim:N%2FA\r\n\r\n";
    std::string got = peer.received();
    ASSERT_GT(got.size(), login.size());
    EXPECT_EQ(got.substr(0, login.size()), login);
    // MP3 frames follow: 128 kbit/s at 44.1 kHz, frame sync first.
    EXPECT_EQ(uint8_t(got[login.size()]), 0xFF);
    EXPECT_EQ(uint8_t(got[login.size() + 1]) & 0xE0, 0xE0);
}

TEST(RecorderStreamPeer, IcecastLoginHeaders) {
    ScriptedPeer peer({"\r\n\r\n"}, {"HTTP/1.0 200 OK\r\n\r\n"});
    std::string settings = "<port>" + std::to_string(peer.port()) +
                           "</port><type>1</type><servername>Friday Night</servername>";
    {
        Recorder rec(Recorder::kStream, 192, 44100, settings, 2, -1);
        ASSERT_FALSE(rec.failed) << rec.getStatusText();
    }
    ASSERT_TRUE(waitFor([&] { return peer.closedByClient(); }));
    // An empty password still sends the Base64 of "source:".
    EXPECT_EQ(peer.received(),
              "SOURCE /corvane HTTP/1.0\r\n"
              "Authorization: Basic " +
                  encodeBase64(std::string("source:")) +
                  "\r\n"
                  "User-Agent: Corvane (Mozilla compatible)\r\n"
                  "Content-Type: audio/mpeg\r\n"
                  "ice-name: Friday Night\r\n"
                  "ice-public: 0\r\n"
                  "ice-url: http://www.shoutcast.com/\r\n"
                  "\r\n");
}

TEST(RecorderStreamPeer, RefusedLoginsFailWithAReasonAndNoPassword) {
    std::vector<std::string> log;
    static std::mutex logMutex;
    static std::vector<std::string>* logTarget;
    logTarget = &log;
    setLogSink([](const std::string& line) {
        std::lock_guard<std::mutex> hold(logMutex);
        logTarget->push_back(line);
    });
    struct Case {
        int type;
        const char* reply;
        const char* reason;
    };
    const Case cases[] = {
        {1, "HTTP/1.0 401 Authentication Required\r\n\r\n", "401"},
        {0, "invalid password\r\n", "invalid password"},
        {2, "HTTP/1.0 200 OK\r\n\r\n", "server type"},  // types other than 0 and 1 fail
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        ScriptedPeer peer({"\r\n"}, {c.reply});
        int port = c.type == 0 ? peer.port() - 1 : peer.port();
        std::string settings = "<port>" + std::to_string(port) + "</port><type>" +
                               std::to_string(c.type) + "</type><password>Sup3rSecret</password>";
        Recorder rec(Recorder::kStream, 128, 44100, settings, 2, -1);
        EXPECT_TRUE(rec.failed);
        EXPECT_EQ(rec.getKind(), Recorder::kNone);
        EXPECT_NE(rec.getStatusText().find(c.reason), std::string::npos) << rec.getStatusText();
        EXPECT_EQ(rec.getStatusText().find("Sup3rSecret"), std::string::npos);
    }
    // Nothing is listening on a port just freed.
    int freePort;
    {
        ScriptedPeer gone({}, {});
        freePort = gone.port();
        int fd = socket(AF_INET, SOCK_STREAM, 0);  // lets the peer's accept end
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(freePort));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        close(fd);
    }
    Recorder rec(Recorder::kStream, 128, 44100,
                 "<port>" + std::to_string(freePort) +
                     "</port><type>1</type><password>Sup3rSecret</password>",
                 2, -1);
    EXPECT_TRUE(rec.failed);
    EXPECT_NE(rec.getStatusText().find("refused"), std::string::npos) << rec.getStatusText();
    setLogSink(nullptr);
    ASSERT_FALSE(log.empty());
    for (const std::string& line : log)
        EXPECT_EQ(line.find("Sup3rSecret"), std::string::npos) << line;
}

// A listener slower than the encoder: every byte still arrives, in order, so the
// received stream decodes to the whole recording.
TEST(RecorderStreamPeer, SlowListenerGetsEveryByte) {
    TempFolder dir;
    ScriptedPeer peer({"\r\n\r\n"}, {"HTTP/1.0 200 OK\r\n\r\n"}, 200);
    std::string settings = "<port>" + std::to_string(peer.port()) + "</port><type>1</type>";
    const int frames = 5 * 44100;
    {
        Recorder rec(Recorder::kStream, 320, 44100, settings, 2, -1);
        ASSERT_FALSE(rec.failed) << rec.getStatusText();
        for (int i = 0; i < frames; ++i) {
            float l, r;
            knownFrame(i, 44100, l, r);
            rec.writeFrame16(int16_t(l), int16_t(r));
        }
        EXPECT_TRUE(rec.getStreamSource()->isConnected());
    }
    // The listener wakes some 800 times to read it all, each time behind every other
    // runnable thread of a busy machine.
    ASSERT_TRUE(
        waitFor([&] { return peer.closedByClient(); },
                60000 * testsupport::machineLoadStretch() * testsupport::sanitizerStretch()));
    std::string got = peer.received();
    size_t audio = got.find("\r\n\r\n") + 4;
    std::string path = dir.file("got.mp3");
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(got.data() + audio, 1, got.size() - audio, f);
    fclose(f);
    // 320 kbit/s for 5 s is about 200 KB, far more than the socket buffers hold.
    EXPECT_GT(got.size() - audio, 190000u);
    ToolResult check = runTool("ffmpeg -v error -i " + quote(path) + " -f null -");
    EXPECT_EQ(check.output, "");
    int64_t decoded = int64_t(decodeWithFfmpeg(path).size() / 2);
    // A raw stream has no length tag: the encoder's delay stays in, up to two frames.
    EXPECT_GE(decoded, frames);
    EXPECT_LE(decoded, frames + 3 * 1152);
}

}  // namespace
