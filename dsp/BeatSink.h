#pragma once
// Where the beat detector leaves what it finds about a track: each new reliable beat and
// each fallback tempo. The engine's per-track data implements it; the detector sits below
// the engine and knows it only through this interface.
class BeatSink {
public:
    // Frame position, onset strength, detector confidence, user flag, BPM.
    virtual void addBeatMarker(double frame, float strength, int confidence, bool user,
                               double bpm) = 0;
    virtual void offerBpm(double bpm, int confidence) = 0;

protected:
    ~BeatSink() = default;
};
