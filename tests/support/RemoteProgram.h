#pragma once
// The real program under test, driven through its remote session: it runs on an X server
// of its own (Xvfb) with a private JACK server (dummy driver) as its main output, a
// private home and data folder, a settings file of the test's choosing, and "-lantrel" on
// a free loopback port. The test sends script lines in <cmd> elements, reads the deck
// status records the session sends back, waits on conditions with a bound, and ends the
// program with "click quit,force", getting its exit code and log.
//
//     testsupport::RemoteProgram program;
//     CVN_START_OR_SKIP(program);  // skips without Xvfb or jackd, fails when it did not come up
//     program.send("loadsong 0 \"" + path + "\"");
//     ASSERT_TRUE(program.waitFor([&] { return program.deck(0).fileName == path; }));
//     EXPECT_EQ(program.quit(), 0) << program.log();
//
// Not thread-safe: one test thread drives it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/Files.h"
#include "tests/audio_io/test_asio_JackServer.h"
#include "tests/support/LoopbackPorts.h"
#include "tests/support/TestSupport.h"
#include "tests/support/VirtualDisplay.h"
#include "tests/support/WindowManager.h"

namespace testsupport {

// One deck's status record as the session sends it.
struct RemoteDeckStatus {
    int deck = -1;
    std::string spectrum;  // the 64 raw bytes
    std::string fileName;  // present only in the record after a track change
    bool hasFileName = false;
    double lengthMs = 0;
    int volume = 0;  // <V>: output gain x 255
    int vu = 0;      // <VU>: level x 255
    double bpm = 0;
    int beat = 0;
    std::string st;
    double positionMs = 0;
    bool playing = false;
};

// Parses status records out of a byte stream; what is left unfinished stays in `stream`.
// Records that do not have the record's layout end the parse (bad = true).
inline std::vector<RemoteDeckStatus> parseRemoteStatus(std::string& stream, bool* bad = nullptr) {
    std::vector<RemoteDeckStatus> out;
    auto tag = [](const std::string& body, const std::string& name, std::string& value) {
        const std::string open = "<" + name + ">", close = "</" + name + ">";
        const size_t a = body.find(open);
        if (a == std::string::npos) return false;
        const size_t b = body.find(close, a + open.size());
        if (b == std::string::npos) return false;
        value = body.substr(a + open.size(), b - a - open.size());
        return true;
    };
    for (;;) {
        const std::string head = "<SPEC><P>";
        const size_t at = stream.find(head);
        if (at == std::string::npos) return out;
        if (at > 0) {
            if (bad) *bad = true;  // bytes between records
            stream.erase(0, at);
        }
        const size_t p = stream.find("</P><D>", head.size());
        if (p == std::string::npos || p > head.size() + 2) {
            if (p != std::string::npos && bad) *bad = true;
            return out;
        }
        const size_t spectrumAt = p + 7;
        if (stream.size() < spectrumAt + 64 + 4) return out;
        RemoteDeckStatus s;
        s.deck = std::atoi(stream.substr(head.size(), p - head.size()).c_str());
        s.spectrum = stream.substr(spectrumAt, 64);
        if (stream.compare(spectrumAt + 64, 4, "</D>") != 0) {
            if (bad) *bad = true;
            stream.erase(0, spectrumAt);
            continue;
        }
        const size_t end = stream.find("</SPEC>", spectrumAt + 68);
        if (end == std::string::npos) return out;
        const std::string body = stream.substr(spectrumAt + 68, end - spectrumAt - 68);
        std::string v;
        if (tag(body, "FILENAME", s.fileName)) s.hasFileName = true;
        if (tag(body, "LENGTH", v)) s.lengthMs = std::atof(v.c_str());
        if (tag(body, "V", v)) s.volume = std::atoi(v.c_str());
        if (tag(body, "VU", v)) s.vu = std::atoi(v.c_str());
        if (tag(body, "B", v)) s.bpm = std::atof(v.c_str());
        if (tag(body, "BL", v)) s.beat = std::atoi(v.c_str());
        tag(body, "ST", s.st);
        if (tag(body, "POS", v)) s.positionMs = std::atof(v.c_str());
        if (tag(body, "PL", v)) s.playing = v == "1";
        out.push_back(std::move(s));
        stream.erase(0, end + 7);
    }
}

// Makes `next` the deck's latest record. The session names a track and gives its length in
// one record only, the first after the change; a busy test reads that record and the next
// ones in one go, so the track's name and length outlive the records that leave them out
// (hasFileName stays the new record's own).
inline void noteDeckStatus(RemoteDeckStatus& latest, const RemoteDeckStatus& next) {
    const bool carry = !next.hasFileName && latest.deck == next.deck;
    std::string fileName = carry ? latest.fileName : next.fileName;
    const double lengthMs = carry ? latest.lengthMs : next.lengthMs;
    latest = next;
    latest.fileName = std::move(fileName);
    latest.lengthMs = lengthMs;
}

class RemoteProgram {
public:
    struct Options {
        // Elements added inside <CORVANECONFIG> of the settings file.
        std::string settings;
        // Further command-line arguments after "-lantrel".
        std::vector<std::string> arguments;
        int sampleRate = 44100;
        bool jack = true;  // a private JACK server as the main output
        // The program's JACK MIDI joins that server too (JACK_DEFAULT_SERVER); the test's
        // MIDI peers find it by jackServerName().
        bool jackMidi = false;
        // Further environment variables ("NAME=value") and the X screen's geometry.
        std::vector<std::string> environment;
        std::string screen = "1280x800x24";
        // A real window manager (openbox) runs on the X server before the program starts.
        bool windowManager = false;
        // The program to run in place of the built one (a test of this harness runs a
        // stand-in that fails at start).
        std::string program;
    };

    RemoteProgram() : RemoteProgram(Options{}) {}
    explicit RemoteProgram(Options options) : options_(std::move(options)) {}
    ~RemoteProgram() {
        closeClient();
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    RemoteProgram(const RemoteProgram&) = delete;
    RemoteProgram& operator=(const RemoteProgram&) = delete;

    static std::string programPath() { return std::string(CVN_BINARY_DIR) + "/app/corvane"; }

    // Starts the servers and the program and connects to its session; false with why()
    // when it did not. missingTool() then tells a machine without a tool the run needs
    // (the test skips) from a start that went wrong (the test fails, with report()).
    bool start() {
        missingTool_ = false;
        // The build makes the program before the tests that run it: its absence is a fault.
        const std::string program = options_.program.empty() ? programPath() : options_.program;
        if (access(program.c_str(), X_OK) != 0) return fail("the program is not built: " + program);
        if (std::system("command -v Xvfb >/dev/null 2>&1") != 0) return missing("no Xvfb");
        if (!display_.start(options_.screen.c_str())) return fail("Xvfb did not start");
        if (options_.windowManager && !manager_.start(display_.display)) {
            if (!WindowManager::available()) return missing(manager_.why());
            return fail("the window manager did not start: " + manager_.why());
        }
        if (options_.jack) {
            jack_ = std::make_unique<jacktest::JackServer>("rp", options_.sampleRate, 256);
            if (jack_->missing()) return missing("no JACK server: " + jack_->why());
            if (!jack_->ok()) return fail("the JACK server did not start: " + jack_->why());
        }
        mkdir(dir_.file("run").c_str(), 0700);
        if (!makeDirectories(userFolder())) return fail("no user folder");
        port_ = freePort();
        if (port_ <= 0) return fail("no free port");
        std::string settings =
            "<CORVANECONFIG>\n<REMOTEPORT>" + std::to_string(port_) + "</REMOTEPORT>\n";
        if (jack_) {
            settings += "<OUTPUTDEVICE0>JACK - " + jack_->name() +
                        "</OUTPUTDEVICE0>\n"
                        "<OUTPUTCHANNELS0>0/1</OUTPUTCHANNELS0>\n";
            for (int n = 1; n < 4; ++n)
                settings += "<OUTPUTCHANNELS" + std::to_string(n) + ">-1/-1</OUTPUTCHANNELS" +
                            std::to_string(n) + ">\n";
            settings += "<RECORDERSAMPLERATE>" + std::to_string(options_.sampleRate) +
                        "</RECORDERSAMPLERATE>\n";
        }
        settings += options_.settings + "\n</CORVANECONFIG>\n";
        if (!writeFileAtomic(userFolder() + "/config.xml", settings)) return fail("no settings");
        return launch(program);
    }

    // Starts the program again after it ended, on the same display, servers and user
    // folder, with the settings it kept; only the session's port is chosen afresh (the
    // last one may still be held by the ended run's connection).
    bool restart() {
        if (running()) return fail("the program still runs");
        closeClient();
        stream_.clear();
        const std::string path = userFolder() + "/config.xml";
        std::string settings = readFileToString(path);
        const size_t open = settings.find("<REMOTEPORT>");
        const size_t close = settings.find("</REMOTEPORT>");
        if (open == std::string::npos || close == std::string::npos)
            return fail("the kept settings have no session port");
        port_ = freePort();
        if (port_ <= 0) return fail("no free port");
        settings.replace(open + 12, close - open - 12, std::to_string(port_));
        if (!writeFileAtomic(path, settings)) return fail("no settings");
        return launch(options_.program.empty() ? programPath() : options_.program);
    }

    const std::string& why() const { return why_; }
    // start() failed for want of a tool or server this machine lacks (Xvfb, jackd, openbox).
    bool missingTool() const { return missingTool_; }
    int port() const { return port_; }
    // The private JACK server's name once started (empty without one), and the server.
    std::string jackServerName() const { return jack_ ? jack_->name() : std::string(); }
    jacktest::JackServer* jackServer() { return jack_.get(); }
    std::string home() const { return dir_.file("home"); }
    std::string userFolder() const { return dir_.file("data/Corvane"); }
    std::string logPath() const { return userFolder() + "/log_dx.txt"; }
    std::string log() const { return readFileToString(logPath()); }
    // Standard output and error of the program.
    std::string output() const { return readFileToString(dir_.file("output.txt")); }
    // For a failed step: whether the program still runs (or how it ended), its log and
    // its output, so a lost session tells a crash from a dropped client.
    std::string report() {
        const std::string state = running() ? "the program runs" : "the program " + ended_;
        const std::string session = std::to_string(records.size()) + " status records, client " +
                                    (fd_ >= 0 ? "connected" : "not connected");
        return state + "; " + session + "\n--- log:\n" + log() + "--- output:\n" + output();
    }
    const TempDir& folder() const { return dir_; }
    const std::string& display() const { return display_.display; }
    // The program's process while it runs (-1 before the start and once it ended).
    pid_t pid() const { return pid_; }
    WindowManager& windowManager() { return manager_; }

    // Ends the test's client connection (the session's one slot is free for another
    // client), and connects again, waiting until the session's listener takes it.
    void disconnect() {
        closeClient();
        stream_.clear();
    }
    bool reconnect(double boundMs = 30000) {
        return waitFor([&] { return connectClient(); }, boundMs);
    }

    // Script lines in one <cmd> element, in one write.
    bool send(const std::string& lines) { return sendRaw("<cmd>" + lines + "</cmd>"); }
    // Exactly these bytes in one write (one TCP segment when small: no delay is set).
    bool sendRaw(const std::string& bytes) {
        size_t done = 0;
        while (fd_ >= 0 && done < bytes.size()) {
            const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += size_t(n);
        }
        return fd_ >= 0;
    }

    // Reads what has arrived (waiting up to waitMs for the first bytes) and parses it.
    void poll(int waitMs = 20) {
        if (fd_ < 0) return;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, waitMs) <= 0) return;
        char buffer[65536];
        for (;;) {
            const ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n <= 0) break;
            stream_.append(buffer, size_t(n));
        }
        for (RemoteDeckStatus& s : parseRemoteStatus(stream_, &malformed_)) {
            if (s.deck >= 0 && s.deck < 4) noteDeckStatus(latest_[s.deck], s);
            records.push_back(std::move(s));
        }
    }
    // The last record of a deck (deck -1 until one came), as noteDeckStatus keeps it.
    const RemoteDeckStatus& deck(int i) const { return latest_[i]; }
    // Every record so far, in order.
    std::vector<RemoteDeckStatus> records;
    // A record that broke the layout was seen.
    bool malformed() const { return malformed_; }

    // Polls until the condition holds; false when the bound (longer in a sanitizer's
    // slower build, and on a machine busy with other work) passed or the program ended.
    bool waitFor(const std::function<bool()>& condition, double boundMs = 30000) {
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::milliseconds(static_cast<long>(
                                  boundMs * sanitizerStretch() * machineLoadStretch()));
        while (std::chrono::steady_clock::now() < deadline) {
            poll(20);
            if (condition()) return true;
            if (!running()) return false;
            if (fd_ < 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    bool waitForLog(const std::string& text, double boundMs = 30000) {
        return waitFor([&] { return log().find(text) != std::string::npos; }, boundMs);
    }
    // The X id of the first shown window of the program's display titled exactly `title`,
    // or "" when none shows within the bound.
    std::string waitForWindow(const std::string& title, double boundMs = 60000) {
        std::string ids;
        waitFor(
            [&] {
                ids =
                    runCommand("DISPLAY=" + display() + " xdotool search --onlyvisible --name '^" +
                               title + "$' 2>/dev/null");
                return !ids.empty();
            },
            boundMs);
        return ids.substr(0, ids.find('\n'));
    }

    bool running() {
        if (pid_ <= 0) return false;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -999;
            ended_ = WIFEXITED(status) ? "exited with code " + std::to_string(exitCode_)
                                       : "was ended by signal " + std::to_string(WTERMSIG(status)) +
                                             " (" + strsignal(WTERMSIG(status)) + ")";
            pid_ = -1;
            return false;
        }
        return true;
    }
    // Sends "click quit,force" and returns the exit code: -999 when the program did not
    // exit normally, -1000 when it did not end within the bound (it is killed then).
    int quit(double boundMs = 60000) {
        if (running()) send("click quit,force");
        return waitExit(boundMs);
    }
    // Waits for the program to end by itself.
    int waitExit(double boundMs = 60000) {
        const auto deadline =
            std::chrono::steady_clock::now() +
            std::chrono::milliseconds(static_cast<long>(boundMs * sanitizerStretch()));
        while (running() && std::chrono::steady_clock::now() < deadline) {
            poll(0);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (running()) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
            exitCode_ = -1000;
            ended_ = "did not end within the bound and was killed";
        }
        closeClient();
        return exitCode_;
    }

private:
    // Runs the program with the settings in place and connects to its session.
    bool launch(const std::string& program) {
        std::vector<std::string> args = {program, "-lantrel"};
        args.insert(args.end(), options_.arguments.begin(), options_.arguments.end());
        std::vector<std::string> env = {
            "DISPLAY=" + display_.display,         "HOME=" + dir_.file("home"),
            "XDG_DATA_HOME=" + dir_.file("data"),  "XDG_CONFIG_HOME=" + dir_.file("home/.config"),
            "XDG_RUNTIME_DIR=" + dir_.file("run"), "CVN_QUIET_MESSAGE_BOXES=1",
            "DBUS_SESSION_BUS_ADDRESS=disabled:",
        };
        if (jack_ && options_.jackMidi) env.push_back("JACK_DEFAULT_SERVER=" + jack_->name());
        env.insert(env.end(), options_.environment.begin(), options_.environment.end());
        makeDirectories(dir_.file("home"));
        pid_ = spawn(args, env, dir_.file("output.txt"));
        if (pid_ <= 0) return fail("the program could not be run");
        // Connected once the session's listener takes the client; a busy machine can take
        // minutes to start the program under the sanitizers.
        const bool up = waitFor(
            [&] {
                if (!running()) return true;
                return connectClient();
            },
            180000);
        if (fd_ < 0) {
            // waitFor also gives up when it sees the program end between two looks, so
            // an end that was seen is the reason, whatever it returned.
            if (!running()) return fail("the session did not come up: the program " + ended_);
            if (!up) return fail("the session did not come up within the bound");
            return fail("the session did not come up");
        }
        return true;
    }

    bool fail(const std::string& why) {
        why_ = why;
        return false;
    }
    bool missing(const std::string& why) {
        missingTool_ = true;
        return fail(why);
    }
    static int freePort() { return freeLoopbackPort(); }
    bool connectClient() {
        if (fd_ >= 0) return true;
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port_));
        inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd);
            return false;
        }
        int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        fd_ = fd;
        return true;
    }
    void closeClient() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }
    static pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
                       const std::string& outputPath) {
        std::vector<std::string> environment = env;
        const pid_t pid = fork();
        if (pid != 0) return pid;
        for (std::string& e : environment) putenv(e.data());
        const int out = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }

    Options options_;
    TempDir dir_{"cvn-remote"};
    VirtualDisplay display_;
    WindowManager manager_;  // stopped before the display goes
    std::unique_ptr<jacktest::JackServer> jack_;
    pid_t pid_ = -1;
    int exitCode_ = -1;
    std::string ended_ = "was not started";
    bool missingTool_ = false;
    int port_ = 0;
    int fd_ = -1;
    std::string why_;
    std::string stream_;
    bool malformed_ = false;
    RemoteDeckStatus latest_[4];
};

}  // namespace testsupport

// Starts a RemoteProgram in a test body. A machine without a tool the run needs skips the
// test, naming the tool; a program that did not come up (it crashed, exited or never
// opened its session) fails it, with how it ended, its log and its output.
#define CVN_START_OR_SKIP(program)                                        \
    do {                                                                  \
        if (!(program).start()) {                                         \
            if ((program).missingTool()) GTEST_SKIP() << (program).why(); \
            FAIL() << (program).why() << "\n" << (program).report();      \
        }                                                                 \
    } while (0)
