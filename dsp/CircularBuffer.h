#pragma once
// A stereo ring of float frames: the history of one reverb stage.
//
// Threads: resize allocates and belongs to whoever builds the ring (never the audio thread);
// push and read run on the audio thread. A ring without data (never sized, or its allocation
// failed) takes pushes without storing them and reads 0.
#include <memory>

class CircularBuffer {
public:
    explicit CircularBuffer(double sampleRate);
    virtual ~CircularBuffer() = default;
    CircularBuffer(const CircularBuffer&) = delete;
    CircularBuffer& operator=(const CircularBuffer&) = delete;

    // Frees the old data and allocates `frames` zeroed frames, writing from the start. False,
    // and no data, when the frames cannot be allocated.
    bool resize(int frames);
    int frames() const { return length / channels; }
    void push(float a, float b);
    // Delay 1 reads the frame pushed last.
    float read(int channel, double delay) const;
    // Audio thread. The block forms, on a ring with data: pushes `count` frames, and adds
    // gain x `count` consecutive samples of one channel to out, sample j being what
    // read(channel, from - j) gives now.
    bool hasData() const { return length > 0; }
    void pushFrames(const float* a, const float* b, int count);
    void addFrames(int channel, int from, float gain, float* out, int count) const;
    // addFrames for each of `taps` taps (at most kMaxTaps) in turn, from[t] and gains[t]
    // each, in one pass over out: each sample takes the taps' products in the same order.
    static constexpr int kMaxTaps = 4;
    void addTaps(int channel, const int* from, const float* gains, int taps, float* out,
                 int count) const;
    // Audio thread: every frame back to silence, the size kept.
    void clear();

private:
    // Each channel's frames in a run of their own (channel c's frame k at c x frames + k),
    // so a block's reads and writes of one channel are consecutive floats.
    int channels = 2;
    std::unique_ptr<float[]> data;
    int length = 0;  // floats
    int index = 0;   // the frame written next
};
