// The timecode signal library's context: turns blocks of a stereo timecode signal into a
// signed speed, a signal level (0..1) and absolute positions, for one of seven signal types.
// A plain-function interface over an opaque context; its one client is the MsPinky decoder.
//
// Threads: decodeTimecodeBlock and the getters run on the decoding (audio) thread. The level
// settings, the sample rate and the positions switch are single values that any thread may
// set. setTimecodeSignalType may run on another thread while blocks are decoded: it builds
// the replacement objects first, then holds the context's reconfiguration lock while it
// swaps them in; a block only try-locks it, and a block that finds it busy yields nothing,
// so the decoding thread never waits and never runs against objects being replaced.
// Contexts are created and destroyed on one thread at a time (the shared windows count
// their users without interlocking).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio_io/timecode/PositionDecoder.h"
#include "audio_io/timecode/SpeedDetector.h"
#include "audio_io/timecode/StereoDelayLine.h"
#include "common/Lock.h"

class TimecodeDecoder {
public:
    // The speed detector yields at most this many frames per block.
    static constexpr int kMaxResults = 64;
    static constexpr double kNominalRate = 44100.0;

    TimecodeDecoder(int blockSize, double sampleRate);

    // The last block's input as the position path sees it: delayed by the type's delay.
    const float* delayedLeft() const { return workLeft_.data(); }
    const float* delayedRight() const { return workRight_.data(); }
    int workLength() const { return int(workLeft_.size()); }
    int signalType() const { return signalType_.load(std::memory_order_relaxed); }
    int inputDelay() const { return inputDelay_->getLength(); }
    SpeedDetector& speedDetector() { return speedDetector_; }
    PositionDecoder& positionDecoder() { return *positionDecoder_; }

private:
    friend void setTimecodeSampleRate(TimecodeDecoder*, double);
    friend void decodeTimecodeBlock(TimecodeDecoder*, float*, float*, int, double*, double*,
                                    double*, int*);
    friend void setTimecodeLevelDb(TimecodeDecoder*, double);
    friend void setTimecodeLevelSlope(TimecodeDecoder*, double);
    friend void enableTimecodePositions(TimecodeDecoder*, bool);
    friend double getTimecodeQuality(TimecodeDecoder*);
    friend double getTimecodeSpeed(TimecodeDecoder*);
    friend double getTimecodeLevel(TimecodeDecoder*);
    friend double getTimecodeDecoderValue(TimecodeDecoder*);
    friend int setTimecodeSignalType(TimecodeDecoder*, int);

    SpeedDetector speedDetector_;
    std::unique_ptr<PositionDecoder> positionDecoder_;
    std::unique_ptr<StereoDelayLine> inputDelay_;
    double speeds_[kMaxResults + 1] = {};
    double levels_[kMaxResults] = {};
    std::int32_t spreads_[kMaxResults + 1] = {};
    std::atomic<double> sampleRate_;
    std::atomic<int> ready_{0};
    std::vector<float> workLeft_;
    std::vector<float> workRight_;
    std::int32_t bins_[11] = {};
    std::vector<double> phasorsA_;
    std::vector<double> phasorsB_;
    std::vector<std::int32_t> codes_;
    std::vector<double> errors_;
    std::vector<double> positions_;
    std::atomic<bool> positionsEnabled_{true};
    // Read by the quality getter on the decoding thread while a type change may write it.
    std::atomic<int> signalType_{0};
    // Held by a signal-type change while it swaps objects; blocks only try it.
    CriticalSection reconfiguration_;
};

TimecodeDecoder* createTimecodeDecoder(int blockSize, double sampleRate);
void destroyTimecodeDecoder(TimecodeDecoder* context);
// The rate of the fed samples; nothing is rebuilt.
void setTimecodeSampleRate(TimecodeDecoder* context, double rate);
// Decodes one block of `frames` (at most max(block size, 2048)) samples per channel. *count:
// the capacity of the three output arrays on entry, the results on return (0 while the
// context is being reconfigured). Positions are in symbols, -1 where none is known.
// Audio thread; allocates nothing and never waits.
void decodeTimecodeBlock(TimecodeDecoder* context, float* left, float* right, int frames,
                         double* speedsOut, double* levelsOut, double* positionsOut, int* count);
// The input level (dB) at which the signal level is 0.5.
void setTimecodeLevelDb(TimecodeDecoder* context, double db);
// The steepness of the level curve.
void setTimecodeLevelSlope(TimecodeDecoder* context, double slope);
void enableTimecodePositions(TimecodeDecoder* context, bool on);
// Smaller is better; -1 while positions are off or no position is decoded.
double getTimecodeQuality(TimecodeDecoder* context);
// The first speed and level of the last block.
double getTimecodeSpeed(TimecodeDecoder* context);
double getTimecodeLevel(TimecodeDecoder* context);
// The latest decoded position, -1 when none.
double getTimecodeDecoderValue(TimecodeDecoder* context);
// Reconfigures for type 0..6; any other value changes nothing. Not on the audio thread: it
// allocates the replaced objects and the new bit decoder, and may wait for a block to finish.
int setTimecodeSignalType(TimecodeDecoder* context, int type);
