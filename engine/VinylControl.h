#pragma once
// The timecode decoders as the engine's follower sees them: the least it needs to read.
// The decoders themselves (the table-driven FinalScratch and the signal-library MsPinky)
// belong to the audio input side; they implement these interfaces.
//
// Every call is made on the audio thread that feeds the decoder, right after the input
// frame was fed; none of them may wait. The has... calls are test-and-clear flags.
class VinylControl {
public:
    virtual ~VinylControl() = default;
    // Length of the record's timecode in ms.
    virtual double getTimecodeLength() = 0;
    // The raw decoded position in ms.
    virtual double getPosition() = 0;
    // A numbered value (id 15, index 0: a non-zero integer part means a valid position).
    virtual double getValue(int id, int index) = 0;
};

class FinalScratch : public VinylControl {
public:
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
    // The signal library's phase value of the last decoded block; below 0.002 is no signal.
    virtual double getPhase() = 0;
};
