// Starting and stopping recordings from a name: kind, quality and channels from the name,
// the broadcast settings text, the status texts, attaching to the device that feeds the
// Recorder, the external-mixer input, and the faults mended here (a failed Recorder is not
// attached; a device re-opened at the Recorder's input rate keeps the recording; a recording
// started just after a watchdog restart reopened the device takes the rate it reopened at).
#include <gtest/gtest.h>

#include <memory>

#include "audio_io/recorder/RecordControl.h"
#include "audio_io/recorder/Recorder.h"
#include "test_device_Support.h"
#include "test_open_devices_Support.h"
#include "test_recorder_support.h"

using namespace opentest;

namespace {

struct Message {
    std::string text, caption;
};

struct Rig {
    TestCore core;
    TestFactory factory;
    SoundDevices devices{core, &factory};
    RecordControl control{devices};
    std::vector<Message> messages;
    std::vector<std::string> windows;
    recorder_test::TempFolder folder;

    Rig() {
        for (auto& p : core.inputChannels) p = {-1, -1};
        core.outputDeviceNames[0] = "WASAPI - A";
        core.outputChannels = {{{0, 1}, {-1, -1}, {-1, -1}, {-1, -1}}};
        core.recorderSampleRate = 48000;
        devices.showMessage = [this](const std::string& t, const std::string& c) {
            messages.push_back({t, c});
        };
        control.openSkinWindow = [this](const std::string& w) { windows.push_back(w); };
    }
    ~Rig() { devices.closeAudioDevices(false); }
};

}  // namespace

TEST(RecordControl, NamesChooseKindQualityAndChannels) {
    Rig rig;
    rig.core.recorderMp3Bitrate = 256;
    rig.core.recorderMp4Bitrate = 96;
    rig.core.recorderOggQuality = 7;
    rig.core.shoutcastBitrate = 64;
    struct Case {
        const char* name;
        int kind;
        float quality;
        int channels;
        bool broadcast;
    } cases[] = {
        {"/mix/set.mp3", 2, 256, 2, false},
        {"/mix/SET.WAV", 1, 1, 2, false},  // the ending is lower-cased
        {"/mix/set.wave", 1, 1, 2, false},
        {"/mix/set", 2, 160, 2, false},  // no known ending: MP3 at 160
        {"/mix/set.m4a", 11, 96, 2, false},
        {"/mix/set.mp4", 11, 96, 2, false},
        {"/mix/set.ogg", 3, 0.7f, 2, false},
        {"/mix/set.aif", 9, 1, 2, false},
        {"/mix/set.aiff", 9, 1, 2, false},
        {"/mix/set.flac", 10, 1, 2, false},
        {"/mix/4ch_set.wav", 1, 1, 4, false},
        {"/mix/6CH_set.wav", 1, 1, 6, false},
        {"/mix/4ch_set.mp3", 2, 256, 4, false},  // a 4-channel MP3 Recorder (writes nothing)
        {"/4ch_mix/set.wav", 1, 1, 2, false},    // only the file-name part counts
        {"/mix/ShoutCast whatever.wav", 4, 64, 2, true},
    };
    for (const auto& c : cases) {
        const RecordControl::Plan p = rig.control.planFor(c.name);
        EXPECT_EQ(p.kind, c.kind) << c.name;
        EXPECT_FLOAT_EQ(p.quality, c.quality) << c.name;
        EXPECT_EQ(p.channels, c.channels) << c.name;
        EXPECT_EQ(p.broadcast, c.broadcast) << c.name;
        if (!c.broadcast) {
            EXPECT_EQ(p.target, c.name);
        }
    }
    rig.core.shoutcastServer = "radio.example";
    rig.core.shoutcastServerPort = "8010";
    rig.core.shoutcastType = 1;
    rig.control.streamPassword = [] { return std::string("pw"); };
    EXPECT_EQ(rig.control.planFor("shoutcast").target,
              "<URL>radio.example</URL><PORT>8010</PORT><PASSWORD>pw</PASSWORD>"
              "<SERVERNAME>Corvane broadcast</SERVERNAME><MOUNT>/corvane</MOUNT>"
              "<TYPE>1</TYPE>.shoutcast");
}

TEST(RecordControl, StartStatusRestartAndStop) {
    Rig rig;
    rig.devices.openAudioDevices();
    CorvaneAudioDevice* main = rig.devices.mainDevice();
    ASSERT_TRUE(main && main->isOpen());
    EXPECT_EQ(rig.control.recordingStatusText(), "Idle");
    rig.control.stopRecording();  // nothing records: nothing changes
    EXPECT_EQ(rig.control.recordingStatusText(), "Idle");
    rig.control.startRecording("abc");  // three characters: ignored
    EXPECT_FALSE(rig.control.isRecording());

    const std::string first = rig.folder.file("first.wav");
    rig.control.startRecording(first);
    ASSERT_TRUE(rig.control.isRecording());
    Recorder* r = main->recorder;
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(rig.control.getActiveRecorder(), r);
    EXPECT_EQ(rig.control.recordingStatusText(), "Waiting for sound...");
    // 1.5 s at the device's 48 kHz, as the mixer step would push it.
    for (int i = 0; i < 72000; ++i) r->pushFrame(1000, -1000);
    ASSERT_TRUE(recorder_test::waitFor([&] { return r->getStatus(4) >= 1500; }));
    EXPECT_EQ(rig.control.recordingStatusText(), "Recording 00:01.5");

    // Starting again completes the first file and records into the second.
    const std::string second = rig.folder.file("second.flac");
    rig.control.startRecording(second);
    EXPECT_NE(main->recorder, nullptr);
    EXPECT_EQ(main->recorder->getFileName(), second);
    EXPECT_EQ(recorder_test::probeStream(first, "duration"), "1.500000");

    rig.control.stopRecording();
    EXPECT_EQ(main->recorder, nullptr);
    EXPECT_EQ(rig.devices.recorder, nullptr);
    EXPECT_EQ(rig.control.recordingStatusText(), "Idle");
}

TEST(RecordControl, AFailedRecorderIsNotAttachedAndSaysWhy) {
    Rig rig;
    rig.devices.openAudioDevices();
    rig.control.startRecording(rig.folder.file("missing/folder/set.wav"));
    EXPECT_FALSE(rig.control.isRecording());
    EXPECT_EQ(rig.devices.mainDevice()->recorder, nullptr);
    EXPECT_EQ(rig.devices.recorder, nullptr);
    const std::string status = rig.control.recordingStatusText();
    EXPECT_EQ(status.rfind("Recording failed: ", 0), 0u) << status;
    EXPECT_GT(status.size(), std::string("Recording failed: ").size());
    ASSERT_EQ(rig.messages.size(), 1u);
    EXPECT_EQ(rig.messages[0].caption, "Recording not started");
    // The next good start clears it.
    rig.control.startRecording(rig.folder.file("set.wav"));
    EXPECT_EQ(rig.control.recordingStatusText(), "Waiting for sound...");
}

TEST(RecordControl, ExternalMixerRecordsInputFour) {
    Rig rig;
    rig.core.useExternalMixer = true;
    rig.core.outputChannels = {{{0, 1}, {2, 3}, {-1, -1}, {-1, -1}}};
    rig.devices.openAudioDevices();
    rig.control.startRecording(rig.folder.file("set.wav"));
    EXPECT_FALSE(rig.control.isRecording());
    EXPECT_EQ(rig.devices.recorder, nullptr);
    EXPECT_EQ(rig.devices.recordInputIndex, -1);
    ASSERT_EQ(rig.messages.size(), 1u);
    EXPECT_EQ(rig.messages[0].text,
              "To record from an external mixer, connect the mixer to an available input, and "
              "configure this input as input channel 4");
    EXPECT_EQ(rig.messages[0].caption, "No recording input selected");
    EXPECT_EQ(rig.windows, std::vector<std::string>{"_options"});

    rig.core.inputDeviceNames[3] = "WASAPI - Mixer";
    rig.core.inputChannels[3] = {0, 1};
    rig.control.startRecording(rig.folder.file("set.wav"));
    ASSERT_TRUE(rig.control.isRecording());
    CorvaneAudioDevice* in = rig.devices.audioDevices.back();
    EXPECT_TRUE(in->acceptsInput);
    EXPECT_EQ(in->recorder, rig.devices.recorder);
    EXPECT_EQ(in->recordInput, 3);
    EXPECT_EQ(rig.control.getActiveRecorder(), rig.devices.recorder);
    rig.control.stopRecording();
    EXPECT_EQ(in->recorder, nullptr);
    EXPECT_FALSE(rig.control.isRecording());
}

TEST(RecordControl, ReopenedDevicesKeepARecordingAtItsInputRate) {
    Rig rig;
    rig.core.recorderSampleRate = 44100;  // the file's rate differs from the device's
    rig.devices.openAudioDevices();       // 48 kHz
    rig.control.startRecording(rig.folder.file("set.wav"));
    Recorder* r = rig.devices.recorder;
    ASSERT_NE(r, nullptr);
    rig.devices.openAudioDevices();  // a settings change: same device rate
    EXPECT_EQ(rig.devices.mainDevice()->recorder, r);
    EXPECT_TRUE(rig.messages.empty());

    rig.factory.rates = {{"WASAPI - A", 44100}};
    rig.devices.openAudioDevices();
    EXPECT_EQ(rig.devices.recorder, nullptr);
    EXPECT_EQ(rig.devices.mainDevice()->recorder, nullptr);
    ASSERT_EQ(rig.messages.size(), 1u);
    EXPECT_EQ(rig.messages[0].text,
              "The recording had to be stopped because the samplerate changed");
    EXPECT_EQ(rig.messages[0].caption, "Recording stopped");
}

// A watchdog restart opens the device again on its worker, which may bring another rate
// (a sound server that came back at its own). The rate reaches the device set only when
// the main thread picks the restart up: a recording started in between was made for the
// rate from before, and its whole file played too fast or too slow.
TEST(RecordControl, ARecordingStartedJustAfterARestartTakesTheRateItReopenedAt) {
    Rig rig;
    rig.devices.openAudioDevices();  // 48 kHz
    TestDevice* d = rig.factory.made.at(0);
    ASSERT_TRUE(d->isOpen());
    ASSERT_EQ(rig.devices.outputRate, 48000);
    d->config.rate = 44100;
    // The restart's close waits at the gate until the tick that started it has returned.
    auto gate = std::make_shared<devtest::Gate>();
    d->closeHook = [gate] { gate->pass(); };
    d->restartWaitMs = 0;
    d->lastCheckTime.store(d->now());
    d->restartRequested.store(true);
    EXPECT_EQ(d->checkWatchdog(), -4);
    ASSERT_TRUE(gate->waitEntered(30000));
    gate->open();
    // Open again at the new rate: the hook runs while the device is still open from before.
    ASSERT_TRUE(recorder_test::waitFor([&] { return d->isOpen() && d->sampleRate.load() == 44100; }));

    rig.control.startRecording(rig.folder.file("set.wav"));
    ASSERT_TRUE(rig.control.isRecording());
    EXPECT_EQ(rig.devices.recorderInputRate, 44100);
    EXPECT_EQ(rig.devices.outputRate, 44100);
    EXPECT_EQ(d->recorder, rig.devices.recorder);
    EXPECT_FALSE(d->restarting());
}
