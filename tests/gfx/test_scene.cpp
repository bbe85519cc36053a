// Both back ends draw the same scene; each must match the golden image within a small
// tolerance (see GoldenImage.h).
#include "tests/gfx/GlTestDevice.h"
#include "tests/gfx/GoldenImage.h"
#include "tests/gfx/TestScene.h"

#include "platform/gfx/SoftwareDevice.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "tests/support/VirtualDisplay.h"
// Last: Xlib's macros (None, Status) would clash with the names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

const std::string kGolden = std::string(CVN_SOURCE_DIR) + "/tests/fixtures/gfx_scene.png";

std::vector<uint32_t> renderScene(gfx::Device& device) {
    auto target = device.createTexture(testscene::kWidth, testscene::kHeight, gfx::Format::X8R8G8B8,
                                       gfx::Usage::RenderTarget);
    EXPECT_TRUE(target);
    std::string error;
    auto font = gfx::Font::create("DejaVu Sans", 13, false, false, &error);
    EXPECT_TRUE(font) << error;
    EXPECT_TRUE(testscene::draw(device, target.get(), font.get()));
    std::vector<uint32_t> pixels;
    EXPECT_TRUE(device.readPixels(target.get(), pixels));
    font.reset();  // its atlas lives on the device
    return pixels;
}

void checkAgainstGolden(const std::vector<uint32_t>& actual, const char* backEnd) {
    golden::check(actual, testscene::kWidth, testscene::kHeight, kGolden, backEnd);
}

}  // namespace

TEST(GfxScene, ReferenceRasteriserMatchesGolden) {
    gfx::PresentParameters p;
    p.window = {nullptr, 16, 16};
    auto device = gfx::SoftwareDevice::create(p, nullptr);
    ASSERT_TRUE(device);
    checkAgainstGolden(renderScene(*device), "reference");
}

TEST(GfxScene, OpenGlMatchesGolden) {
    gfx::Result r;
    auto device = makeTestGlDevice(16, 16, &r);
    if (!device) GTEST_SKIP() << "no OpenGL 3.3 here: " << gfx::resultName(r);
    checkAgainstGolden(renderScene(*device), "opengl");
}

// A window whose size changed gets a new swap chain; the old one, whose back buffer is the
// render target, goes first. The device must not bind that buffer again.
TEST(GfxScene, OpenGlSwapChainRemadeUnderTheRenderTarget) {
    gfx::Result r;
    auto device = makeTestGlDevice(16, 16, &r);
    if (!device) GTEST_SKIP() << "no OpenGL 3.3 here: " << gfx::resultName(r);
    gfx::PresentParameters p;
    p.window = {nullptr, 40, 30};
    auto chain = device->createSwapChain(p, &r);
    ASSERT_TRUE(chain);
    ASSERT_EQ(device->setRenderTarget(chain->backBuffer()), gfx::Ok);
    chain.reset();
    p.window = {nullptr, 60, 50};
    chain = device->createSwapChain(p, &r);
    ASSERT_TRUE(chain);
    ASSERT_EQ(device->setRenderTarget(chain->backBuffer()), gfx::Ok);
    device->clear(0xFF336699);
    std::vector<uint32_t> pixels;
    ASSERT_TRUE(device->readPixels(chain->backBuffer(), pixels));
    ASSERT_EQ(pixels.size(), 60u * 50u);
    EXPECT_EQ(pixels[0] & 0xFFFFFF, 0x336699u);
}

// The GL device holds back draws that share a texture and states and gives them to GL as
// one. What happens between them -- a texture filled anew, a texture destroyed, a clear --
// must still come after the draws made before it, and fans and strips keep their shape.
TEST(GfxScene, OpenGlHeldBackDrawsKeepTheirPlaceAmongOtherWork) {
    gfx::Result r;
    auto device = makeTestGlDevice(16, 16, &r);
    if (!device) GTEST_SKIP() << "no OpenGL 3.3 here: " << gfx::resultName(r);
    constexpr int kW = 10, kH = 2;
    auto target = device->createTexture(kW, kH, gfx::Format::X8R8G8B8, gfx::Usage::RenderTarget);
    ASSERT_TRUE(target);
    const auto fill = [](gfx::Texture& t, uint32_t argb) {
        void* bits = nullptr;
        int pitch = 0;
        ASSERT_TRUE(t.lock(&bits, &pitch));
        for (int y = 0; y < t.height(); ++y)
            for (int x = 0; x < t.width(); ++x)
                static_cast<uint32_t*>(bits)[y * pitch / 4 + x] = argb;
        t.unlock();
    };
    auto texture = device->createTexture(2, 2, gfx::Format::A8R8G8B8, gfx::Usage::Default);
    auto other = device->createTexture(2, 2, gfx::Format::A8R8G8B8, gfx::Usage::Default);
    ASSERT_TRUE(texture && other);
    fill(*texture, 0xFFFF0000);
    fill(*other, 0xFF0000FF);
    ASSERT_EQ(device->setRenderTarget(target.get()), gfx::Ok);
    device->setBlend({});
    device->setAlphaOp(gfx::AlphaOp::SelectTexture);
    device->setFilter(gfx::Filter::Point);
    // Columns [x0, x1) of both rows, as a fan or as a strip.
    const auto quad = [&](int x0, int x1, gfx::Primitive primitive) {
        const float l = float(x0) - 0.5f, r = float(x1) - 0.5f, t = -0.5f, b = kH - 0.5f;
        const gfx::Vertex fan[4] = {{l, t, 0, 1, 0xFFFFFFFF, 0, 0},
                                    {r, t, 0, 1, 0xFFFFFFFF, 1, 0},
                                    {r, b, 0, 1, 0xFFFFFFFF, 1, 1},
                                    {l, b, 0, 1, 0xFFFFFFFF, 0, 1}};
        const gfx::Vertex strip[4] = {fan[0], fan[1], fan[3], fan[2]};
        EXPECT_EQ(device->draw(primitive, primitive == gfx::Primitive::TriangleFan ? fan : strip, 4),
                  gfx::Ok);
    };
    device->clear(0xFF000000);
    device->setTexture(texture.get());
    quad(0, 2, gfx::Primitive::TriangleFan);    // red, then the texture turns green
    fill(*texture, 0xFF00FF00);
    quad(2, 4, gfx::Primitive::TriangleStrip);  // green
    device->setTexture(other.get());
    quad(4, 6, gfx::Primitive::TriangleFan);  // blue, from a texture destroyed next
    device->setTexture(nullptr);
    other.reset();
    device->setTexture(texture.get());
    quad(6, 8, gfx::Primitive::TriangleFan);  // green
    std::vector<uint32_t> pixels;
    ASSERT_TRUE(device->readPixels(target.get(), pixels));
    ASSERT_EQ(pixels.size(), size_t(kW * kH));
    const uint32_t expected[kW] = {0xFFFF0000, 0xFFFF0000, 0xFF00FF00, 0xFF00FF00, 0xFF0000FF,
                                   0xFF0000FF, 0xFF00FF00, 0xFF00FF00, 0xFF000000, 0xFF000000};
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            EXPECT_EQ(pixels[size_t(y * kW + x)], expected[x]) << "pixel " << x << "," << y;
    // A clear after held-back draws wipes them; draws after it show.
    quad(0, 2, gfx::Primitive::TriangleFan);
    device->clear(0xFF000000);
    quad(8, 10, gfx::Primitive::TriangleFan);
    ASSERT_TRUE(device->readPixels(target.get(), pixels));
    EXPECT_EQ(pixels[0], 0xFF000000u);
    EXPECT_EQ(pixels[9], 0xFF00FF00u);
}

namespace {

// A window larger than the picture shown in it (a window manager's resize that the skin's
// zoom has not followed yet, or a window of another shape) is black beside and below the
// picture, whatever the window showed before. Read back as the window shows it: from the X
// server where there is one (the shared image the device presents through), else from SDL's
// window surface. `wantX11`: the window must be an X one.
void expectBlackBesideThePicture(bool wantX11) {
    // SDL's video, once up, keeps its driver: an earlier test of this process may hold it.
    const char* driver = SDL_WasInit(SDL_INIT_VIDEO) ? SDL_GetCurrentVideoDriver() : nullptr;
    if (wantX11 && driver && std::string(driver) != "x11")
        GTEST_SKIP() << "SDL's video already runs on " << driver << " in this process";
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_Window* window = SDL_CreateWindow("margins", 0, 0, 60, 50, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    const bool x11 = SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11;
    ASSERT_TRUE(x11 || !wantX11) << "SDL's video runs on another driver";
    if (x11) {
        SDL_ShowWindow(window);
        XSync(info.info.x11.display, False);
    }

    gfx::PresentParameters whole;
    whole.window = {window, 60, 50};
    auto device = gfx::SoftwareDevice::create(whole, nullptr);
    ASSERT_TRUE(device);
    const auto show = [&](int w, int h, uint32_t colour) {
        gfx::PresentParameters p;
        p.window = {window, w, h};
        auto chain = device->createSwapChain(p);
        ASSERT_TRUE(chain);
        ASSERT_EQ(device->setRenderTarget(chain->backBuffer()), gfx::Ok);
        device->clear(colour);
        ASSERT_EQ(chain->present(), gfx::Ok);
        device->setRenderTarget(nullptr);
    };
    show(60, 50, 0xFFFF0000);  // stale pixels, in the window and in what it is shown through
    show(40, 30, 0xFF336699);

    std::vector<uint32_t> shown(60 * 50);
    if (x11) {
        XImage* image = XGetImage(info.info.x11.display, info.info.x11.window, 0, 0, 60, 50,
                                  AllPlanes, ZPixmap);
        ASSERT_NE(image, nullptr);
        for (int y = 0; y < 50; ++y)
            for (int x = 0; x < 60; ++x) shown[size_t(y * 60 + x)] = uint32_t(XGetPixel(image, x, y));
        XDestroyImage(image);
    } else {
        SDL_Surface* surface = SDL_GetWindowSurface(window);
        ASSERT_NE(surface, nullptr);
        ASSERT_EQ(SDL_ConvertPixels(60, 50, surface->format->format, surface->pixels,
                                    surface->pitch, SDL_PIXELFORMAT_ARGB8888, shown.data(), 60 * 4),
                  0);
    }
    const auto at = [&](int x, int y) { return shown[size_t(y * 60 + x)] & 0xFFFFFF; };
    EXPECT_EQ(at(10, 10), 0x336699u);  // the picture
    EXPECT_EQ(at(39, 29), 0x336699u);
    EXPECT_EQ(at(40, 10), 0u);  // beside it
    EXPECT_EQ(at(59, 0), 0u);
    EXPECT_EQ(at(10, 30), 0u);  // below it
    EXPECT_EQ(at(59, 49), 0u);
    device.reset();
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

}  // namespace

TEST(GfxScene, ReferencePresentBlacksOutWhatThePictureDoesNotCover) {
    const char* display = std::getenv("DISPLAY");
    if ((!display || !*display) && !std::getenv("SDL_VIDEODRIVER"))
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
    expectBlackBesideThePicture(false);
}

// The same through an X server of the test's own: the shared image, whatever the
// environment offers.
TEST(GfxScene, ReferencePresentThroughTheXServerBlacksOutWhatThePictureDoesNotCover) {
    testsupport::VirtualDisplay x;
    ASSERT_TRUE(x.start("640x480x24"));
    const auto keep = [](const char* name) {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    };
    const auto put = [](const char* name, const std::optional<std::string>& v) {
        if (v)
            setenv(name, v->c_str(), 1);
        else
            unsetenv(name);
    };
    const std::optional<std::string> display = keep("DISPLAY"), driver = keep("SDL_VIDEODRIVER");
    setenv("DISPLAY", x.display.c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    expectBlackBesideThePicture(true);
    put("DISPLAY", display);
    put("SDL_VIDEODRIVER", driver);
}
