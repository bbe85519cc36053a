// Broadcasting against a real icecast2 on a loopback port chosen at run time: both
// source logins, the stream read back and decoded by ffprobe, title updates seen on
// the server's status page, a wrong password, and a server that goes away and comes
// back. Skipped, with the reason, when icecast2 cannot be started here.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <random>
#include <thread>

#include "audio_io/recorder/Recorder.h"
#include "audio_io/recorder/StreamSource.h"
#include "test_recorder_support.h"
#include "tests/support/LoopbackPorts.h"

extern char** environ;

using namespace recorder_test;

namespace {

bool portFree(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// A free port whose next port is free too (the SHOUTcast source port), below the range
// the kernel hands out to outgoing connections: while the server is down, the recorder's
// reconnects (and any other program's connections) come from that range, and one can be
// given the server's own port (a connection to itself, on loopback) and hold it, so that
// the server cannot listen there again.
int findPortPair() {
    int low = 32768, high = 60999;
    if (FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        if (std::fscanf(f, "%d %d", &low, &high) != 2) low = 32768;
        std::fclose(f);
    }
    const int top = std::min(low, 65535) - 2, bottom = std::max(1024, top - 20000);
    std::mt19937 pick(std::random_device{}());
    for (int attempt = 0; attempt < 200 && top > bottom; ++attempt) {
        const int port = bottom + int(pick() % unsigned(top - bottom));
        if (portFree(port) && portFree(port + 1)) return port;
    }
    // No room below that range: a port the kernel picks.
    for (int attempt = 0; attempt < 50; ++attempt) {
        const int port = testsupport::freeLoopbackPort();
        if (port > 0 && port < 65000 && portFree(port) && portFree(port + 1)) return port;
    }
    return 0;
}

bool canConnect(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// One icecast2 process with its own folder, configuration and logs.
class IcecastServer {
public:
    static constexpr const char* kSourcePassword = "srcpw";

    bool start(std::string& why) {
        if (!toolExists("icecast2")) {
            why = "icecast2 is not installed";
            return false;
        }
        if (port_ == 0) port_ = findPortPair();
        if (port_ == 0) {
            why = "no free pair of loopback ports";
            return false;
        }
        std::string dir = folder_.path();
        makeDirectories(dir + "/log");
        // As root icecast2 refuses to run unless it changes to its own user, which then
        // needs the folder.
        std::string security = "<chroot>0</chroot>";
        if (geteuid() == 0) {
            passwd* user = getpwnam("icecast2");
            if (user == nullptr) {
                why = "running as root and there is no icecast2 user";
                return false;
            }
            if (chown(dir.c_str(), user->pw_uid, user->pw_gid) != 0 ||
                chown((dir + "/log").c_str(), user->pw_uid, user->pw_gid) != 0) {
                why = "cannot hand the server folder to the icecast2 user";
                return false;
            }
            security += "<changeowner><user>icecast2</user><group>" +
                        std::string(getgrgidName(user->pw_gid)) + "</group></changeowner>";
        }
        std::string port = std::to_string(port_);
        std::string config =
            "<icecast><location>loopback</location><admin>ci@localhost</admin>"
            "<limits><clients>20</clients><sources>5</sources><queue-size>524288</queue-size>"
            "<client-timeout>30</client-timeout><header-timeout>15</header-timeout>"
            "<source-timeout>10</source-timeout><burst-on-connect>1</burst-on-connect>"
            "<burst-size>65535</burst-size></limits>"
            "<authentication><source-password>" +
            std::string(kSourcePassword) +
            "</source-password><relay-password>relaypw</relay-password>"
            "<admin-user>admin</admin-user><admin-password>adminpw</admin-password></"
            "authentication>"
            "<hostname>127.0.0.1</hostname>"
            "<listen-socket><port>" +
            port +
            "</port><bind-address>127.0.0.1</bind-address>"
            "<shoutcast-mount>/sc.mp3</shoutcast-mount></listen-socket>"
            "<fileserve>1</fileserve>"
            "<paths><basedir>" +
            dir + "</basedir><logdir>" + dir +
            "/log</logdir>"
            "<webroot>/usr/share/icecast2/web</webroot><adminroot>/usr/share/icecast2/admin</"
            "adminroot></paths>"
            "<logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog><loglevel>3</"
            "loglevel></logging>"
            "<security>" +
            security + "</security></icecast>";
        if (!writeFileAtomic(dir + "/icecast.xml", config)) {
            why = "cannot write the server configuration";
            return false;
        }
        chmod((dir + "/icecast.xml").c_str(), 0644);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, (dir + "/out").c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        std::string configPath = dir + "/icecast.xml";
        char* argv[] = {const_cast<char*>("icecast2"), const_cast<char*>("-c"), configPath.data(),
                        nullptr};
        int spawned = posix_spawnp(&pid_, "icecast2", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            pid_ = 0;
            why = "cannot start icecast2";
            return false;
        }
        bool up = waitFor(
            [&] {
                int exitStatus;
                if (waitpid(pid_, &exitStatus, WNOHANG) == pid_) {
                    pid_ = 0;
                    return true;
                }
                // Ready when its status page answers (a bare connect can come too early).
                return canConnect(port_ + 1) && status().find("icestats") != std::string::npos;
            },
            15000);
        // icecast2 keeps running when one of its ports was taken in the meantime: the
        // SHOUTcast port can then answer for somebody else for a while.
        const std::string out = readFileToString(dir + "/out");
        if (up && pid_ != 0 && out.find("Could not create listener socket") != std::string::npos)
            up = false;
        if (!up || pid_ == 0) {
            why = "icecast2 did not start: " + out;
            stop();
            return false;
        }
        return true;
    }

    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status;
        waitpid(pid_, &status, 0);
        pid_ = 0;
    }
    ~IcecastServer() { stop(); }

    int port() const { return port_; }
    void forgetPort() { port_ = 0; }
    std::string status() {
        return runTool("curl -s --max-time 5 http://127.0.0.1:" + std::to_string(port_) +
                       "/status-json.xsl")
            .output;
    }

private:
    static const char* getgrgidName(gid_t gid) {
        // The package makes group "icecast"; a lookup keeps us honest elsewhere.
        return gid == 0 ? "root" : groupName(gid);
    }
    static const char* groupName(gid_t gid);

    TempFolder folder_;
    pid_t pid_ = 0;
    int port_ = 0;
};

}  // namespace

#include <grp.h>

namespace {

const char* IcecastServer::groupName(gid_t gid) {
    group* g = getgrgid(gid);
    return g != nullptr ? g->gr_name : "icecast";
}

// Stands in for the mixer step: pushes the known signal in real time until stopped.
class Pacer {
public:
    explicit Pacer(Recorder& rec) : rec_(rec), thread_([this] { run(); }) {}
    ~Pacer() {
        stop_ = true;
        thread_.join();
    }

private:
    void run() {
        double start = getTimeMs();
        int64_t pushed = 0;
        while (!stop_) {
            int64_t due = int64_t((getTimeMs() - start) * 44.1) + 4410;  // 100 ms ahead
            for (; pushed < due; ++pushed) {
                float l, r;
                knownFrame(pushed, 44100, l, r);
                rec_.pushFrame(l, r);
            }
            sleepMs(10);  // the pace of a sound device's blocks, not a wait for a thread
        }
    }
    Recorder& rec_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class RecorderIcecast : public ::testing::Test {
protected:
    void SetUp() override {
        if (!toolExists("icecast2")) GTEST_SKIP() << "icecast2 is not installed";
        std::string why;
        // The ports are chosen free, but a test running beside this one can take them
        // before icecast2 binds: try a fresh pair a few times.
        bool up = server_.start(why);
        for (int attempt = 0; !up && attempt < 3; ++attempt) {
            server_.forgetPort();
            up = server_.start(why);
        }
        ASSERT_TRUE(up) << "the icecast2 peer did not start: " << why;
    }
    std::string settings(int type, const std::string& mount, const std::string& password) {
        return "<url>127.0.0.1</url><port>" + std::to_string(server_.port()) + "</port><password>" +
               password + "</password><type>" + std::to_string(type) + "</type><mount>" + mount +
               "</mount><servername>Corvane CI</servername>";
    }
    IcecastServer server_;
};

TEST_F(RecorderIcecast, IcecastSourceIsHeardAndTitled) {
    Recorder rec(Recorder::kStream, 128, 44100, settings(1, "/live.mp3", "srcpw"), 2, -1);
    ASSERT_FALSE(rec.failed) << rec.getStatusText();
    Pacer pacer(rec);
    ASSERT_TRUE(waitFor([&] { return server_.status().find("/live.mp3") != std::string::npos; }));
    std::string url = "http://127.0.0.1:" + std::to_string(server_.port()) + "/live.mp3";
    ToolResult probe = runTool(
        "timeout 30 ffprobe -v error -show_entries stream=codec_name,sample_rate,channels,bit_rate "
        "-of default=nw=1 " +
        quote(url));
    EXPECT_NE(probe.output.find("codec_name=mp3"), std::string::npos) << probe.output;
    EXPECT_NE(probe.output.find("sample_rate=44100"), std::string::npos) << probe.output;
    EXPECT_NE(probe.output.find("channels=2"), std::string::npos) << probe.output;
    EXPECT_NE(probe.output.find("bit_rate=128000"), std::string::npos) << probe.output;
    // The stream decodes: two seconds of it through ffmpeg without an error.
    ToolResult decode = runTool("timeout 30 ffmpeg -v error -t 2 -i " + quote(url) + " -f null -");
    EXPECT_EQ(decode.exitCode, 0) << decode.output;
    EXPECT_EQ(decode.output, "");

    rec.setStreamTitle("Artist & Co - First Song");
    EXPECT_TRUE(waitFor([&] {
        return server_.status().find("\"title\":\"Artist & Co - First Song\"") != std::string::npos;
    })) << server_.status();
    EXPECT_EQ(rec.getStatusText(), "");
}

TEST_F(RecorderIcecast, ShoutcastSourceOnPortPlusOne) {
    Recorder rec(Recorder::kStream, 128, 44100, settings(0, "", "srcpw"), 2, -1);
    ASSERT_FALSE(rec.failed) << rec.getStatusText();
    Pacer pacer(rec);
    // The server mounts a SHOUTcast source at its shoutcast-mount.
    ASSERT_TRUE(waitFor([&] { return server_.status().find("/sc.mp3") != std::string::npos; }))
        << server_.status();
    std::string url = "http://127.0.0.1:" + std::to_string(server_.port()) + "/sc.mp3";
    ToolResult probe =
        runTool("timeout 30 ffprobe -v error -show_entries stream=codec_name -of default=nw=1 " +
                quote(url));
    EXPECT_NE(probe.output.find("codec_name=mp3"), std::string::npos) << probe.output;
    rec.setStreamTitle("Second Song");
    EXPECT_TRUE(waitFor([&] {
        return server_.status().find("\"title\":\"Second Song\"") != std::string::npos;
    })) << server_.status();
}

TEST_F(RecorderIcecast, WrongPasswordFailsClearly) {
    for (int type : {1, 0}) {
        SCOPED_TRACE(type);
        Recorder rec(Recorder::kStream, 128, 44100, settings(type, "/live.mp3", "not-the-password"),
                     2, -1);
        EXPECT_TRUE(rec.failed);
        std::string text = rec.getStatusText();
        EXPECT_NE(text.find("refused"), std::string::npos) << text;
        EXPECT_EQ(text.find("not-the-password"), std::string::npos) << text;
    }
}

TEST_F(RecorderIcecast, LostServerIsReportedAndReconnected) {
    Recorder rec(Recorder::kStream, 128, 44100, settings(1, "/live.mp3", "srcpw"), 2, -1);
    ASSERT_FALSE(rec.failed) << rec.getStatusText();
    // 15 s between attempts in use; a shorter interval keeps the test quick.
    rec.getStreamSource()->setReconnectIntervalMs(500);
    Pacer pacer(rec);
    ASSERT_TRUE(waitFor([&] { return server_.status().find("/live.mp3") != std::string::npos; }));
    server_.stop();
    ASSERT_TRUE(waitFor([&] { return !rec.getStatusText().empty(); }));
    EXPECT_NE(rec.getStatusText().find("stream disconnected"), std::string::npos)
        << rec.getStatusText();
    EXPECT_FALSE(rec.failed);  // a lost server is not a failed recording
    // The recorder comes back only to the same ports, which another test's server may take
    // for a while once ours has let them go: wait until they are free and try again.
    std::string why;
    bool restarted = false;
    for (int attempt = 0; attempt < 5 && !restarted; ++attempt) {
        waitFor([&] { return portFree(server_.port()) && portFree(server_.port() + 1); }, 10000);
        restarted = server_.start(why);
    }
    ASSERT_TRUE(restarted) << why;
    ASSERT_TRUE(waitFor([&] { return rec.getStatusText().empty(); }, 30000)) << rec.getStatusText();
    EXPECT_TRUE(waitFor([&] { return server_.status().find("/live.mp3") != std::string::npos; }));
}

}  // namespace
