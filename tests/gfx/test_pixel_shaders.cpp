// HLSL pixel shaders: compiled as glslangValidator compiles them, run on GL (Mesa) and
// compared with pixels computed here from the shaders' own formulas.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <functional>
#include <string>

#include "platform/gfx/ShaderCompiler.h"
#include "platform/gfx/SoftwareDevice.h"
#include "tests/gfx/GlTestDevice.h"
#include "tests/gfx/ShaderTestUtil.h"

namespace {

using shadertest::kCrossfade;
using shadertest::kInvert;

// Checks the shader compiler and the devices that run its output. The drawing tests upload a
// computed picture through GlRig, compile a shader with make, paint it over the target with
// drawWithShader, read the pixels back and compare them with the same formula worked out on the
// CPU. The other tests need no picture: one holds the compiler's verdicts against an external
// tool, one checks that the software device refuses shaders, and one compiles the shader files
// under data/support. Tests that cannot do without GL or the tool skip themselves.
constexpr int kW = 16, kH = 8;

// The three weights add up to 1, so white stays white; strength 0 leaves the picture as it is and
// 1 makes it fully grey.
const char* kGrey = R"(sampler2D tex : register(s0);
float strength;
float4 effect(float2 uv : TEXCOORD0) : COLOR
{
    float4 c = tex2D(tex, uv);
    float g = dot(c.rgb, float3(0.299, 0.587, 0.114));
    return float4(lerp(c.rgb, float3(g, g, g), strength), 1.0);
}
)";

// Moves the picture left by "time" pixels of a 16-pixel-wide texture (it wraps).
const char* kShift = R"(sampler2D tex : register(s0);
float time;
float beats;
float4 effect(float2 uv : TEXCOORD0) : COLOR
{
    return tex2D(tex, uv + float2(time / 16.0, 0.0));
}
)";

const char* kSyntaxError = R"(sampler2D tex : register(s0);
float4 effect(float2 uv : TEXCOORD0) : COLOR
{
    float4 c = tex2D(tex, uv)
    return c;
}
)";

// Well-formed syntax with an undefined name, so this fails at name lookup where the text above
// fails in the parser.
const char* kUnknownFunction = R"(float4 effect(float2 uv : TEXCOORD0) : COLOR
{
    return noSuchFunction(uv);
}
)";

struct Rgb {
    double r, g, b;
};

// The source picture: a colour ramp with distinct channels at every pixel.
uint32_t sourcePixel(int x, int y) {
    // The factors keep each channel inside its byte for the 16 x 8 picture: red ends at 16 * 15 +
    // 5 = 245, green at 30 * 7 + 9 = 219, and blue falls to 255 - 180 - 49 = 26. A larger kW or kH
    // could spill one channel into the next.
    const uint32_t r = 16 * x + 5, g = 30 * y + 9, b = 255 - 12 * x - 7 * y;
    return 0xFF000000u | (r << 16) | (g << 8) | b;
}

Rgb rgbOf(uint32_t p) {
    return {((p >> 16) & 0xFF) / 255.0, ((p >> 8) & 0xFF) / 255.0, (p & 0xFF) / 255.0};
}

uint32_t pack(Rgb c) {
    // Clamps before rounding, so a formula that strays just outside 0..1 cannot carry into the
    // neighbouring channel; 0.5 becomes 127.5 and rounds to 128.
    auto q = [](double v) { return uint32_t(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
    return 0xFF000000u | (q(c.r) << 16) | (q(c.g) << 8) | q(c.b);
}

std::string tempFolder() {
    // mkdtemp writes the unique name into this array, so it must be writable; the result is copied
    // into the returned string before the array goes away.
    char tmpl[] = "/tmp/cvn-shaders-XXXXXX";
    const char* d = mkdtemp(tmpl);
    return d ? d : "/tmp";
}

void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

// glslangValidator's verdict and output for one entry point of a file.
struct ToolResult {
    bool ok = false;
    std::string output;
};

ToolResult runValidator(const std::string& path, const std::string& entry) {
    // Compiler messages are sent into the pipe by 2>&1, since the caller searches them for the
    // error position, and the compiled module is thrown away.
    const std::string cmd = "glslangValidator -D -V -S frag -e " + entry +
                            " --hlsl-dx9-compatible -o /dev/null '" + path + "' 2>&1";
    ToolResult r;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[512];
    while (fgets(buf, sizeof buf, p)) r.output += buf;
    // Reading to the end first lets the tool finish writing before pclose waits for it. Only a
    // normal exit with status 0 counts as success; death by a signal does not.
    const int status = pclose(p);
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
}

// Draws the source texture over the whole target with the shader set.
void drawWithShader(gfx::Device& d, gfx::Texture& source, gfx::PixelShader* shader) {
    // Shifting the edges by half a pixel puts pixel centres on texel centres: pixel 0 gets u = 0.5
    // / 16, the middle of texel 0. With point filtering each pixel then reads exactly one texel.
    const float x0 = -0.5f, y0 = -0.5f, x1 = kW - 0.5f, y1 = kH - 0.5f;
    const gfx::Vertex v[4] = {{x0, y0, 0, 1, 0xFFFFFFFFu, 0, 0},
                              {x1, y0, 0, 1, 0xFFFFFFFFu, 1, 0},
                              {x1, y1, 0, 1, 0xFFFFFFFFu, 1, 1},
                              {x0, y1, 0, 1, 0xFFFFFFFFu, 0, 1}};
    d.setTexture(&source);
    d.setFilter(gfx::Filter::Point);
    // Blending is left as the caller set it, which the crossfade relies on. A failed ASSERT
    // returns from this helper only, so the calling test carries on to its pixel check.
    ASSERT_EQ(d.setPixelShader(shader), gfx::Ok);
    ASSERT_EQ(d.draw(gfx::Primitive::TriangleFan, v, 4), gfx::Ok);
    // Shader state stays on the device between draws, so it is cleared here and the caller may
    // release the shader afterwards.
    d.setPixelShader(nullptr);
}

// Compiles one entry point and creates its shader on the device. It uses EXPECT because ASSERT
// cannot be used in a function that returns a value; callers must therefore check the pointer
// themselves.
std::unique_ptr<gfx::PixelShader> make(gfx::Device& d, const char* source, const char* entry) {
    gfx::CompiledShader code;
    std::string errors;
    EXPECT_EQ(gfx::compilePixelShader(source, "test.fx", entry, code, errors), gfx::Ok) << errors;
    gfx::Result r = gfx::Ok;
    auto shader = d.createPixelShader(code, &r);
    EXPECT_EQ(r, gfx::Ok);
    return shader;
}

// Pixels within 2 levels per channel: the GPU's float rounding.
void expectPixels(const std::vector<uint32_t>& actual, const std::function<uint32_t(int, int)>& want,
                  const std::string& name) {
    shadertest::expectPixels(actual, kW, kH, want, name, 2);
}

struct GlRig {
    std::unique_ptr<gfx::GlDevice> device;
    std::unique_ptr<gfx::Texture> source, target;
    // Must succeed before anything else is used. False means no device or no access to the source
    // texture, and the tests then skip. On success the target is bound and black, and stays bound
    // for the draws that follow.
    bool make() {
        gfx::Result r = gfx::Ok;
        device = makeTestGlDevice(kW, kH, &r);
        if (!device) return false;
        source = device->createTexture(kW, kH, gfx::Format::A8R8G8B8, gfx::Usage::Default);
        void* bits = nullptr;
        int pitch = 0;
        if (!source->lock(&bits, &pitch)) return false;
        // The pitch is in bytes and may exceed the picture's width, hence the division by 4: with
        // a pitch of 64, pixel (3, 2) is word 2 * 64 / 4 + 3 = 35.
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                static_cast<uint32_t*>(bits)[y * pitch / 4 + x] = sourcePixel(x, y);
        source->unlock();
        target = device->createTexture(kW, kH, gfx::Format::X8R8G8B8, gfx::Usage::RenderTarget);
        device->setRenderTarget(target.get());
        device->clear(0xFF000000u);
        return true;
    }
    // The textures go while the device that made them still exists.
    ~GlRig() {
        source.reset();
        target.reset();
    }
    std::vector<uint32_t> pixels() {
        std::vector<uint32_t> p;
        device->readPixels(target.get(), p);
        return p;
    }
};

}  // namespace

TEST(PixelShaders, EffectsOnGlMatchTheirFormulas) {
    GlRig rig;
    if (!rig.make()) GTEST_SKIP() << "no OpenGL 3.3 here";
    gfx::Device& d = *rig.device;

    auto invert = make(d, kInvert, "effect");
    ASSERT_TRUE(invert);
    EXPECT_FALSE(invert->setFloat("strength", 1));  // the shader has no constants
    drawWithShader(d, *rig.source, invert.get());
    expectPixels(rig.pixels(), [](int x, int y) {
        const Rgb c = rgbOf(sourcePixel(x, y));
        return pack({1 - c.r, 1 - c.g, 1 - c.b});
    }, "invert");

    auto grey = make(d, kGrey, "effect");
    ASSERT_TRUE(grey);
    // For pixel (0, 0), which is 5, 9, 255, the grey is about 35.85. Strength 1 gives 36 in every
    // channel; strength 0.25 moves each a quarter of the way, to 13, 16, 200.
    for (const float strength : {1.0f, 0.25f}) {
        ASSERT_TRUE(grey->setFloat("strength", strength));
        drawWithShader(d, *rig.source, grey.get());
        expectPixels(rig.pixels(), [&](int x, int y) {
            const Rgb c = rgbOf(sourcePixel(x, y));
            const double g = 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;
            return pack({c.r + (g - c.r) * strength, c.g + (g - c.g) * strength,
                         c.b + (g - c.b) * strength});
        }, "grey" + std::to_string(int(strength * 100)));
    }

    auto shift = make(d, kShift, "effect");
    ASSERT_TRUE(shift);
    EXPECT_TRUE(shift->setFloat("beats", 2.5f));  // declared, unused by the formula
    // Covers no shift, a shift within the picture and one of more than a full width: at 21, column
    // 0 shows column 5 and column 15 shows column 4. The shader text divides by a fixed 16, so kW
    // has to stay 16.
    for (const int time : {0, 3, 21}) {
        ASSERT_TRUE(shift->setFloat("time", float(time)));
        drawWithShader(d, *rig.source, shift.get());
        expectPixels(rig.pixels(), [&](int x, int y) { return sourcePixel((x + time) % kW, y); },
                     "shift" + std::to_string(time));
    }

    // Without a shader the fixed-function path draws the picture unchanged again.
    drawWithShader(d, *rig.source, nullptr);
    expectPixels(rig.pixels(), sourcePixel, "plain");
}

TEST(PixelShaders, TransitionEntriesCrossfadeOnGl) {
    GlRig rig;
    if (!rig.make()) GTEST_SKIP() << "no OpenGL 3.3 here";
    gfx::Device& d = *rig.device;
    auto a = make(d, kCrossfade, "transition_a");
    auto b = make(d, kCrossfade, "transition_b");
    ASSERT_TRUE(a && b);
    const float s = 0.3f;
    a->setFloat("strength", s);
    b->setFloat("strength", 1 - s);
    // The two draws add to what is already there, so the target must start black.
    d.clear(0xFF000000u);
    d.setBlend({true, gfx::BlendFactor::SrcAlpha, gfx::BlendFactor::One});
    drawWithShader(d, *rig.source, a.get());
    drawWithShader(d, *rig.source, b.get());
    d.setBlend({});
    expectPixels(rig.pixels(), [&](int x, int y) {
        const Rgb c = rgbOf(sourcePixel(x, y));
        // Green is the same on both sides and the weights sum to 1, so it is unchanged. Pixel (0,
        // 0) goes from 5, 9, 255 to 0.3 * 5 + 0.7 * 255 = 180, then 9, then 0.3 * 255 + 0.7 * 5 =
        // 80.
        return pack({c.r * s + c.b * (1 - s), c.g, c.b * s + c.r * (1 - s)});
    }, "crossfade");
}

TEST(PixelShaders, CompileAgreesWithGlslangValidator) {
    if (system("command -v glslangValidator >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "glslangValidator (glslang-tools) is not installed";
    const std::string folder = tempFolder();
    struct Case {
        const char* file;
        const char* source;
        const char* entry;
    } cases[] = {
        {"invert.fx", kInvert, "effect"},
        {"grey.fx", kGrey, "effect"},
        {"shift.fx", kShift, "effect"},
        {"fade.fx", kCrossfade, "transition_a"},
        {"fade.fx", kCrossfade, "transition_b"},
        {"fade.fx", kCrossfade, "effect"},  // no such entry point
        {"syntax.fx", kSyntaxError, "effect"},
        {"unknown.fx", kUnknownFunction, "effect"},
    };
    // The table holds no expected verdicts: the tool's answer for the same text and entry point is
    // the expectation. The file is written only for the tool; our compiler takes the text and uses
    // the path as a name.
    for (const Case& c : cases) {
        const std::string path = folder + "/" + c.file;
        writeText(path, c.source);
        const ToolResult tool = runValidator(path, c.entry);
        gfx::CompiledShader code;
        std::string errors;
        const gfx::Result r = gfx::compilePixelShader(c.source, path, c.entry, code, errors);
        EXPECT_EQ(r == gfx::Ok, tool.ok) << c.file << " " << c.entry << ": " << errors << "\n"
                                         << tool.output;
        if (r != gfx::Ok) {
            // Whatever the cause of the failure, the result must be this one value, with a message
            // to go with it.
            EXPECT_EQ(int32_t(r), -2147467259);
            EXPECT_FALSE(errors.empty());
        } else {
            EXPECT_NE(code.glsl.find("#version 330"), std::string::npos);
        }
        std::remove(path.c_str());
    }
    // The syntax error: both name line 5 (the statement after the missing ";").
    const std::string path = folder + "/syntax.fx";
    writeText(path, kSyntaxError);
    const ToolResult tool = runValidator(path, "effect");
    gfx::CompiledShader code;
    std::string errors;
    gfx::compilePixelShader(kSyntaxError, path, "effect", code, errors);
    const std::string at = path + ":5:";
    EXPECT_NE(tool.output.find(at), std::string::npos) << tool.output;
    EXPECT_NE(errors.find(at), std::string::npos) << errors;
    std::remove(path.c_str());
    // rmdir removes only an empty folder, so the files have to be deleted first.
    rmdir(folder.c_str());
}

TEST(PixelShaders, ReferenceRasteriserHasNone) {
    gfx::Result r = gfx::Ok;
    auto device = gfx::SoftwareDevice::create({}, &r);
    ASSERT_TRUE(device);
    gfx::CompiledShader code;
    std::string errors;
    ASSERT_EQ(gfx::compilePixelShader(kInvert, "invert.fx", "effect", code, errors), gfx::Ok);
    // The code is valid, so the refusal comes from the device. Setting no shader must still
    // succeed, which lets shared drawing code clear the shader on either kind of device.
    EXPECT_EQ(device->createPixelShader(code, &r), nullptr);
    EXPECT_EQ(r, gfx::NotAvailable);
    EXPECT_EQ(device->setPixelShader(nullptr), gfx::Ok);
    EXPECT_EQ(std::string(gfx::pixelShaderProfile()), "ps_3_0");
}

TEST(PixelShaders, ShippedShadersCompileAndLinkOnGl) {
    gfx::Result r = gfx::Ok;
    // A null device does not skip this test: the files are still compiled, and only the creation
    // step below is left out.
    auto device = makeTestGlDevice(kW, kH, &r);
    const std::string support = std::string(CVN_SOURCE_DIR) + "/data/support/";
    const struct {
        const char* folder;
        std::vector<const char*> entries;
    } kinds[] = {{"effects", {"effect"}}, {"transitions", {"transition_a", "transition_b"}}};
    int files = 0;
    for (const auto& kind : kinds) {
        const std::string folder = support + kind.folder;
        DIR* dir = opendir(folder.c_str());
        ASSERT_NE(dir, nullptr) << folder;
        while (dirent* e = readdir(dir)) {
            const std::string name = e->d_name;
            // The length test comes first because substr would throw on a name shorter than three
            // characters, such as "." or "..". The shortest name taken is like "a.fx".
            if (name.size() < 4 || name.substr(name.size() - 3) != ".fx") continue;
            ++files;
            std::ifstream in(folder + "/" + name);
            const std::string text((std::istreambuf_iterator<char>(in)), {});
            for (const char* entry : kind.entries) {
                gfx::CompiledShader code;
                std::string errors;
                ASSERT_EQ(gfx::compilePixelShader(text, name, entry, code, errors), gfx::Ok)
                    << name << " " << entry << ": " << errors;
                bool hasStrength = false;
                // Checked for each entry point on its own, so both halves of a transition must
                // expose the constant.
                for (const auto& c : code.constants) hasStrength |= c.name == "strength";
                EXPECT_TRUE(hasStrength) << name;
                if (device) {
                    EXPECT_NE(device->createPixelShader(code), nullptr) << name << " " << entry;
                }
            }
        }
        closedir(dir);
    }
    // Without this, folders holding no shader files would pass with nothing compiled.
    EXPECT_GE(files, 2);
}
