#pragma once
// The DirectSound device: a looping output buffer in three segments, refilled one
// segment at a time by a thread of its own just after the play cursor leaves it. On
// Linux the stream goes to a PulseAudio (or PipeWire) sink, which paces the refills;
// settings names "PulseAudio - <sink>" and imported "DirectSound - <name>".
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio_io/devices/CorvaneAudioDevice.h"
#include "common/Lock.h"
#include "common/Threads.h"

// The stream the segments are written to.
class SegmentOutput {
public:
    virtual ~SegmentOutput() = default;
    // Output device names; index 0 is the default output.
    virtual std::vector<std::string> deviceNames() = 0;
    // Opens 16-bit PCM on the named device (empty: default) with `bufferBytes` queued
    // and refills of `segmentBytes`. extensible: the channel-mask format tag.
    virtual bool open(const std::string& device, int channels, int rate, bool extensible,
                      uint32_t bufferBytes, uint32_t segmentBytes) = 0;
    // Blocks until the device has taken the bytes (the refill pace). False: the
    // buffer was lost.
    virtual bool write(const uint8_t* data, uint32_t bytes) = 0;
    // Re-creates a lost stream with the same format.
    virtual bool restore() = 0;
    virtual void close() = 0;
};

class DirectSoundDevice : public CorvaneAudioDevice {
public:
    // output null: PulseAudio.
    DirectSoundDevice(const std::string& settingsName, DeviceHost* owner,
                      std::unique_ptr<SegmentOutput> output = nullptr);
    ~DirectSoundDevice() override;

    void open() override;
    void close() override;
    int getBlockSize() override;
    bool matchesName(const std::string& settingsName) const override;

    static std::string getDeviceName(int index);

    // The buffer's byte size for a request (in frames, < 64: none) after `restarts`.
    static uint32_t bufferBytesFor(int requestedBufferSize, int restarts, int channels,
                                   int segmentCount);
    struct Span {
        uint32_t offset, bytes;
    };
    // The parts a lock of `bytes` from `offset` covers in a looping buffer: one, or
    // two when it wraps the end.
    static int lockSpans(uint32_t bufferBytes, uint32_t offset, uint32_t bytes, Span spans[2]);

    uint32_t bufferBytes = 0;
    int32_t segmentCount = 3;
    std::vector<Span> segments;
    uint32_t nextWriteOffset = 0;
    std::atomic<bool> stopFlag{false};
    double stopTimeoutMs = 4000;

    // One refill of segment k (public so a test can drive it); lost: the buffer was
    // lost and is restored, the lock then starting at the write cursor.
    void refillSegment(int k);

private:
    bool tryBuffer(int channels, int rate, bool extensible);
    static void threadMain(void* self);
    void runCycles(const Span* spans, int count);

    std::unique_ptr<SegmentOutput> output_;
    std::vector<uint8_t> buffer_;
    uint32_t writeCursor_ = 0;
    ThreadHandle thread_;
    Event threadExited_{true, false};
    Event stopEvent_{true, false};
    bool stuck_ = false;  // a thread that did not stop still owns the stream
};
