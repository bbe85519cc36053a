#pragma once
// A deck's numbered cue point or saved loop, and the kinds of engine a deck plays through.
#include <string>

struct CuePoint {
    double start = 0;  // ms: the cue point, or the loop's in point
    double end = 0;    // ms: the loop's out point; 0 for a cue point
    int kind = 0;      // 0 cue point, 1 loop
    std::string name;  // UTF-8; only cue lists imported from other programs carry names
    int colour = 0;    // imported from other programs' markers; 0 otherwise
    // Unset records keep their place, so the numbers of the records after them hold.
    bool set = false;
};

enum DeckEngineKind : int {
    kEngineNone = 0,
    kEngineWholeTrack = 1,  // Player: the whole track decoded into the deck's buffer
    kEngineStreaming = 2,   // FModPlayer: a ring of the deck's buffer
    kEngineVideo = 3,       // VideoPlayerAVCodec
    kEngineCdg = 4,         // CDGPlayer: CD+G karaoke
};
