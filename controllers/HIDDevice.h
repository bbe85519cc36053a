#pragma once
// One controller: a definition (read from and written to its definition file) bound
// to one input device of the machine. This part holds the definition and the outputs
// patterns are sent to; opening, input and the periodic update live with the device's
// run-time code.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/NetworkConnection.h"
#include "controllers/HIDCharacter.h"
#include "controllers/HIDObject.h"
#include "controllers/HIDTab.h"
#include "controllers/MidiPorts.h"
#include "skin_ui/SkinScript.h"

class SkinInterface;

namespace corvane {

enum ControllerType {
    kControllerNone = 0,
    kControllerMidi = 1,
    kControllerKeyboard = 2,
    kControllerHid = 4,
    kControllerOsc = 5,
};

class HIDDevice {
public:
    explicit HIDDevice(SkinInterface* skinInterface);
    virtual ~HIDDevice();
    HIDDevice(const HIDDevice&) = delete;
    HIDDevice& operator=(const HIDDevice&) = delete;

    // Reads a definition file into this (freshly made) device. An unreadable file
    // gives an empty definition.
    void readDefinition(const std::string& path);
    // Writes the definition; its descriptor, scripts and character blocks are copied
    // as text from the file it was last read from or written to. The file is replaced
    // whole: on failure (false) the previous file stays as it was.
    bool writeDefinition(const std::string& path);
    // Takes the element out of the tab holding it (not deleted); false when none does.
    bool removeObject(HIDObject* element);
    // The first tab of that exact name over all groups in order.
    HIDTab* findTab(const std::string& tabName);

    SkinInterface* skinInterface;

    // --- the definition -------------------------------------------------------------
    std::string name;  // the definition's display name
    int type = kControllerNone;
    std::string manufacturer, model, inputEndpointName, outputEndpointName;
    int midiOutDelay = kDefaultMidiOutDelayMs;
    double valueRange = 128.0;
    std::vector<std::unique_ptr<HIDTabGroup>> groups;  // in matching order
    std::vector<std::unique_ptr<HIDCharacter>> characters;
    std::vector<std::unique_ptr<HIDDisplay>> displays;
    std::unique_ptr<SkinScript> startupScript;
    std::unique_ptr<HIDObject> deviceConnect;  // sent on opening (down) and closing (up)
    std::string definitionPath;
    // The input element read last, for elements whose high bytes go to the previous one.
    HIDObject* lastInputRead = nullptr;

    // --- the binding ----------------------------------------------------------------
    std::string deviceName;
    std::string deviceNumber = "0";

    // --- outputs patterns are sent to ------------------------------------------------
    bool outputOpen = false;
    MidiHandle midiInput = 0, midiOutput = 0;
    std::vector<uint8_t> outputReport;  // report number first
    bool outputReportChanged = false;
    // Writes one whole HID output report at once; true when written.
    std::function<bool(const std::vector<uint8_t>& report)> writeOutputReport;
    std::unique_ptr<NetworkConnection> oscOutgoing;
};

}  // namespace corvane
