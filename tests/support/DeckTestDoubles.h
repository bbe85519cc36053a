#pragma once
// Test doubles around the decks: the engine-level main object with its four decks, a
// table decoder that hears a steady signal and remembers what it was told, a signal
// decoder that hears nothing, and a whole-track engine that holds one thread at a gate.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "engine/CorvaneCore.h"
#include "engine/player/Player.h"
#include "engine/player/VinylControl.h"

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

// A whole-track engine that stops one named thread where it reads one property, until the
// test opens the gate: that thread is caught in the middle of its step while another
// thread works on the deck.
struct GatedEngine : Player {
    explicit GatedEngine(int gatedProperty) : property(gatedProperty) {}
    // The loading thread reads properties too: out of its reach before this part goes.
    ~GatedEngine() override { retireFromLoading(); }
    const int property;
    std::atomic<std::thread::id> caught{};
    std::mutex lock;
    std::condition_variable changed;
    bool waiting = false, open = false;
    double getProperty(int id, double index) override {
        if (id == property && std::this_thread::get_id() == caught.load()) {
            std::unique_lock<std::mutex> hold(lock);
            waiting = true;
            changed.notify_all();
            changed.wait_for(hold, std::chrono::seconds(60), [&] { return open; });
        }
        return Player::getProperty(id, index);
    }
    bool waitUntilCaught() {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, std::chrono::seconds(60), [&] { return waiting; });
    }
    void openGate() {
        std::lock_guard<std::mutex> hold(lock);
        open = true;
        changed.notify_all();
    }
};

}  // namespace testsupport
