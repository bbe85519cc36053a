// The low-latency driver device against an in-process fake driver: the slot rule, the
// open failures with their texts, rate and channel limits, every sample type both ways,
// the driver message answers, and a watchdog restart whose driver does not answer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio_io/devices/ASIODevice.h"
#include "test_device_Support.h"

using namespace platform_audio;

namespace {

struct FakeSpec {
    std::string name = "Fake";
    bool initOk = true;
    std::string initError;
    int inputs = 2, outputs = 2;
    int32_t type = kAsioInt32LSB;
    double rate = 48000;
    bool rateSettable = true;
    int bufferSize = 64;
    bool createOk = true;
    bool startOk = true;
    // When set, stop waits here (a server that never answers).
    std::shared_ptr<devtest::Gate> stopGate;
    // When set, this many inits fail as on a server that missed the driver's bound.
    std::shared_ptr<std::atomic<int>> silentInits;
};

// What the test reads back from the driver the device loaded.
struct FakeState {
    const AsioCallbacks* callbacks = nullptr;
    std::vector<std::vector<uint8_t>> halves;  // [buffer info][half] flattened
    std::vector<AsioBufferInfo> infos;
    bool started = false;
};

class FakeDriver : public AsioDriver {
public:
    FakeDriver(FakeSpec s, FakeState* st) : spec_(std::move(s)), state_(st) {}
    bool init(void*) override {
        if (spec_.silentInits && spec_.silentInits->fetch_sub(1) > 0) {
            silent_ = true;
            return false;
        }
        return spec_.initOk;
    }
    bool didNotAnswer() override { return silent_; }
    std::string getDriverName() override { return spec_.name; }
    int32_t getDriverVersion() override { return 1; }
    std::string getErrorMessage() override { return spec_.initError; }
    AsioResult getChannels(int32_t& in, int32_t& out) override {
        in = spec_.inputs, out = spec_.outputs;
        return AsioResult::Ok;
    }
    AsioResult getBufferSize(int32_t& mn, int32_t& mx, int32_t& pref, int32_t& gr) override {
        mn = mx = pref = spec_.bufferSize, gr = 0;
        return AsioResult::Ok;
    }
    AsioResult canSampleRate(double r) override {
        return spec_.rateSettable || r == spec_.rate ? AsioResult::Ok : AsioResult::NoClock;
    }
    AsioResult getSampleRate(double& r) override {
        r = spec_.rate;
        return AsioResult::Ok;
    }
    AsioResult setSampleRate(double r) override {
        if (canSampleRate(r) != AsioResult::Ok) return AsioResult::NoClock;
        spec_.rate = r;
        return AsioResult::Ok;
    }
    AsioResult outputReady() override { return AsioResult::Ok; }
    AsioResult createBuffers(AsioBufferInfo* infos, int32_t count, int32_t frames,
                             const AsioCallbacks* cb) override {
        if (!spec_.createOk) return AsioResult::NoMemory;
        state_->callbacks = cb;
        state_->halves.assign(static_cast<size_t>(count) * 2,
                              std::vector<uint8_t>(static_cast<size_t>(frames) * 4, 0xAA));
        for (int32_t i = 0; i < count; ++i)
            for (int h = 0; h < 2; ++h) infos[i].buffers[h] = state_->halves[i * 2 + h].data();
        state_->infos.assign(infos, infos + count);
        return AsioResult::Ok;
    }
    AsioResult disposeBuffers() override {
        state_->callbacks = nullptr;
        return AsioResult::Ok;
    }
    AsioResult getChannelInfo(AsioChannelInfo& info) override {
        info.type = spec_.type;
        return AsioResult::Ok;
    }
    AsioResult getLatencies(int32_t& in, int32_t& out) override {
        in = out = spec_.bufferSize;
        return AsioResult::Ok;
    }
    AsioResult start() override {
        state_->started = spec_.startOk;
        return spec_.startOk ? AsioResult::Ok : AsioResult::HardwareMalfunction;
    }
    AsioResult stop() override {
        if (spec_.stopGate) spec_.stopGate->pass();
        state_->started = false;
        return AsioResult::Ok;
    }
    AsioResult getSamplePosition(int64_t& p, int64_t& t) override {
        p = 0, t = 0;
        return AsioResult::Ok;
    }
    AsioResult controlPanel() override { return AsioResult::NotPresent; }

private:
    FakeSpec spec_;
    FakeState* state_;
    bool silent_ = false;
};

class FakeList : public AsioDriverList {
public:
    FakeList(std::vector<FakeSpec> specs, FakeState* st) : specs_(std::move(specs)), state_(st) {}
    int count() override { return static_cast<int>(specs_.size()); }
    std::string name(int i) override { return specs_[static_cast<size_t>(i)].name; }
    std::unique_ptr<AsioDriver> load(int i) override {
        return std::make_unique<FakeDriver>(specs_[static_cast<size_t>(i)], state_);
    }

private:
    std::vector<FakeSpec> specs_;
    FakeState* state_;
};

struct Rig {
    devtest::RecordingHost host;
    FakeState state;
    std::unique_ptr<ASIODevice> device;
    explicit Rig(const FakeSpec& spec, const std::string& name = "ASIO - Fake",
                 bool input = false) {
        device = std::make_unique<ASIODevice>(
            name, &host, input, std::make_unique<FakeList>(std::vector<FakeSpec>{spec}, &state));
        device->setClock(devtest::fakeClock);
    }
    // The driver asks for half h, as its thread would.
    void fire(int half) { state.callbacks->bufferSwitch(half, true); }
    template <typename T>
    const T* half(int bufferInfo, int h) const {
        return reinterpret_cast<const T*>(state.halves[bufferInfo * 2 + h].data());
    }
    template <typename T>
    T* inputHalf(int bufferInfo, int h) {
        return reinterpret_cast<T*>(state.halves[bufferInfo * 2 + h].data());
    }
};

// Another thread (the UI thread re-routing) holding a device's lock from construction
// to destruction.
class LockHolder {
public:
    explicit LockHolder(CorvaneAudioDevice& d)
        : thread_([this, &d] {
              d.lock();
              std::unique_lock<std::mutex> l(m_);
              held_ = true;
              cv_.notify_all();
              cv_.wait(l, [this] { return release_; });
              l.unlock();
              d.unlock();
          }) {}
    ~LockHolder() {
        {
            std::lock_guard<std::mutex> l(m_);
            release_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    bool waitHeld() {
        std::unique_lock<std::mutex> l(m_);
        return cv_.wait_for(l, std::chrono::seconds(30), [this] { return held_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool held_ = false, release_ = false;
    std::thread thread_;
};

}  // namespace

TEST(AsioDevice, ThreeDevicesAtOnceAndTheFourthFails) {
    std::vector<std::unique_ptr<Rig>> rigs;
    for (int i = 0; i < 3; ++i) {
        rigs.push_back(std::make_unique<Rig>(FakeSpec{}));
        rigs.back()->device->open();
        ASSERT_TRUE(rigs.back()->device->isOpen()) << rigs.back()->device->errorText;
    }
    Rig fourth{FakeSpec{}};
    fourth.device->open();
    EXPECT_TRUE(fourth.device->openFailed);
    EXPECT_EQ(fourth.device->errorText, "Only 3 simultaneous ASIO devices supported!");
    rigs[1]->device->close();
    EXPECT_FALSE(rigs[1]->device->isOpen());
    fourth.device->open();
    EXPECT_TRUE(fourth.device->isOpen()) << fourth.device->errorText;
}

TEST(AsioDevice, OpenFailuresGiveTheirTextAndFreeTheSlot) {
    struct Case {
        const char* why;
        FakeSpec spec;
        std::string settingsName;
        std::string text;
    };
    FakeSpec refuses;
    refuses.initOk = false;
    refuses.initError = "server gone";
    FakeSpec noChannels;
    noChannels.inputs = noChannels.outputs = 0;
    FakeSpec bigEndian;
    bigEndian.type = kAsioInt32MSB;
    FakeSpec noStart;
    noStart.startOk = false;
    FakeSpec noBuffers;
    noBuffers.createOk = false;
    const Case cases[] = {
        {"names compare exactly", FakeSpec{}, "ASIO - fake", "Error finding ASIO device (fake)"},
        {"the driver refuses", refuses, "ASIO - Fake", "ASIO device not present (server gone)"},
        {"no channels", noChannels, "ASIO - Fake", "Error: No channels found!"},
        {"Int32MSB", bigEndian, "ASIO - Fake",
         "Error: ASIO sample type #2 is not supported yet. Change sample type or contact "
         "support."},
        {"start refused", noStart, "JACK - Fake", "Error trying to start the ASIO driver!"},
        {"buffers refused: the start reports it", noBuffers, "ASIO - Fake",
         "Error trying to start the ASIO driver!"},
    };
    for (const Case& c : cases) {
        Rig rig(c.spec, c.settingsName);
        rig.device->open();
        EXPECT_TRUE(rig.device->openFailed) << c.why;
        EXPECT_FALSE(rig.device->isOpen()) << c.why;
        EXPECT_EQ(rig.device->errorText, c.text) << c.why;
        EXPECT_EQ(rig.device->driver, nullptr) << c.why;
        for (int k = 0; k < ASIODevice::kSlots; ++k) EXPECT_EQ(ASIODevice::slotDevice(k), nullptr);
    }
}

TEST(AsioDevice, RateAndChannelLimits) {
    struct Case {
        double driverRate;
        int requested;
        bool settable;
        double expected;
    } cases[] = {
        {0, 0, true, 44100},          // no rate: 44100 is set
        {200000, 0, true, 44100},     // above 192000
        {96000, 48000, true, 48000},  // the requested rate is taken when possible
        {96000, 48000, false, 96000},
    };
    for (const auto& c : cases) {
        FakeSpec s;
        s.rate = c.driverRate;
        s.rateSettable = c.settable;
        Rig rig(s);
        rig.device->setRequestedSampleRate(c.requested);
        rig.device->open();
        ASSERT_TRUE(rig.device->isOpen());
        EXPECT_EQ(rig.device->sampleRate, c.expected) << c.driverRate;
        ASSERT_EQ(rig.host.reported.size(), 1u);  // an output device reports its rate
        EXPECT_EQ(rig.host.reported[0], c.expected);
    }
    FakeSpec wide;
    wide.outputs = 64;
    wide.inputs = 40;
    Rig rig(wide);
    rig.device->open();
    ASSERT_TRUE(rig.device->isOpen());
    EXPECT_EQ(rig.device->outputChannelCount, 32);
    EXPECT_EQ(rig.device->inputChannelCount, 32);
    EXPECT_EQ(rig.state.infos.size(), 64u);
    EXPECT_TRUE(rig.state.infos[31].isInput);
    EXPECT_FALSE(rig.state.infos[32].isInput);
    EXPECT_EQ(rig.state.infos[63].channel, 31);
}

TEST(AsioDevice, SampleTypesOutAndIn) {
    devtest::InstalledStep step;
    // The master bus carries a constant; input 0 is collected as the mixer step sees it.
    constexpr double kLevel = 1000.5;
    step.step.setBusTone(0, {0, kLevel});
    struct Case {
        int32_t type;
        int bits;
        int64_t expectedOut;  // the stored sample (float: bit pattern checked separately)
        uint8_t inBytes[4];   // one input sample as stored
        float expectedIn;
    } cases[] = {
        {kAsioInt16LSB, 16, 1000, {0x10, 0x27}, 10000.0f},              // truncated
        {kAsioInt24LSB, 24, 256128, {0x00, 0x00, 0x01}, 256.0f},        // x 256, 3 bytes
        {kAsioInt32LSB, 32, 65566767, {0x00, 0x00, 0x01, 0x00}, 1.0f},  // x 65534
        {kAsioFloat32LSB, 32, 0, {0x00, 0x00, 0x00, 0x3f}, 16384.0f},   // 0.5 x 32768
    };
    for (const auto& c : cases) {
        FakeSpec s;
        s.type = c.type;
        Rig rig(s);
        rig.device->busChannels[0] = {0, 1};
        rig.device->inputChannels[0] = {1, 0};
        rig.device->open();
        ASSERT_TRUE(rig.device->isOpen()) << c.type;
        EXPECT_EQ(rig.device->bitsPerSample, c.bits);
        std::vector<float> left(64), right(64);
        step.step.setCaptureSink(0, left.data(), right.data(), 64);
        // Input channel 1 (buffer info 1) holds the sample in half 1; channel 0 zeros.
        const int bytes = c.type == kAsioInt16LSB ? 2 : c.type == kAsioInt24LSB ? 3 : 4;
        std::memset(rig.inputHalf<uint8_t>(0, 1), 0, 64 * 4);
        for (int i = 0; i < 64; ++i)
            std::memcpy(rig.inputHalf<uint8_t>(1, 1) + i * bytes, c.inBytes, bytes);
        rig.fire(1);
        EXPECT_EQ(rig.device->currentHalf.load(), 1);
        // Output channel 0 is buffer info 2 (after the two inputs), half 1.
        int64_t got = 0;
        if (c.type == kAsioInt16LSB) got = rig.half<int16_t>(2, 1)[5];
        if (c.type == kAsioInt24LSB) {
            const uint8_t* p = rig.half<uint8_t>(2, 1) + 5 * 3;
            got = p[0] | (p[1] << 8) | (int8_t(p[2]) * 65536);
        }
        if (c.type == kAsioInt32LSB) got = rig.half<int32_t>(2, 1)[5];
        if (c.type == kAsioFloat32LSB)
            EXPECT_FLOAT_EQ(rig.half<float>(2, 1)[5], float(kLevel / 32768.0));
        else
            EXPECT_EQ(got, c.expectedOut) << c.type;
        // Half 0 was cleared at open and not written.
        EXPECT_EQ(rig.half<uint8_t>(2, 0)[0], 0);
        ASSERT_EQ(step.step.capturedFrames(0), 64);
        EXPECT_FLOAT_EQ(left[7], c.expectedIn) << c.type;  // left = input channel 1
        EXPECT_FLOAT_EQ(right[7], 0.0f) << c.type;
        EXPECT_EQ(rig.device->inputWritePos[0].load(), 64);
        EXPECT_EQ(rig.device->inputReadPos[0].load(), 0);
    }
    // Full scale on a 32-bit integer driver stays clear of the ceiling.
    step.step.setBusTone(0, {0, 32768.0});
    Rig rig(FakeSpec{});
    rig.device->busChannels[0] = {0, 1};
    rig.device->open();
    rig.fire(0);
    EXPECT_EQ(rig.half<int32_t>(2, 0)[0], 2147418112);
}

// While the UI thread holds the device lock the driver still plays the half it asked
// for: it must be silence, not the block left in it from two cycles ago, and the block
// still counts towards the drift check (the driver consumed it).
TEST(AsioDevice, ABusyLockGivesASilentHalfThatStillCounts) {
    devtest::InstalledStep step;
    step.step.setBusTone(0, {0, 1000.5});
    Rig rig(FakeSpec{});
    rig.device->busChannels[0] = {0, 1};
    rig.device->open();
    ASSERT_TRUE(rig.device->isOpen());
    rig.device->lastCheckTime.store(devtest::fakeNow().load());
    rig.fire(0);
    rig.fire(1);
    // Output channels 0 and 1 are buffer infos 2 and 3: 1000.5 x 65534, truncated.
    ASSERT_EQ(rig.half<int32_t>(2, 0)[0], 65566767);
    const int counted = rig.device->framesSinceCheck.load();

    {
        // The UI thread holds the lock until the scope ends.
        LockHolder ui(*rig.device);
        ASSERT_TRUE(ui.waitHeld());
        rig.fire(0);
        int sounding = 0;
        for (int info : {2, 3})
            for (int i = 0; i < 64; ++i) sounding += rig.half<int32_t>(info, 0)[i] != 0;
        EXPECT_EQ(sounding, 0) << "the busy half replayed an old block";
        EXPECT_EQ(rig.device->framesSinceCheck.load(), counted + 64);
    }
    rig.fire(0);
    EXPECT_EQ(rig.half<int32_t>(2, 0)[0], 65566767);
    EXPECT_EQ(rig.device->framesSinceCheck.load(), counted + 128);
}

// The check clock starts with the stream: a stream whose driver never asks for a block
// (a server that stopped right after the start) is restarted after 5 s like one that
// stopped later, and the restarted stream gets 5 s of its own before the next restart.
TEST(AsioDevice, AStreamThatNeverBringsABlockIsRestarted) {
    devtest::fakeNow().store(20000);
    Rig rig(FakeSpec{});
    rig.device->restartWaitMs = 60000;  // the restart's worker ends within the tick
    rig.device->open();
    ASSERT_TRUE(rig.device->isOpen());
    devtest::fakeNow().store(25001);
    EXPECT_EQ(rig.device->checkWatchdog(), -3);
    ASSERT_TRUE(rig.device->isOpen()) << rig.device->errorText;
    EXPECT_EQ(rig.device->checkWatchdog(), 0) << "the reopened stream was restarted at once";
    devtest::fakeNow().store(30002);
    EXPECT_EQ(rig.device->checkWatchdog(), -3);
}

// The JACK server calls the device on its own clock: a client that comes late in every
// check for half a minute has not drifted or stopped, and reopening it would only lose
// sound, so nothing is counted and nothing restarts.
TEST(AsioDevice, LateCyclesNeverRestartAJackClient) {
    devtest::CapturedLog log;
    devtest::fakeNow().store(20000);
    FakeSpec spec;
    spec.bufferSize = 480;  // 10 ms at 48 kHz
    Rig rig(spec);
    rig.device->restartWaitMs = 60000;
    rig.device->open();
    ASSERT_TRUE(rig.device->isOpen());
    int restarts = 0;
    for (int i = 0; i < 2000; ++i) {
        devtest::fakeNow().store(devtest::fakeNow().load() + 15);  // each block half late
        rig.fire(i & 1);
        restarts += rig.device->checkWatchdog() != 0;
    }
    EXPECT_EQ(restarts, 0);
    EXPECT_EQ(rig.device->problemCount.load(), 0);
    EXPECT_EQ(rig.device->restartCount.load(), 0);
    EXPECT_TRUE(log.taken().empty()) << testing::PrintToString(log.taken());
}

// A driver whose stop does not return (a sound server that waits on a dead client) holds
// only the restart's worker: the watchdog's tick returns while the stop is blocked, the
// restart's own line is followed by one that says why there is no sound once the restart
// is overdue, and the calling thread
// picks the result up (the new rate for its host) once the driver lets go.
TEST(AsioDevice, AWatchdogRestartNeverHoldsTheCallingThread) {
    devtest::CapturedLog log;
    devtest::fakeNow().store(20000);
    FakeSpec spec;
    spec.stopGate = std::make_shared<devtest::Gate>();
    Rig rig(spec);
    rig.device->open();
    ASSERT_TRUE(rig.device->isOpen());
    const size_t reports = rig.host.reported.size();
    rig.device->restartRequested.store(true);

    // The tick runs on a thread of its own, so that one that waits on the driver fails
    // the test instead of hanging it.
    std::promise<int> answered;
    std::future<int> answer = answered.get_future();
    std::thread tick([&] { answered.set_value(rig.device->checkWatchdog()); });
    const bool returned = answer.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    if (!returned) spec.stopGate->open();
    tick.join();
    ASSERT_TRUE(returned) << "the tick waited on the driver's stop";
    EXPECT_EQ(answer.get(), -4);
    ASSERT_TRUE(spec.stopGate->waitEntered(30000)) << "the restart never stopped the driver";
    EXPECT_EQ(rig.device->checkWatchdog(), -4) << "the stop is still blocked";
    EXPECT_EQ(rig.host.reported.size(), reports);
    std::vector<std::string> lines = log.taken();
    EXPECT_EQ(lines.size(), 1u) << "not overdue yet";
    if (!lines.empty()) {
        EXPECT_NE(lines[0].find("\"Fake\" restarts (problem count 0, restart 0): its stream"),
                  std::string::npos)
            << lines[0];
    }

    devtest::fakeNow().store(20000 + CorvaneAudioDevice::kRestartBoundMs + 1);
    EXPECT_EQ(rig.device->checkWatchdog(), -4);
    EXPECT_EQ(rig.device->checkWatchdog(), -4);
    lines = log.taken();
    EXPECT_EQ(lines.size(), 2u) << "one line more, however many ticks";
    if (lines.size() == 2) {
        EXPECT_NE(lines[1].find("\"Fake\" has no sound"), std::string::npos) << lines[1];
        EXPECT_NE(lines[1].find("does not answer"), std::string::npos) << lines[1];
    }

    spec.stopGate->open();
    ASSERT_TRUE(rig.device->settleRestart(30000));
    EXPECT_TRUE(rig.device->isOpen()) << rig.device->errorText;
    EXPECT_FALSE(rig.device->restartRequested.load());
    EXPECT_EQ(rig.host.reported.size(), reports + 1) << "the reopened rate reached the host";
    EXPECT_EQ(log.taken().size(), 2u);
}

// A server that missed the open's bound may only have been slow (a busy machine): the
// watchdog opens the device again every few seconds until it answers, and says so then.
// A device whose driver is simply missing stays closed.
TEST(AsioDevice, ADeviceLeftClosedByASilentServerIsOpenedAgain) {
    devtest::CapturedLog log;
    const double start = 20000, retry = CorvaneAudioDevice::kOpenRetryMs;
    devtest::fakeNow().store(start);
    FakeSpec silent;
    silent.silentInits = std::make_shared<std::atomic<int>>(2);
    FakeSpec missing;
    missing.initOk = false;
    Rig rig(silent), gone(missing, "ASIO - Fake");
    for (Rig* r : {&rig, &gone}) {
        r->device->restartWaitMs = 60000;
        r->device->open();
        ASSERT_FALSE(r->device->isOpen());
    }
    EXPECT_TRUE(rig.device->serverDidNotAnswer);
    EXPECT_FALSE(gone.device->serverDidNotAnswer);

    struct Tick {
        double at;
        int silentAnswer;
        bool openAfter;
    } ticks[] = {
        {start, -1, false},                   // the retry clock starts
        {start + retry - 1, -1, false},
        {start + retry, -5, false},           // tried: the server is still silent
        {start + retry + 1, -1, false},       // the clock starts again
        {start + 2 * retry + 1, -5, true},    // answers this time
        {start + 2 * retry + 100, 0, true},  // open: the watchdog's usual checks
    };
    for (const Tick& t : ticks) {
        devtest::fakeNow().store(t.at);
        EXPECT_EQ(rig.device->checkWatchdog(), t.silentAnswer) << t.at;
        EXPECT_EQ(rig.device->isOpen(), t.openAfter) << t.at;
        EXPECT_EQ(gone.device->checkWatchdog(), -1) << t.at;
        EXPECT_FALSE(gone.device->isOpen());
    }
    const std::vector<std::string> lines = log.taken();
    ASSERT_EQ(lines.size(), 1u) << "only the sound coming back is logged";
    EXPECT_NE(lines[0].find("\"Fake\" answers again"), std::string::npos) << lines[0];
}

TEST(AsioDevice, DriverMessagesAreAnswered) {
    struct Case {
        int32_t selector, value, answer;
    } cases[] = {
        {kAsioSelectorSupported, kAsioEngineVersion, 1},
        {kAsioSelectorSupported, kAsioBufferSizeChange, 0},
        {kAsioSelectorSupported, 10, 1},
        {kAsioSelectorSupported, 9, 0},
        {kAsioEngineVersion, 0, 2},
        {kAsioResetRequest, 0, 1},
        {kAsioBufferSizeChange, 512, 0},
        {kAsioResyncRequest, 0, 1},
        {kAsioLatenciesChanged, 0, 1},
        {kAsioSupportsTimeInfo, 0, 1},
        {kAsioSupportsTimeCode, 0, 0},
        {99, 0, 0},
    };
    Rig rig(FakeSpec{});
    rig.device->open();
    ASSERT_NE(rig.state.callbacks, nullptr);
    for (const auto& c : cases)
        EXPECT_EQ(rig.state.callbacks->asioMessage(c.selector, c.value, nullptr, nullptr), c.answer)
            << c.selector << "/" << c.value;
}
