// Pairing a device's input and output ports by name, on port names as JACK servers,
// their ALSA bridges and sound servers with a JACK interface show them (an input here
// is a port the program reads: the device's capture or "out" port).
#include <gtest/gtest.h>

#include "platform/midi/MidiPortNames.h"

using platform_midi::midiDeviceKey;
using platform_midi::sameMidiDevice;

// Each row is checked by itself and in both argument orders. The false rows matter as much as the
// true ones: names that differ in a port number, an ALSA client number or a program must stay
// apart, or one device's input would be joined to another's output.
TEST(MidiPortNames, PairsTheTwoDirectionsOfOneDevice) {
    struct Case {
        const char* input;
        const char* output;
        bool same;
        const char* why;
    };
    const Case cases[] = {
        {"cvnseq:out", "cvnseq:in", true, "a program's two ports"},
        {"pads:midi_out", "pads:midi_in", true, "underscored direction"},
        {"pads:MIDI Out", "pads:MIDI In", true, "capitalised words"},
        {"pads:midiOut", "pads:midiIn", true, "lower-to-upper case starts a word"},
        {"pads:MIDIOut 2", "pads:MIDIIn 2", true, "a capital run ends before a capitalised word"},
        {"pads:out1", "pads:in1", true, "a number joined to the direction"},
        {"pads:output", "pads:input", true, "long forms"},
        {"system:midi_capture_1", "system:midi_playback_1", true, "the server's own ports"},
        {"system:midi_capture_1", "system:midi_playback_2", false, "another of the server's ports"},
        {"a2j:Pad One [20] (capture): Pad One MIDI 1",
         "a2j:Pad One [20] (playback): Pad One MIDI 1", true, "the ALSA bridge"},
        {"a2j:Pad One [20] (capture): [0] Pad One MIDI 1",
         "a2j:Pad One [20] (playback): [0] Pad One MIDI 1", true, "the bridge's newer form"},
        {"a2j:Pad One [20] (capture): Pad One MIDI 1",
         "a2j:Pad One [24] (playback): Pad One MIDI 1", false,
         "a second pad of the same make is another ALSA client"},
        {"Midi-Bridge:Pad One:(capture_0) Pad One MIDI 1",
         "Midi-Bridge:Pad One:(playback_0) Pad One MIDI 1", true, "a sound server's bridge"},
        {"Midi-Bridge:Pad One:(capture_0) Pad One MIDI 1",
         "Midi-Bridge:Pad One:(playback_1) Pad One MIDI 2", false, "the pad's second port pair"},
        {"Pad One:Pad One MIDI 1 20:0", "Pad One:Pad One MIDI 1 20:0", true,
         "the sequencer's one name for both directions"},
        {"pads:midi_out", "lights:midi_in", false, "another program"},
        {"pads:midi_out", "pads:midi_in_2", false, "a numbered second input"},
        {"Pädone:out", "Pådone:in", false, "letters of other scripts stay in the key"},
        {"out", "in", false, "nothing but directions pairs with nothing"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sameMidiDevice(c.input, c.output), c.same) << c.why;
        // The answer may not depend on which name comes first, so capture and playback words must
        // be recognised on either side.
        EXPECT_EQ(sameMidiDevice(c.output, c.input), c.same) << c.why << " (turned round)";
    }
}

// Words break at spaces, at punctuation, between letters and digits and where the case turns. What
// is left after the direction words go is lower-cased and joined with single spaces.
TEST(MidiPortNames, KeyIsTheNameWithoutDirectionWords) {
    // The digit splits a2j into three words, while the brackets, the colon and the word capture
    // leave nothing behind.
    EXPECT_EQ(midiDeviceKey("a2j:Pad One [20] (capture): Pad One MIDI 1"),
              "a 2 j pad one 20 pad one midi 1");
    // The number stays in the key, which keeps ports 1 and 12 of one server apart.
    EXPECT_EQ(midiDeviceKey("system:midi_playback_12"), "system midi 12");
    // The last capital of MIDIIn belongs to the word after it, so the split is midi and in, and in
    // is dropped.
    EXPECT_EQ(midiDeviceKey("Deck:MIDIIn"), "deck midi");
    EXPECT_EQ(midiDeviceKey("Inside:Output"), "inside") << "only whole words are directions";
    // Direction words alone leave an empty key. The table above expects out and in not to pair, so
    // two empty keys must not count as a match.
    EXPECT_EQ(midiDeviceKey(" (in) "), "");
    EXPECT_EQ(midiDeviceKey(""), "");
}
