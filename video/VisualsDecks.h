#pragma once
// What the audio-reactive visuals read of the decks: whether a deck plays, where it is in
// beats and the band levels of its track at the play position. CoreVisualsDecks reads
// the real decks; tests script their own. Read without locks: each is a single value the
// deck and audio threads write.
class CorvaneCore;

class VisualsDecks {
public:
    virtual ~VisualsDecks() = default;
    // The deck engine's playing value (0 or 1); 0 for a deck without one.
    virtual double getPlayingValue(int deck) = 0;
    // The deck's position counted in beats.
    virtual double getBeatPosition(int deck) = 0;
    // Low, mid and high of the stored band values at the play position; all 0 without an
    // engine, without track data, or at a point outside the stored arrays.
    virtual void getBandValues(int deck, float bands[3]) = 0;
};

class CoreVisualsDecks : public VisualsDecks {
public:
    explicit CoreVisualsDecks(CorvaneCore& core) : core_(core) {}
    double getPlayingValue(int deck) override;
    double getBeatPosition(int deck) override;
    void getBandValues(int deck, float bands[3]) override;

private:
    CorvaneCore& core_;
};
