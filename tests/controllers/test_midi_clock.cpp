// The MIDI clock sender: the element's down pattern on every tick from its own thread, a
// period that changes while it runs, and no tick once the device has closed.
#include <gtest/gtest.h>

#include "ControllerTestSupport.h"
#include "MatchingRig.h"

using corvane::HIDObject;
using corvane::kControllerMidi;

namespace {

struct ClockRig {
    ClockRig() {
        midi = controllertest::useMemoryMidi();
        midi->addInput("Clock Box");
        midi->addOutput("Clock Box");
        rig = std::make_unique<controllertest::MatchingRig>(
            "<DESCRIPTOR><midioutdelay>0</midioutdelay></DESCRIPTOR>"
            "<output><type>button</type><value>play</value><bytes_down>F8</bytes_down></output>");
        clock = rig->device->groups.at(0)->tabs.at(0)->outputs.at(0);
    }
    platform_midi::MemoryMidiSystem* midi;
    std::unique_ptr<controllertest::MatchingRig> rig;
    HIDObject* clock;
};

}  // namespace

TEST(MidiClock, TicksUntilTheDeviceCloses) {
    ClockRig r;
    corvane::HIDDevice& d = *r.rig->device;
    ASSERT_TRUE(d.open("Clock Box", kControllerMidi, "0"));
    d.setMidiClock(5, r.clock);
    EXPECT_TRUE(d.midiClockRunning());
    ASSERT_TRUE(r.midi->waitSent(0, 10, 10000));
    for (const auto& m : r.midi->sent(0)) EXPECT_EQ(m.bytes, (std::vector<uint8_t>{0xF8}));

    // A long period applies from the next tick: the one already due still comes, then
    // the thread waits (and still stops at once).
    d.setMidiClock(60000, r.clock);
    EXPECT_TRUE(d.midiClockRunning()) << "the same thread goes on";
    const size_t before = r.midi->sent(0).size();
    EXPECT_FALSE(r.midi->waitSent(0, before + 3, 300));

    d.close();
    EXPECT_FALSE(d.midiClockRunning());
    const size_t atClose = r.midi->sent(0).size();
    EXPECT_FALSE(r.midi->waitSent(0, atClose + 1, 100)) << "no tick after the close";
}

TEST(MidiClock, StopsWithoutAnElementAndStartsAgain) {
    ClockRig r;
    corvane::HIDDevice& d = *r.rig->device;
    ASSERT_TRUE(d.open("Clock Box", kControllerMidi, "0"));
    d.setMidiClock(5, r.clock);
    ASSERT_TRUE(r.midi->waitSent(0, 3, 10000));
    d.setMidiClock(5, nullptr);
    EXPECT_FALSE(d.midiClockRunning());
    const size_t stopped = r.midi->sent(0).size();
    EXPECT_FALSE(r.midi->waitSent(0, stopped + 1, 100));
    d.setMidiClock(5, r.clock);
    EXPECT_TRUE(r.midi->waitSent(0, stopped + 3, 10000));
    d.close();
}
