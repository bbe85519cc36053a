#pragma once
// A render target on either back end for the drawing tests, and the expected pictures
// Pillow draws from a list of operations (tests/fixtures/skin_ui/draw_expected.py).
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../support/TestSupport.h"
#include "platform/gfx/SoftwareDevice.h"
#include "tests/gfx/GlTestDevice.h"
#include "tests/gfx/PngFile.h"

namespace drawrig {

struct Rig {
    std::unique_ptr<gfx::Device> device;
    std::unique_ptr<gfx::Texture> target;
    int width = 0, height = 0;

    // False when the back end cannot be had here (no GL).
    bool open(bool gl, int w, int h, uint32_t clearArgb) {
        width = w;
        height = h;
        gfx::Result r = gfx::Ok;
        if (gl) {
            device = makeTestGlDevice(w, h, &r);
        } else {
            gfx::PresentParameters p;
            p.window = {nullptr, w, h};
            device = gfx::SoftwareDevice::create(p, &r);
        }
        if (!device) return false;
        target = device->createTexture(w, h, gfx::Format::A8R8G8B8, gfx::Usage::RenderTarget);
        if (!target || device->setRenderTarget(target.get()) != gfx::Ok) return false;
        device->clear(clearArgb);
        return true;
    }
    ~Rig() {
        if (device) device->setRenderTarget(nullptr);
        target.reset();
        device.reset();
    }
    std::vector<uint32_t> pixels() {
        std::vector<uint32_t> p;
        device->finish();
        EXPECT_TRUE(device->readPixels(target.get(), p));
        return p;
    }
    uint32_t at(int x, int y) { return pixels()[size_t(y) * width + x]; }
};

// Pillow's picture for the operations; empty on failure.
inline std::vector<uint32_t> expected(const testsupport::TempDir& dir, const std::string& name,
                                      const std::string& operations) {
    const std::string opsPath = dir.path() + "/" + name + ".ops";
    const std::string pngPath = dir.path() + "/" + name + ".expected.png";
    std::ofstream(opsPath) << operations;
    int status = 0;
    const std::string out = testsupport::runCommand(
        std::string("/usr/bin/python3 ") + CVN_SOURCE_DIR + "/tests/fixtures/skin_ui/draw_expected.py '" + opsPath +
            "' '" + pngPath + "' 2>&1",
        &status);
    EXPECT_EQ(status, 0) << out;
    std::vector<uint32_t> pixels;
    int w = 0, h = 0;
    if (status != 0 || !pngfile::read(pngPath, pixels, w, h)) return {};
    return pixels;
}

// The largest difference of a colour channel between two pictures (alpha not compared:
// a window shows only colour); -1 when the sizes differ.
inline int largestDifference(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    if (a.size() != b.size()) return -1;
    int worst = 0;
    for (size_t i = 0; i < a.size(); ++i)
        for (int shift = 0; shift < 24; shift += 8) {
            const int d = std::abs(int((a[i] >> shift) & 0xFF) - int((b[i] >> shift) & 0xFF));
            worst = std::max(worst, d);
        }
    return worst;
}

// Compares with a tolerance per channel; on a mismatch writes the actual picture beside
// the expected one.
inline void expectClose(const std::vector<uint32_t>& actual, const std::vector<uint32_t>& wanted,
                        int width, int height, int tolerance, const std::string& actualPath) {
    const int d = largestDifference(actual, wanted);
    if (d >= 0 && d <= tolerance) return;
    pngfile::write(actualPath, actual, width, height);
    ADD_FAILURE() << "largest channel difference " << d << " (tolerance " << tolerance
                  << "); actual written to " << actualPath;
}

}  // namespace drawrig
