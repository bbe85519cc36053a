// Byte patterns: their text forms for each kind of device, and sending them: MIDI
// through the port layer's queue, HID report fields, OSC datagrams compared with the
// liblo tools.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ControllerTestSupport.h"
#include "common/NetworkConnection.h"
#include "common/Strings.h"
#include "tests/support/PeerProgram.h"
#include "tests/support/TestSupport.h"

using namespace corvane;
using controllertest::DeviceWithElement;
using Values = std::vector<int32_t>;

TEST(BytePattern, ReadsAndWritesMidiText) {
    struct Case {
        const char* text;
        Values values;
        const char* written;
        const char* why;
    };
    // Placeholders are negative, so they cannot be mistaken for data bytes. A status with any
    // channel is -(240 + high digit): 9P gives -249 and bP gives -251. In a hex pair a character
    // that is no digit counts 0, so "g1" is 1. Where text and written differ, the pattern reads
    // back in its normal form.
    const Case cases[] = {
        {"b0 07 VV", {176, 7, -1}, "b0 07 VV", "a controller change with its value"},
        {"B0 07 VV", {176, 7, -1}, "b0 07 VV", "upper-case hex is written in lower case"},
        {"9P 24 7F", {-249, 36, 127}, "9P 24 7f", "a note-on on any channel"},
        {"b0 7 VV", {176, -1}, "b0 VV", "a one-character token is skipped"},
        {"bP 01 VL", {-251, 1, -5}, "BP 01 VL", "the channel digit is written in upper case"},
        {"VN VS VT VH VM VA VI NZ", {-10, -2, -3, -4, -6, -7, -12, -11}, "VN VS VT VH VM VA VI NZ",
         "every named placeholder"},
        {"g1 zZ 0x", {1, 0, 0}, "01 00 00", "characters that are no hex digits count 0"},
        {"vv Vv", {0xF0 - 0xF0 + 0, 0}, "00 00", "placeholders compare exactly"},
        {"", {}, "", "an empty text"},
        {"  b0   07 ", {176, 7}, "b0 07", "runs of blanks"},
    };
    for (const Case& c : cases) {
        // Parsing can leave marks on the element, so each case gets its own device.
        DeviceWithElement d(kControllerMidi);
        const BytePattern p = d.parse(c.text);
        EXPECT_EQ(p.values, c.values) << c.why;
        EXPECT_EQ(d.text(p), c.written) << c.why;
    }
    DeviceWithElement d(kControllerMidi);
    // -300 is -12c in hex; values without a name are written as a signed hex number of at least
    // two digits.
    EXPECT_EQ(d.text(BytePattern{{-9, -300, 255}}), "-09 -12c ff") << "unnamed negative values";
}

TEST(BytePattern, FourteenBitPlaceholdersMarkTheElement) {
    // VL alone marks the element, and so does VM together with VH; the last check shows that VH
    // alone does not.
    for (const char* text : {"b0 07 VL", "e0 VM VH"}) {
        DeviceWithElement d(kControllerMidi);
        d.parse(text);
        EXPECT_TRUE(d.element->is14Bit) << text;
    }
    DeviceWithElement d(kControllerMidi);
    d.parse("b0 07 VH");
    EXPECT_FALSE(d.element->is14Bit);
}

TEST(BytePattern, CharacterTokensLinkAMatchingMapping) {
    DeviceWithElement without(kControllerMidi);
    // Without a mapping the X counts 0 and the A counts 10, as for other hex pairs.
    EXPECT_EQ(without.parse("b0 XA").values, (Values{176, 0x0A})) << "no mapping: read as hex";
    EXPECT_EQ(without.element->character, nullptr);
    // With no mapping to name it, -8 is written as a plain number.
    EXPECT_EQ(BytePattern::toDeviceText(BytePattern{{-8}}, &without.device), "-08");

    DeviceWithElement with(kControllerMidi);
    // The first mapping starts with N and must be passed over; the second starts with the A that
    // the token asks for.
    with.device.characters.push_back(
        std::make_unique<HIDCharacter>("<name>digits</name><shortcut>N</shortcut>"));
    with.device.characters.push_back(
        std::make_unique<HIDCharacter>("<name>ASCII</name><shortcut>Abc</shortcut>"));
    const BytePattern p = with.parse("b0 XA");
    // The pattern holds only -8; which mapping was meant is kept in the element.
    EXPECT_EQ(p.values, (Values{176, -8}));
    EXPECT_EQ(with.element->character, with.device.characters[1].get());
    EXPECT_EQ(with.text(p), "b0 XA");
    // toDeviceText gets the device but no element, so it cannot know which mapping was linked.
    EXPECT_EQ(BytePattern::toDeviceText(p, &with.device), "b0 XN")
        << "the device text shows the first mapping";
    EXPECT_EQ(with.parse("Xa").values, (Values{0x0A})) << "shortcuts compare exactly";
}

TEST(BytePattern, NonZeroInInputsAndOutputs) {
    DeviceWithElement input(kControllerMidi, false), output(kControllerMidi, true);
    EXPECT_EQ(input.parse("90 24 NZ").values, (Values{0x90, 0x24, -11}));
    // An output has to send a definite byte, so NZ becomes 127 while parsing; an input keeps the
    // placeholder to compare against.
    EXPECT_EQ(output.parse("90 24 NZ").values, (Values{0x90, 0x24, 127}));
}

TEST(BytePattern, KeyboardAndOscTexts) {
    DeviceWithElement keys(kControllerKeyboard);
    // The first value is the down flag, 1 or 0, and the bytes of the text follow it.
    EXPECT_EQ(keys.parse("ctrl+a", true).values, (Values{1, 'c', 't', 'r', 'l', '+', 'a'}));
    EXPECT_EQ(keys.parse("\xC3\xA9", false).values, (Values{0, 0xC3, 0xA9}));
    // The flag is left out when the pattern is written as text.
    EXPECT_EQ(keys.text(keys.parse("ctrl+a", true)), "ctrl+a");
    DeviceWithElement osc(kControllerOsc);
    const BytePattern p = osc.parse("/deck/play==1");
    // There is no flag for OSC: 10 characters of address and 3 of "==1" make 13.
    EXPECT_EQ(p.size(), 13u);
    EXPECT_EQ(osc.text(p), "/deck/play==1");
    // 0xC3 is 195, which as a signed byte is 195 - 256 = -61; the keyboard pattern above keeps
    // such bytes as positive numbers.
    EXPECT_EQ(osc.parse("\xC3").values, (Values{-61})) << "OSC keeps bytes as signed";
}

namespace {

struct MidiDevice : DeviceWithElement {
    MidiDevice() : DeviceWithElement(kControllerMidi, true) {
        // The back end has to be in place before the port is added and opened.
        midi = controllertest::useMemoryMidi();
        port = midi->addOutput("Deck");
        // EXPECT and not ASSERT, because a constructor cannot contain gtest's ASSERT macros.
        EXPECT_EQ(openMidiOut(0, &device.midiOutput, port), 0);
        // Sending is refused while this is false, even with an open port.
        device.outputOpen = true;
    }
    // Runs before the base's device is destroyed, so the handle is still there to close.
    ~MidiDevice() { closeMidiOut(device.midiOutput); }
    // Not owned: the port layer took over the object in useMemoryMidi.
    platform_midi::MemoryMidiSystem* midi;
    int port;
};

}  // namespace

TEST(BytePattern, SendsMidiThroughTheQueue) {
    MidiDevice d;
    // The channel replaces P in the status byte: 9 * 16 + 2 = 0x92.
    EXPECT_TRUE(BytePattern::send(d.parse("9P 24 7F"), &d.device, 2));
    // Built directly instead of parsed, so that a value above 255 and an unresolved NZ reach the
    // sending code: 0x107 keeps 0x07 and -11 goes out as 127.
    EXPECT_TRUE(BytePattern::send(BytePattern{{0xB0, 0x107, -11}}, &d.device, 0));
    EXPECT_TRUE(BytePattern::send(d.parse("f0 7e 01 f7"), &d.device, 0));
    EXPECT_TRUE(BytePattern::send(d.parse("FP 00 00"), &d.device, 17)) << "the status wraps at 256";
    // Messages leave through a queue, so the test waits until four have arrived before it reads
    // them by index.
    ASSERT_TRUE(d.midi->waitSent(d.port, 4, 10000));
    const auto sent = d.midi->sent(d.port);
    using Bytes = std::vector<uint8_t>;
    EXPECT_EQ(sent[0].bytes, (Bytes{0x92, 0x24, 0x7F}));
    EXPECT_EQ(sent[1].bytes, (Bytes{0xB0, 0x07, 0x7F})) << "NZ sends 127; data bytes keep their low byte";
    EXPECT_EQ(sent[2].bytes, (Bytes{0xF0, 0x7E, 0x01, 0xF7})) << "four elements: one long message";
    EXPECT_EQ(sent[3].bytes, (Bytes{0x01, 0x00, 0x00})) << "(15 * 16 + 17) % 256 = 1";
    d.device.outputOpen = false;
    EXPECT_FALSE(BytePattern::send(d.parse("90 24 7f"), &d.device, 0));
}

TEST(BytePattern, WritesHidReportFields) {
    // A field pattern names the report byte, the shift, the bit count, one more element that is 00
    // in these cases, and then the value bytes. The report has its number in front, so byte n is
    // found at index n + 1.
    DeviceWithElement d(kControllerHid, true);
    d.device.outputOpen = true;
    // Eight entries make index 7 the last one, which the overrun checks below rely on.
    d.device.outputReport.assign(8, 0);
    auto send = [&](const char* text) { return BytePattern::send(d.parse(text), &d.device, 0); };
    using Bytes = std::vector<uint8_t>;

    EXPECT_TRUE(send("03 02 01 00 01"));
    EXPECT_EQ(d.device.outputReport[4], 0x04) << "bit 2 of report byte 3 + 1";
    EXPECT_TRUE(d.device.outputReportChanged);
    // With all bits set, clearing bit 2 shows that the others are left alone: 0xFF without 0x04 is
    // 0xFB.
    d.device.outputReport[4] = 0xFF;
    send("03 02 01 00 00");
    EXPECT_EQ(d.device.outputReport[4], 0xFB);
    // Shifts of 40 and 8, both beyond a single byte.
    send("03 28 01 00 00");
    send("03 08 01 00 00");
    EXPECT_EQ(d.device.outputReport[4], 0xFB) << "shifts past the byte change nothing";
    send("03 02 01 00 05");
    EXPECT_EQ(d.device.outputReport[4], 0xFB) << "a bit value other than 0 or 1";

    send("01 07 08 00 1ff");  // the three-character token is skipped: four elements
    send("01 07 08 00 ab");
    EXPECT_EQ(d.device.outputReport[2], 0xAB) << "8 bits take the value byte, whatever the shift";
    // 0x10 is 16 bits, so the two value bytes go to index 5 and the one after it, in the order
    // written.
    send("04 00 10 00 12 34");
    EXPECT_EQ(d.device.outputReport[5], 0x12);
    EXPECT_EQ(d.device.outputReport[6], 0x34);
    // A marker in the byte after the next write: the pattern asks for 16 bits but carries one
    // value byte, so only index 6 may change.
    d.device.outputReport[7] = 0x55;
    send("05 00 10 00 cd");
    EXPECT_EQ(d.device.outputReport[6], 0xCD);
    EXPECT_EQ(d.device.outputReport[7], 0x55) << "16 bits from a five-element pattern stop at its end";
    // 24 bits from byte 6 would fill indexes 7, 8 and 9, of which the report has only the first.
    send("06 00 18 00 01 02 03");
    EXPECT_EQ(d.device.outputReport[7], 0x01) << "and at the report's end";
    const Bytes before = d.device.outputReport;
    // Byte 7 would land at index 8, one past the end.
    send("07 00 08 00 99");
    send("03 00 0c 00 99");
    EXPECT_EQ(d.device.outputReport, before) << "past the report, or a bit count of 12";

    Bytes written;
    d.device.writeOutputReport = [&](const Bytes& r) {
        written = r;
        return true;
    };
    // A pattern that starts with ff goes straight to writeOutputReport and does not pass through
    // the stored fields; the ff itself is replaced by 0.
    EXPECT_TRUE(send("ff 01 02 80"));
    EXPECT_EQ(written, (Bytes{0x00, 0x01, 0x02, 0x80})) << "a whole report after its number 0";
    d.device.outputOpen = false;
    EXPECT_FALSE(send("03 02 01 00 01"));
}

namespace {

using controllertest::freeUdpPort;

// Errors are ignored, since the caller repeats the datagram until the peer has printed it.
void sendUdp(int port, const std::string& datagram) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    close(fd);
}

std::string receiveDatagram(NetworkConnection& c) {
    // An empty string after the wait makes the comparison in the test fail instead of hanging in
    // receive.
    if (!c.waitReadable(10000)) return std::string();
    return c.receive();
}

}  // namespace

TEST(BytePattern, OscDatagramsMatchTheLibloTools) {
    testsupport::TempDir dir;
    // What the reference sender puts on the wire for the same message, read from a plain
    // socket: oscsend closes its own before the datagram is read, and a connection takes
    // no datagram from this machine whose sender cannot be told.
    const int referencePort = freeUdpPort();
    // Bound before oscsend runs, so the datagram waits in the socket until recv picks it up.
    const int listener = controllertest::loopbackUdpSocket(referencePort);
    ASSERT_GE(listener, 0);
    int status = -1;
    testsupport::runCommand(
        "oscsend localhost " + std::to_string(referencePort) + " /deck/play f 1", &status);
    ASSERT_EQ(status, 0) << "oscsend";
    char buffer[64];
    const ssize_t got = recv(listener, buffer, sizeof buffer, 0);
    close(listener);
    // The address of 10 characters is padded with zeros to 12, ",f" and its padding take 4 and the
    // float 4, which makes 20.
    ASSERT_EQ(got, 20);
    // The length is given because the datagram contains zero bytes, at which a plain C string
    // would stop.
    const std::string reference(buffer, size_t(got));

    // Our device sends on its own connection: a UDP endpoint that, until a peer
    // writes, sends to its own port, so it receives what it sent.
    DeviceWithElement d(kControllerOsc, true);
    d.device.outputOpen = true;
    // Checked before oscOutgoing is set: an open output alone is not enough to send OSC.
    EXPECT_FALSE(BytePattern::send(d.parse("/deck/play==1"), &d.device, 0)) << "no connection";
    d.device.oscOutgoing = std::make_unique<NetworkConnection>();
    // (Listening on port "0" would aim its sends at port 0.)
    ASSERT_EQ(d.device.oscOutgoing->listen(std::to_string(freeUdpPort()), NetworkConnection::kUdp4), 0);
    EXPECT_FALSE(BytePattern::send(d.parse("/deck/play"), &d.device, 0)) << "no value";
    ASSERT_TRUE(BytePattern::send(d.parse("/deck/play==1"), &d.device, 0));
    const std::string ours = receiveDatagram(*d.device.oscOutgoing);
    // Byte for byte, so padding and type tag must match as well as the address and the value.
    EXPECT_EQ(ours, reference);
    // The float starts at 16, after the padded address and the type tag. The explicit 4 keeps the
    // two zero bytes in the expected string.
    EXPECT_EQ(ours.substr(16), std::string("\x3F\x80\x00\x00", 4)) << "1.0 in big-endian order";

    // The reference reader reads it back.
    const int port = freeUdpPort();
    // -L makes oscdump write line by line even though its output goes to a file; otherwise the
    // line could stay in its buffer.
    testsupport::PeerProgram dump({"oscdump", "-L", std::to_string(port)}, dir.file("dump.txt"));
    ASSERT_TRUE(dump.started());
    // oscdump listens a moment after it starts: send until it has printed a line.
    const bool printed = dump.waitForOutput(
        [&](const std::string& out) {
            // Looking for a newline rather than for any output makes sure the line is complete.
            // Repeated sends may leave several lines, of which the first is enough.
            if (out.find('\n') != std::string::npos) return true;
            sendUdp(port, ours);
            return false;
        },
        10000);
    ASSERT_TRUE(printed);
    // Each line: the arrival time, then the message.
    const std::string line = splitString(dump.output(), "\n").at(0);
    // The text after the first blank drops the arrival time, which differs from run to run.
    EXPECT_EQ(line.substr(line.find(' ') + 1), "/deck/play f 1.000000");
}
