// Live controller devices: the input device list, opening and closing by kind with the
// connect pattern and start-up script, MIDI input handed to the UI thread, and HID
// reports read through the in-process back end, their fields and the output report.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "ControllerTestSupport.h"
#include "MatchingRig.h"
#include "platform/hid/MemoryHidSystem.h"

using namespace corvane;
using controllertest::MatchingRig;
using controllertest::UiQueue;

namespace {

platform_hid::MemoryHidSystem* useMemoryHid() {
    auto system = std::make_unique<platform_hid::MemoryHidSystem>();
    // The plain pointer is taken before ownership moves to setHidSystem. It is good for as long as
    // that system stays installed.
    auto* raw = system.get();
    platform_hid::setHidSystem(std::move(system));
    return raw;
}

const char* const kHidIdentity = "/sys/devices/usb1/1-1/1-1:1.0/0003:1234:5678.0001";

}  // namespace

TEST(ControllerDevices, ListsKeyboardMidiHidAndOsc) {
    auto* midi = controllertest::useMemoryMidi();
    midi->addInput("Pad One");
    midi->addInput("Other");
    midi->addInput("Pad One");
    auto* hid = useMemoryHid();
    // The last two arguments are the report lengths, 8 bytes in and 6 out, each counting the
    // report number in byte 0.
    hid->addDevice("Test DJ Controller", kHidIdentity, 8, 6);

    // Numbers count ports of the same name, not positions: the third MIDI port is "Pad One" number
    // 1 because "Other" is not counted. A HID device has its identity in place of a number, and
    // its name gets the prefix "HID - ".
    const struct {
        const char* name;
        const char* number;
        int type;
    } expected[] = {{"Keyboard", "0", 2},
                    {"Pad One", "0", 1},
                    {"Other", "0", 1},
                    {"Pad One", "1", 1},
                    {"HID - Test DJ Controller", kHidIdentity, 4},
                    {"OSC", "0", 5}};
    std::string name, number;
    int type = -1;
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(enumerateInputDevices(int(i), name, number, type));
        EXPECT_EQ(name, expected[i].name);
        EXPECT_EQ(number, expected[i].number);
        EXPECT_EQ(type, expected[i].type);
    }
    // One index past the end returns false and also empties the name, so the last device's name is
    // not left behind.
    EXPECT_FALSE(enumerateInputDevices(int(std::size(expected)), name, number, type));
    EXPECT_EQ(name, "");
    EXPECT_TRUE(isControllerPresent("Pad One", "1"));
    EXPECT_FALSE(isControllerPresent("Pad One", "2"));
}

TEST(ControllerDevices, OpensMidiByNumberWithConnectPatternBeforeStartupScript) {
    auto* midi = controllertest::useMemoryMidi();
    for (int i = 0; i < 2; ++i) {
        midi->addInput("Pad One");
        midi->addOutput("Pad One");
    }
    MatchingRig rig(
        "<SCRIPT><name>startup.cvscript</name><content>click play</content></SCRIPT>"
        "<output><type>button</type><value>deviceconnect</value><bytes_up>B0 01 00</bytes_up>"
        "<bytes_down>B0 01 7F</bytes_down></output>"
        "<input><type>button</type><value>play</value><bytes_down>90 24 7F</bytes_down></input>");
    std::vector<size_t> sentWhenScriptRan;
    // Records how many messages port 1 had sent at each skin call. The first entry therefore tells
    // whether the connect message went out before the script ran.
    rig.skin.onCall = [&] { sentWhenScriptRan.push_back(midi->sent(1).size()); };
    ASSERT_TRUE(rig.device->open("Pad One", kControllerMidi, "1"));
    EXPECT_EQ(midi->openInputCount(0), 0);
    EXPECT_EQ(midi->openInputCount(1), 1) << "number 1 takes the second pair of ports";
    ASSERT_TRUE(midi->waitSent(1, 1, 5000));
    EXPECT_EQ(midi->sent(1)[0].bytes, (std::vector<uint8_t>{0xB0, 0x01, 0x7F}));
    ASSERT_FALSE(sentWhenScriptRan.empty()) << "the start-up script ran";
    EXPECT_EQ(sentWhenScriptRan[0], 1u) << "after the connect message went out";
    rig.skin.onCall = nullptr;
    // Drops the script's calls, so that the counts below belong to the delivered input alone.
    rig.skin.take();

    // Input reaches the skin only through the UI thread's queue.
    UiQueue ui;
    ui.install(*rig.device);
    ASSERT_TRUE(midi->deliver(1, {0x90, 0x24, 0x7F}, 12.0));
    // Waits until the input has been passed on to the queue. Without this, the empty call list on
    // the next line would prove nothing, as the message might not have arrived yet.
    ASSERT_TRUE(waitMidiInputDelivered(10000));
    EXPECT_TRUE(rig.skin.calls.empty());
    EXPECT_EQ(ui.run(), 1u);
    EXPECT_EQ(rig.skin.take().size(), 2u);

    rig.device->close();
    EXPECT_FALSE(rig.device->isOpen());
    // There is no wait this time: the disconnect message, the pattern's bytes_up, must already be
    // sent when close returns.
    ASSERT_EQ(midi->sent(1).size(), 2u);
    EXPECT_EQ(midi->sent(1)[1].bytes, (std::vector<uint8_t>{0xB0, 0x01, 0x00})) << "disconnect";
    EXPECT_EQ(midi->openInputCount(1), 0);
    rig.device->close();  // safe when closed
    // Posted input of a device that is gone does nothing.
    ASSERT_TRUE(rig.device->open("Pad One", kControllerMidi, "0"));
    ASSERT_TRUE(midi->deliver(0, {0x90, 0x24, 0x7F}, 13.0));
    ASSERT_TRUE(waitMidiInputDelivered(10000));
    // The device is destroyed while its input is still queued. run still counts one action, so the
    // action itself has to notice that its device is gone.
    rig.device.reset();
    EXPECT_EQ(ui.run(), 1u);
}

TEST(ControllerDevices, TypeMismatchStaysClosedWithoutScript) {
    auto* midi = controllertest::useMemoryMidi();
    midi->addInput("Pad One");
    midi->addOutput("Pad One");
    MatchingRig rig("<SCRIPT><name>startup.cvscript</name><content>click play</content></SCRIPT>",
                    "HID");
    // The definition is of type HID and the port is MIDI. The check has to come before any port is
    // opened, which the open count of 0 below confirms.
    EXPECT_FALSE(rig.device->open("Pad One", kControllerMidi, "0"));
    EXPECT_FALSE(rig.device->isOpen());
    ASSERT_EQ(rig.skin.log.size(), 1u);
    EXPECT_EQ(rig.skin.log[0], "xml type differs from device type (Pad One)");
    EXPECT_TRUE(rig.skin.calls.empty()) << "no start-up script";
    EXPECT_EQ(midi->openInputCount(0), 0);
}

TEST(ControllerDevices, HidReportsThroughTheReader) {
    auto* hid = useMemoryHid();
    const int dev = hid->addDevice("Test DJ Controller", kHidIdentity, 8, 6);
    // A HID pattern is byte, bit, width in bits, a zero here, and then the value. Bytes are
    // counted after the report number, so 02 03 01 means bit 3 of report byte 3, and 04 00 10 a
    // 16-bit field in bytes 5 and 6. The cue button asks for bit 0x28, which is 40 and does not
    // exist, so it must stay silent even when byte 3 becomes 0xFF.
    MatchingRig rig(
        "<input><type>button</type><value>play</value><bytes_up>02 03 01 00 00</bytes_up>"
        "<bytes_down>02 03 01 00 01</bytes_down></input>"
        "<input><type>slider</type><value>volume</value><bytes>04 00 10 00 VH VL</bytes></input>"
        "<input><type>button</type><value>cue</value><bytes_down>02 28 01 00 "
        "01</bytes_down></input>",
        "HID");
    UiQueue ui;
    ui.install(*rig.device);

    // The identity is right but the name is not, and that is enough to refuse the device.
    EXPECT_FALSE(rig.device->open("HID - Other", kControllerHid, kHidIdentity));
    EXPECT_EQ(rig.skin.log.back(), "HID: Failed to find device (HID - Other)");
    ASSERT_TRUE(rig.device->open("HID - Test DJ Controller", kControllerHid, kHidIdentity));
    EXPECT_EQ(hid->openCount(dev), 1);

    // report number, then bytes 1..7; the button is bit 3 of byte 3, the fader bytes 5-6.
    const struct {
        std::vector<uint8_t> report;
        const char* expected;
    } steps[] = {
        {{0, 0, 0, 0x08, 0, 0, 0, 0}, "press 0"},
        {{0, 0, 0, 0x08, 0, 0, 0, 0}, ""},  // held: nothing
        {{0, 0, 0, 0x09, 0, 0, 0, 0}, ""},  // another bit of the byte
        {{0, 0, 0, 0x01, 0, 0, 0, 0}, "release 0"},
        {{0, 0, 0, 0x01, 0, 0x40, 0x80, 0}, "set 0"},
        {{0, 0, 0, 0x01, 0, 0x40, 0x81, 0}, "set 0"},  // only the low byte moved
        {{0, 0, 0, 0xFF, 0, 0x40, 0x81, 0}, "press 0"},
    };
    for (const auto& s : steps) {
        // Reports go in one at a time and in this order: feed, wait for the reader to finish, then
        // run the queue on this thread. Only then do the collected calls belong to this step.
        hid->feed(dev, {s.report});
        ASSERT_TRUE(hid->waitDrained(dev, 5000));
        ui.run();
        std::string shape;
        for (const auto& c : rig.skin.take())
            shape += (shape.empty() ? "" : " ") + c.op + " " + std::to_string(c.deck);
        EXPECT_EQ(shape, s.expected);
    }
    // The fader read as high / 256 + low / 65536.
    hid->feed(dev, {{0, 0, 0, 0xFF, 0, 0x20, 0x10, 0}});
    ASSERT_TRUE(hid->waitDrained(dev, 5000));
    ui.run();
    auto calls = rig.skin.take();
    ASSERT_EQ(calls.size(), 1u);
    // For 0x20 and 0x10 this is 0.125 + 0.000244140625 = 0.125244140625.
    EXPECT_DOUBLE_EQ(calls[0].a, 0x20 / 256.0 + 0x10 / 65536.0);

    // The output report goes out once per update when it changed.
    BytePattern led;
    // Byte 1 after the report number is report byte 2, and bit 2 set to 1 gives the 0x04 expected
    // below. send only changes the stored report; the first update writes it, and the second finds
    // no change.
    led.values = {1, 2, 1, 0, 1};
    ASSERT_TRUE(BytePattern::send(led, rig.device.get(), 0));
    rig.device->update();
    rig.device->update();
    const auto written = hid->written(dev);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0], (std::vector<uint8_t>{0, 0, 0x04, 0, 0, 0}));

    rig.device->close();
    EXPECT_EQ(hid->openCount(dev), 0) << "the reader ended before the handle closed";
    EXPECT_FALSE(rig.device->writeHidReport(written[0].data(), written[0].size()));
}

TEST(ControllerDevices, HidFieldExtraction) {
    MatchingRig rig("", "HID");
    // Against the new report, byte 1 goes from 0 to 1, byte 2 stays 0x10 and byte 3 goes from 0 to
    // 0x7F. Only changed fields build a message, so each case depends on these pairs. The device
    // need not be open.
    rig.device->previousReport = {0, 0x00, 0x10, 0};
    const uint8_t report[] = {0, 0x01, 0x10, 0x7F};
    // A built message repeats the pattern with the placeholder replaced by the value read: -1 for
    // byte 0 becomes 1. With several fields, one that cannot be read spoils the whole message, as
    // the case with byte 9 shows. A 16-bit field that starts on the last byte yields just the one
    // value present.
    const struct {
        std::vector<int32_t> pattern;
        std::vector<int> message;  // empty: none built
    } cases[] = {
        {{0, 0, 8, 0, -1}, {0, 0, 8, 0, 1}},
        {{0, 0, 1, 0, 1}, {0, 0, 1, 0, 1}},
        {{0, 0, 1, 0, 0}, {}},    // the bit is 1, the pattern wants 0
        {{0, 1, 1, 0, 1}, {}},    // that bit did not change
        {{1, 0, 8, 0, -1}, {}},   // the byte did not change
        {{3, 0, 8, 0, -1}, {}},   // past the report
        {{-2, 0, 8, 0, -1}, {}},  // before it
        {{0, 0, 8, 0}, {}},       // too short
        {{0, 40, 1, 0, 1}, {}},   // no such bit
        {{0, 0, 4, 0, 1}, {}},    // no such width
        {{0, 0, 8, 0, -1, 2, 0, 8, 0, -1}, {0, 0, 8, 0, 1, 2, 0, 8, 0, 0x7F}},
        {{0, 0, 8, 0, -1, 9, 0, 8, 0, -1}, {}},
        {{2, 0, 16, 0, -4, -5}, {2, 0, 16, 0, 0x7F}},  // the second byte is past the end
    };
    for (const auto& c : cases) {
        BytePattern p;
        p.values = c.pattern;
        std::vector<int> message;
        const bool built = rig.device->extractHidField(p, report, sizeof report, message);
        EXPECT_EQ(built, !c.message.empty()) << ::testing::PrintToString(c.pattern);
        // The message is compared only on success, since its contents after a refusal are not
        // fixed.
        if (built) {
            EXPECT_EQ(message, c.message) << ::testing::PrintToString(c.pattern);
        }
    }
}

// A burst of MIDI from the back end's thread while the UI thread runs its queue and the
// periodic step: every message is matched once, in order, and only on the UI thread.
TEST(ControllerDevices, MidiBurstIsMatchedOnTheUiThread) {
    auto* midi = controllertest::useMemoryMidi();
    midi->addInput("Pad One");
    midi->addOutput("Pad One");
    MatchingRig rig(
        "<input><type>slider</type><value>variable</value><bytes>B0 07 VV</bytes></input>"
        "<input><type>jogwheel</type><value>option</value><bytes>B0 10 VS</bytes></input>");
    std::mutex lock;
    std::condition_variable queued;
    std::deque<std::function<void()>> actions;
    // Called from the back end's thread, so the queue is changed under the lock. Actions are
    // appended at the end, which keeps the order of arrival.
    rig.device->postToUiThread = [&](std::function<void()> action) {
        std::lock_guard<std::mutex> hold(lock);
        actions.push_back(std::move(action));
        queued.notify_all();
    };
    ASSERT_TRUE(rig.device->open("Pad One", kControllerMidi, "0"));
    const std::thread::id uiThread = std::this_thread::get_id();
    bool offThread = false;
    rig.skin.onCall = [&] { offThread |= std::this_thread::get_id() != uiThread; };

    constexpr int kMessages = 2000;
    std::thread sender([&] {
        // Even messages move the slider and odd ones the jog wheel, so the two kinds must
        // alternate in the recorded calls. The last argument, i, is the time stamp that identifies
        // each message later.
        for (int i = 0; i < kMessages; ++i)
            midi->deliver(0, {0xB0, uint8_t(i % 2 ? 0x10 : 0x07), uint8_t(i % 128)}, i);
    });
    size_t steps = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (rig.skin.calls.size() < size_t(kMessages) &&
           std::chrono::steady_clock::now() < deadline) {
        std::deque<std::function<void()>> now;
        {
            std::unique_lock<std::mutex> hold(lock);
            // The predicate covers actions queued before the wait began. The 50 ms limit lets the
            // loop reach update and the deadline check even when nothing arrives.
            queued.wait_for(hold, std::chrono::milliseconds(50), [&] { return !actions.empty(); });
            // The whole queue is taken under the lock and run after it is released, so the sender
            // can go on posting while actions run.
            now.swap(actions);
        }
        for (auto& a : now) a();
        rig.device->update();
        ++steps;
    }
    // Joined before the next ASSERT, because leaving the test with a joinable std::thread would
    // end the process.
    sender.join();
    // An exact count shows that no message was lost or matched twice. It also protects the
    // indexing below, which reads calls in pairs up to kMessages - 1.
    ASSERT_EQ(rig.skin.calls.size(), size_t(kMessages));
    EXPECT_FALSE(offThread);
    for (int i = 0; i < kMessages; i += 2) {
        EXPECT_EQ(rig.skin.calls[size_t(i)].op, "set") << i;
        EXPECT_EQ(rig.skin.calls[size_t(i + 1)].op, "step") << i;
        EXPECT_EQ(rig.skin.calls[size_t(i + 1)].c, double(i + 1)) << "the driver's time stamp";
    }
    rig.device->close();
}
