#pragma once
// Test doubles around the decks: the engine-level main object with its four decks, and
// a table decoder that hears a steady signal and remembers what it was told, and a signal
// decoder that hears nothing.
#include <map>
#include <string>

#include "engine/CorvaneCore.h"
#include "engine/VinylControl.h"

namespace testsupport {

class FourDeckCore : public CorvaneCore {
public:
    explicit FourDeckCore(double rate = 44100) {
        masterSampleRate = rate;
        createDecks();
    }
    ~FourDeckCore() override { destroyDecks(); }
    void log(const std::string&) override {}
};

struct StillTableDecoder : FinalScratch {
    int setParameter(int id, double value) override {
        values[id] = value;
        return 0;
    }
    double getParameter(int id, int) override {
        auto it = values.find(id);
        return it == values.end() ? 0 : it->second;
    }
    int getMode() override { return 0; }
    double getPositionMs() override { return 0; }
    double getSamplesPerCycle() override { return 0; }
    double getSpeed() override { return 0; }
    bool hasNewCycle() override { return false; }
    bool hasNewPosition() override { return false; }
    bool hasNewStableSpeed() override { return false; }
    double getStableSpeed() override { return 0; }
    std::map<int, double> values;
};

// A signal decoder that hears nothing; tests override what they script.
struct StillSignalDecoder : MsPinky {
    bool hasNewBlock() override { return false; }
    bool hasNewPosition() override { return false; }
    double getPositionMs() override { return 0; }
    double getSpeed() override { return 0; }
    double getPeakLevel() override { return 0; }
    bool getMode() override { return false; }
    double getSignalLevel() override { return 0; }
    double getSignalQuality() override { return -1; }
};

}  // namespace testsupport
