#pragma once
// What is known about the sound of one track while it plays: a waveform overview of a
// fixed number of points, an energy curve and three band curves at a fixed number of
// points per second, a smoothed energy curve, band colours at overview resolution, the
// beat markers with the track BPM, a bar grid derived from them, and the repeating
// 16-beat sections.
//
// Threads: the loading thread (and the mixer for input decks, and a streaming engine's
// supplier) feed it through the accumulate and add calls, which only try the lock and
// report a busy lock instead of waiting. Drawing threads read the curves without the
// lock: the curves are SharedFloats, so a point reads as its old or new value and a
// resize never frees what a reader holds. Markers, the bar grid and the sections are
// read under the lock.
#include <cstdint>
#include <memory>
#include <vector>

#include "common/Lock.h"
#include "dsp/BeatSink.h"
#include "engine/Shared.h"
#include "engine/SharedFloats.h"

class Player;
class filter;

struct BeatMarker {
    static constexpr int kEmpty = 0;
    static constexpr int kStrong = 1;  // a detected beat of strength 10 or more
    static constexpr int kWeak = 2;
    static constexpr int kUser = 4;

    double position = 0;  // frames
    double bpm = 0;
    int32_t kind = kEmpty;
    float strength = 0;
    float quality = 0;        // onset sharpness; 0 when not refined
    int32_t beatNumber = -1;  // 1 to 8 after realignment; 1 for user markers
};

// One grid beat found by findNearestBeat.
struct BeatInfo {
    double position = -1;  // the marker the grid was walked from
    double beat = -1;      // the grid beat nearest the asked frame, in frames
    float strength = 0;
    float quality = 0;
    double bpm = 0;
    int beatNumber = 0;
};

class TrackData : public BeatSink {
public:
    static constexpr uint32_t kDefaultWaveformPoints = 300;
    static constexpr double kDefaultBandRate = 40;
    static constexpr double kResetBpm = 50;

    // With an owner, onset refinement of detected markers reads the owner's samples.
    TrackData(double rate, double length, Player* owner);
    virtual ~TrackData();
    TrackData(const TrackData&) = delete;
    TrackData& operator=(const TrackData&) = delete;

    // Owner's thread. Clears everything and sizes the arrays for a track.
    void reset(double rate, double length);
    void setBandRate(double pointsPerSecond);
    void setWaveformPointCount(uint32_t points);
    // The decoder ended early: squeeze the overview onto the points of the new length.
    void rescaleWaveform(double newLength);
    // A streaming engine jumped: the next frames belong to a new position.
    void markWaveformRestart();
    // The analysis starts over: the waveform, the energy and band curves and the band
    // colours go back to empty with their maxima, keeping the sizes, the beat markers and
    // the stored (library) values.
    void clearCurves();

    // Feeders; false when the lock is busy (the caller retries or postpones).
    bool accumulateWaveform(uint32_t frame, float left, float right, bool streaming);
    // A run of `count` decoded frames of a whole-track engine from `first` on, under one
    // lock: interleaved 16-bit samples, `stride` per frame (a mono buffer's one sample
    // serves as both channels). The same as accumulating them one by one.
    bool accumulateWaveformFrames(uint32_t first, const int16_t* frames, int stride,
                                  uint32_t count);
    bool accumulateBands(uint32_t frame, float low, float mid, float high);
    // A 16-band spectrum frame as low (bands 0-3), mid (4-9) and high (10-15) energies at
    // frame; waits out a drawing thread that holds the lock, since a spectrum frame
    // cannot be made again.
    void accumulateSpectrum(uint32_t frame, const float* bands16);

    // Dropped when the lock is busy.
    void addBeatMarker(double frame, float strength, int confidence, bool user,
                       double bpm) override;
    void clearBeatMarkers();
    void offerBpm(double bpm, int confidence) override;
    void setBarStart(int32_t frame);
    void realignBars();
    // Kind 0: the first marker at or after frame, as a whole frame, -1 when none. Kind 1:
    // the grid beat nearest to frame as its whole frame plus its beat number / 10, -1
    // when there is no marker; `info` (optional) gets the beat's details.
    double findNearestBeat(double frame, int kind, BeatInfo* info = nullptr);
    void findRepeatSections(double maxMs);
    bool areSectionsFound() const { return sectionsFound; }
    // Start (or end) in ms of section i; -1 past the end of the list.
    double getSection(uint32_t i, bool end);
    uint32_t getSectionCount();
    // The energy curve smoothed at 1, 2 or 4 points per step (types 0, 1, 2) at a
    // fractional point.
    float interpolateEnergy(int type, double point);

    // Readers, any thread, no lock.
    uint32_t getWaveformProgress() const { return waveformIndex; }
    float getWaveformPoint(uint32_t i) const;
    void setWaveformPoint(uint32_t i, float v);
    float getWaveformMax() const { return waveformMax; }
    uint32_t getWaveformPointCount() const { return waveformPoints; }
    uint32_t getBandPointCount() const { return energyPoints; }
    float getEnergyMax() const { return energyMax; }
    float getEnergyPoint(uint32_t i) const;
    float getSecondEnergyMax() const;
    float getSecondEnergyPoint(uint32_t i) const;
    // The three band levels of energy point i, each divided by its maximum (a band whose
    // maximum is 0 is left as it is).
    void getBandColours(uint32_t i, float out[3]) const;
    // The band sums of overview point i divided by their maxima, falling back per band
    // to the stored (library) value when that gives 0.
    void getStoredBandColours(uint32_t i, float out[3]) const;
    void setStoredBandColours(uint32_t i, float low, float mid, float high);
    float getPeakLevel() const { return peakLevel; }
    double getBandRate() const { return bandRate; }
    double getSampleRate() const { return trackRate; }
    double getLength() const { return trackLength; }
    double getTrackBpm() const { return trackBpm; }
    int getBpmConfidence() const { return bpmConfidence; }
    uint32_t getMarkerSlots() const { return markerSlots; }
    // A copy of marker slot i (under the lock); an empty marker outside the slots.
    BeatMarker getMarker(uint32_t i);

private:
    // The lock held: the maxima, fill indices and running sums of the curves back to empty.
    void clearFillState();
    // One frame of accumulateWaveform, the lock held.
    void addWaveformFrame(uint32_t frame, float left, float right, bool streaming);
    // The lock held: energy point c is complete, the smoothed curve follows it.
    void slideSmoothWindows(int64_t c, bool streaming);
    void refineOnset(BeatMarker& m);
    bool validSlot(int64_t i) const { return i >= 0 && i < static_cast<int64_t>(markers.size()); }
    int64_t slotOf(double frame) const;

    CriticalSection lock;
    Shared<double> trackLength{0};
    Shared<double> trackRate{44100};
    Shared<float> peakLevel{0};
    SharedFloats waveform;
    SharedFloats storedWaveform;
    Shared<uint32_t> waveformPoints{kDefaultWaveformPoints};
    Shared<uint32_t> waveformIndex{0};
    Shared<int32_t> lastFrame{0};
    Shared<float> waveformMax{0};
    SharedFloats energy;
    SharedFloats smoothEnergy;
    float runningSums[3] = {};
    Shared<uint32_t> energyPoints{0};
    Shared<float> energyMax{0};
    Shared<float> smoothEnergyMax{0};
    Shared<int32_t> energyIndex{0};
    double analysedLength = 0;
    Shared<double> bandRate{kDefaultBandRate};
    double wavePointsPerFrame = 0;
    double energyPointsPerFrame = 0;
    std::vector<BeatMarker> markers;
    Shared<uint32_t> markerSlots{0};
    int32_t strongCount = 0;
    int32_t userCount = 0;
    Shared<double> trackBpm{kResetBpm};
    Shared<int32_t> bpmConfidence{0};
    SharedFloats bandLow, bandMid, bandHigh;
    int32_t lastBandIndex = -1;
    Shared<float> bandLowMax{0}, bandMidMax{0}, bandHighMax{0};
    SharedFloats colourLow, colourMid, colourHigh;
    SharedFloats storedLow, storedMid, storedHigh;
    Shared<float> colourLowMax{0}, colourMidMax{0}, colourHighMax{0};
    int32_t lastColourIndex = -1;
    int32_t barStart = 0;
    bool realignPending = false;
    Player* owner;
    std::unique_ptr<filter> onsetLowPass;
    std::unique_ptr<filter> onsetHighPass;
    std::vector<double> sectionStarts;
    std::vector<double> sectionEnds;
    Shared<bool> sectionsFound{false};
    bool waveformRestart = false;
};
