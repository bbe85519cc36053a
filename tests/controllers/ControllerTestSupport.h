#pragma once
// Small pieces the controller tests share: a device of a kind with one element to
// parse patterns for, and the port layer on a fresh in-process back end.
#include <memory>
#include <string>

#include "controllers/HIDDevice.h"
#include "controllers/MidiPorts.h"
#include "platform/midi/MemoryMidiSystem.h"

namespace controllertest {

struct DeviceWithElement {
    explicit DeviceWithElement(int type, bool output = false) : device(nullptr) {
        device.type = type;
        element = std::make_unique<corvane::HIDObject>(&device, nullptr, "", false, output);
    }
    corvane::BytePattern parse(const std::string& text, bool down = false) {
        corvane::BytePattern p;
        corvane::BytePattern::parse(text, p, element.get(), down);
        return p;
    }
    std::string text(const corvane::BytePattern& p) {
        return corvane::BytePattern::toText(p, element.get());
    }
    corvane::HIDDevice device;
    std::unique_ptr<corvane::HIDObject> element;
};

inline platform_midi::MemoryMidiSystem* useMemoryMidi() {
    auto system = std::make_unique<platform_midi::MemoryMidiSystem>();
    auto* raw = system.get();
    corvane::setMidiSystem(std::move(system));
    return raw;
}

}  // namespace controllertest
