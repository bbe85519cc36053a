// Pictures drawn the way skins and the video mix draw them, on both back ends: one scene
// against a golden image, and a loader thread that uploads pictures while the rendering
// thread draws. GL tests are named PictureGl* (they run without the leak scan, see
// tests/video/CMakeLists.txt).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "tests/gfx/GlTestDevice.h"
#include "tests/gfx/GoldenImage.h"
#include "tests/video/DrawTestUtil.h"

using drawtest::setPixel;
using drawtest::Target;

namespace {

const std::string kGolden = std::string(CVN_SOURCE_DIR) + "/tests/fixtures/picture_scene.png";
constexpr int kWidth = 160, kHeight = 120;

std::unique_ptr<Picture> gradient(int w, int h) {
    auto p = std::make_unique<Picture>(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            setPixel(*p, x, y,
                     0xFF000000u | uint32_t(255 * x / (w - 1)) << 16 |
                         uint32_t(255 * y / (h - 1)) << 8 | 0x60u);
    return p;
}

// A disc of colour on transparent pixels: a skin button cut out by its alpha.
std::unique_ptr<Picture> disc(int side, uint32_t rgb, PictureAlpha state) {
    auto p = std::make_unique<Picture>(side, side);
    const float c = (side - 1) / 2.0f;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const float d = std::hypot(x - c, y - c) / c;  // 0 centre, 1 edge
            uint32_t alpha = d > 1 ? 0 : 255;
            if (state != PictureAlpha::colourKey) alpha = d > 1 ? 0 : uint32_t(255 * (1 - d * d));
            setPixel(*p, x, y, alpha << 24 | rgb);
        }
    p->alphaState = state;
    if (state == PictureAlpha::premultiplied) {
        p->alphaState = PictureAlpha::straight;
        p->premultiply();
    }
    return p;
}

std::vector<uint32_t> renderScene(gfx::Device& device) {
    Target target(device, kWidth, kHeight, 0xFF102040u);
    auto back = gradient(64, 48);
    auto button = disc(32, 0x00E0A020u, PictureAlpha::colourKey);
    auto glow = disc(32, 0x0030F0F0u, PictureAlpha::straight);
    auto shade = disc(32, 0x00F040F0u, PictureAlpha::premultiplied);
    auto knob = disc(24, 0x00FFFFFFu, PictureAlpha::straight);
    for (int y = 4; y < 10; ++y)  // a notch, so that the turn shows
        for (int x = 10; x < 14; ++x) setPixel(*knob, x, y, 0xFF202020u);
    Picture& t = target.picture;
    t.drawTextured(4, 4, 64, 48, back.get(), 0, 0);
    t.drawTextured(72, 4, 32, 32, button.get(), 0, 0);
    t.drawTextured(110, 4, 32, 32, glow.get(), 0, 0);
    t.drawTextured(110, 40, 32, 32, shade.get(), 0, 0);
    t.drawTextured(60, 30, 30, 30, glow.get(), 2, 2);  // partly over the background picture
    back->drawTransformed(&t, 4, 60, 60, 40, 0, 0, 64, 48, 0, 0);
    back->drawTransformed(&t, 30, 76, 64, 40, 8, 8, 40, 40, 128, 0);  // adds half
    knob->drawTransformed(&t, 110, 78, 36, 36, 0, 0, 24, 24, 0, 0.6f);
    knob->drawTransformed(&t, 72, 40, 30, 30, 0, 0, 24, 24, 60, 0);
    return target.pixels();
}

// Loader thread: makes pictures and their textures, handing each over through a queue, while
// the rendering thread keeps drawing pictures of its own and then draws what arrives.
void uploadWhileDrawing(gfx::Device& device) {
    constexpr int kPictures = 100;
    auto colourOf = [](int i) {
        return 0xFF000000u | uint32_t(i * 2 + 1) << 16 | uint32_t(255 - i);
    };
    Target target(device, 48, 16);
    std::vector<std::unique_ptr<Picture>> resident;
    for (int k = 0; k < 4; ++k)
        resident.push_back(
            drawtest::uniform(8, 8, 0xFF00FF00u | uint32_t(k * 60), PictureAlpha::opaque));

    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<std::unique_ptr<Picture>> ready;
    std::thread loader([&] {
        for (int i = 0; i < kPictures; ++i) {
            auto p = drawtest::uniform(8, 8, colourOf(i), PictureAlpha::opaque);
            p->uploadTexture(&target.picture);
            std::lock_guard<std::mutex> lock(mutex);
            ready.push_back(std::move(p));
            arrived.notify_one();
        }
    });

    std::vector<std::unique_ptr<Picture>> drawn;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (int(drawn.size()) < kPictures && std::chrono::steady_clock::now() < deadline) {
        for (int k = 0; k < 4; ++k)
            target.picture.drawTextured(float(k * 8), 0, 8, 8, resident[k].get(), 0, 0);
        std::unique_lock<std::mutex> lock(mutex);
        arrived.wait_for(lock, std::chrono::milliseconds(2), [&] { return !ready.empty(); });
        std::deque<std::unique_ptr<Picture>> batch;
        batch.swap(ready);
        lock.unlock();
        for (auto& p : batch) {
            const int i = int(drawn.size());
            EXPECT_TRUE(p->texture) << i;
            EXPECT_FALSE(p->dirty) << i;
            target.picture.drawTextured(32, 4, 8, 8, p.get(), 0, 0);
            EXPECT_EQ(target.at(35, 7), colourOf(i)) << i;
            drawn.push_back(std::move(p));
        }
    }
    loader.join();
    EXPECT_EQ(int(drawn.size()), kPictures);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(target.at(k * 8 + 3, 3), 0xFF00FF00u | uint32_t(k * 60));
}

}  // namespace

TEST(PictureScene, ReferenceMatchesGolden) {
    auto device = drawtest::referenceDevice();
    golden::check(renderScene(*device), kWidth, kHeight, kGolden, "reference");
}

TEST(PictureGl, SceneMatchesReferenceGolden) {
    gfx::Result r;
    auto device = makeTestGlDevice(16, 16, &r);
    if (!device) GTEST_SKIP() << "no OpenGL 3.3 here: " << gfx::resultName(r);
    golden::check(renderScene(*device), kWidth, kHeight, kGolden, "opengl");
}

TEST(PictureScene, LoaderThreadUploadsWhileTheReferenceDraws) {
    auto device = drawtest::referenceDevice();
    uploadWhileDrawing(*device);
}

TEST(PictureGl, LoaderThreadUploadsWhileGlDraws) {
    gfx::Result r;
    auto device = makeTestGlDevice(16, 16, &r);
    if (!device) GTEST_SKIP() << "no OpenGL 3.3 here: " << gfx::resultName(r);
    uploadWhileDrawing(*device);
}

// A texture the rendering thread has used may still be dropped on another thread (a loader
// throwing away a picture it replaced): its GL names are deleted at the next draw.
TEST(PictureGl, TextureDroppedOffTheRenderingThreadIsDeletedAtTheNextDraw) {
    gfx::Result r;
    auto device = makeTestGlDevice(16, 16, &r);
    if (!device) GTEST_SKIP() << "no OpenGL 3.3 here: " << gfx::resultName(r);
    Target target(*device, 16, 16);
    auto old = drawtest::uniform(4, 4, 0xFF804020u, PictureAlpha::opaque);
    target.picture.drawTextured(0, 0, 4, 4, old.get(), 0, 0);
    device->setTexture(nullptr);  // the drawing is done; only the picture holds the texture
    std::unique_ptr<gfx::Texture> texture = std::move(old->texture);
    std::thread([&texture] { texture.reset(); }).join();
    auto next = drawtest::uniform(4, 4, 0xFF2040A0u, PictureAlpha::opaque);
    target.picture.drawTextured(4, 4, 4, 4, next.get(), 0, 0);
    EXPECT_EQ(target.at(1, 1), 0xFF804020u);
    EXPECT_EQ(target.at(5, 5), 0xFF2040A0u);
}
