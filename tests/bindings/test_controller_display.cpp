// The application's controller screens: which reports a deck's special output elements
// send, and when they are sent again; a video deck sends its current frame.
#include <gtest/gtest.h>

#include "common/Clock.h"
#include "controllers/HIDDevice.h"
#include "engine/deck/CorvanePlayer.h"
#include "video/Picture.h"
#include "video/VideoPlayerAVCodec.h"
#include "tests/bindings/ValueRig.h"

using namespace corvane;
using valuetest::ValueRig;

namespace {

using Bytes = std::vector<uint8_t>;

struct ScreenDeck : ValueRig {
    ScreenDeck() : device(ui.get()) {
        device.type = kControllerHid;
        device.writeOutputReport = [this](const Bytes& r) {
            reports.push_back(r);
            return true;
        };
    }
    std::unique_ptr<HIDObject> special(const std::string& value, const std::string& specifier = "") {
        return std::make_unique<HIDObject>(&device, ui.get(),
                                           "<type>special</type><value>" + value +
                                               "</value><valuespecifier>" + specifier +
                                               "</valuespecifier>",
                                           false, true);
    }
    std::vector<Bytes> take() {
        std::vector<Bytes> out;
        out.swap(reports);
        return out;
    }
    HIDDevice device;
    std::vector<Bytes> reports;
};

}  // namespace

TEST(ControllerDisplay, DeckWithoutTrackSendsNothing) {
    ScreenDeck rig;
    for (const char* value : {"songpicture", "waveformcomplete", "cuepoint"}) {
        auto element = rig.special(value);
        ASSERT_EQ(element->objectType, 19) << value;
        rig.ui->renderControllerDisplay(&rig.device, element.get(), 1, 0);
    }
    EXPECT_TRUE(rig.take().empty());
}

TEST(ControllerDisplay, ReportsOfALoadedDeckAndTheirStamps) {
    ScreenDeck rig;
    CorvanePlayer& d = rig.load(0, rig.makeTrack("tone.wav", "synth 4 sine 440"));

    // A track without a cover clears the screen once per track.
    auto picture = rig.special("songpicture");
    rig.ui->renderControllerDisplay(&rig.device, picture.get(), 0, 0);
    auto sent = rig.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ((Bytes{sent[0][1], sent[0][2], sent[0][5], sent[0][6]}), (Bytes{0x12, 0x30, 1, 1}));
    rig.now += 60000;
    rig.ui->renderControllerDisplay(&rig.device, picture.get(), 0, 0);
    EXPECT_TRUE(rig.take().empty()) << "the same file size: the same cover";

    // Ten set cue points and a loop: the first eight cue points are listed.
    d.cuePoints.clear();
    CuePoint loop;
    loop.set = true;
    loop.kind = 1;
    loop.start = 500;
    d.cuePoints.push_back(loop);
    for (int i = 0; i < 10; ++i) {
        CuePoint cue;
        cue.set = true;
        cue.start = 1000.0 * (i + 1) + 20;
        d.cuePoints.push_back(cue);
    }
    auto cues = rig.special("cuepoint");
    rig.ui->renderControllerDisplay(&rig.device, cues.get(), 0, 0);
    sent = rig.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0][5], 0x88);
    EXPECT_EQ((Bytes{sent[0][6], sent[0][7]}), (Bytes{0, 4})) << "a 4 s track";
    EXPECT_EQ((Bytes{sent[0][9], sent[0][10], sent[0][11]}), (Bytes{0, 1, 2}));
    rig.now += 5000;
    rig.ui->renderControllerDisplay(&rig.device, cues.get(), 0, 0);
    EXPECT_TRUE(rig.take().empty()) << "within the same 10 s";
    rig.now += 10000;
    rig.ui->renderControllerDisplay(&rig.device, cues.get(), 0, 0);
    EXPECT_EQ(rig.take().size(), 1u);

    // The overview: seven chunks, or two for the smaller screen.
    for (const auto& [specifier, chunks] : {std::pair{"", 7u}, std::pair{"cdj900", 2u}}) {
        auto waveform = rig.special("waveformcomplete", specifier);
        rig.ui->renderControllerDisplay(&rig.device, waveform.get(), 0, 0);
        sent = rig.take();
        ASSERT_EQ(sent.size(), chunks) << specifier;
        EXPECT_EQ(sent[0][1], 0x13);
        EXPECT_EQ(sent[0][3], 0x10 + chunks);
        EXPECT_EQ(sent[0][5], 0x80);
        // Each bar is level x 8 + base with a level from 1 to the screen's count.
        const bool small = std::string(specifier) == "cdj900";
        const size_t bars = small ? 100 : 400;
        Bytes data;
        for (const Bytes& r : sent) data.insert(data.end(), r.begin() + 5, r.end());
        for (size_t i = 1; i <= bars; ++i) {
            const int v = data[i] - (small ? 0 : 2);
            EXPECT_TRUE(v % 8 == 0 && v / 8 >= 1 && v / 8 <= (small ? 15 : 26)) << i << " " << v;
        }
    }
}

// A midiclock element starts the device's clock, with or without a track: a tapped tempo
// every 600 ms, a running clock every 25 ms.
TEST(ControllerDisplay, MidiClockElementStartsTheDevicesClock) {
    ScreenDeck rig;
    auto tap = rig.special("midiclock", "tap");
    rig.ui->renderControllerDisplay(&rig.device, tap.get(), 2, 0);
    EXPECT_TRUE(rig.device.midiClockRunning());
    EXPECT_EQ(rig.device.midiClockPeriodMs(), 600);
    auto running = rig.special("midiclock");
    rig.ui->renderControllerDisplay(&rig.device, running.get(), 2, 0);
    EXPECT_EQ(rig.device.midiClockPeriodMs(), 25);
    rig.device.stopMidiClockOf(tap.get());
    EXPECT_TRUE(rig.device.midiClockRunning()) << "the clock sends the other element's pattern";
    rig.device.stopMidiClockOf(running.get());
    EXPECT_FALSE(rig.device.midiClockRunning());
    EXPECT_TRUE(rig.take().empty());
}

// A video deck's screen shows the picture at the play position, 80 pixels wide keeping its
// shape, sent again every two seconds of the clock.
TEST(ControllerDisplay, VideoDeckSendsItsCurrentFrameEveryTwoSeconds) {
    ScreenDeck rig;
    const std::string clip = rig.dir.file("red.mp4");
    int status = -1;
    const std::string out = testsupport::runCommand(
        "ffmpeg -v error -y -f lavfi -i color=c=red:size=160x120:rate=25:duration=3 -f lavfi -i "
        "sine=duration=3 -c:v libx264 -pix_fmt yuv420p -c:a aac '" + clip + "' 2>&1",
        &status);
    ASSERT_EQ(status, 0) << out;
    CorvanePlayer& d = rig.load(0, clip);
    ASSERT_EQ(d.engineKind.get(), kEngineVideo);
    auto* engine = dynamic_cast<VideoPlayerAVCodec*>(d.getEngine());
    ASSERT_NE(engine, nullptr);
    const double until = getTimeMs() + 60000;
    while (engine->getLastDecodedPts() < 0 && getTimeMs() < until) sleepMs(5);
    ASSERT_GE(engine->getLastDecodedPts(), 0) << "no picture decoded";

    auto picture = rig.special("songpicture");
    rig.now = 10000;
    rig.ui->renderControllerDisplay(&rig.device, picture.get(), 0, 0);
    auto sent = rig.take();
    ASSERT_GE(sent.size(), 2u) << "a picture of some size, not the empty screen";
    // The JPEG's length, low byte first, then its bytes, 58 to a chunk from byte 7.
    Bytes data;
    for (size_t j = 0; j < sent.size(); ++j) {
        EXPECT_EQ((Bytes{sent[j][1], sent[j][2], sent[j][5], sent[j][6]}),
                  (Bytes{0x12, 0x30, uint8_t(j + 1), uint8_t(sent.size())}));
        data.insert(data.end(), sent[j].begin() + 7, sent[j].end());
    }
    const size_t n = data[0] + 256 * size_t(data[1]);
    ASSERT_LE(n + 2, data.size());
    Picture frame;
    frame.loadFromMemory("image/jpeg", data.data() + 2, n);
    ASSERT_EQ(frame.width, 80);
    EXPECT_EQ(frame.height, 60);
    const uint8_t* middle = frame.pixels + (30 * 80 + 40) * 4;  // BGRA
    EXPECT_GT(middle[2], 200) << "red";
    EXPECT_LT(middle[1], 60);
    EXPECT_LT(middle[0], 60);

    rig.now = 11999;
    rig.ui->renderControllerDisplay(&rig.device, picture.get(), 0, 0);
    EXPECT_TRUE(rig.take().empty()) << "within the same two seconds";
    rig.now = 12000;
    rig.ui->renderControllerDisplay(&rig.device, picture.get(), 0, 0);
    EXPECT_EQ(rig.take().size(), sent.size()) << "the next two seconds: the frame again";
}
