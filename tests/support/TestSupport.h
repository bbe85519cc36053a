#pragma once
// Small helpers the test programs share: a private temp folder per test, running an
// outside tool (the real peers the tests compare against), and setting an environment
// variable for the length of a test.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include <stdlib.h>
#include <sys/wait.h>

namespace testsupport {

// A folder of its own (so tests run in parallel), removed with everything in it.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "cvn-test") {
        std::string pattern =
            (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (mkdtemp(pattern.data())) path_ = std::filesystem::canonical(pattern).string();
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Runs a shell command line made by the test itself (never from test input) and
// returns its standard output; status receives the exit status (-1 when it did not
// exit normally).
inline std::string runCommand(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) {
        if (status) *status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int rc = pclose(p);
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

// The prefix that runs a command as another user of this machine (nobody), or empty where
// this process cannot switch users: root can, and so can a process given CAP_SETUID and
// CAP_SETGID (a container's root, or `setpriv --inh-caps`/`capsh` around the test run).
// Tests of what the program refuses to strangers need it; the reason they skip otherwise
// names what is missing.
inline std::string asAnotherUser() {
    static const std::string prefix = [] {
        const std::string candidate = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
        int status = -1;
        runCommand(candidate + "true 2>/dev/null", &status);
        return status == 0 ? candidate : std::string();
    }();
    return prefix;
}
inline const char* kNeedsAnotherUser =
    "setpriv cannot switch to another user here: run the tests as root, or with CAP_SETUID "
    "and CAP_SETGID";

// How many times longer than on a quiet machine a latency may be here (at least 1, at
// most 8): the runnable threads per core over the last minute, or, when larger, what the
// kernel's pressure account says of the last ten seconds (the share of time threads
// waited for a core). A bound on how fast the program answers is a bound on its own
// waits; on a machine busy with other work each thread gets only its share of a core, and
// the bound stretches by that share.
inline double machineLoadStretch() {
    double stretch = 1;
    double load[1] = {0};
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    if (getloadavg(load, 1) == 1) stretch = std::max(stretch, load[0] / cores);
    if (FILE* f = std::fopen("/proc/pressure/cpu", "r")) {
        double waiting = 0;  // percent
        if (std::fscanf(f, "some avg10=%lf", &waiting) == 1 && waiting >= 0 && waiting < 100)
            stretch = std::max(stretch, 100 / (100 - waiting));
        std::fclose(f);
    }
    return std::min(stretch, 8.0);
}

// How many times longer than in the debug build the program and these tests take here:
// ThreadSanitizer slows every memory access several fold, so a bound on a wait for the
// program (its start-up, a deck's load, an answer) stretches by that much in its build.
inline double sanitizerStretch() {
#if defined(__SANITIZE_THREAD__)
    return 4;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
    return 4;
#else
    return 1;
#endif
#else
    return 1;
#endif
}

// Sets an environment variable until the end of the scope, then restores it. Tests
// run one per process under ctest, so this is safe there.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            had_ = true;
            old_ = old;
        }
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (had_) {
            setenv(name_, old_.c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::string old_;
    bool had_ = false;
};

// For the length of a scope, ALSA reads a configuration of one device that discards what
// it is given, instead of this machine's. For main objects that never play through a sound
// card: a first start names the machine's default devices, for which it asks ALSA for its
// device list, and the machine's configuration has ALSA load and unload its plugins then
// (PulseAudio's client and some twenty libraries under it), which ThreadSanitizer makes take
// seconds per list.
class NullAlsa {
public:
    NullAlsa() {
        const std::string config = dir_.file("alsa.conf");
        if (FILE* f = std::fopen(config.c_str(), "w")) {
            std::fputs("pcm.!default { type null hint { show on description \"Discards\" } }\n", f);
            std::fclose(f);
        }
        env_ = std::make_unique<ScopedEnv>("ALSA_CONFIG_PATH", config);
    }

private:
    TempDir dir_{"cvn-alsa"};
    std::unique_ptr<ScopedEnv> env_;
};

}  // namespace testsupport
