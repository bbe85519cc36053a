// Clients of one name opening at once, each on a server of its own: libjack names the
// socket a server calls a new client back on after the client's name alone, so without
// taking turns the two opens take each other's socket and one fails.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "common/Clock.h"
#include "platform/audio/JackDriver.h"
#include "tests/audio_io/test_asio_JackServer.h"

namespace {

constexpr int kRounds = 30;
constexpr double kRoundMs = 150;

// Opens and closes a client named `name` on `server` at the start of each round; the
// opens that failed.
int openInRounds(const std::string& name, const std::string& server, double firstRoundMs) {
    int failed = 0;
    for (int i = 0; i < kRounds; ++i) {
        const double wait = firstRoundMs + i * kRoundMs - getTimeMs();
        if (wait > 0) sleepMs(wait);
        jack_status_t status{};
        jack_client_t* client = platform_audio::openJackClient(
            name, static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status,
            server);
        if (client)
            jack_client_close(client);
        else
            ++failed;
    }
    return failed;
}

}  // namespace

TEST(JackOpen, ClientsOfOneNameOpenAtOnceFromTwoProcesses) {
    jacktest::JackServer first("same1"), second("same2");
    CVN_JACK_OR_SKIP(first);
    CVN_JACK_OR_SKIP(second);
    // One name for both processes, and a name of this run's own: another run of this test
    // on the machine (another build's, whose opens may not wait for ours) would
    // otherwise open the same name beside it.
    const std::string name = "Same" + std::to_string(getpid());
    // Both processes read the same clock: each round starts in both at once.
    const double start = getTimeMs() + 500;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(std::min(openInRounds(name, second.name(), start), 100));
    const int failedHere = openInRounds(name, first.name(), start);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(failedHere, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "opens failed in the second process";
}
