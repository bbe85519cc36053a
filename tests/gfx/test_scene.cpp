// Both back ends draw the same scene; each must match the golden image within a small
// tolerance (see GoldenImage.h).
#include "tests/gfx/GlTestDevice.h"
#include "tests/gfx/GoldenImage.h"
#include "tests/gfx/TestScene.h"

#include "platform/gfx/SoftwareDevice.h"

#include <gtest/gtest.h>

#include <cstdlib>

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
