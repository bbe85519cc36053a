// The picture slide show on the reference rasteriser with a clock the test moves, over
// folders of pictures made by ImageMagick: the switch and fade timing, the crossfade and
// zoom in the pixels, fitting, unreadable files, folders that change, and stopping the
// loader while it reads a picture.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <condition_variable>
#include <map>
#include <set>
#include <thread>

#include "tests/gfx/GlTestDevice.h"
#include "tests/video/SlideShowTestUtil.h"
#include "video/Picture.h"

using slidetest::blue;
using slidetest::green;
using slidetest::ListedFolder;
using slidetest::red;
using slidetest::Rig;

namespace {

constexpr double kT = 10000;  // the clock at the first draw
constexpr int kCx = 80, kCy = 60;

class SlideShow : public ::testing::Test {
protected:
    void SetUp() override { CVN_NEED_TOOL("convert"); }
};

// The colour ImageMagick reads at the file's first pixel, as red, green, blue.
std::array<int, 3> fileColour(const std::string& path) {
    const std::string bgra = pictest::magickBgra(path);
    return {uint8_t(bgra[2]), uint8_t(bgra[1]), uint8_t(bgra[0])};
}

// The rasteriser's weighting of a colour drawn at transparency t onto black.
int weighted(int c, int transparency) {
    return int(std::lround(c * (255 - transparency) / 255.0));
}

void expectColour(uint32_t pixel, std::array<int, 3> want, int tolerance, const std::string& what) {
    EXPECT_NEAR(red(pixel), want[0], tolerance) << what;
    EXPECT_NEAR(green(pixel), want[1], tolerance) << what;
    EXPECT_NEAR(blue(pixel), want[2], tolerance) << what;
}

// A gate a loader hook waits at until the test opens it.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false, open = false, finished = false;

    void enterAndWait() {
        std::unique_lock<std::mutex> hold(mutex);
        entered = true;
        changed.notify_all();
        changed.wait(hold, [this] { return open; });
    }
    void finish() {
        std::lock_guard<std::mutex> hold(mutex);
        finished = true;
    }
    bool waitEntered() {
        std::unique_lock<std::mutex> hold(mutex);
        return changed.wait_for(hold, std::chrono::seconds(60), [this] { return entered; });
    }
    void openUp() {
        std::lock_guard<std::mutex> hold(mutex);
        open = true;
        changed.notify_all();
    }
    bool isFinished() {
        std::lock_guard<std::mutex> hold(mutex);
        return finished;
    }
    // The loader may outlive its show; it must not outlive the gate it waits at.
    ~Gate() {
        openUp();
        testsupport::waitUntil(
            [this] {
                std::lock_guard<std::mutex> hold(mutex);
                return !entered || finished;
            },
            120000);
    }
    // Options whose loader waits here before it reads a picture.
    PictureSlideShow::Options loaderOptions(double stopWaitMs = PictureSlideShow::kStopWaitMs) {
        PictureSlideShow::Options options;
        options.stopWaitMs = stopWaitMs;
        options.loadPicture = [this](Picture& p, const std::string& path) {
            enterAndWait();
            p.loadFile(path);
            finish();
        };
        return options;
    }
};

}  // namespace

// JPEG, PNG, GIF and BMP in listing order: the first picture fades in 2000 ms after the
// first draw and is whole at 3000; every later interval crossfades the two pictures at
// equal weights in its middle; retired pictures are deleted by the loader.
TEST_F(SlideShow, FolderOfEveryFormatFadesAndCyclesInListingOrder) {
    Rig rig;
    const std::vector<std::pair<std::string, std::string>> files = {
        {"a.jpg", "-size 80x60 xc:'#C80000'"},
        {"B.png", "-size 80x60 xc:'#00C800' PNG24:"},
        {"c.gif", "-size 80x60 xc:'#0000C8'"},
        {"d.bmp", "-size 80x60 xc:'#C8C800' BMP3:"},
    };
    std::map<std::string, std::array<int, 3>> colour;
    std::vector<std::string> names;
    for (const auto& [name, args] : files) {
        rig.make(name, args);
        colour[name] = fileColour(rig.path(name));
        names.push_back(name);
    }
    ListedFolder& folder = rig.listing(names);
    rig.show->setFolder(&folder);
    ASSERT_EQ(rig.show->getInterval(), 3000);

    rig.waitLoaded("a.jpg");
    auto px = rig.frame(kT);
    EXPECT_EQ(rig.nextName(), "a.jpg");
    EXPECT_EQ(rig.currentName(), "");
    expectColour(rig.at(px, kCx, kCy), {0, 0, 0}, 0, "first draw");
    px = rig.frame(kT + 2000);
    expectColour(rig.at(px, kCx, kCy), {0, 0, 0}, 0, "2000 ms: not yet");
    px = rig.frame(kT + 2500);  // f = 127.5: transparency 127
    const auto a = colour["a.jpg"];
    expectColour(rig.at(px, kCx, kCy), {weighted(a[0], 127), weighted(a[1], 127), weighted(a[2], 127)},
                 1, "2500 ms: half");
    px = rig.frame(kT + 3000);
    expectColour(rig.at(px, kCx, kCy), a, 1, "3000 ms: whole");
    expectColour(rig.at(px, 0, 0), a, 1, "3000 ms: corner");

    // Four more switches: B, c, d, then a again.
    double lastSwitch = kT;
    const std::vector<std::string> order = {"a.jpg", "B.png", "c.gif", "d.bmp", "a.jpg", "B.png"};
    for (size_t i = 1; i + 1 < order.size(); ++i) {
        const std::string& out = order[i - 1];
        const std::string& in = order[i];
        SCOPED_TRACE(out + " to " + in);
        rig.waitLoaded(in);
        EXPECT_LE(rig.show->getLoadedCount(), 3);
        EXPECT_EQ(rig.show->getRetiredCount(), 0);
        lastSwitch += 3001;
        px = rig.frame(lastSwitch);
        EXPECT_EQ(rig.currentName(), out);
        EXPECT_EQ(rig.nextName(), in);
        expectColour(rig.at(px, kCx, kCy), colour[out], 1, "alone after the switch");
        px = rig.frame(lastSwitch + 2000);
        expectColour(rig.at(px, kCx, kCy), colour[out], 1, "alone for 2000 ms");
        px = rig.frame(lastSwitch + 2500);
        std::array<int, 3> mix;
        for (int c = 0; c < 3; ++c)
            mix[size_t(c)] = std::min(255, weighted(colour[out][size_t(c)], 127) +
                                               weighted(colour[in][size_t(c)], 127));
        expectColour(rig.at(px, kCx, kCy), mix, 2, "half way");
    }
}

// Mid-fade with share 1: the outgoing picture at transparency 127 with 1 % of its size cut
// from each side (it grows into the rectangle), the incoming one whole at transparency 127.
TEST_F(SlideShow, MidFadeDrawsBothAtHalfWithTheOutgoingZoomed) {
    Rig rig;
    // Outgoing: black with a red band over columns 0-3, so the zoom shows at the left edge.
    rig.make("g.png", "-size 160x120 xc:black -fill '#FF0000' -draw 'rectangle 0,0 3,119' PNG24:");
    rig.make("u.png", "-size 160x120 xc:'#0000C8' PNG24:");
    ListedFolder& folder = rig.listing({"g.png", "u.png"});
    rig.show->setFolder(&folder);
    rig.firstTwoSwitches("g.png", "u.png", kT);
    ASSERT_EQ(rig.currentName(), "g.png");
    ASSERT_EQ(rig.nextName(), "u.png");
    const auto px = rig.frame(kT + 3001 + 2500);

    // The incoming picture at transparency 127 where the outgoing one is black.
    expectColour(rig.at(px, kCx, kCy), {0, 0, weighted(200, 127)}, 1, "centre");
    // The band at weight 128/255: two whole columns, a part of the third, none of the fourth
    // (1.6 source columns are cut off and the rest stretched by 160 / 156.8).
    EXPECT_NEAR(red(rig.at(px, 0, kCy)), weighted(255, 127), 1);
    EXPECT_NEAR(red(rig.at(px, 1, kCy)), weighted(255, 127), 1);
    EXPECT_GT(red(rig.at(px, 2, kCy)), 10);
    EXPECT_LT(red(rig.at(px, 2, kCy)), weighted(255, 127) - 10);
    EXPECT_EQ(red(rig.at(px, 3, kCy)), 0);

    // The same two draws made by hand with the expected rectangles and transparencies.
    auto reference = [&](float cut) {
        drawtest::Target ref(*rig.device, 160, 120);
        Picture g, u;
        g.loadFile(rig.path("g.png"));
        u.loadFile(rig.path("u.png"));
        g.drawTransformed(&ref.picture, 0, 0, 160, 120, 160 * cut, 120 * cut, 160 - 160 * cut,
                          120 - 120 * cut, 127, 0);
        u.drawTransformed(&ref.picture, 0, 0, 160, 120, 0, 0, 160, 120, 127, 0);
        return ref.pixels();
    };
    auto differences = [&](const std::vector<uint32_t>& want) {
        int n = 0;
        for (int y = 0; y < 120; ++y)
            for (int x = 0; x < 160; ++x)
                for (int shift : {0, 8, 16}) {
                    const int d = int(rig.at(px, x, y) >> shift & 0xFF) -
                                  int(rig.at(want, x, y) >> shift & 0xFF);
                    n += std::abs(d) > 1;
                }
        return n;
    };
    EXPECT_EQ(differences(reference(0.01f)), 0);
    EXPECT_GT(differences(reference(0.0f)), 100);  // the zoom is visible
}

// A folder with one picture shows it all the time (it is both current and next and is
// never deleted); with two pictures both stay loaded.
TEST_F(SlideShow, OneOrTwoPicturesStayLoaded) {
    const struct Case {
        std::vector<std::string> names;
    } cases[] = {{{"solo.png"}}, {{"p.png", "q.png"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.names.size());
        Rig rig;
        for (const std::string& n : c.names)
            rig.make(n, std::string("-size 80x60 xc:'") + (n == "q.png" ? "#0000C8" : "#C80000") +
                            "' PNG24:");
        ListedFolder& folder = rig.listing(c.names);
        rig.show->setFolder(&folder);
        rig.firstTwoSwitches(c.names[0], c.names.back(), kT);
        std::set<Picture*> seen = {rig.show->getCurrent(), rig.show->getNext()};
        ASSERT_EQ(seen.size(), c.names.size());
        double lastSwitch = kT + 3001;
        for (int round = 0; round < 4; ++round) {
            for (double at : {1.0, 2500.0, 3000.0}) {
                const auto px = rig.frame(lastSwitch + at);
                if (c.names.size() == 1)  // always the whole picture, mid-fade too
                    expectColour(rig.at(px, kCx, kCy), {200, 0, 0}, 2, "solo");
            }
            lastSwitch += 3001;
            rig.frame(lastSwitch);
            EXPECT_EQ(rig.show->getLoadedCount(), int(c.names.size()));
            EXPECT_EQ(rig.show->getRetiredCount(), 0);
            EXPECT_TRUE(seen.count(rig.show->getCurrent()));
            EXPECT_TRUE(seen.count(rig.show->getNext()));
        }
    }
}

// Pictures are fitted into the rectangle keeping their shape and centred: a portrait
// picture in the landscape output by its height, a wide one by its width.
TEST_F(SlideShow, PicturesAreFittedAndCentred) {
    const struct Case {
        const char* size;
        int left, top, right, bottom;  // the covered pixels, inclusive
    } cases[] = {
        {"40x80", 50, 0, 109, 119},   // 60 x 120 at x = 80 - 30
        {"160x40", 0, 40, 159, 79},   // 160 x 40 at y = 60 - 20
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        Rig rig;
        rig.make("p.png", std::string("-size ") + c.size + " xc:'#C80000' PNG24:");
        ListedFolder& folder = rig.listing({"p.png"});
        rig.show->setFolder(&folder);
        rig.waitLoaded("p.png");
        rig.frame(kT);
        const auto px = rig.frame(kT + 3000);  // whole
        for (int y = 0; y < 120; ++y) {
            for (int x = 0; x < 160; ++x) {
                const bool inside = x >= c.left && x <= c.right && y >= c.top && y <= c.bottom;
                const int r = red(rig.at(px, x, y));
                if (inside ? std::abs(r - 200) > 1 : r != 0) {
                    ADD_FAILURE() << "pixel " << x << "," << y << " red " << r;
                    return;
                }
            }
        }
    }
}

// A file that cannot be read is kept with size 0, read once, takes its turn undrawn, and
// the show moves on at the next switch.
TEST_F(SlideShow, UnreadableFileTakesItsTurnUndrawn) {
    std::mutex mutex;
    std::map<std::string, int> reads;
    PictureSlideShow::Options options;
    options.loadPicture = [&](Picture& p, const std::string& path) {
        {
            std::lock_guard<std::mutex> hold(mutex);
            ++reads[path.substr(path.rfind('/') + 1)];
        }
        p.loadFile(path);
    };
    Rig rig(options);
    rig.make("a.png", "-size 80x60 xc:'#C80000' PNG24:");
    pictest::writeAll(rig.path("b.jpg"), "not a picture at all");
    rig.make("c.png", "-size 80x60 xc:'#0000C8' PNG24:");
    ListedFolder& folder = rig.listing({"a.png", "b.jpg", "c.png"});
    rig.show->setFolder(&folder);

    rig.firstTwoSwitches("a.png", "b.jpg", kT);
    ASSERT_EQ(rig.nextName(), "b.jpg");
    EXPECT_EQ(rig.show->getNext()->width, 0);
    auto px = rig.frame(kT + 3001 + 2500);  // a fades out, b adds nothing
    expectColour(rig.at(px, kCx, kCy), {weighted(200, 127), 0, 0}, 1, "fading out alone");

    rig.waitLoaded("c.png");
    px = rig.frame(kT + 6002);
    EXPECT_EQ(rig.currentName(), "b.jpg");
    EXPECT_EQ(rig.nextName(), "c.png");
    expectColour(rig.at(px, kCx, kCy), {0, 0, 0}, 0, "its turn, undrawn");
    px = rig.frame(kT + 6002 + 3000);
    expectColour(rig.at(px, kCx, kCy), {0, 0, 200}, 1, "the next one whole");
    std::lock_guard<std::mutex> hold(mutex);
    EXPECT_EQ(reads["b.jpg"], 1);
}

// Folders that change under the show: one that shrank below the next index starts again
// at its first file; a replaced folder drops the old pictures and starts over.
TEST_F(SlideShow, ChangedFoldersStartAgain) {
    Rig rig;
    for (const char* n : {"a.png", "b.png", "c.png", "x.png"})
        rig.make(n, "-size 80x60 xc:'#C80000' PNG24:");
    ListedFolder& folder = rig.listing({"a.png", "b.png", "c.png"});
    rig.show->setFolder(&folder);
    rig.firstTwoSwitches("a.png", "b.png", kT);
    ASSERT_EQ(rig.nextName(), "b.png");  // c would come next

    folder.shrinkTo(2);
    double t = kT + 6002;
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            rig.frame(t += 1);
            return rig.show->getCurrent() && rig.currentName() == "b.png";
        },
        20000));
    EXPECT_EQ(rig.nextName(), "a.png");

    ListedFolder& other = rig.listing({"x.png"});
    rig.show->setFolder(&other);
    EXPECT_EQ(rig.show->getCurrent(), nullptr);
    EXPECT_EQ(rig.show->getNext(), nullptr);
    for (const char* old : {"a.png", "b.png", "c.png"})
        EXPECT_FALSE(rig.show->hasLoaded(rig.path(old))) << old;
    rig.waitLoaded("x.png");
    EXPECT_EQ(rig.show->getLoadedCount(), 1);
    const auto px = rig.frame(t + 1);  // the show starts over: x comes as the first picture
    EXPECT_EQ(rig.nextName(), "x.png");
    expectColour(rig.at(px, kCx, kCy), {0, 0, 0}, 0, "before its fade");
}

// Deleting the show while the loader reads a large picture waits until the picture is read.
TEST_F(SlideShow, DeletionWaitsForThePictureBeingRead) {
    Gate gate;
    std::atomic<bool> deleting{false};
    // Reading the large picture can take the product's whole wait on a busy machine; what
    // is shown here is that deletion waits, so the wait is made long enough for any load.
    Rig rig(gate.loaderOptions(120000));
    rig.make("large.png", "-size 3000x2000 plasma:fractal -seed 7 PNG24:");
    ListedFolder& folder = rig.listing({"large.png"});
    rig.show->setFolder(&folder);
    ASSERT_TRUE(gate.waitEntered());

    std::thread opener([&] {
        while (!deleting) std::this_thread::yield();
        gate.openUp();
    });
    deleting = true;
    rig.show.reset();
    EXPECT_TRUE(gate.isFinished());
    opener.join();
    EXPECT_FALSE(rig.logged("did not stop"));
}

// A loader that does not stop within the wait is left to finish: the show's destruction
// returns, logs it, and the loader later ends without touching the folder, which may be
// gone by then, and frees what it holds.
TEST_F(SlideShow, LoaderThatDoesNotStopInTimeIsLeftToFinish) {
    Gate gate;
    Rig rig(gate.loaderOptions(20));
    rig.make("a.png", "-size 80x60 xc:'#C80000' PNG24:");
    auto folder = std::make_unique<ListedFolder>(rig.folderPath(), std::vector<std::string>{"a.png"});
    rig.show->setFolder(folder.get());
    ASSERT_TRUE(gate.waitEntered());

    rig.show.reset();
    EXPECT_TRUE(rig.logged("did not stop in time"));
    EXPECT_FALSE(gate.isFinished());
    folder.reset();
    gate.openUp();
    EXPECT_TRUE(testsupport::waitUntil([&] { return rig.logged("ended after its owner"); }, 20000));
    EXPECT_TRUE(gate.isFinished());
}

// On the hardware back end the loader's textures are made on its own thread and realised
// at their first draw: the first picture fades in and the crossfade adds up the same way.
TEST(PictureGl, SlideShowCrossfadesWithTexturesMadeByTheLoader) {
    CVN_NEED_TOOL("convert");
    gfx::Result r;
    auto device = makeTestGlDevice(16, 16, &r);
    if (!device) GTEST_SKIP() << "no OpenGL 3.3 here: " << gfx::resultName(r);
    Rig rig({}, std::move(device));
    rig.make("a.png", "-size 80x60 xc:'#C80000' PNG24:");
    rig.make("b.png", "-size 80x60 xc:'#0000C8' PNG24:");
    ListedFolder& folder = rig.listing({"a.png", "b.png"});
    rig.show->setFolder(&folder);
    rig.waitLoaded("a.png");
    rig.frame(kT);
    expectColour(rig.at(rig.frame(kT + 3000), kCx, kCy), {200, 0, 0}, 1, "whole");
    rig.waitLoaded("b.png");
    rig.frame(kT + 3001);
    ASSERT_EQ(rig.nextName(), "b.png");
    const auto px = rig.frame(kT + 3001 + 2500);
    expectColour(rig.at(px, kCx, kCy), {weighted(200, 127), 0, weighted(200, 127)}, 2, "half way");
}
