// The visuals and the slide show with the application's own parts: the level item follows
// the "vu_player" meter of a deck that plays a sox tone through the mixer step, drawn by the
// application's skin interface; the slide show lists a library folder object.
#include <gtest/gtest.h>

#include <cmath>

#include "audio_io/devices/CorvaneAudioDevice.h"
#include "audio_io/mixer/DeviceMixer.h"
#include "library/TagCache.h"
#include "library/TagCacheDirectory.h"
#include "tests/audio_io/test_mix_support.h"
#include "tests/bindings/ValueRig.h"
#include "tests/support/PeerProgram.h"
#include "tests/video/SlideShowTestUtil.h"
#include "video/CorvaneVisualsRenderer.h"
#include "video/VisualsDecks.h"

namespace {

// Columns of a row whose green is lit, from x on (right of where beat items start).
int litColumns(drawtest::Target& target, int y, int from) {
    int n = 0;
    const std::vector<uint32_t> px = target.pixels();
    const int tw = target.picture.texture->width();
    for (int x = from; x < target.picture.width; ++x)
        n += (px[size_t(y) * tw + x] >> 8 & 0xFF) > 0;
    return n;
}

}  // namespace

TEST(VisualsApp, LevelItemFollowsThePlayingDecksMeter) {
    valuetest::ValueRig rig;
    installDeviceMixer(rig.app.get());
    const std::string loud = rig.makeTrack("loud.wav", "synth 5 sine 440 vol 0.7");
    const std::string quiet = rig.makeTrack("quiet.wav", "synth 5 sine 440 vol 0.3");
    rig.load(0, loud);
    rig.load(1, quiet);
    // The loading thread decodes meanwhile, and the blocks below are mixed faster than
    // real time: they must find the tones decoded (a busy machine decodes late).
    for (int i : {0, 1}) {
        Player* e = rig.deck(i).getEngine();
        ASSERT_NE(e, nullptr);
        ASSERT_TRUE(testsupport::waitUntil(
            [&] { return e->getProperty(kPropDecodedFrames, 0) >= e->getProperty(kPropLength, 0); },
            60000));
    }
    mixtest::MixHost host;
    CorvaneAudioDevice device("test", &host);
    mixtest::setUpMainDevice(device, 512, 44100);
    auto mix = [&](int blocks) {
        mixtest::onAudioThread([&] {
            for (int b = 0; b < blocks; ++b) mixDeviceBlock(&device);
        });
    };

    auto gfxDevice = drawtest::referenceDevice();
    CoreVisualsDecks decks(*rig.app);
    CorvaneVisualsRenderer renderer(decks, [&] { return rig.ui.get(); });
    const VisualsArea area{0, 0, 200, 100, 200, 100};
    // Two frames: the first makes the level item at the centre (100, 50), the second draws
    // it one step on at (97, 47), 1 % larger; its side in lit columns of row 50.
    auto drawnSide = [&](int deck) {
        drawtest::Target target(*gfxDevice, 200, 100);
        const double level = rig.ui->getValuePercent(valuetest::kVuPlayer, "", deck);
        renderer.render(&target.picture, area, 1);
        target.bind(0xFF000000u);
        renderer.render(&target.picture, area, 1);
        EXPECT_NEAR(litColumns(target, 50, 93), level * 20 * 1.01, 1.0) << deck;
        return level;
    };

    // Deck 1 stopped, deck 2 playing: the visuals follow deck 2 and its quieter tone.
    rig.deck(1).setEngineValue(kPropPlaying, 1, 0);
    mix(40);
    const double quietLevel = drawnSide(1);
    EXPECT_NEAR(quietLevel, 0.3, 0.05);

    // Both playing: deck 1 and its louder tone.
    rig.deck(0).setEngineValue(kPropPlaying, 1, 0);
    mix(40);
    const double loudLevel = drawnSide(0);
    EXPECT_NEAR(loudLevel, 0.7, 0.07);
    installDeviceMixer(nullptr);
}

// The slide show reads the library's own folder object of a picture folder.
TEST(VisualsApp, SlideShowListsALibraryFolder) {
    CVN_NEED_TOOL("convert");
    slidetest::Rig rig;
    rig.make("b.png", "-size 80x60 xc:'#0000C8' PNG24:");
    rig.make("A.png", "-size 80x60 xc:'#C80000' PNG24:");
    testsupport::TempDir libraryDir;
    testing::internal::CaptureStdout();
    auto cache = std::make_unique<TagCache>(libraryDir.file("tagcache.db"), nullptr);
    testing::internal::GetCapturedStdout();
    TagCacheDirectory* folder = cache->getDirectory(rig.dir.path(), false, false, false, 0);
    ASSERT_NE(folder, nullptr);
    ASSERT_EQ(folder->getFileNameCount(), 2);
    rig.show->setFolder(folder);

    rig.waitLoaded("A.png");  // first without regard to case
    rig.frame(10000);
    EXPECT_EQ(rig.nextName(), "A.png");
    const auto px = rig.frame(13000);
    EXPECT_NEAR(slidetest::red(rig.at(px, 80, 60)), 200, 1);
    rig.show->setFolder(nullptr);  // before the library lets its folder objects go
    rig.show.reset();
}

// The main object's slide show: made by the first start and kept, with the configured
// interval and the library's folder object of the configured folder; none without one.
TEST(VisualsApp, MainObjectStartsOneSlideShowFromItsSettings) {
    CVN_NEED_TOOL("convert");
    valuetest::ValueRig rig;
    testsupport::TempDir pictures;
    pictest::run("convert -size 40x30 xc:red PNG24:'" + pictures.file("only.png") + "'");
    ASSERT_TRUE(rig.app->library);
    rig.app->slideShowTime = 4500;

    PictureSlideShow* show = rig.app->startSlideShow();
    ASSERT_NE(show, nullptr);
    EXPECT_EQ(show->getInterval(), 4500);
    EXPECT_EQ(show->getLoadedCount(), 0);  // no folder configured

    rig.app->slideShowFolder = pictures.path();
    EXPECT_EQ(rig.app->startSlideShow(), show);
    EXPECT_TRUE(testsupport::waitUntil(
        [&] { return show->hasLoaded(pictures.path() + "/only.png"); }, 20000));
}
