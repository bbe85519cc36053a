#pragma once
// When a loaded track is whole: decoded, its overview filled and its beat analysis run to
// the end with no restart waiting. The loading thread changes nothing of it after that, so
// a test that reads the overview or the analysis waits for this (or fills it itself).
#include "engine/player/Player.h"

namespace testsupport {

inline bool trackWhole(Player& e) {
    const double length = e.getProperty(kPropLength, 0);
    return e.getProperty(kPropDecodedFrames, 0) >= length &&
           e.getProperty(kPropWaveformProgress, 0) + 1 >=
               e.getProperty(kPropWaveformPointCount, 0) &&
           e.getAnalysisPosition() >= length;
}

}  // namespace testsupport
