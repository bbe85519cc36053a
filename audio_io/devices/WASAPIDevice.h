#pragma once
// The WASAPI device: one endpoint in one direction, exclusive mode negotiated over
// channel counts, widths and rates with a fall-back to shared mode, and an audio
// thread of its own that renders the free part of the buffer (or captures what is
// waiting). On Linux its endpoints are ALSA PCMs; settings names "ALSA - <pcm>" and
// imported "WASAPI - <name>" both reach it.
#include <atomic>
#include <memory>
#include <string>

#include "audio_io/devices/AudioEndpoint.h"
#include "audio_io/devices/CorvaneAudioDevice.h"
#include "common/Lock.h"
#include "common/Threads.h"

class WASAPIDevice : public CorvaneAudioDevice {
public:
    // provider null: the ALSA endpoints.
    WASAPIDevice(const std::string& settingsName, DeviceHost* owner, bool capture,
                 AudioEndpointProvider* provider = nullptr);
    ~WASAPIDevice() override;

    void open() override;
    // Stops the audio thread (waiting at most stopTimeoutMs), then releases the
    // stream. A thread that does not stop keeps its stream (logged); a later close
    // releases it once the thread has ended.
    void close() override;
    bool matchesName(const std::string& settingsName) const override;

    // Display name of the index-th endpoint of the direction (" #k" for repeats).
    static std::string getEndpointName(int index, bool capture,
                                       AudioEndpointProvider* provider = nullptr);

    // One step of the audio thread (public so a test can drive a scripted endpoint).
    void runStep();

    WaveFormat exclusiveFormat;
    WaveFormat format;
    std::unique_ptr<AudioEndpointClient> audioClient;
    uint32_t bufferFrames = 0;
    int64_t devicePeriod = 0;
    std::atomic<bool> stopFlag{false};
    bool capture;
    // How long close waits for the thread before giving up on it (ms).
    double stopTimeoutMs = 3000;

private:
    bool negotiateExclusive();
    bool tryExclusive(int channels, int bits, int rate, bool isFloat);
    void renderStep();
    void captureStep();
    static void threadMain(void* self);
    // Waits for the engine's buffer in short slices so that close is heard at once.
    bool waitForBuffer(int timeoutMs);

    AudioEndpointProvider* provider_;
    std::unique_ptr<AudioEndpointProvider> ownedProvider_;
    ThreadHandle thread_;
    Event threadExited_{true, false};
    Event stopEvent_{true, false};
    bool stuck_ = false;  // a thread that did not stop still owns the client
};
