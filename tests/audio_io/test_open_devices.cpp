// Turning the audio settings into devices: which back end a name gets, when master and
// cue share a device, the headphone device, external-mixer routing, a rate change
// reaching the decks, inputs assigned to capture devices from what the decks need, a
// device whose restart does not end, and the cycle times each device logs at close.
#include <gtest/gtest.h>

#include <algorithm>

#include "audio_io/mixer/DeviceMixer.h"
#include "dsp/EffectGroup.h"
#include "engine/player/Player.h"
#include "engine/player/VinylControl.h"
#include "engine/sampler/Sampler.h"
#include "test_device_Support.h"
#include "test_open_devices_Support.h"
#include "tests/support/DeckTestDoubles.h"

using namespace opentest;

namespace {

struct Rig {
    TestCore core;
    TestFactory factory;
    SoundDevices devices{core, &factory};
    Rig() {
        for (auto& p : core.outputChannels) p = {-1, -1};
        for (auto& p : core.inputChannels) p = {-1, -1};
    }
    ~Rig() { devices.closeAudioDevices(true); }
};

}  // namespace

TEST(OpenDevices, MasterAndCueSharingRules) {
    struct Case {
        const char* why;
        std::string master, cue;
        std::array<int, 2> masterPair, cuePair;
        int devices;
        const char* mainBackEnd;
        ChannelPair cueOnMain;  // the main device's cue channels
        bool linkedCueDevice;
        int opened;
    } cases[] = {
        {"same WASAPI name and channels: one device, cue summed into the master",
         "WASAPI - A",
         "WASAPI - A",
         {0, 1},
         {0, 1},
         1,
         "WASAPI",
         {0, 1},
         false,
         1},
        {"same ASIO name, other channels: one device, cue on 2/3",
         "ASIO - X",
         "ASIO - X",
         {0, 1},
         {2, 3},
         1,
         "ASIO",
         {2, 3},
         false,
         1},
        {"same DirectSound name and channels: no cue output",
         "DirectSound - S",
         "DirectSound - S",
         {0, 1},
         {0, 1},
         1,
         "DirectSound",
         {-1, -1},
         false,
         1},
        {"another device: the headphone device is linked",
         "WASAPI - A",
         "WASAPI - B",
         {0, 1},
         {0, 1},
         2,
         "WASAPI",
         {-1, -1},
         true,
         2},
        {"an empty name opens the default endpoint",
         "",
         "",
         {0, 1},
         {2, 3},
         1,
         "WASAPI",
         {2, 3},
         false,
         1},
        {"imported and native prefixes name the same device",
         "ASIO - X",
         "JACK - X",
         {0, 1},
         {2, 3},
         1,
         "ASIO",
         {2, 3},
         false,
         1},
        {"an unknown prefix stops the rebuild: nothing opens",
         "WASAPI - A",
         "Beeper - 1",
         {0, 1},
         {2, 3},
         1,
         "WASAPI",
         {-1, -1},
         false,
         0},
        {"no master: the cue device is the main device",
         "WASAPI - A",
         "WASAPI - B",
         {-1, -1},
         {0, 1},
         1,
         "WASAPI",
         {0, 1},
         false,
         1},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.core.outputDeviceNames[0] = c.master;
        rig.core.outputDeviceNames[1] = c.cue;
        rig.core.outputChannels[0] = c.masterPair;
        rig.core.outputChannels[1] = c.cuePair;
        rig.core.outputChannels[2] = {4, 5};  // bus 1
        rig.devices.openAudioDevices();
        auto& list = rig.devices.audioDevices;
        ASSERT_EQ(int(list.size()), c.devices) << c.why;
        CorvaneAudioDevice* main = rig.devices.mainDevice();
        ASSERT_NE(main, nullptr) << c.why;
        EXPECT_EQ(backEndName(asTest(main)->backEnd), std::string(c.mainBackEnd)) << c.why;
        EXPECT_EQ(main->cueChannels.left, c.cueOnMain.left) << c.why;
        EXPECT_EQ(main->cueChannels.right, c.cueOnMain.right) << c.why;
        if (c.masterPair[0] >= 0) {
            EXPECT_EQ(main->busChannels[0].left, 0) << c.why;
            EXPECT_EQ(main->busChannels[1].left, 4) << c.why;
            for (bool routed : main->deckRouted) EXPECT_TRUE(routed) << c.why;
        }
        EXPECT_EQ(main->linkedDevice != nullptr, c.linkedCueDevice) << c.why;
        if (c.linkedCueDevice) {
            EXPECT_EQ(main->linkedDevice, list[1]);
            EXPECT_FALSE(list[1]->isMainDevice);
            EXPECT_EQ(list[1]->cueChannels.left, 0);
        }
        int opened = 0;
        for (auto* d : list) opened += d->isOpen();
        EXPECT_EQ(opened, c.opened) << c.why;
        if (asTest(main)->backEnd == DeviceBackEnd::Wasapi) {
            EXPECT_TRUE(main->exclusiveMode) << c.why;  // shared mode not preferred
        }
    }
}

TEST(OpenDevices, ExternalMixerRouting) {
    struct Case {
        const char* why;
        std::array<std::string, 4> names;
        std::array<std::array<int, 2>, 4> pairs;
        int devices;
        std::array<int, 4> deviceOfDeck;  // index in the list
        std::array<int, 4> leftOfDeck;
    } cases[] = {
        {"decks 2 and 3 follow decks 0 and 1",
         {"ASIO - X", "ASIO - X", "", ""},
         {{{0, 1}, {2, 3}, {-1, -1}, {-1, -1}}},
         1,
         {0, 0, 0, 0},
         {0, 2, 0, 2}},
        {"each deck on its own device",
         {"WASAPI - A", "WASAPI - B", "DirectSound - C", "WASAPI - A"},
         {{{0, 1}, {0, 1}, {0, 1}, {2, 3}}},
         3,
         {0, 1, 2, 0},
         {0, 0, 0, 2}},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.core.useExternalMixer = true;
        for (int j = 0; j < 4; ++j) {
            rig.core.outputDeviceNames[j] = c.names[j];
            rig.core.outputChannels[j] = c.pairs[j];
        }
        rig.devices.openAudioDevices();
        auto& list = rig.devices.audioDevices;
        ASSERT_EQ(int(list.size()), c.devices) << c.why;
        EXPECT_EQ(rig.devices.mainDevice(), nullptr) << c.why;
        for (int j = 0; j < 4; ++j) {
            CorvaneAudioDevice* d = list[c.deviceOfDeck[j]];
            EXPECT_TRUE(d->deckRouted[j]) << c.why << " deck " << j;
            EXPECT_EQ(d->deckChannels[j].left, c.leftOfDeck[j]) << c.why << " deck " << j;
            EXPECT_TRUE(d->isOpen());
        }
    }
}

// With the decks on their own devices and deck 0 on none, a sampler slot that follows
// deck 1 still plays on deck 1's device: opening the devices chose who renders the slots.
TEST(OpenDevices, ExternalMixerSamplerPlaysWithDeckZeroOnNoDevice) {
    Rig rig;
    rig.core.useExternalMixer = true;
    rig.core.outputDeviceNames = {"", "WASAPI - B", "", ""};
    rig.core.outputChannels[1] = {0, 1};
    SamplerBank& bank = *rig.core.sampler;
    bank.prepareSlotBuffer(4, 48000, 48000);
    for (int i = 0; i < 48000; ++i) bank.appendFrame(4, 1000, 1000);
    bank.setSlotProperty(4, kPropPlaying, 1);
    bank.applySlotGains(4, 1, 0.5);
    installDeviceMixer(&rig.core);
    rig.devices.openAudioDevices();
    ASSERT_EQ(rig.devices.audioDevices.size(), 1u);
    TestDevice* b = asTest(rig.devices.audioDevices[0]);
    ASSERT_TRUE(b->isOpen());
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(b->pumpOutput(b->getBlockSize()));
    installDeviceMixer(nullptr);
    const auto* out = reinterpret_cast<const int16_t*>(b->hardwareBuffer().data());
    const int last = (b->getBlockSize() - 1) * b->outputChannelCount;
    EXPECT_NEAR(out[last], 500, 2);      // 1000 x 0.5 on deck 1's left channel
    EXPECT_NEAR(out[last + 1], 500, 2);  // and right
}

TEST(OpenDevices, RateChangeReachesDecksOnlyFromTheirDevice) {
    Rig rig;
    rig.factory.rates = {{"WASAPI - B", 44100}};
    rig.core.outputDeviceNames[0] = "WASAPI - A";  // opens at 48000
    rig.core.outputDeviceNames[1] = "WASAPI - B";
    rig.core.outputChannels[0] = {0, 1};
    rig.core.outputChannels[1] = {0, 1};
    rig.devices.openAudioDevices();
    // The headphone device is not the main device: its 44100 changes nothing.
    EXPECT_EQ(rig.devices.outputRate, 48000);
    for (double r : rig.devices.deckRates) EXPECT_EQ(r, 48000);
    EXPECT_EQ(rig.core.players[2]->getMainEffects()->getSampleRate(), 48000);
    EXPECT_EQ(rig.core.masterEffects->getSampleRate(), 48000);

    Rig ext;
    ext.factory.rates = {{"WASAPI - B", 44100}};
    ext.core.useExternalMixer = true;
    ext.core.outputDeviceNames = {"WASAPI - A", "WASAPI - B", "", ""};
    ext.core.outputChannels[0] = {0, 1};
    ext.core.outputChannels[1] = {0, 1};
    ext.devices.openAudioDevices();
    EXPECT_EQ(ext.devices.outputRate, 48000);  // deck 0's device
    const double expected[4] = {48000, 44100, 48000, 44100};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(ext.devices.deckRates[i], expected[i]) << i;
}

namespace {

struct RateProbe : testsupport::StillSignalDecoder {
    double* seen;
    explicit RateProbe(double* s) : seen(s) {}
    void setSampleRate(double rate) override { *seen = rate; }
};

}  // namespace

TEST(OpenDevices, InputsFollowWhatTheDecksNeed) {
    Rig rig;
    rig.factory.rates = {{"WaveIn - Line", 44100}};
    rig.core.outputDeviceNames[0] = "WASAPI - A";
    rig.core.outputChannels[0] = {0, 1};
    // Input 1 on a wave-in device, which (as the base device) takes every name: it is
    // made after the other input's device.
    rig.core.inputDeviceNames[0] = "WASAPI - Mic";
    rig.core.inputDeviceNames[1] = "WaveIn - Line";
    rig.core.inputChannels[0] = {0, 1};
    rig.core.inputChannels[1] = {0, 1};
    CorvanePlayer& recordDeck = *rig.core.players[1];
    recordDeck.inputChannel = 1;
    recordDeck.recordingDeck = true;
    CorvanePlayer& timecodeDeck = *rig.core.players[0];
    double decoderRate = 0;
    timecodeDeck.signalDecoder = new RateProbe(&decoderRate);  // the deck owns it
    timecodeDeck.inputChannel = 0;
    timecodeDeck.timecodeActive = true;

    rig.devices.openAudioDevices();
    auto& list = rig.devices.audioDevices;
    ASSERT_EQ(list.size(), 3u);
    CorvaneAudioDevice* main = list[0];
    auto* mic = asTest(list[1]);
    auto* wave = asTest(list[2]);
    EXPECT_EQ(wave->backEnd, DeviceBackEnd::WaveIn);
    EXPECT_EQ(mic->backEnd, DeviceBackEnd::Wasapi);
    EXPECT_TRUE(mic->exclusiveMode);
    EXPECT_TRUE(wave->isOpen());
    EXPECT_EQ(wave->inputRecordDeck[1], &recordDeck);
    EXPECT_EQ(wave->inputChannels[1].left, 0);
    EXPECT_EQ(wave->requestedSampleRate, 48000);  // the output rate
    // The input is forwarded to the device that plays deck 1; its blocks match.
    EXPECT_EQ(wave->inputForwardDevice[1], main);
    EXPECT_EQ(wave->requestedBufferSize, main->getBlockSize());
    EXPECT_EQ(mic->inputTimecodeDeck[0], &timecodeDeck);
    EXPECT_EQ(decoderRate, 48000);  // the rate the capture device runs at

    // No deck needs input 1 any more: its routing is cleared, the device stays open.
    recordDeck.recordingDeck = false;
    rig.devices.openRecordInput();
    EXPECT_EQ(wave->inputChannels[1].left, -1);
    EXPECT_EQ(wave->inputRecordDeck[1], nullptr);
    EXPECT_EQ(wave->inputForwardDevice[1], nullptr);
    EXPECT_TRUE(wave->isOpen());
    EXPECT_EQ(wave->openCount, 1);
    EXPECT_EQ(rig.devices.audioDevices.size(), 3u);
}

// Closing the devices (a settings change, the end) gives a watchdog restart that still runs
// its bound; a device whose restart outlives it is left to its worker, never closed or freed
// under it, and opens no more once its driver lets go.
TEST(OpenDevices, ADeviceWhoseRestartDoesNotEndIsLeftBehind) {
    devtest::CapturedLog log;
    Rig rig;
    rig.core.outputDeviceNames[0] = "WASAPI - A";
    rig.core.outputChannels[0] = {0, 1};
    rig.devices.openAudioDevices();
    ASSERT_EQ(rig.devices.audioDevices.size(), 1u);
    TestDevice* d = rig.factory.made[0];
    ASSERT_TRUE(d->isOpen());
    auto gate = std::make_shared<devtest::Gate>();
    d->closeHook = [gate] { gate->pass(); };
    d->lastCheckTime.store(d->now());
    d->restartRequested.store(true);
    EXPECT_EQ(d->checkWatchdog(), -4);
    ASSERT_TRUE(gate->waitEntered(30000));

    rig.devices.closeAudioDevices(true);
    EXPECT_TRUE(rig.devices.audioDevices.empty());
    const std::vector<std::string> lines = log.taken();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("\"A\" is left behind") != std::string::npos;
    })) << testing::PrintToString(lines);

    gate->open();
    ASSERT_TRUE(d->settleRestart(30000));
    EXPECT_FALSE(d->isOpen());
    EXPECT_EQ(d->openCount, 1) << "a device left behind was reopened";
    delete d;
}

// Closing the devices (a settings change, the end) leaves one line per device that played,
// with its cycle times.
TEST(OpenDevices, ClosingLogsTheCycleTimesOfEachDeviceThatPlayed) {
    devtest::CapturedLog log;
    Rig rig;
    rig.core.outputDeviceNames[0] = "WASAPI - A";
    rig.core.outputDeviceNames[1] = "WASAPI - B";
    rig.core.outputChannels[0] = {0, 1};
    rig.core.outputChannels[1] = {0, 1};
    rig.devices.openAudioDevices();
    ASSERT_EQ(rig.devices.audioDevices.size(), 2u);
    TestDevice* a = asTest(rig.devices.audioDevices[0]);
    ASSERT_EQ(a->getName(), "A");
    for (int i = 0; i < 10; ++i) a->pumpOutput(256);

    rig.devices.closeAudioDevices(true);
    // A block that ran over its period on a busy machine has a line of its own.
    std::vector<std::string> lines = log.taken();
    std::erase_if(lines, [](const std::string& line) {
        return line.find("a block took") != std::string::npos;
    });
    ASSERT_EQ(lines.size(), 1u) << testing::PrintToString(lines);
    EXPECT_EQ(lines[0].rfind("Sound device \"A\": 10 blocks took of their period: p50 ", 0), 0u)
        << lines[0];
    EXPECT_NE(lines[0].find("p99.9"), std::string::npos) << lines[0];
}
