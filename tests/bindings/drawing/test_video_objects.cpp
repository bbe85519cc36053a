// A video deck's picture in the deck's video object and in the video mix: a lossless clip
// ffmpeg makes from its test pattern, loaded by a real deck, drawn at chosen play positions
// and crossfader settings and compared with golden images made on the reference rasteriser
// and looked at (CVN_WRITE_GOLDEN=1 writes them again).
#include <gtest/gtest.h>

#include <string>

#include "common/Clock.h"
#include "common/Files.h"
#include "engine/CuePoint.h"
#include "video/PictureSlideShow.h"
#include "tests/bindings/ValueRig.h"
#include "tests/gfx/GoldenImage.h"
#include "tests/skin_ui/DrawRig.h"
#include "tests/skin_ui/ObjectRig.h"

namespace {

using valuetest::ValueRig;
using namespace corvane::appvalues;

const std::string kGoldenFolder = std::string(CVN_SOURCE_DIR) + "/tests/fixtures/bindings/";
constexpr uint32_t kSkinGrey = 0xFF606060u;

// 4 s of the moving test pattern at 25 pictures a second, 64 x 48, with a tone; stored
// losslessly so every decoder gives the same pixels.
bool makeClip(const std::string& path) {
    int status = -1;
    testsupport::runCommand("ffmpeg -v error -y -f lavfi -i testsrc2=size=64x48:rate=25:duration=4 "
                            "-f lavfi -i sine=frequency=440:duration=4 -c:v ffv1 -pix_fmt bgr0 "
                            "-c:a pcm_s16le '" + path + "' 2>&1",
                            &status);
    return status == 0;
}

class VideoObjects : public ::testing::TestWithParam<bool> {};

TEST_P(VideoObjects, DeckPicturesMatchTheirGoldenImages) {
    const bool gl = GetParam();
    drawrig::Rig target;
    if (!target.open(gl, 220, 140, kSkinGrey)) GTEST_SKIP() << "no GL device here";
    ValueRig rig;
    const std::string clip = rig.dir.file("pattern.mkv");
    ASSERT_TRUE(makeClip(clip));
    CorvanePlayer& d = rig.load(0, clip);
    ASSERT_EQ(d.engineKind.get(), kEngineVideo);
    d.setVideoCrossfaderAssign(1);  // the left side of the video crossfader
    rig.app->setVideoCrossfader(false, 0);

    auto draw = [&](int32_t value, float x, float y, float w, float h) {
        auto o = objectrig::object(19, 0, objectrig::rect(x, y, w, h));
        o->value = value;
        rig.ui->drawObject(*target.device, o.get(), 0, nullptr);
    };
    // The first picture: pillar-boxed in the deck's object (the skin shows beside it), and
    // whole in the mix, centred on black.
    draw(kPlayerVideo, 4, 4, 100, 40);
    draw(kVideoMix, 110, 4, 100, 60);
    // 2.02 s in: the 51st picture; with the fader at three quarters the mix shows the
    // deck at its gain there.
    d.seekMs(false, 2020);
    draw(kPlayerVideo, 4, 70, 100, 60);
    rig.app->setVideoCrossfader(false, 0.75);
    draw(kVideoMix, 110, 70, 100, 60);
    golden::check(target.pixels(), 220, 140, kGoldenFolder + "drawing_video.png",
                  gl ? "gl" : "reference");
}

// Without a deck showing a video, the mix is all master source: the slide show's
// picture fades in over black; with the camera chosen and none made, black alone.
TEST(VideoMix, WithoutAVideoDeckShowsTheMasterSource) {
    drawrig::Rig target;
    ASSERT_TRUE(target.open(false, 80, 60, kSkinGrey));
    ValueRig rig;
    const std::string pictures = rig.dir.file("pictures/");
    int status = -1;
    makeDirectories(pictures);
    testsupport::runCommand("convert -size 40x20 xc:red PNG24:'" + pictures + "red.png' 2>&1",
                            &status);
    ASSERT_EQ(status, 0);
    auto mix = objectrig::object(19, 0, objectrig::rect(0, 0, 80, 60));
    mix->value = kVideoMix;
    auto centre = [&] {
        rig.ui->drawObject(*target.device, mix.get(), 0, nullptr);
        return target.at(40, 30) & 0xFFFFFFu;
    };
    rig.app->videoSourceMode = 2;
    EXPECT_EQ(centre(), 0u);

    rig.app->videoSourceMode = 1;
    rig.app->slideShowFolder = pictures;
    rig.app->slideShowTime = 1200;  // the first picture comes after one interval
    PictureSlideShow* show = rig.app->startSlideShow();
    ASSERT_NE(show, nullptr);
    // The show reads its picture on its own thread and fades it in on the real clock.
    const double until = getTimeMs() + 20000;
    uint32_t seen = 0;
    while ((seen = centre()) != 0xFF0000u && getTimeMs() < until) sleepMs(10);
    EXPECT_EQ(seen, 0xFF0000u);  // red, whole
    // Letter-boxed: black above and below the picture, not the skin.
    EXPECT_EQ(target.at(40, 5) & 0xFFFFFFu, 0u);
    EXPECT_EQ(target.at(40, 54) & 0xFFFFFFu, 0u);
    show->setFolder(nullptr);  // before the library lets its folder objects go
}

INSTANTIATE_TEST_SUITE_P(BackEnds, VideoObjects, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Gl" : "Reference"; });

}  // namespace
