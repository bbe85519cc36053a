// Both back ends draw the same scene; each must match the golden image (made once
// with the reference rasteriser and looked at) within a small tolerance. On a
// mismatch the actual picture is written beside the golden one.
#include "tests/gfx/GlTestDevice.h"
#include "tests/gfx/PngFile.h"
#include "tests/gfx/TestScene.h"

#include "platform/gfx/SoftwareDevice.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

const std::string kGolden = std::string(CVN_SOURCE_DIR) + "/tests/fixtures/gfx_scene.png";

struct Difference {
    int maxChannel = 0;
    int pixelsOver = 0;  // pixels whose largest channel difference exceeds 8
    double mean = 0;     // mean absolute channel difference
};

Difference compare(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    Difference d;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        int worst = 0;
        for (int shift = 0; shift < 24;
             shift += 8) {  // colour only: alpha of a target is not shown
            const int diff = std::abs(static_cast<int>((a[i] >> shift) & 0xFF) -
                                      static_cast<int>((b[i] >> shift) & 0xFF));
            worst = std::max(worst, diff);
            sum += diff;
        }
        d.maxChannel = std::max(d.maxChannel, worst);
        if (worst > 8) ++d.pixelsOver;
    }
    d.mean = sum / (a.size() * 3.0);
    return d;
}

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
    if (std::getenv("CVN_WRITE_GOLDEN") && std::string(backEnd) == "reference") {
        ASSERT_TRUE(pngfile::write(kGolden, actual, testscene::kWidth, testscene::kHeight));
        GTEST_SKIP() << "golden image written: look at it before keeping it";
    }
    std::vector<uint32_t> golden;
    int w = 0, h = 0;
    ASSERT_TRUE(pngfile::read(kGolden, golden, w, h)) << kGolden;
    ASSERT_EQ(w, testscene::kWidth);
    ASSERT_EQ(h, testscene::kHeight);
    const Difference d = compare(actual, golden);
    // Anti-aliased edges and filtered texels may round differently on hardware; the
    // shapes, colours and blending must not.
    const bool ok = d.pixelsOver <= static_cast<int>(golden.size() / 200) && d.mean < 1.0;
    if (!ok) {
        const std::string out =
            kGolden.substr(0, kGolden.size() - 4) + "." + backEnd + ".actual.png";
        pngfile::write(out, actual, testscene::kWidth, testscene::kHeight);
        ADD_FAILURE() << backEnd << ": " << d.pixelsOver << " pixels differ by more than 8, mean "
                      << d.mean << ", worst " << d.maxChannel << "; actual written to " << out;
    }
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
