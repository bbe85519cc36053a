// The byte-pattern reader and writer on arbitrary text, for every kind of device, and
// HID field writes and OSC messages made from what it reads. A MIDI or HID pattern
// read from text and written back reads back to the same values.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/Strings.h"
#include "controllers/HIDDevice.h"

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (int type : {kControllerNone, kControllerMidi, kControllerKeyboard, kControllerHid,
                     kControllerOsc}) {
        HIDDevice device(nullptr);
        device.type = type;
        device.outputOpen = true;
        device.outputReport.assign(9, 0);
        for (bool output : {false, true}) {
            HIDObject element(&device, nullptr, "", false, output);
            BytePattern p;
            BytePattern::parse(text, p, &element, output);
            const std::string written = BytePattern::toText(p, &element);
            BytePattern::toDeviceText(p, &device);
            if (type == kControllerMidi || type == kControllerHid) {
                BytePattern again;
                BytePattern::parse(written, again, &element, output);
                if (!(again == p)) __builtin_trap();
            }
            if (type == kControllerHid) BytePattern::send(p, &device, 0);
        }
        if (type == kControllerOsc) {
            const TextList parts = splitString(text, "==");
            if (parts.size() >= 2)
                buildOscFloatMessage(parts[0], static_cast<float>(parseDouble(parts[1])));
        }
    }
    return 0;
}
