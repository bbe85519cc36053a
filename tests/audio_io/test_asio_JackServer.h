#pragma once
// A private JACK server with the dummy driver for one test: its own server name (so
// parallel tests never meet), 48 kHz, 256-frame periods, two capture and two playback
// ports. Stopped by PID when the test ends. ok() is false (with why()) when jackd
// could not be started here: a test skips only when jackd is missing() from this machine
// (CVN_JACK_OR_SKIP) and fails when an installed jackd did not come up.
//
// JACK's shared-memory registry holds only eight servers per machine, every user's
// together; beyond that jackd exits at start. Tests running in parallel therefore take one
// of a few slots (a lock file each, fewer than the registry holds) before starting their
// server, and wait while all are taken; so the suite alone never fills the registry.
// Servers of others can: a test server then waits for a free entry, and after a bound the
// test fails saying the registry is full and what holds it.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <errno.h>
#include <jack/jack.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "common/Clock.h"
#include "tests/support/JackRegistry.h"
#include "tests/support/TestSupport.h"
#include "platform/audio/JackDriver.h"

extern char** environ;

namespace jacktest {

class JackServer {
public:
    explicit JackServer(const std::string& tag, int rate = 48000, int period = 256) {
        if (!takeSlot()) {
            why_ = "no JACK server slot came free within 10 minutes";
            return;
        }
        // The server is named after its slot. JACK's registry of servers keeps the entry of
        // a server that was killed (a test ended by a timeout) until a server of the same
        // name starts: with names of their own per run, a few such kills filled it, and
        // every later server failed to start ("too many servers"). A server left running by
        // a killed test holds its slot's name: it is ended first.
        name_ = "cvnslot" + std::to_string(getuid()) + "_" + std::to_string(slotIndex_);
        endOrphan();
        // The suite's own servers take at most kSlots of the registry's entries; the rest
        // may be taken by other servers on the machine, which come and go. While every
        // entry is taken the server waits for one to come free, for a bound; then the test
        // fails and says what holds the registry.
        const double registryDeadline = getTimeMs() + kRegistryWaitMs;
        for (;;) {
            while (!testsupport::readJackRegistry().hasRoomFor(name_) &&
                   getTimeMs() < registryDeadline)
                sleepMs(100);
            if (!testsupport::readJackRegistry().hasRoomFor(name_)) {
                why_ = registryFullText();
                return;
            }
            if (start(tag, rate, period) != StartResult::RegistryFull) return;
            // Another server took the last free entry between our look and jackd's (or the
            // registry could not be read): a pause before the next look and start.
            if (getTimeMs() >= registryDeadline) {
                why_ = registryFullText();
                return;
            }
            sleepMs(500);
        }
    }
    ~JackServer() { stop(); }
    // Ends the server (once). A test with a peer program ends the server before the peer:
    // a peer killed first stays in the graph as a dead client that every cycle waits for
    // up to the client timeout, and the server then takes minutes to end. A client that
    // went while the server was stopped is such a dead client too: a server that has not
    // ended 10 s after being asked is killed.
    void stop() {
        if (pid_ > 0) {
            if (paused_) kill(pid_, SIGCONT);
            kill(pid_, SIGTERM);
            int status = 0;
            const double deadline = getTimeMs() + 10000;
            while (waitpid(pid_, &status, WNOHANG) == 0) {
                if (getTimeMs() > deadline) {
                    kill(pid_, SIGKILL);
                    waitpid(pid_, &status, 0);
                    break;
                }
                sleepMs(20);
            }
            pid_ = -1;
        }
        if (slot_ >= 0) close(slot_);  // frees the slot
        slot_ = -1;
    }
    JackServer(const JackServer&) = delete;
    JackServer& operator=(const JackServer&) = delete;

    bool ok() const { return ok_; }
    // jackd is not on this machine (the only reason a JACK test skips).
    bool missing() const { return missing_; }
    // Stops and continues the server's process: while stopped, every call into it hangs,
    // as with a server stuck on a dead client.
    bool pause() {
        paused_ = pid_ > 0 && kill(pid_, SIGSTOP) == 0;
        return paused_;
    }
    void resume() {
        if (paused_) kill(pid_, SIGCONT);
        paused_ = false;
    }
    const std::string& why() const { return why_; }
    const std::string& name() const { return name_; }

private:
    static constexpr int kSlots = 5;
    // Long enough for other test runs' servers to come and go, short enough that the test
    // says why before ctest's timeout ends it without a word.
    static constexpr double kRegistryWaitMs = 120000;

    enum class StartResult { Done, RegistryFull };

    // One start of jackd: ok_, or why_ says why not; RegistryFull when jackd found every
    // entry of JACK's registry taken (the caller waits for one and starts again).
    StartResult start(const std::string& tag, int rate, int period) {
        const std::string r = std::to_string(rate), p = std::to_string(period);
        // A client gets 10 s for a period instead of JACK's half second: on a busy machine a
        // client of a test's program may be off the processor longer than that, and JACK
        // would then throw it out for good, silencing the rest of the test.
        std::vector<std::string> args = {"jackd", "-n", name_, "-r",    "-S", "-t", "10000",
                                         "-d",    "dummy",     "-r",    r,    "-p", p,
                                         "-C",    "2",         "-P",    "2"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // The server's own output goes to its slot's log, each start headed by the test that
        // made it: when a server refuses a test's clients, the log says why.
        const std::string log = slotFolder() + "/slot" + std::to_string(slotIndex_) + ".log";
        const int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        // The log outlives the runs: past a few megabytes it starts again.
        if (logFd >= 0 && lseek(logFd, 0, SEEK_END) > 4 * 1024 * 1024) (void)!ftruncate(logFd, 0);
        off_t startOfOutput = -1;
        if (logFd >= 0) {
            const std::string head = "=== " + std::string(program_invocation_short_name) +
                                     " " + tag + " (pid " + std::to_string(getpid()) +
                                     ") at " + std::to_string(time(nullptr)) + "\n";
            (void)!write(logFd, head.data(), head.size());
            startOfOutput = lseek(logFd, 0, SEEK_END);
        }
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        if (logFd >= 0) {
            posix_spawn_file_actions_adddup2(&fa, logFd, 1);
            posix_spawn_file_actions_adddup2(&fa, logFd, 2);
        } else {
            posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        }
        const int rc = posix_spawnp(&pid_, "jackd", &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        if (logFd >= 0) close(logFd);
        if (rc != 0) {
            pid_ = -1;
            missing_ = rc == ENOENT;
            why_ = missing_ ? "jackd is not installed" : "jackd could not be run";
            return StartResult::Done;
        }
        const std::string pid = std::to_string(pid_) + "\n";
        // Without the note a server this test leaves behind is only not ended later.
        if (ftruncate(slot_, 0) == 0) (void)!pwrite(slot_, pid.data(), pid.size(), 0);
        // The server is ready once a client can join it (about 0.4 s): its socket appears
        // a little before it takes clients, and a busy machine widens that gap, as does a
        // sanitizer slowing the probing client.
        const double bound =
            60000 * testsupport::sanitizerStretch() * testsupport::machineLoadStretch();
        const double deadline = getTimeMs() + bound;
        while (getTimeMs() < deadline) {
            const auto servers = platform_audio::listJackServers();
            if (std::find(servers.begin(), servers.end(), name_) != servers.end() && accepts()) {
                ok_ = true;
                return StartResult::Done;
            }
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                const std::string output = outputSince(log, startOfOutput);
                if (output.find("Too many servers already active") != std::string::npos)
                    return StartResult::RegistryFull;
                why_ = "jackd exited at start (" + exitText(status) + "), saying: " + output;
                return StartResult::Done;
            }
            sleepMs(20);
        }
        why_ = "jackd did not come up within " + std::to_string(int(bound / 1000)) + " s (see " +
               log + ")";
        return StartResult::Done;
    }

    // Said when a test server cannot start because JACK's registry is full. The test fails
    // rather than skips: it did not run, and a skip would let a run look passed with the
    // JACK layer untested. But the fault is the machine's, and the text says so.
    std::string registryFullText() const {
        return "every entry of JACK's registry of servers stayed taken for " +
               std::to_string(int(kRegistryWaitMs / 1000)) + " s, so jackd cannot register \"" +
               name_ + "\" (\"Too many servers already active\"). " +
               testsupport::readJackRegistry().describe() +
               ". This is a limit of the machine's environment (JACK holds only that many "
               "servers at once, every user's together), not a fault of the program or the "
               "test: end servers that are not needed and run the test again";
    }

    static std::string exitText(int status) {
        if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
        if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
        return "status " + std::to_string(status);
    }

    // What jackd wrote to the slot's log since `from`, its lines joined by "; ".
    static std::string outputSince(const std::string& log, off_t from) {
        std::string text;
        const int fd = from >= 0 ? open(log.c_str(), O_RDONLY | O_CLOEXEC) : -1;
        if (fd < 0) return "(no log)";
        char buffer[4096];
        ssize_t n;
        off_t at = from;
        while (text.size() < 16384 && (n = pread(fd, buffer, sizeof buffer, at)) > 0) {
            text.append(buffer, size_t(n));
            at += n;
        }
        close(fd);
        for (char& c : text)
            if (c == '\n') c = ';';
        while (!text.empty() && (text.back() == ';' || text.back() == ' ')) text.pop_back();
        return text.empty() ? "nothing" : text;
    }

    static std::string slotFolder() { return "/tmp/cvn-jack-slots-" + std::to_string(getuid()); }

    bool takeSlot() {
        const std::string folder = slotFolder();
        mkdir(folder.c_str(), 0700);
        const double deadline = getTimeMs() + 600000;
        while (getTimeMs() < deadline) {
            for (int i = 0; i < kSlots; ++i) {
                const std::string path = folder + "/slot" + std::to_string(i);
                const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
                if (fd < 0) continue;
                if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
                    slot_ = fd;
                    slotIndex_ = i;
                    return true;
                }
                close(fd);
            }
            sleepMs(50);
        }
        return false;
    }

    // The slot's file names the server its last holder started. With the slot free, a
    // server still running under that number and this slot's name outlived its test.
    void endOrphan() const {
        char text[32] = {};
        if (pread(slot_, text, sizeof text - 1, 0) <= 0) return;
        const pid_t old = pid_t(std::atoi(text));
        if (old <= 0) return;
        char cmdline[256] = {};
        const int fd = open(("/proc/" + std::to_string(old) + "/cmdline").c_str(), O_RDONLY);
        if (fd < 0) return;
        const ssize_t n = read(fd, cmdline, sizeof cmdline - 1);
        close(fd);
        // The command line's words are separated by NULs: jackd, -n, the name.
        const std::string words(cmdline, n > 0 ? size_t(n) : 0);
        if (words.rfind("jackd", 0) != 0 || words.find(std::string(1, '\0') + name_ + '\0') ==
                                                 std::string::npos)
            return;
        kill(old, SIGKILL);
        const double deadline = getTimeMs() + 10000;
        while (getTimeMs() < deadline && kill(old, 0) == 0) sleepMs(20);
    }

    bool accepts() const {
        jack_status_t status{};
        jack_client_t* probe = platform_audio::openJackClient(
            "cvnprobe", JackOptions(JackNoStartServer | JackServerName), &status, name_);
        if (!probe) return false;
        jack_client_close(probe);
        return true;
    }

    std::string name_;
    std::string why_;
    int slot_ = -1;
    int slotIndex_ = -1;
    pid_t pid_ = -1;
    bool ok_ = false;
    bool missing_ = false;
    bool paused_ = false;
};

// Waits for a device opened on a test server, running the watchdog between looks: on a busy
// machine the server can miss the first open's bound, and the watchdog opens it again.
template <typename Device>
bool waitUntilOpen(Device* device) {
    if (!device) return false;
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::duration<double>(60 * testsupport::machineLoadStretch() *
                                                     testsupport::sanitizerStretch());
    while (!device->isOpen() && std::chrono::steady_clock::now() < until) {
        device->checkWatchdog();
        usleep(20000);
    }
    return device->isOpen();
}

}  // namespace jacktest

// In a test body: skips when jackd is not installed, fails when the server did not come up.
#define CVN_JACK_OR_SKIP(server)                                            \
    do {                                                                    \
        if ((server).missing()) GTEST_SKIP() << (server).why();             \
        ASSERT_TRUE((server).ok()) << "no JACK server: " << (server).why(); \
    } while (0)
