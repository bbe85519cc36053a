// Calls into a sound server that never answers: the bounded call leaves a call that does
// not return behind and lets its caller go, and a JACK driver on a server that takes
// connections but never answers fails its open after the bound, and at once after that.
#include <gtest/gtest.h>
#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/audio/BoundedCall.h"
#include "platform/audio/JackDriver.h"
#include "tests/support/SilentJackServer.h"

using namespace platform_audio;

namespace {

double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// A gate a call waits at until the test opens it.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    bool lateRan = false;
    std::thread::id lateThread;
    void pass() {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return open; });
    }
};

}  // namespace

TEST(BoundedCall, AFinishedCallReturnsAndABlockedOneIsLeftAtTheBound) {
    // A call that ends in time: its result is there, and nothing runs late.
    bool lateForQuick = false;
    int result = 0;
    EXPECT_TRUE(runBounded([&] { result = 42; }, 10000, [&] { lateForQuick = true; }));
    EXPECT_EQ(result, 42);
    EXPECT_FALSE(lateForQuick);

    // A call that blocks: the caller returns at the bound; the call finishes later on its
    // own thread, which then undoes what it made.
    auto gate = std::make_shared<Gate>();
    const auto start = std::chrono::steady_clock::now();
    const bool done = runBounded([gate] { gate->pass(); }, 300, [gate] {
        std::lock_guard<std::mutex> lock(gate->mutex);
        gate->lateRan = true;
        gate->lateThread = std::this_thread::get_id();
        gate->changed.notify_all();
    });
    const double waited = msSince(start);
    EXPECT_FALSE(done);
    EXPECT_GE(waited, 290);
    EXPECT_LT(waited, 5000) << "the caller was held by the blocked call";
    std::unique_lock<std::mutex> lock(gate->mutex);
    EXPECT_FALSE(gate->lateRan);
    gate->open = true;
    gate->changed.notify_all();
    ASSERT_TRUE(gate->changed.wait_for(lock, std::chrono::seconds(20), [&] { return gate->lateRan; }));
    EXPECT_NE(gate->lateThread, std::this_thread::get_id());
}

TEST(JackSilentServer, AnOpenIsLeftBehindAndTheServerIsPassedOverUntilItAnswers) {
    testsupport::SilentJackServer silent("open");
    ASSERT_TRUE(silent.ok());
    JackDriverList list("cvnsilent");
    int index = -1;
    for (int i = 0; i < list.count(); ++i)
        if (list.name(i) == silent.name()) index = i;
    ASSERT_GE(index, 0) << "the silent server is listed";

    auto first = list.load(index);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(first->init(nullptr));
    double waited = msSince(start);
    EXPECT_GE(waited, 1000) << "an open is given its time";
    EXPECT_LT(waited, 6000) << "the open was not left behind";
    EXPECT_NE(first->getErrorMessage().find("\"" + silent.name() + "\" does not answer"),
              std::string::npos)
        << first->getErrorMessage();

    // While the first open is out, the server is not tried again.
    auto second = list.load(index);
    start = std::chrono::steady_clock::now();
    EXPECT_FALSE(second->init(nullptr));
    EXPECT_LT(msSince(start), 500);
    EXPECT_NE(second->getErrorMessage().find("does not answer"), std::string::npos);
    first.reset();
    second.reset();
    EXPECT_EQ(takeJackNotices(), "") << "no client was made, none is left behind";

    // The server goes: the open left behind fails and ends (libjack serialises opens, so a
    // later open returns only after it).
    silent.close();
    std::atomic<bool> ended{false};
    std::thread later([&] {
        jack_status_t status{};
        jack_client_t* c = jack_client_open(
            "cvnafter", static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status,
            "cvn-no-such-server");
        if (c) jack_client_close(c);
        ended = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!ended && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(ended) << "the open left behind never ended";
    if (ended) {
        later.join();
    } else {
        later.detach();
    }
}
