// Zooming a loaded skin: windows rescaled and pictures resized on the loader pool, and
// the disk cache of resized pictures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>

#include "SkinLoadSupport.h"
#include "skin/Skin.h"
#include "skin/SkinWindow.h"
#include "video/Picture.h"

namespace {

using skintest::SkinFolder;
using skintest::window;

// Resets the process-wide cache folder when a test ends.
struct CacheFolder {
    explicit CacheFolder(const std::string& folder) {
        std::filesystem::create_directories(folder);
        setPictureCacheFolder(folder);
    }
    CacheFolder() { setPictureCacheFolder(""); }
    ~CacheFolder() { setPictureCacheFolder(""); }
};

// A skin "a" with the 37 x 23 picture knob.png as the main window's background, an
// object, and places for two instances.
struct ZoomSkin {
    SkinFolder f;
    std::string path;
    std::string picturePath;
    ZoomSkin() {
        picturePath = f.root.path() + "/skins/a/knob.png";
        std::filesystem::create_directories(f.root.path() + "/skins/a");
        skintest::runCommand("convert -size 37x23 gradient:red-blue '" + picturePath + "'");
        path = f.writeSkin(
            "<info><name>a</name></info><main><background>knob</background>"
            "<startposition_1><x>10</x><y>20</y></startposition_1>"
            "<startposition_2><x>301</x><y>7</y><minwidth>30</minwidth></startposition_2>"
            "<object><type>button</type><position><x>3</x><y>5</y><width>11</width>"
            "<height>7</height></position></object></main>",
            "a");
    }
};

TEST(SkinZoom, ChangesBelowOneHundredthDoNothing) {
    CVN_NEED_TOOL("convert");
    CacheFolder noCache;
    ZoomSkin z;
    Skin skin(&z.f.ui);
    skin.load(z.path);
    const int started = getLoaderThreadsStarted();
    skin.setZoom(1.005);
    EXPECT_EQ(getLoaderThreadsStarted(), started);
    EXPECT_EQ(skin.zoom, 1.0);
    EXPECT_EQ(skin.findWindow("main")->scale, 1.0);
    EXPECT_EQ(skin.pictures[0]->width, 37);
}

TEST(SkinZoom, ThereAndBackRestoresSizesAndPlaces) {
    CVN_NEED_TOOL("convert");
    CacheFolder noCache;
    for (const int threads : {1, 8}) {
        ZoomSkin z;
        Skin skin(&z.f.ui);
        setMaxLoaderThreads(threads);
        skin.load(z.path);
        SkinWindow& main = *skin.findWindow("main");
        const Picture& picture = *main.backgroundPicture;
        const SkinRect& button = *main.tabGroups[0]->tabs[0]->getObject(0)->position;
        ASSERT_EQ(picture.width, 37);
        ASSERT_EQ(main.width, 37);

        skin.setZoom(2.0);
        EXPECT_EQ(skin.zoom, 2.0);
        EXPECT_EQ(main.scale, 2.0);
        EXPECT_EQ(picture.width, 74);
        EXPECT_EQ(picture.height, 46);
        EXPECT_EQ(main.width, 74);
        EXPECT_EQ(main.height, 46);
        skintest::expectEdges(button, 6, 28, 10, 24, 22, 14);
        EXPECT_EQ(main.instances[0]->x, 20);
        EXPECT_EQ(main.instances[1]->x, 602);
        EXPECT_EQ(main.instances[1]->y, 14);
        EXPECT_EQ(main.minWidth, 60);

        skin.setZoom(1.0);
        EXPECT_LE(std::abs(picture.width - 37), 2);
        EXPECT_LE(std::abs(picture.height - 23), 2);
        EXPECT_EQ(main.width, 37);
        EXPECT_EQ(main.height, 23);
        skintest::expectEdges(button, 3, 14, 5, 12, 11, 7);
        EXPECT_EQ(main.instances[0]->x, 10);
        EXPECT_EQ(main.instances[0]->y, 20);
        EXPECT_EQ(main.instances[1]->x, 301);
        EXPECT_EQ(main.minWidth, 30);
    }
}

TEST(SkinZoom, MaxHeightStillReachesTheWorkAreaBottom) {
    SkinFolder f;
    Skin skin(&f.ui);
    skin.monitors = [] {
        win::MonitorInfo m;
        m.full = {0, 0, 1920, 1080};
        m.work = {0, 0, 1920, 1040};
        m.primary = true;
        return std::vector<win::MonitorInfo>{m};
    };
    skin.load(f.writeSkin(window("side",
                                 "<startposition_1><x>0</x><y>100</y><width>200</width>"
                                 "<height>max</height></startposition_1>")));
    SkinWindow& side = *skin.findWindow("side");
    ASSERT_EQ(side.height, 940);
    for (const double zoom : {2.0, 0.75, 1.0}) {
        skin.setZoom(zoom);
        EXPECT_FLOAT_EQ(side.instances[0]->y + side.height, 1040) << zoom;
    }
}

std::string flattened(std::string text) {
    for (char& c : text)
        if (c == '/' || c == '\\' || c == ':' || c == '.') c = '_';
    return text;
}

std::string identify(const std::string& path) {
    return skintest::runCommand("identify -format '%w %h %m %C' '" + path + "'");
}

TEST(SkinZoom, ResizedPicturesAreCachedAndReused) {
    CVN_NEED_TOOL("convert");
    CVN_NEED_TOOL("identify");
    ZoomSkin z;
    const std::string cacheFolder = z.f.root.path() + "/piccache";
    CacheFolder cache(cacheFolder);
    // 37 x 1.5 + 0.5 and 23 x 1.5 + 0.5, truncated; 1.5 x 1024 = 1536.
    const std::string cached = cacheFolder + "/a_resized_" + flattened(z.picturePath) + "1536.bmp";
    {
        Skin skin(&z.f.ui);
        skin.load(z.path);
        skin.setZoom(1.5);
        EXPECT_EQ(identify(cached), "56 35 BMP3 None");  // uncompressed
        EXPECT_EQ(skin.pictures[0]->width, 56);
        EXPECT_TRUE(skin.pictures[0]->fileName.empty());  // scaled, not read
    }
    {
        Skin skin(&z.f.ui);
        skin.load(z.path);
        skin.setZoom(1.5);
        EXPECT_EQ(skin.pictures[0]->fileName, cached);  // read from the cache
        EXPECT_EQ(skin.pictures[0]->width, 56);
        EXPECT_EQ(skin.pictures[0]->height, 35);
    }
    // A picture changed after its cached copy is scaled again.
    skintest::runCommand("touch -d '+1 hour' '" + z.picturePath + "'");
    {
        Skin skin(&z.f.ui);
        skin.load(z.path);
        skin.setZoom(1.5);
        EXPECT_TRUE(skin.pictures[0]->fileName.empty());
        EXPECT_EQ(skin.pictures[0]->width, 56);
    }
}

TEST(SkinZoom, SkinNameCannotLeaveTheCacheFolder) {
    CVN_NEED_TOOL("convert");
    ZoomSkin z;
    const std::string cacheFolder = z.f.root.path() + "/cache/piccache";
    CacheFolder cache(cacheFolder);
    Skin skin(&z.f.ui);
    skin.load(z.path);
    skin.name = "../../x:y/z";
    skin.setZoom(2.0);
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(z.f.root.path() + "/cache"))
        if (e.is_regular_file()) files.push_back(e.path().string());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0],
              cacheFolder + "/______x_y_z_resized_" + flattened(z.picturePath) + "2048.bmp");
}

TEST(SkinZoom, FontsFollowTheZoom) {
    SkinFolder f;
    Skin skin(&f.ui);
    skin.load(f.writeSkin("<fonts><font><name>big</name><size>-20</size></font></fonts>"));
    SkinFont& font = *skin.fonts[0];
    const float before = font.height;
    skin.setZoom(2.0);
    // The height's magnitude doubles, whatever its sign.
    EXPECT_FLOAT_EQ(std::abs(font.height), std::abs(before) * 2);
}

}  // namespace

namespace {

TEST(SkinZoom, PictureThatDidNotLoadStaysEmpty) {
    SkinFolder f;
    CacheFolder cache(f.root.path() + "/piccache");
    skintest::writeText(f.root.path() + "/skins/test/broken.png", "not a picture");
    Skin skin(&f.ui);
    skin.load(f.writeSkin("<main><background>broken</background></main>"));
    ASSERT_EQ(skin.pictures.size(), 1u);
    skin.setZoom(2.0);
    EXPECT_EQ(skin.pictures[0]->width, 0);
    EXPECT_TRUE(std::filesystem::is_empty(f.root.path() + "/piccache"));
}

}  // namespace

namespace {

TEST(SkinZoom, SharedReferenceScaledOncePerChange) {
    SkinImageRef ref;
    ref.rect->x2 = ref.rect->width = 10;
    clearScaledImageRefs();
    rescaleSharedImageRef(&ref, 2.0);
    rescaleSharedImageRef(&ref, 2.0);  // a second icon entry borrowing it
    rescaleSharedImageRef(nullptr, 2.0);
    EXPECT_EQ(ref.rect->width, 20);
    clearScaledImageRefs();  // the next zoom change
    rescaleSharedImageRef(&ref, 0.5);
    EXPECT_EQ(ref.rect->width, 10);
    clearScaledImageRefs();
}

}  // namespace

namespace {

// A knob's film strip of 32 frames, 16 x 16 each, as the background of the main window.
struct StripSkin {
    SkinFolder f;
    std::string path;
    StripSkin() {
        std::filesystem::create_directories(f.root.path() + "/skins/a");
        skintest::runCommand("convert -size 16x512 gradient:red-blue '" + f.root.path() +
                             "/skins/a/strip.png'");
        path = f.writeSkin(
            "<info><name>a</name></info><main><background>strip</background>"
            "</main>",
            "a");
    }
};

// Every zoom starts from the skin's own pictures: a strip zoomed through other zooms has
// the same pixels as one zoomed there at once (scaling scaled copies drifts the frames a
// little more with each change), and zoom 1 gives back the file's own pixels. With the
// disk cache on and off: the cache must not hold copies of copies either.
TEST(SkinZoom, SameZoomGivesSamePixelsWhateverCameBefore) {
    CVN_NEED_TOOL("convert");
    struct Case {
        std::vector<double> through;
        double zoom;
    };
    const Case cases[] = {
        {{1.3, 0.8, 2.0}, 1.5},
        {{1.5, 0.7, 1.25}, 1.0},
        {{0.6, 1.7, 0.9}, 0.75},
    };
    for (const bool withCache : {false, true}) {
        for (const Case& c : cases) {
            StripSkin z;
            CacheFolder cache =
                withCache ? CacheFolder(z.f.root.path() + "/piccache") : CacheFolder();
            auto zoomed = [&](const std::vector<double>& zooms) {
                auto skin = std::make_unique<Skin>(&z.f.ui);
                skin->load(z.path);
                skin->pictures[0]->frameRows = 32;  // as a knob using it sets it
                for (const double zoom : zooms) skin->setZoom(zoom);
                return skin;
            };
            std::vector<double> path = c.through;
            path.push_back(c.zoom);
            const auto direct = zoomed({c.zoom});
            const auto roundabout = zoomed(path);
            const Picture& a = *direct->pictures[0];
            const Picture& b = *roundabout->pictures[0];
            SCOPED_TRACE(testing::Message() << "zoom " << c.zoom << " cache " << withCache);
            ASSERT_EQ(a.width, std::lround(16 * c.zoom));
            ASSERT_EQ(a.height, std::lround(512 * c.zoom));
            ASSERT_EQ(b.width, a.width);
            ASSERT_EQ(b.height, a.height);
            EXPECT_EQ(std::memcmp(a.pixels, b.pixels, size_t(a.width) * a.height * 4), 0);
        }
    }
}

}  // namespace

namespace {

// Polls applyZoom as the interface's frames do, up to a generous bound; false when it ran out.
bool applyWhenReady(Skin& skin) {
    for (int frame = 0; frame < 6000 && skin.zoomPending(); ++frame) {
        if (skin.applyZoom()) return !skin.zoomPending() || applyWhenReady(skin);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return !skin.zoomPending();
}

// A zoom begun from a frame leaves the skin as it is (pictures, windows, zoom) until the
// frame that takes it in: the interface keeps drawing the old zoom while the pictures are
// made elsewhere. A zoom asked for meanwhile wins over the one being made.
TEST(SkinZoom, BegunZoomShowsOnlyOnceTakenIn) {
    CVN_NEED_TOOL("convert");
    CacheFolder noCache;
    struct Case {
        std::vector<double> asked;
        double shown;
    };
    const Case cases[] = {
        {{2.0}, 2.0},
        {{2.0, 1.5}, 1.5},  // the window dragged on before the first was ready
        {{2.0, 1.0}, 1.0},  // and back: nothing changes in the end
    };
    for (const Case& c : cases) {
        ZoomSkin z;
        Skin skin(&z.f.ui);
        skin.load(z.path);
        SkinWindow& main = *skin.findWindow("main");
        const Picture& picture = *main.backgroundPicture;
        const uint8_t* before = picture.pixels;
        for (const double zoom : c.asked) skin.beginZoom(zoom);
        SCOPED_TRACE(testing::Message() << "shown " << c.shown);
        EXPECT_TRUE(skin.zoomPending());
        EXPECT_EQ(skin.zoom, 1.0);
        EXPECT_EQ(picture.pixels, before);
        EXPECT_EQ(picture.width, 37);
        EXPECT_EQ(main.width, 37);
        ASSERT_TRUE(applyWhenReady(skin)) << "the pictures were not made within a minute";
        EXPECT_EQ(skin.zoom, c.shown);
        EXPECT_EQ(picture.width, std::lround(37 * c.shown));
        EXPECT_FLOAT_EQ(main.width, float(37 * c.shown));
    }
}

}  // namespace
