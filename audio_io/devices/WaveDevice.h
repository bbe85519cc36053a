#pragma once
// The waveIn capture device: 16-bit stereo into input ring 0, through a ring of 16
// buffers of which 15 are queued with the driver at any time; each returned buffer is
// converted and the mixer step runs on it from the driver's thread. On Linux the
// "driver" is an ALSA capture stream read by a capture thread of our own; settings
// name "WaveIn - <pcm>".
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "audio_io/devices/CorvaneAudioDevice.h"
#include "common/Lock.h"
#include "common/Threads.h"

// Where the captured 16-bit stereo frames come from.
class WaveInSource {
public:
    virtual ~WaveInSource() = default;
    virtual std::string deviceName(int index) = 0;  // empty past the end
    // blockFrames per buffer, `queued` buffers held by the driver.
    virtual bool open(int index, int rate, int blockFrames, int queued) = 0;
    virtual bool start() = 0;
    // Fills up to `frames` frames; returns frames recorded, 0 on time-out, -1 on failure.
    virtual int read(int16_t* buffer, int frames, int timeoutMs) = 0;
    virtual void close() = 0;
};

class WaveDevice : public CorvaneAudioDevice {
public:
    static constexpr int kHeaders = 16;

    // source null: ALSA capture.
    WaveDevice(const std::string& settingsName, DeviceHost* owner,
               std::unique_ptr<WaveInSource> source = nullptr);
    ~WaveDevice() override;

    void open() override;
    // Only the input it was opened for: "WaveIn - <pcm>" or the bare <pcm>. (Matching
    // every name would let one capture device take over inputs meant for other cards.)
    bool matchesName(const std::string& settingsName) const override;
    // Stops and joins the capture thread, then frees the buffers. A thread that does
    // not stop within stopTimeoutMs keeps them (logged); a later close frees them
    // once it has ended.
    void close() override;

    static std::string getDeviceName(int index);

    // The driver's "data" callback for a returned header (driver thread).
    void onBufferDone(int header, int recordedBytes);
    int queuedCount() const;

    struct Header {
        uint8_t* data = nullptr;
        int bufferLength = 0;
        int bytesRecorded = 0;
        int user = 0;
        bool prepared = false;
        std::atomic<bool> queued{false};
    };

    std::string waveName;
    bool waveInOpen = false;
    uint8_t* captureBuffers[kHeaders] = {};
    Header headers[kHeaders];
    double stopTimeoutMs = 3000;

private:
    static void threadMain(void* self);
    void queueHeader(int index);
    void freeBuffers();

    std::unique_ptr<WaveInSource> source_;
    ThreadHandle thread_;
    std::atomic<bool> stopFlag_{false};
    bool stuck_ = false;  // a capture thread that did not stop still owns the buffers
    Event threadExited_{true, false};
};
