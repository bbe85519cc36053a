#pragma once
// The timecode decoders' common interface: record length, raw position, settings and
// read-outs by numeric id, and the input rate. The decoders themselves (the table-driven
// FinalScratch and the signal-library MsPinky) belong to the audio input side; the deck
// creates them, drives them through this interface, and its follower reads the
// class-specific getters below.
//
// Threads: the follower's getters run on the audio thread that feeds the decoder, right
// after the input frame was fed; none of them may wait. The has... calls are test-and-clear
// flags. setParameter, getParameter and setSampleRate come from the UI thread with no lock:
// every setting is one word or double written whole, and a read-out may be one sample old.

// The parameter ids both decoders share where the meaning is shared. An id a decoder does
// not use is ignored on set and reads 0. Where one id means different things to the two
// decoders, both names are given.
enum VinylParameter : int {
    kVinylSpeed = 0,            // get: speed ratio, 1 nominal, negative backwards
    kVinylPosition = 1,         // get: absolute timecode position in ms
    kVinylDirection = 2,        // get: +1 or -1 (table decoder)
    kVinylMode = 3,             // set/get: 0 absolute, else relative (table: 0, 1 or 2)
    kVinylSpeedMultiplier = 4,  // set/get, default 1
    kVinylBeyondEnd = 5,        // get: 1 while the needle is past the end of the record
    kVinylSignalLevel = 6,      // get: the level shown in the deck status
    kVinylGain = 7,             // set/get: multiplier on every input sample
    kVinylLeadIn = 8,           // set: ms subtracted from decoded positions (default 2000)
    kVinylMethod = 9,           // set: decoding method / signal generation
    kVinylCodeA = 10,           // get: last code word A (signal decoder: its one read-out)
    kVinylCodeB = 11,           // get: last code word B; set (signal decoder): level
    kVinylAnchor = 12,          // get: anchor time stamp; set (signal decoder): detector
    kVinylSamples = 13,         // get: samples processed
    kVinylCycleCount = 14,      // get (table): cycle count; set (signal): start capturing
    kVinylBlockSize = 15,       // set/get (signal): block size 32..512; get (table): raw
                                // amplitude when the signal is strong enough
    kVinylNewCycle = 16,        // get: test-and-clear flag
    kVinylNewPosition = 17,     // get: test-and-clear flag
    kVinylCycleThreshold = 18,  // set/get: cycle-time threshold in ms (default 7)
    kVinylAccepted = 19,        // get: accepted positions
    kVinylDecodes = 20,         // get: decodes
    kVinylReset = 21,           // set: clears peak history, cycle count and raw position
    kVinylKind = 22,            // set/get: timecode kind 0, 1, 2, 4, 5, 6 (7 is stored as 2)
    kVinylMinHysteresis = 23,   // set/get (default 350)
    kVinylMaxHysteresis = 24,   // set/get (default 4000)
    kVinylCalibrate = 25,       // set: capture 2048 values; get: captured value by index
    kVinylBandFilters = 26,     // set: band filters on (> 0.5) or off
    kVinylInvert = 27,          // set/get: input polarity inverted (> 0.5)
};

class VinylControl {
public:
    virtual ~VinylControl() = default;
    // Length of the record's timecode in ms; the end of the record for kVinylBeyondEnd.
    virtual double getTimecodeLength() { return 0; }
    // The raw decoded position in ms.
    virtual double getPosition() { return 0; }
    // A setting by id; the result is not used by any caller.
    virtual int setParameter(int /*id*/, double /*value*/) { return 0; }
    // A read-out by id; index selects a captured value where the id has several.
    virtual double getParameter(int /*id*/, int /*index*/) { return 0; }
    // The device's rate changed (input rate of the decoder, Hz).
    virtual void setSampleRate(double /*rate*/) {}
    // The follower's name for getParameter (id 15, index 0: a non-zero integer part means
    // a valid position).
    virtual double getValue(int id, int index) { return getParameter(id, index); }
};

// A deck's timecode kind that the signal decoder (MsPinky) reads; every other kind is read
// by the table decoder (FinalScratch).
constexpr int kTimecodeKindSignal = 3;

class FinalScratch : public VinylControl {
public:
    // One input frame (16-bit scale) from the audio thread. The decoders override it; the
    // interface alone hears nothing.
    virtual void processSample(float /*left*/, float /*right*/) {}
    // 0 absolute, 1 relative, 2 speed only.
    virtual int getMode() = 0;
    // Absolute position in ms, negative in the lead-in.
    virtual double getPositionMs() = 0;
    // Nominal input frames per timecode cycle.
    virtual double getSamplesPerCycle() = 0;
    // Signed speed ratio of the signal (1 nominal).
    virtual double getSpeed() = 0;
    virtual bool hasNewCycle() = 0;
    virtual bool hasNewPosition() = 0;
    virtual bool hasNewStableSpeed() = 0;
    virtual double getStableSpeed() = 0;
};

class MsPinky : public VinylControl {
public:
    // One input frame (16-bit scale) from the audio thread, as for FinalScratch.
    virtual void processSample(float /*left*/, float /*right*/) {}
    // Every decoded block brings a new position: both flags are set together.
    virtual bool hasNewBlock() = 0;
    virtual bool hasNewPosition() = 0;
    // Decoded position in ms minus the decoder's offset.
    virtual double getPositionMs() = 0;
    // Decoded speed times the speed multiplier.
    virtual double getSpeed() = 0;
    // The larger of the two channels' held peaks, 16-bit units.
    virtual double getPeakLevel() = 0;
    // The relative-mode flag.
    virtual bool getMode() = 0;
    // The signal level (0..1) of the last decoded block; below 0.002 is no signal.
    virtual double getSignalLevel() = 0;
    // The position decoder's quality figure after the last block: smaller is better, -1
    // while no position is decoded. Read by the deck's update on the UI thread.
    virtual double getSignalQuality() = 0;
};
