// The real program stopped by the operating system for 100 ms at a time (SIGSTOP, then
// SIGCONT), eight times while a deck plays, as a loaded machine or a debugger may stop it:
// its JACK client misses cycles but stays with the server, so the sound goes on. A watcher
// client on the same server hears every client that registers from when the deck plays:
// the program must not close its client and open a new one.
#include <gtest/gtest.h>

#include <jack/jack.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "platform/audio/JackDriver.h"
#include "tests/support/RemoteProgram.h"
#include "tests/support/TestSupport.h"

using testsupport::RemoteProgram;
using testsupport::runCommand;

namespace {

// A JACK client that notes every other client's registration on its server.
class RegistrationWatcher {
public:
    explicit RegistrationWatcher(const std::string& server) {
        jack_status_t status{};
        client_ = platform_audio::openJackClient(
            "cvnwatch", JackOptions(JackNoStartServer | JackServerName), &status, server);
        if (!client_) return;
        jack_set_client_registration_callback(client_, &RegistrationWatcher::registered, this);
        if (jack_activate(client_) != 0) {
            jack_client_close(client_);
            client_ = nullptr;
        }
    }
    ~RegistrationWatcher() {
        if (client_) jack_client_close(client_);
    }
    RegistrationWatcher(const RegistrationWatcher&) = delete;
    RegistrationWatcher& operator=(const RegistrationWatcher&) = delete;

    bool ok() const { return client_ != nullptr; }
    int count() const { return count_.load(); }
    std::string names() {
        std::lock_guard<std::mutex> hold(mutex_);
        return names_;
    }

private:
    // JACK's notification thread.
    static void registered(const char* name, int registering, void* self) {
        auto* w = static_cast<RegistrationWatcher*>(self);
        if (!registering) return;
        std::lock_guard<std::mutex> hold(w->mutex_);
        w->names_ += std::string(name) + " ";
        ++w->count_;
    }

    jack_client_t* client_ = nullptr;
    std::atomic<int> count_{0};
    std::mutex mutex_;
    std::string names_;
};

}  // namespace

TEST(EndToEndPausedProgram, KeepsItsJackClientThroughShortStops) {
    if (runCommand("command -v sox >/dev/null 2>&1 && echo y") != "y\n") GTEST_SKIP() << "no sox";
    RemoteProgram program;
    CVN_START_OR_SKIP(program);
    const std::string track = program.folder().file("tone.wav");
    int status = -1;
    runCommand("sox -n -r 44100 -c 2 -b 16 '" + track + "' synth 120 sine 440 vol 0.3 2>&1",
               &status);
    ASSERT_EQ(status, 0);

    ASSERT_TRUE(program.send("loadsong 0 \"" + track + "\""));
    ASSERT_TRUE(program.waitFor([&] { return program.deck(0).fileName == track; }, 60000))
        << program.report();
    ASSERT_TRUE(program.send("click play 0"));
    ASSERT_TRUE(program.waitFor(
        [&] { return program.deck(0).playing && program.deck(0).positionMs > 500; }, 60000))
        << program.report();

    RegistrationWatcher watcher(program.jackServerName());
    ASSERT_TRUE(watcher.ok()) << "the watcher did not join the server";
    // Each stop comes once the deck has played on for a second of its track, so the
    // stops are as close together as the program can take them and still play between.
    // The count starts after the first second: a client that joins may be told of the
    // clients already there.
    int before = 0;
    for (int stop = 0; stop < 8; ++stop) {
        const double from = program.deck(0).positionMs;
        ASSERT_TRUE(program.waitFor([&] { return program.deck(0).positionMs > from + 1000; },
                                    60000))
            << "the deck stopped playing after stop " << stop << "\n"
            << program.report();
        if (stop == 0) before = watcher.count();
        ASSERT_EQ(kill(program.pid(), SIGSTOP), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_EQ(kill(program.pid(), SIGCONT), 0);
    }
    // Past the watchdog's longest look back (5 s without blocks) and a restart's time.
    const double from = program.deck(0).positionMs;
    ASSERT_TRUE(
        program.waitFor([&] { return program.deck(0).positionMs > from + 8000; }, 120000))
        << program.report();
    EXPECT_EQ(watcher.count(), before) << "clients that registered: " << watcher.names() << "\n"
                                  << program.log();
    EXPECT_EQ(program.log().find("restarts ("), std::string::npos) << program.log();
    EXPECT_EQ(program.quit(), 0) << program.report();
}
