#pragma once
// A deck owner for deck tests of the picture engines: 44.1 kHz, plenty of memory, its log
// kept for the tests to read, and engines of the kinds a test names made by that test.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/deck/CorvanePlayer.h"

struct RecordingDeckOwner : DeckOwner {
    std::mutex mutex;
    std::vector<std::string> lines;
    std::function<Player*(int kind)> make;  // null for kinds DeckOwner makes

    double getMasterSampleRate() override { return 44100; }
    int getTotalMemoryMb() override { return 4000; }
    void log(const std::string& text) override {
        std::lock_guard<std::mutex> hold(mutex);
        lines.push_back(text);
    }
    Player* createEngine(int kind) override {
        if (Player* made = make ? make(kind) : nullptr) return made;
        return DeckOwner::createEngine(kind);
    }
    bool logged(const std::string& suffix) {
        std::lock_guard<std::mutex> hold(mutex);
        for (const std::string& l : lines)
            if (l.size() >= suffix.size() &&
                l.compare(l.size() - suffix.size(), suffix.size(), suffix) == 0)
                return true;
        return false;
    }
};
