#pragma once
// One controller: a definition (read from and written to its definition file) bound
// to one input device of the machine. This part holds the definition and the outputs
// patterns are sent to; opening, input and the periodic update live with the device's
// run-time code.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/NetworkConnection.h"
#include "common/Threads.h"
#include "controllers/HIDCharacter.h"
#include "controllers/HIDObject.h"
#include "controllers/HIDTab.h"
#include "controllers/MidiPorts.h"
#include "platform/hid/HidSystem.h"
#include "skin/script/SkinScript.h"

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
    std::unique_ptr<NetworkConnection> oscOutgoing;  // sends from a port of its own
    std::unique_ptr<NetworkConnection> oscIncoming;
    // OSC listens only where the remote session may (its interface and allowed senders);
    // replies go to oscReplyPort of the local host, then of the last allowed sender.
    std::string oscBindAddress = "127.0.0.1";
    std::vector<std::string> oscAllowedPeers{"127.0.0.1", "::1"};
    std::string oscInputPort = "9876";
    int oscReplyPort = 9875;

    // --- the live device: opening, input, matching and the periodic step -------------
    // Opens the device of that listed name, kind and number text; false when it stays
    // closed (a kind other than the definition's, no such device, ports refused).
    bool open(const std::string& name, int type, const std::string& number);
    // Sends the disconnect pattern, stops the input (the HID reader is joined) and
    // closes the ports. Safe on a closed device.
    void close();
    bool isOpen() const { return open_; }
    // The periodic step (UI thread): armed presses, one due tab return, the output
    // report when it changed.
    void update();
    // A keyboard key (UI thread): matched at once with the current time; true when an
    // element of the current tabs took it.
    bool processKeyInput(const std::string& key, bool down);
    // A MIDI short message (the MIDI back end's thread): posted to the UI thread.
    void onMidiInput(uint32_t message, double timeMs);
    // Writes one HID output report (report number first); true when written.
    bool writeHidReport(const uint8_t* buffer, size_t length);
    // Takes every waiting OSC datagram and matches those that read (UI thread).
    void receiveOsc();
    // The MIDI clock: with an element, every periodMs its first down pattern is sent from
    // the thread "MidiClockThread" on an absolute schedule (a call while it runs changes
    // only the period and element); without one it stops and waits for the thread.
    void setMidiClock(double periodMs, HIDObject* element);
    bool midiClockRunning() const { return clockThread_.valid; }
    double midiClockPeriodMs() const { return clockPeriodMs_.load(); }
    // Stops the clock when it sends this element's pattern: before the element is freed.
    void stopMidiClockOf(const HIDObject* element) {
        if (element && clockElement_.load() == element) setMidiClock(clockPeriodMs_.load(), nullptr);
    }
    // Matches one message against the current tabs of every deck (UI thread); true when
    // an element took it.
    bool processInput(const std::vector<int>& message, double timeMs);
    // Builds and matches the messages of one HID input report (UI thread).
    void processHidReport(const uint8_t* report, size_t length, double timeMs);
    // The message one HID pattern reads from a report, against the previous report;
    // false when none is built (no change, outside the report, a bit of the wrong value).
    bool extractHidField(const BytePattern& pattern, const uint8_t* report, size_t length,
                         std::vector<int>& message) const;

    // Tabs. deck 0 to 3; anything else changes nothing.
    bool selectTab(const std::string& tabName, int deck);
    bool switchTab(int deck, const std::string& tabName, bool released, double durationMs);
    bool isTabSelected(const std::string& tabName, int deck, bool previous) const;

    // Milliseconds from the skin interface's clock (replaceable by tests).
    double nowMs() const;

    // Any thread: runs the action on the UI thread. Unset, the action runs at once on the
    // delivering thread (tests that drive input by hand).
    std::function<void(std::function<void()>)> postToUiThread;

    // Channel (or player number) to deck. Entries outside 0 to 3 act on no deck.
    int deckMap[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    bool inputOpen = false;
    // Elements with a press waiting for its hold condition.
    std::vector<HIDObject*> armedElements;
    // A press an element took, kept until the release of its key or button comes: that
    // release goes to this element and deck whatever tab (or active deck) is current by
    // then, and to no other element that takes presses. A tab that stops being current
    // lets go of the presses taken through it at once.
    struct HeldPress {
        HIDObject* element = nullptr;
        int set = 0;      // the pattern set that took it
        int pass = 0;     // the matching pass it came through
        int tabDeck = 0;  // the deck whose current tab held the element
        int deck = 0;     // the deck it acted on
        int channelIndex = 0;
        bool letGo = false;    // released by a tab change: its own release only ends it
        bool claimed = false;  // the input being matched is its release
    };
    std::vector<HeldPress> heldPresses;
    // Matching's bookkeeping of held presses (UI thread).
    void notePress(const HeldPress& press);
    // Takes out the claimed presses of that element, set and pass, for it to release.
    std::vector<HeldPress> takeClaimedPresses(const HIDObject* element, int set, int pass);
    // The message is the release of a held press.
    bool releaseClaimed(const std::vector<int>& message) const;
    // Releases the presses held through the tab, which stops being current for the deck.
    void letGoOfTab(const HIDTab& tab, int deck);
    // Before an element is freed: no list of the device keeps it.
    void forgetElement(const HIDObject* element);
    struct TabReturn {
        std::string name;
        double dueMs = 0;
        int deck = 0;
    };
    std::vector<TabReturn> tabReturns;
    // While learning, the last ten messages, newest at learntNewest.
    bool learning = false;
    std::vector<int> learntMessages[10];
    int learntCount = 0, learntNewest = -1;
    double averageMatchMs = 0;
    // Counts matched messages (and HID reports), so an element acts once per message.
    uint64_t messageSerial = 0;

    // HID.
    std::unique_ptr<platform_hid::HidDeviceHandle> hidHandle;
    int inputReportLength = 0, outputReportLength = 0;
    std::vector<uint8_t> previousReport;

    // Controller output: the lines of the device's multi-line screen, shared by its
    // "cdj" and "cdj900" displays.
    std::vector<std::string> screenLines;

private:
    static void hidReader(void* self);
    void post(std::function<void()> action);
    void noteArmed(HIDObject* element);
    // Marks the held presses the message (or HID report) releases, before matching;
    // after it, releases those whose element no current tab showed. True when any was.
    void claimReleases(const std::vector<int>& message);
    void claimHidReleases(const uint8_t* report, size_t length);
    bool finishReleases();
    void openOsc();
    static void midiClockThread(void* self);

    std::atomic<bool> open_{false};
    std::atomic<bool> stopReader_{false};
    ThreadHandle reader_;
    std::atomic<double> clockPeriodMs_{25};
    std::atomic<HIDObject*> clockElement_{nullptr};
    std::atomic<bool> clockStop_{false};
    ThreadHandle clockThread_;  // UI thread only
    int tabChangeDepth_ = 0;
    std::vector<std::vector<int>> claimedReleases_;
    // Posted input checks it before touching the device: the device may be gone by the
    // time the UI thread runs it.
    std::shared_ptr<HIDDevice*> alive_ = std::make_shared<HIDDevice*>(this);

    friend class HIDTabGroup;
};

// The input devices present now: index 0 the keyboard, then the MIDI inputs, the HID
// devices and OSC; false (and an empty name) past the end.
bool enumerateInputDevices(int index, std::string& name, std::string& number, int& type);
bool isControllerPresent(const std::string& name, const std::string& number);
// The text "address==value" (four decimals) of an OSC message whose first argument is a
// float; false for anything else (a bundle, other argument types, a malformed datagram).
bool oscDatagramText(const std::string& datagram, std::string& text);

}  // namespace corvane
