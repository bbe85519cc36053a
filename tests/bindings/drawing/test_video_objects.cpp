// A video deck's picture in the deck's video object and in the video mix: a lossless clip
// ffmpeg makes from its test pattern, loaded by a real deck, drawn at chosen play positions
// and crossfader settings and compared with golden images made on the reference rasteriser
// and looked at (CVN_WRITE_GOLDEN=1 writes them again).
#include <gtest/gtest.h>

#include <string>

#include "common/Clock.h"
#include "common/Files.h"
#include "engine/deck/CuePoint.h"
#include "skin/Skin.h"
#include "skin/SkinFont.h"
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

// The overlays of the video output on the injected clock, over a video deck's picture: the
// track overlay (the deck's picture in place of a cover, the band and the title) fades in
// from 10 s after the track leads and out towards 24 s; the text crosses in 20 s. The fonts
// come from the settings' descriptions, as the skin has none of those names.
TEST(VideoMix, OverlaysAtChosenClockTimesMatchTheirGoldenImage) {
    const int width = 320, height = 180;
    std::vector<uint32_t> sheet;
    std::vector<std::unique_ptr<drawrig::Rig>> targets;  // outlive the rig's pictures
    ValueRig rig;
    Skin skin(rig.ui.get());
    const std::string clip = rig.dir.file("pattern.mkv");
    ASSERT_TRUE(makeClip(clip));
    CorvanePlayer& d = rig.load(0, clip);
    d.setVideoCrossfaderAssign(1);
    rig.app->setVideoCrossfader(false, 0);
    rig.app->videoTrackOverlay = true;
    rig.app->videoText = "Hello";
    rig.app->videoTextFont = "<font><name>videotextoverlay</name><face>Arial</face><size>20</size></font>";
    rig.app->videoTrackFont = "<font><name>videotrackfont</name><face>Arial</face><size>14</size></font>";
    auto mix = objectrig::object(19, 0, objectrig::rect(0, 0, float(width), float(height)));
    mix->value = kVideoMix;
    const double t0 = rig.now;
    for (double at : {0.0, 11000.0, 13000.0, 23000.0}) {
        rig.now = t0 + at;
        targets.push_back(std::make_unique<drawrig::Rig>());
        ASSERT_TRUE(targets.back()->open(false, width, height, kSkinGrey));
        rig.ui->drawObject(*targets.back()->device, mix.get(), 0, nullptr);
        if (at == 0) continue;  // the track starts leading, the text starts at the right
        const std::vector<uint32_t> frame = targets.back()->pixels();
        sheet.insert(sheet.end(), frame.begin(), frame.end());
    }
    // Made from the settings under the overlays' names.
    EXPECT_EQ(skin.getFont("videotextoverlay")->name, "videotextoverlay");
    EXPECT_EQ(skin.getFont("videotrackoverlay")->name, "videotrackoverlay");
    golden::check(sheet, width, height * 3, kGoldenFolder + "drawing_video_overlays.png",
                  "reference");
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
