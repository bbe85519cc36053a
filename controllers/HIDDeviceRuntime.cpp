// The live side of a controller: listing the machine's input devices, opening and
// closing one by kind, the HID reader thread and its report fields, output reports, and
// the periodic step. Input from other threads is posted to the UI thread, where every
// match and skin call runs.
#include <algorithm>
#include <chrono>
#include <thread>

#include "common/Clock.h"
#include "common/Strings.h"
#include "controllers/HIDDevice.h"
#include "platform/hid/HidSystem.h"
#include "platform/midi/MidiSystem.h"
#include "skin/interface/SkinInterface.h"

namespace corvane {

namespace {

// Bounds how long close() waits for the reader, which looks at stopReader_ between reads and also
// sleeps this long after a failed one.
constexpr int kHidReadTimeoutMs = 250;
constexpr double kClockStopCheckMs = 10;
// The listing and open() both build an HID name from this prefix and the product, so the two must
// go on using the same one.
constexpr const char* kHidPrefix = "HID - ";

struct InputDeviceEntry {
    std::string name, number;
    int type;
};

std::vector<InputDeviceEntry> listInputDevices() {
    std::vector<InputDeviceEntry> list;
    list.push_back({"Keyboard", "0", kControllerKeyboard});
    const std::vector<std::string> midi = midiSystem()->inputNames();
    for (size_t i = 0; i < midi.size(); ++i) {
        // Ports of equal name are told apart by how many of that name came before: the names A, B,
        // A get the numbers "0", "0", "1".
        int same = 0;
        for (size_t k = 0; k < i; ++k) same += midi[k] == midi[i];
        list.push_back({midi[i], std::to_string(same), kControllerMidi});
    }
    // An HID device has its identity as its number, and open() hands that text to the HID system.
    for (const platform_hid::HidDeviceEntry& hid : platform_hid::hidSystem()->devices())
        list.push_back({kHidPrefix + hid.product, hid.identity, kControllerHid});
    list.push_back({"OSC", "0", kControllerOsc});
    return list;
}

// The cast holds only while the handler data registered with the port is the HIDDevice itself,
// which open() passes as this.
void midiHandler(void* handlerData, uint32_t message, double timeMs) {
    static_cast<HIDDevice*>(handlerData)->onMidiInput(message, timeMs);
}

void sleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

// The list is built anew on every call, so an index can mean another device once something is
// plugged in or removed. A negative index reads as 0, the keyboard.
bool enumerateInputDevices(int index, std::string& name, std::string& number, int& type) {
    const std::vector<InputDeviceEntry> list = listInputDevices();
    if (index < 0) index = 0;
    if (size_t(index) >= list.size()) {
        name.clear();
        number.clear();
        type = kControllerNone;
        return false;
    }
    name = list[size_t(index)].name;
    number = list[size_t(index)].number;
    type = list[size_t(index)].type;
    return true;
}

// Name and number must both match exactly; the kind is not compared.
bool isControllerPresent(const std::string& name, const std::string& number) {
    for (const InputDeviceEntry& e : listInputDevices())
        if (e.name == name && e.number == number) return true;
    return false;
}

// close() joins the reader and clock threads while the members they use still exist. Clearing the
// token then turns actions still waiting on the UI thread into no-ops.
HIDDevice::~HIDDevice() {
    close();
    *alive_ = nullptr;
}

double HIDDevice::nowMs() const {
    if (skinInterface && skinInterface->clockMs) return skinInterface->clockMs();
    return platform_midi::steadyMs();
}

void HIDDevice::post(std::function<void()> action) {
    if (postToUiThread)
        postToUiThread(std::move(action));
    else
        action();
}

// The requested name and number are kept even when opening fails. The device counts as open when
// at least one direction opened, so a MIDI input without its output is enough.
bool HIDDevice::open(const std::string& openName, int openType, const std::string& number) {
    if (open_) close();
    deviceName = openName;
    deviceNumber = number;
    inputOpen = outputOpen = false;

    if (openType != type) {
        if (skinInterface && skinInterface->logMessage)
            skinInterface->logMessage("xml type differs from device type (" + openName + ")");
        return false;
    }

    switch (type) {
        case kControllerMidi: {
            setMidiInputHandler(&midiHandler);
            // A negative result is a failure, 0 means both directions opened, and a positive one
            // leaves just the input. The number text is passed on as a negative value: "0" becomes
            // -10 and "2" becomes -12.
            const int result = openMidiPorts(&midiOutput, this, openName, midiOutDelay, &midiInput,
                                             -parseInt(number) - 10);
            if (result < 0) return false;
            inputOpen = true;
            outputOpen = result == 0;
            break;
        }
        case kControllerHid: {
            // Identity and product name must both match a listed device; otherwise the handle
            // stays null and the open is refused below.
            bool listed = false;
            for (const platform_hid::HidDeviceEntry& e : platform_hid::hidSystem()->devices())
                listed |= kHidPrefix + e.product == openName && e.identity == number;
            if (listed) hidHandle = platform_hid::hidSystem()->open(number);
            if (!hidHandle) {
                if (skinInterface && skinInterface->logMessage)
                    skinInterface->logMessage("HID: Failed to find device (" + openName + ")");
                return false;
            }
            inputReportLength = hidHandle->inputReportLength();
            outputReportLength = hidHandle->outputReportLength();
            // The first report is compared with zeros, so a button already held down at opening
            // counts as a change.
            previousReport.assign(size_t(inputReportLength), 0);
            outputReport.assign(size_t(outputReportLength), 0);
            outputReportChanged = false;
            writeOutputReport = [this](const std::vector<uint8_t>& report) {
                return writeHidReport(report.data(), report.size());
            };
            inputOpen = inputReportLength > 0;
            outputOpen = outputReportLength > 0;
            // The reader needs the handle and the input length, so it starts after both are set.
            // It starts before open_ is true: a report whose action runs earlier than that is
            // dropped by the isOpen() test.
            if (inputOpen) {
                stopReader_ = false;
                reader_ = startThread(&HIDDevice::hidReader, this, 0, "HID_Thread");
            }
            break;
        }
        // There is no port to open; keys arrive through processKeyInput().
        case kControllerKeyboard:
            inputOpen = true;
            break;
        case kControllerOsc:
            openOsc();
            break;
        default:
            break;
    }

    // The connect pattern goes out before open_ is set, which works for HID because
    // writeHidReport() tests outputOpen instead. The pause separates it from whatever the startup
    // script sends.
    if (outputOpen && deviceConnect && !deviceConnect->patterns[0][kPatternDown].empty()) {
        BytePattern::send(deviceConnect->patterns[0][kPatternDown], this, 0);
        sleepMs(20);
    }
    // Set before the startup script runs, so the script finds the device open.
    open_ = inputOpen || outputOpen;
    if (open_ && startupScript) startupScript->execute(false, 0, true, 0, 0);
    return open_;
}

void HIDDevice::close() {
    // The clock's ticks go out before the disconnect pattern and the port's close.
    setMidiClock(clockPeriodMs_, nullptr);
    // The clock above is stopped even on a closed device; the rest needs an open one.
    if (!open_) return;
    // Sent while the ports and the handle still exist, with a pause before they are closed.
    if (outputOpen && deviceConnect && !deviceConnect->patterns[0][kPatternUp].empty()) {
        BytePattern::send(deviceConnect->patterns[0][kPatternUp], this, 0);
        sleepMs(30);
    }
    if (type == kControllerMidi) {
        closeMidiIn(midiInput);
        closeMidiOut(midiOutput);
        midiInput = midiOutput = 0;
    } else if (type == kControllerHid) {
        // The reader uses the handle and the report buffers: it ends before either goes.
        stopReader_ = true;
        // The wait can last about one read timeout, since the reader sees the flag when its
        // current read or sleep ends.
        if (reader_.valid) joinThread(reader_);
        hidHandle.reset();
        writeOutputReport = nullptr;
        previousReport.clear();
        outputReport.clear();
    }
    if (oscIncoming) oscIncoming->close();
    if (oscOutgoing) oscOutgoing->close();
    inputOpen = outputOpen = false;
    open_ = false;
}

// The period is stored first, so a clock that is starting or already running finds it together
// with the element.
void HIDDevice::setMidiClock(double periodMs, HIDObject* element) {
    clockPeriodMs_.store(periodMs);
    if (!element) {
        clockStop_.store(true);
        clockElement_.store(nullptr);
        // Once the join returns, the thread no longer touches the element. stopMidiClockOf()
        // relies on this before an element is freed.
        if (clockThread_.valid) joinThread(clockThread_);
        return;
    }
    // The element must be in place before the thread starts, because its loop ends at once on a
    // null one. The stop flag left by an earlier stop is cleared for the same reason.
    clockElement_.store(element);
    if (!clockThread_.valid) {
        clockStop_.store(false);
        clockThread_ = startThread(&HIDDevice::midiClockThread, this, 1, "MidiClockThread");
    }
}

void HIDDevice::midiClockThread(void* self) {
    auto* device = static_cast<HIDDevice*>(self);
    // Each tick is due one period after the previous one's due time, so the time a send
    // takes does not add up; after a stall the schedule starts again from now.
    double next = 0;
    while (!device->clockStop_.load() && device->clockElement_.load()) {
        const double now = getTimeMs();
        // With a period of 25 and a start at 1000, the first tick is due at 1025 and the next at
        // 1050. If the send ends at 1028, 1050 stands; if it ends at 1100, the next tick moves to
        // 1125.
        if (next < now) next = now + device->clockPeriodMs_.load();
        // Short absolute sleeps, so a stop is seen within kClockStopCheckMs.
        for (double t = getTimeMs(); t < next && !device->clockStop_.load(); t = getTimeMs())
            sleepUntilMs(std::min(next, t + kClockStopCheckMs));
        // Advanced before the send, so a period changed during a wait counts from the following
        // tick on.
        next += device->clockPeriodMs_.load();
        if (device->clockStop_.load()) break;
        // Read again after the wait, as the element may have been exchanged or cleared meanwhile.
        if (HIDObject* element = device->clockElement_.load())
            BytePattern::send(element->patterns[0][kPatternDown], device, 0);
    }
}

void HIDDevice::hidReader(void* self) {
    auto* device = static_cast<HIDDevice*>(self);
    const size_t length = size_t(device->inputReportLength);
    std::vector<uint8_t> buffer(length);
    // The posted action holds a weak reference instead of the device, so it neither keeps the
    // device alive nor touches one that is gone.
    std::weak_ptr<HIDDevice*> alive = device->alive_;
    while (!device->stopReader_) {
        std::fill(buffer.begin(), buffer.end(), 0);
        const int n = device->hidHandle->read(buffer.data(), buffer.size(), kHidReadTimeoutMs);
        // A failed read does not close the device; the loop idles until close() sets the flag. A
        // result of 0 carries no report and simply leads to the next read.
        if (n < 0) sleepMs(kHidReadTimeoutMs);  // gone: wait for the close
        if (n <= 0) continue;
        // Reports of a numbered device may be shorter than the longest; the rest reads 0.
        device->post([alive, report = buffer] {
            auto token = alive.lock();
            if (token && *token && (*token)->isOpen())
                (*token)->processHidReport(report.data(), report.size(), -1.0);
        });
    }
}

// A field takes five numbers: byte index, shift, bit count, one that is just copied, and the
// wanted bit value. The message is the first four followed by what was read. For 2, 3, 1, 0, 1 bit
// 3 of report[3] is tested; when it goes from 0 to 1 the message is 2, 3, 1, 0, 1. On false the
// message may be partly filled and must not be used.
bool HIDDevice::extractHidField(const BytePattern& pattern, const uint8_t* report, size_t length,
                                std::vector<int>& message) const {
    if (pattern.size() < 5) return false;
    message.clear();
    auto field = [&](size_t first, bool changeTest) {
        // The index does not count the report number at the front, hence the 1. The wider type
        // keeps the sum from overflowing, and a negative index is refused.
        const int64_t position = int64_t(pattern[first]) + 1;
        if (position < 1 || position >= int64_t(length)) return false;
        auto previous = [&](int64_t at) {
            return size_t(at) < previousReport.size() ? previousReport[size_t(at)] : uint8_t(0);
        };
        const uint8_t byte = report[position];
        const uint8_t before = previous(position);
        const int32_t shift = pattern[first + 1], bits = pattern[first + 2];
        // A 16-bit field moves when either of its bytes does.
        const bool lowMoved = bits == 16 && position + 1 < int64_t(length) &&
                              report[position + 1] != previous(position + 1);
        if (changeTest && byte == before && !lowMoved) return false;
        for (size_t k = first; k < first + 4; ++k) message.push_back(pattern[k]);
        if (bits == 8 && shift == 0) {
            message.push_back(byte);
        } else if (bits == 16 && shift == 0) {
            message.push_back(byte);
            // A 16-bit field starting at the report's last byte yields that one byte alone.
            if (position + 1 < int64_t(length)) message.push_back(report[position + 1]);
        } else if (bits == 1 && shift >= 0 && shift <= 7) {
            // A shift past the byte names no bit of it.
            const unsigned mask = 1u << shift;
            // The byte moved, but perhaps through another of its bits.
            if (changeTest && (byte & mask) == (before & mask)) return false;
            const int bit = (byte & mask) ? 1 : 0;
            // This lets a down and an up pattern share one bit: the first wants 1, the second 0,
            // and a change builds a message for one of them.
            if (bit != pattern[first + 4]) return false;
            message.push_back(bit);
        } else {
            return false;
        }
        return true;
    };
    if (!field(0, true)) return false;
    // The second field need not have changed; it acts as a condition, such as another button being
    // held while the first one moves.
    if (pattern.size() >= 10 && !field(5, false)) return false;
    return true;
}

namespace {

// The pattern of that kind a report is read with in the pass of deck index d: the set of
// d, or the first set's when that one is empty and reads two fields.
const BytePattern& hidPattern(const HIDObject& element, int d, int kind) {
    const BytePattern& own = element.patterns[d][kind];
    if (own.empty() && element.patterns[0][kind].size() >= 10) return element.patterns[0][kind];
    return own;
}

}  // namespace

// Every held press is judged again for each report, using the up pattern of the pass it came
// through. This has to happen while previousReport still holds the report before, or no change
// would be seen.
void HIDDevice::claimHidReleases(const uint8_t* report, size_t length) {
    claimedReleases_.clear();
    std::vector<int> message;
    for (HeldPress& p : heldPresses) {
        p.claimed =
            extractHidField(hidPattern(*p.element, p.pass, kPatternUp), report, length, message) &&
            p.element->releasedBy(message, p.set, p.pass);
        if (p.claimed) claimedReleases_.push_back(message);
    }
}

void HIDDevice::processHidReport(const uint8_t* report, size_t length, double timeMs) {
    std::vector<int> message;
    // Raised once for the whole report, however many fields and passes are matched from it.
    ++messageSerial;
    claimHidReleases(report, length);
    for (const auto& group : groups)
        for (int d = 0; d < kControllerDecks; ++d) {
            // The pass d picks the pattern set and the mapped deck picks the tab: with deckMap[0]
            // = 2, the first set is matched against the current tab of deck 2.
            const int mapped = deckMap[d];
            if (mapped < 0 || mapped >= kControllerDecks) continue;
            HIDTab* tab = group->getCurrentTab(mapped);
            if (!tab) continue;
            for (HIDObject* element : tab->inputs) {
                for (int kind : {kPatternValueBytes, kPatternDown, kPatternUp}) {
                    if (!extractHidField(hidPattern(*element, d, kind), report, length, message))
                        continue;
                    element->matchInput(message, d, mapped, timeMs);
                    noteArmed(element);
                }
            }
        }
    finishReleases();
    // Stored last, since every extraction above compares with the report before. The smaller
    // length keeps the copy inside the buffer.
    const size_t n = std::min(length, previousReport.size());
    std::copy(report, report + n, previousReport.begin());
}

bool HIDDevice::writeHidReport(const uint8_t* buffer, size_t length) {
    if (!outputOpen || type != kControllerHid || !hidHandle) return false;
    return hidHandle->write(buffer, length);
}

// The message is 1 or 0 followed by the bytes of the key's name: "A" pressed gives 1, 65. Reading
// them as unsigned keeps bytes above 127 positive.
bool HIDDevice::processKeyInput(const std::string& key, bool down) {
    std::vector<int> message{down ? 1 : 0};
    for (unsigned char c : key) message.push_back(c);
    return processInput(message, nowMs());
}

// On the port layer's relay thread, never the audio server's: the post may allocate.
void HIDDevice::onMidiInput(uint32_t word, double timeMs) {
    if (!open_) return;
    // The lowest byte comes first: 0x007F3C90 becomes 144, 60, 127.
    std::vector<int> message{int(word & 0xFF), int((word >> 8) & 0xFF), int((word >> 16) & 0xFF)};
    std::weak_ptr<HIDDevice*> alive = alive_;
    post([alive, message, timeMs] {
        auto token = alive.lock();
        if (token && *token && (*token)->isOpen()) (*token)->processInput(message, timeMs);
    });
}

void HIDDevice::update() {
    // Armed presses: checkPending may run actions that arm or disarm others, so the
    // list is walked by index.
    for (size_t i = 0; i < armedElements.size();) {
        // After an erase the next element has moved to index i, so i advances only when the
        // element stays.
        HIDObject* element = armedElements[i];
        element->checkPending();
        if (!element->isArmed())
            armedElements.erase(armedElements.begin() + long(i));
        else
            ++i;
    }
    const double now = nowMs();
    for (size_t i = 0; i < tabReturns.size(); ++i)
        if (tabReturns[i].dueMs <= now) {
            // Copied because the erase ends the entry's life before switchTab() needs it. The loop
            // stops after one return, as switching may change the list; others that are due wait
            // for the next call.
            const TabReturn due = tabReturns[i];
            tabReturns.erase(tabReturns.begin() + long(i));
            switchTab(due.deck, due.name, true, 0);
            break;
        }
    if (open_ && type == kControllerOsc) receiveOsc();
    if (open_ && outputOpen)
        for (const auto& group : groups)
            for (int j = 0; j < kControllerDecks; ++j) {
                const int mapped = deckMap[j];
                HIDTab* tab = mapped >= 0 && mapped < kControllerDecks ? group->getCurrentTab(mapped)
                                                                       : nullptr;
                if (!tab) continue;
                // Runs after the tab return and the OSC input, so it works on the tabs current by
                // now. The element gets the pass index j, not the mapped deck.
                for (HIDObject* element : tab->outputs) element->updateOutput(j);
            }
    // Tested after all outputs were updated, so their changes leave together in at most one report
    // per call.
    if (open_ && outputOpen && type == kControllerHid && outputReportChanged && hidHandle) {
        writeHidReport(outputReport.data(), outputReport.size());
        outputReportChanged = false;
    }
}

}  // namespace corvane
