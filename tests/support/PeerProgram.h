#pragma once
// An outside program a test talks to (a MIDI monitor, a sequencer, an OSC dumper):
// started with its own arguments (no shell), its standard output unbuffered into a
// file of the test's folder, stopped by its PID when the test ends.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/Clock.h"

extern char** environ;

namespace testsupport {

class PeerProgram {
public:
    PeerProgram(const std::vector<std::string>& args, const std::string& outputPath)
        : outputPath_(outputPath) {
        // stdbuf: the tools print through stdio, which would hold lines back in a pipe
        // or file until exit.
        std::vector<std::string> all = {"stdbuf", "-o0", "-e0"};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&pid_, "stdbuf", &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    ~PeerProgram() { stop(); }
    PeerProgram(const PeerProgram&) = delete;
    PeerProgram& operator=(const PeerProgram&) = delete;

    bool started() const { return pid_ > 0; }
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    std::string output() const {
        std::ifstream in(outputPath_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Polls the output until the predicate holds; false after timeoutMs.
    bool waitForOutput(const std::function<bool(const std::string&)>& done, double timeoutMs) const {
        const double deadline = getTimeMs() + timeoutMs;
        for (;;) {
            if (done(output())) return true;
            if (getTimeMs() > deadline) return false;
            sleepMs(10);
        }
    }

private:
    std::string outputPath_;
    pid_t pid_ = -1;
};

// Polls a condition; false after timeoutMs.
inline bool waitUntil(const std::function<bool()>& done, double timeoutMs) {
    const double deadline = getTimeMs() + timeoutMs;
    while (!done()) {
        if (getTimeMs() > deadline) return false;
        sleepMs(5);
    }
    return true;
}

}  // namespace testsupport
