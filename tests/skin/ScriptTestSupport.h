/*
 * Lets a test run skin scripts against a fake interface and a clock it sets by hand. ScriptRig
 * ties the parts together: it builds a Skin on the fake, hands out scripts made from text and
 * advances time through tickAt. What a script reads comes from the values and texts tables that
 * the test fills; what it sets or triggers is only appended to calls, in order, for the test to
 * compare.
 */
#pragma once
// A skin interface for the script tests: a handful of named values held in a table,
// lit when not 0, and a record of every click, action and setting a script makes.
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "common/Strings.h"
#include "skin/Skin.h"
#include "skin/SkinObject.h"
#include "skin/interface/NullSkinInterface.h"
#include "skin/script/SkinScript.h"

namespace scripttest {

// One clock for the whole test program, shared by all rigs; each new ScriptRig puts it back to
// 1000.
inline double gNow = 0;
inline double testClock() {
    return gNow;
}

class ScriptFakeInterface : public NullSkinInterface {
public:
    // Ids are the positions in this list, from 1.
    std::vector<std::string> names = {"play",   "cue",           "bpm",          "pitch",
                                      "title",  "sync",          "loadsong",     "option",
                                      "volume", "timeremaining", "effectvstload"};
    std::map<std::tuple<int, std::string, int>, double> values;
    std::map<std::tuple<int, std::string, int>, std::string> texts;
    std::vector<std::string> calls;  // "click play,spec,0 down" ...
    // Counts every name lookup, including those the test itself causes through at().
    int lookups = 0;

    int32_t valueIdFromName(const std::string& name) override {
        ++lookups;
        // Only the requested name is lowered, so entries in names must be lower case: "CUE" finds
        // "cue" and gives 2. An unknown name gives 0.
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == toLowerCase(name)) return static_cast<int32_t>(i + 1);
        return 0;
    }
    std::string nameOf(int32_t id) const {
        return id > 0 && size_t(id) <= names.size() ? names[size_t(id) - 1] : "?";
    }
    // Creates the entry with 0 when it is absent, so a test can assign to the result. The player
    // comes before the specifier here, the reverse of the key's order.
    double& at(const std::string& name, int player = 0, const std::string& spec = "") {
        return values[{valueIdFromName(name), spec, player}];
    }
    double getValue(int32_t id, const std::string& spec, int player) override {
        // Uses find rather than indexing, so reading an unset value gives 0 without adding an
        // entry.
        auto it = values.find({id, spec, player});
        return it == values.end() ? 0 : it->second;
    }
    double getValuePercent(int32_t id, const std::string& spec, int player) override {
        return getValue(id, spec, player) / 100;
    }
    bool isActive(int32_t id, const std::string& spec, int player, SkinWindow*) override {
        return getValue(id, spec, player) != 0;
    }
    std::string getValueText(int32_t id, const std::string& spec, int player) override {
        auto it = texts.find({id, spec, player});
        return it == texts.end() ? "" : it->second;
    }
    // Only records the call. A later getValue still returns what the test put in the table.
    void setValue(int32_t id, const std::string& spec, int player, double v) override {
        calls.push_back("setabs " + nameOf(id) + "," + spec + "," + std::to_string(player) + " " +
                        doubleToText(v));
    }
    void setValuePercent(int32_t id, const std::string& spec, int player, double v) override {
        calls.push_back("setrel " + nameOf(id) + "," + spec + "," + std::to_string(player) + " " +
                        doubleToText(v));
    }
    void resetValue(int32_t id, const std::string& spec, int player) override {
        calls.push_back("reset " + nameOf(id) + "," + spec + "," + std::to_string(player));
    }
    void objectAction(SkinObject* object, float, float, int32_t, int, int, SkinWindow*, int,
                      bool release) override {
        calls.push_back("click " + nameOf(object->value) + "," + object->valueSpecifier + "," +
                        std::to_string(object->player) + (release ? " up" : " down"));
    }
    void executeAction(int32_t id, const std::string& spec, int player) override {
        calls.push_back("action " + nameOf(id) + "," + spec + "," + std::to_string(player));
    }
};

// A skin with the fake interface and the test clock.
struct ScriptRig {
    // Declared before skin, which keeps a pointer to it: members are destroyed in reverse order,
    // so the interface outlives the skin.
    ScriptFakeInterface ui;
    Skin skin{&ui};
    ScriptRig() {
        gNow = 1000;
        skin.clockMs = testClock;
    }
    SkinScript& script(const std::string& text) { return *skin.getScript("script:" + text); }
    // Takes an absolute time, not a step: after construction at 1000, tickAt(1500) moves on by
    // 500. The clock is set first so the tick already sees the new time.
    void tickAt(double now) {
        gNow = now;
        skin.tick();
    }
    std::string var(const std::string& name) { return skin.getVariable(name); }
};

}  // namespace scripttest
