// The OpenGL device on a real X window presents only what a frame's draws changed: after a
// whole frame and then frames that each change a small part (in opposite corners, so that
// an upside-down or shifted copy shows), the window holds exactly the back buffer. Parts
// far apart travel apart, not as the rectangle round them, and a frame of many small parts
// near each other, which join, still reaches the window whole.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/gfx/GlDevice.h"
#include "tests/support/OwnProcess.h"
#include "tests/window/OwnX11.h"

namespace {

void quad(gfx::Device& d, float x0, float y0, float x1, float y1, uint32_t argb) {
    const gfx::Vertex v[4] = {{x0, y0, 0, 1, argb, 0, 0},
                              {x1, y0, 0, 1, argb, 0, 0},
                              {x1, y1, 0, 1, argb, 0, 0},
                              {x0, y1, 0, 1, argb, 0, 0}};
    d.setTexture(nullptr);
    d.setAlphaOp(gfx::AlphaOp::SelectDiffuse);
    d.draw(gfx::Primitive::TriangleFan, v, 4);
}

}  // namespace

TEST(GlPresent, PartsOfFramesReachTheWindowWhereTheyWereDrawn) {
    CVN_IN_A_PROCESS_OF_ITS_OWN();
    if (system("command -v Xvfb >/dev/null 2>&1 && command -v import >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no Xvfb or import";
    OwnX11 own;
    ASSERT_TRUE(own.start()) << own.error;
    constexpr int kW = 96, kH = 64;
    const win::WindowId id =
        own.ws->createWindow({"present", 0, 0, kW, kH, win::WindowStyle::AppWindow});
    own.ws->showWindow(id, win::ShowCommand::Show);
    gfx::PresentParameters p;
    p.window = {own.ws->nativeHandle(id), kW, kH};
    gfx::Result result = gfx::Ok;
    auto device = gfx::GlDevice::create(p, &result);
    ASSERT_TRUE(device) << gfx::resultName(result);
    gfx::SwapChain& chain = *device->implicitSwapChain();
    testsupport::TempDir dir;
    const std::string shot = dir.file("window.rgba");
    char hex[32];
    std::snprintf(hex, sizeof hex, "0x%lx", static_cast<unsigned long>(own.ws->x11WindowId(id)));

    // Each frame: draw, present, then the window must come to hold the back buffer.
    const auto frame = [&](const std::function<void()>& draw) {
        ASSERT_EQ(device->setRenderTarget(nullptr), gfx::Ok);
        ASSERT_EQ(device->beginScene(), gfx::Ok);
        draw();
        device->endScene();
        ASSERT_EQ(chain.present(), gfx::Ok);
        std::vector<uint32_t> back;
        ASSERT_TRUE(device->readPixels(chain.backBuffer(), back));
        std::string bytes;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        size_t differing = back.size();
        while (differing && std::chrono::steady_clock::now() < deadline) {
            for (win::Message m; own.ws->peekMessage(m, true);) {
            }
            int status = 1;
            testsupport::runCommand("DISPLAY=" + own.x.display + " import -window " + hex +
                                        " -depth 8 rgba:" + shot + " 2>&1",
                                    &status);
            bytes = testsupport::runCommand("cat " + shot);
            if (status != 0 || bytes.size() != back.size() * 4) continue;
            differing = 0;
            for (size_t i = 0; i < back.size(); ++i) {
                const auto* px = reinterpret_cast<const unsigned char*>(bytes.data()) + 4 * i;
                const uint32_t rgb = uint32_t(px[0]) << 16 | uint32_t(px[1]) << 8 | px[2];
                differing += rgb != (back[i] & 0xFFFFFF);
            }
            if (differing) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_EQ(differing, 0u) << "pixels of the window that differ from the back buffer";
    };
    frame([&] {
        device->clear(0xFF000040);
        quad(*device, 10, 10, 30, 20, 0xFFFFFFFF);
    });
    frame([&] { quad(*device, 4, 4, 20, 12, 0xFFFF0000); });      // top left
    frame([&] { quad(*device, 70, 44, 90, 60, 0xFF00FF00); });    // bottom right
    const double presentedBefore = device->tally().presentedPixels;
    frame([&] {                                                   // two places at once
        quad(*device, 40, 2, 50, 8, 0xFF0000FF);
        quad(*device, 2, 50, 12, 62, 0xFFFFFF00);
    });
    // Each part with the pixel round it that a draw may reach: 12 x 8 and 12 x 14.
    EXPECT_EQ(device->tally().presentedPixels - presentedBefore, 12 * 8 + 12 * 14);
    frame([&] {  // a scatter of 48 dots, each a pixel
        for (int i = 0; i < 48; ++i) {
            const float x = float(3 + (i % 8) * 12), y = float(3 + (i / 8) * 10);
            quad(*device, x, y, x + 1, y + 1, 0xFF000000u | (0x050A0Fu * uint32_t(i)));
        }
    });
    device.reset();
    own.ws->destroyWindow(id);
}
