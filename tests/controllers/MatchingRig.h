/*
 * The rig writes the given body to a definition file, lets a HIDDevice read it, and feeds the
 * device messages through send(). What the device then asks of its skin arrives in the overrides
 * of RecordingInterface, which append one SkinCall each in order of arrival. A test sets now,
 * active and percent to steer what the device reads back, and compares the list it gets from
 * take().
 */
#pragma once
// A controller device read from definition text, acting on a skin interface that
// records every call the matching makes, with a clock the test moves.
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/Files.h"
#include "controllers/HIDDevice.h"
#include "skin/interface/NullSkinInterface.h"
#include "tests/support/TestSupport.h"

namespace controllertest {

struct SkinCall {
    std::string op;  // press, release, action, step, steppercent, set
    int32_t value = 0;
    std::string specifier;
    int deck = 0;
    // The meaning depends on op: a step fills delta, factor and time, a steppercent its delta and
    // a set the new value. Numbers an op does not use stay 0.
    double a = 0, b = 0, c = 0;
};

class RecordingInterface : public NullSkinInterface {
public:
    RecordingInterface() {
        // Both lambdas hold this, so the object must stay where it was built; a copy would still
        // read the clock and fill the log of the first one.
        clockMs = [this] { return now; };
        logMessage = [this](const std::string& line) { log.push_back(line); };
    }
    int32_t objectTypeFromName(const std::string& name) override {
        // The qualified call goes past NullSkinInterface straight to SkinInterface's own lookup.
        return SkinInterface::objectTypeFromName(name);
    }
    int32_t valueIdFromName(const std::string& name) override {
        return SkinInterface::valueIdFromName(name);
    }
    void executeActionState(int32_t v, const std::string& s, int deck, bool release, int) override {
        calls.push_back({release ? "release" : "press", v, s, deck});
        if (onCall) onCall();
    }
    void executeAction(int32_t v, const std::string& s, int deck) override {
        calls.push_back({"action", v, s, deck});
        if (onCall) onCall();
    }
    void objectAction(SkinObject*, float, float, int32_t, int, int, SkinWindow*, int,
                      bool release) override {
        // Only the direction of the click is kept; the object, position and window are dropped.
        calls.push_back({release ? "unclick" : "click", 0, "", 0});
        if (onCall) onCall();
    }
    void stepValue(int32_t v, const std::string& s, int deck, double delta, double factor,
                   double time) override {
        calls.push_back({"step", v, s, deck, delta, factor, time});
        if (onCall) onCall();
    }
    void stepValuePercent(int32_t v, const std::string& s, int deck, double delta) override {
        calls.push_back({"steppercent", v, s, deck, delta});
        if (onCall) onCall();
    }
    double getValuePercent(int32_t, const std::string&, int deck) override {
        // Decks outside 0 to 3 read as 0.
        return deck >= 0 && deck < 4 ? percent[deck] : 0;
    }
    void setValuePercent(int32_t v, const std::string& s, int deck, double x) override {
        // The call is recorded and onCall runs before the value is stored, so onCall still sees
        // the old percentage. A deck outside 0 to 3 is recorded but not stored.
        calls.push_back({"set", v, s, deck, x});
        if (onCall) onCall();
        if (deck >= 0 && deck < 4) percent[deck] = x;
    }
    bool isActive(int32_t, const std::string&, int, SkinWindow*) override { return active; }

    // "press 2 d0" style lines of the calls so far, cleared.
    std::vector<SkinCall> take() {
        std::vector<SkinCall> out;
        // The swap leaves calls empty, so the next take() returns only what came after this one.
        out.swap(calls);
        return out;
    }

    double now = 100000;
    double percent[4] = {};
    bool active = false;
    std::vector<SkinCall> calls;
    std::vector<std::string> log;
    std::function<void()> onCall;  // after each recorded call
};

// The device of a definition whose body (inside <DEVICE>) is given.
struct MatchingRig {
    explicit MatchingRig(const std::string& body, const std::string& type = "MIDI") {
        const std::string path = dir.file("def.xml");
        writeFileAtomic(
            path, "<DEVICE>\n<NAME>Rig</NAME>\n<TYPE>" + type + "</TYPE>\n" + body + "\n</DEVICE>");
        device = std::make_unique<corvane::HIDDevice>(&skin);
        device->readDefinition(path);
    }
    // A MIDI message as hex bytes "90 24 7F".
    void send(const std::string& hex, double timeMs = 0) {
        // "90 24 7F" becomes 144, 36, 127. A token that does not start as a hex number makes stoi
        // throw.
        std::istringstream in(hex);
        std::vector<int> message;
        std::string byte;
        while (in >> byte) message.push_back(std::stoi(byte, nullptr, 16));
        device->processInput(message, timeMs);
    }
    testsupport::TempDir dir{"cvn-match"};
    RecordingInterface skin;
    // Declared after skin, so it is destroyed first, while the skin it was given still exists.
    std::unique_ptr<corvane::HIDDevice> device;
};

}  // namespace controllertest
