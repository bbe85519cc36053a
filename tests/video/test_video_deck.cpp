// A deck with the video engine: a video file loads as engine kind 3 and draws through
// the deck; a file of a video kind without pictures plays its sound as a streaming track.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DrawTestUtil.h"
#include "RecordingDeckOwner.h"
#include "common/Clock.h"
#include "engine/deck/CorvanePlayer.h"
#include "tests/support/TestSupport.h"
#include "video/VideoPlayerAVCodec.h"

namespace {

struct VideoOwner : RecordingDeckOwner {
    VideoOwner() {
        make = [](int kind) -> Player* {
            return kind == kEngineVideo ? new VideoPlayerAVCodec(nullptr) : nullptr;
        };
    }
};

bool makeClip(const std::string& path, const std::string& args) {
    int status = -1;
    testsupport::runCommand("ffmpeg -v error -y " + args + " '" + path + "' 2>&1", &status);
    return status == 0;
}

TEST(VideoDeck, AVideoFileLoadsAsKindThreeAndDraws) {
    testsupport::TempDir dir;
    const std::string clip = dir.file("clip.mp4");
    ASSERT_TRUE(makeClip(clip, "-f lavfi -i testsrc2=size=160x120:rate=25:duration=2 -f lavfi -i "
                               "sine=duration=2 -c:v libx264 -pix_fmt yuv420p -c:a aac"));
    // The device outlives the deck, whose engine's picture has a texture on it.
    auto device = drawtest::referenceDevice();
    VideoOwner owner;
    CorvanePlayer deck(&owner, 0);
    deck.loadSong(clip, false, false, false);
    EXPECT_EQ(deck.engineKind.get(), kEngineVideo);
    EXPECT_TRUE(owner.logged(" ms after opening song (pt=3, result=0)"));
    auto* engine = dynamic_cast<VideoPlayerAVCodec*>(deck.getEngine());
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->getVideoWidth(), 160);

    // The deck draws the engine's picture, pillar-boxed in a wide rectangle.
    drawtest::Target t(*device, 320, 120);
    deck.drawVideoFrame(&t.picture, 0, 0, 320, 120, 1, 0);
    EXPECT_EQ(t.at(40, 60), 0xFF000000u);
    EXPECT_EQ(t.at(160, 60) | 0xFF000000u,
              drawtest::pixelAt(*engine->getPicture(), 80, 60) | 0xFF000000u);

    // The loading thread fills the ring with the file's sound.
    const double until = getTimeMs() + 20000;
    while (engine->getRingEnd() < 44100 && getTimeMs() < until) sleepMs(5);
    EXPECT_GE(engine->getRingEnd(), 44100);
}

TEST(VideoDeck, AVideoKindWithoutPicturesPlaysItsSound) {
    testsupport::TempDir dir;
    const std::string clip = dir.file("sound only.mkv");
    ASSERT_TRUE(makeClip(clip, "-f lavfi -i sine=frequency=440:duration=2 -c:a pcm_s16le -ac 2"));
    VideoOwner owner;
    CorvanePlayer deck(&owner, 0);
    deck.loadSong(clip, false, false, false);
    EXPECT_EQ(deck.engineKind.get(), kEngineVideo);
    EXPECT_TRUE(owner.logged(" ms after opening song (pt=3, result=0)"));
    Player* engine = deck.getEngine();
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->getLengthFrames(), 2 * 44100u);
    auto* video = dynamic_cast<VideoPlayerAVCodec*>(engine);
    const double until = getTimeMs() + 20000;
    while (video->getRingEnd() < 2 * 44100 && getTimeMs() < until) sleepMs(5);
    EXPECT_EQ(video->getRingEnd(), 2 * 44100);
    EXPECT_NE(engine->getSample(1000, 0), 0);
    // A re-seek restarts the ring through the streaming decoder.
    video->seekDecoder(44100, true);
    EXPECT_EQ(video->getRingStart(), 44100);
    const double again = getTimeMs() + 20000;
    while (video->getRingEnd() < 2 * 44100 && getTimeMs() < again) sleepMs(5);
    EXPECT_EQ(video->getRingEnd(), 2 * 44100);
    EXPECT_EQ(video->getVideoWidth(), 0);
}

}  // namespace
