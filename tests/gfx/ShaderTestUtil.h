#pragma once
// Test shaders and the pixel check the pixel-shader tests share.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "tests/gfx/PngFile.h"

namespace shadertest {

inline const char* kInvert = R"(sampler2D tex : register(s0);
float4 effect(float2 uv : TEXCOORD0) : COLOR
{
    float4 c = tex2D(tex, uv);
    return float4(1.0 - c.rgb, 1.0);
}
)";

// A crossfade: side A shows its picture, side B the picture with red and blue swapped,
// each weighted by "strength" (drawn added onto the output by their alpha).
inline const char* kCrossfade = R"(sampler2D tex : register(s0);
float strength;
float4 transition_a(float2 uv : TEXCOORD0) : COLOR
{
    return float4(tex2D(tex, uv).rgb, strength);
}
float4 transition_b(float2 uv : TEXCOORD0) : COLOR
{
    return float4(tex2D(tex, uv).bgr, strength);
}
)";

// The width x height pixels of actual (rows `width` apart) within `tolerance` levels per
// colour channel of want(x, y); on a mismatch the actual picture is written to the build
// folder as <name>.actual.png.
inline void expectPixels(const std::vector<uint32_t>& actual, int width, int height,
                         const std::function<uint32_t(int, int)>& want, const std::string& name,
                         int tolerance) {
    ASSERT_GE(actual.size(), size_t(width) * height);
    int bad = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint32_t a = actual[size_t(y) * width + x], e = want(x, y);
            for (int s = 0; s < 24; s += 8)
                if (std::abs(int((a >> s) & 0xFF) - int((e >> s) & 0xFF)) > tolerance) {
                    if (bad++ < 3)
                        ADD_FAILURE() << name << " at " << x << "," << y << std::hex << ": got "
                                      << a << ", want " << e;
                    break;
                }
        }
    if (bad) {
        const std::string out = std::string(CVN_BINARY_DIR) + "/" + name + ".actual.png";
        pngfile::write(out, actual, width, height);
        ADD_FAILURE() << bad << " pixels differ; actual written to " << out;
    }
}

}  // namespace shadertest
