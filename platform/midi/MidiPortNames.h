#pragma once
// Pairing a device's input and output ports by name. A device driver on some systems
// gives both directions one name; JACK names each port apart, with the direction in it
// ("pads:midi_in" and "pads:midi_out", "a2j:Pads [20] (capture): Pads MIDI 1" and its
// "(playback)" twin, "system:midi_capture_1" and "system:midi_playback_1"). Dropping the
// direction words leaves a key both ports of one device share.
#include <string>

namespace platform_midi {

// The port's name without its direction words (in, out, input, output, capture,
// playback, source, sink), as lower-case words joined by single blanks. Words are runs
// of letters or of digits; a change from lower to upper case also starts a word
// ("midiIn" is "midi in"). Empty when nothing else is left.
std::string midiDeviceKey(const std::string& portName);

// True when the two ports name one device: the same name, or the same non-empty key.
bool sameMidiDevice(const std::string& a, const std::string& b);

}  // namespace platform_midi
