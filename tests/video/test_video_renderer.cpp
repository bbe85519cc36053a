// The video deck's shader renderer: effect pass, transitions during fades, compiles only
// when a name changes, and drawing without shaders where there are none.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "DrawTestUtil.h"
#include "engine/deck/CorvanePlayer.h"
#include "engine/player/VideoFrames.h"
#include "tests/gfx/GlTestDevice.h"
#include "tests/gfx/ShaderTestUtil.h"
#include "tests/support/TestSupport.h"
#include "video/CorvaneVideoRenderer.h"
#include "video/Picture.h"

namespace {

// The small size keeps the formula in sourcePixel within a byte for each channel. At x = 7 red is
// 220 and blue 60, and at y = 3 green is 200. A larger kW or kH would need a new formula: x = 9
// already gives red 280.
constexpr int kW = 8, kH = 4;

// Gives each pixel its own colour, so a shifted or flipped picture can't pass. Red and blue differ
// in each column (100 and 140 at x = 3, 130 and 120 at x = 4), which lets a swap of the two show
// even at half strength.
uint32_t sourcePixel(int x, int y) {
    return 0xFF000000u | (uint32_t(30 * x + 10) << 16) | (uint32_t(60 * y + 20) << 8) |
           uint32_t(200 - 20 * x);
}

// A video engine that shows one fixed picture, drawn as the file engine draws its frames.
struct StillVideo : VideoFrames {
    std::unique_ptr<Picture> picture;
    explicit StillVideo(int w = kW, int h = kH) { resize(w, h); }
    // Replaces the picture with a fresh one, so a pointer or texture taken from the old one must
    // not be used after this. Calling it between two renders is how a test changes the video's
    // size.
    void resize(int w, int h) {
        picture = std::make_unique<Picture>();
        picture->create(w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) drawtest::setPixel(*picture, x, y, sourcePixel(x, y));
    }
    int openVideo(const std::string&) override { return 0; }
    void drawVideo(Picture* target, float x, float y, float w, float h, float opacity,
                   Picture* source, double) override {
        // A null source means the still picture itself; otherwise the caller's picture is drawn in
        // its place. The whole of it is stretched over w by h, so its size need not match the
        // target's.
        Picture* src = source ? source : picture.get();
        // The draw takes transparency instead of opacity: opacity 1 gives 0, opacity 0 gives 255,
        // and 0.5 gives 127.5, which lround takes to 128.
        src->drawTransformed(target, x, y, w, h, 0, 0, float(src->width), float(src->height),
                             int(std::lround((1 - opacity) * 255)), 0);
    }
    double getVideoWidth() override { return picture->width; }
    double getVideoHeight() override { return picture->height; }
    void releaseTextures() override { picture->releaseTexture(); }
};

// Stands in for the deck's owner: it keeps each logged line in order for the tests to compare, and
// hands out whatever transition name the test has set. An empty name means no transition.
struct Owner : DeckOwner {
    std::vector<std::string> lines;
    std::string transition;
    double getMasterSampleRate() override { return 44100; }
    void log(const std::string& text) override { lines.push_back(text); }
    std::string getVideoTransitionName() override { return transition; }
};

using shadertest::kInvert;
const char* kFade = shadertest::kCrossfade;

// Moves the picture left by "time" pixels and down by "beats" rows (it wraps).
const char* kShift = R"(sampler2D tex : register(s0);
float time;
float beats;
float4 effect(float2 uv : TEXCOORD0) : COLOR
{
    return tex2D(tex, uv + float2(time / 8.0, beats / 4.0));
}
)";

// Member order matters here. The deck points to the owner, and the renderer points to the deck and
// the video, so each is declared after what it uses and destroyed before it. The directory comes
// first and so outlasts them all.
struct Rig {
    testsupport::TempDir dir;
    Owner owner;
    CorvanePlayer deck{&owner, 0};
    StillVideo video;
    std::unique_ptr<CorvaneVideoRenderer> renderer;
    Rig() {
        for (const char* sub : {"/support", "/support/effects", "/support/transitions"})
            mkdir((dir.path() + sub).c_str(), 0700);
        // The files go in before the renderer is made. Decks and owners name them without a
        // folder; effects are looked up under support/effects and transitions under
        // support/transitions.
        write("effects/invert.fx", kInvert);
        write("effects/shift.fx", kShift);
        write("effects/broken.fx", "float4 effect(float2 uv : TEXCOORD0) : COLOR\n{\n  return 1\n}\n");
        write("transitions/fade.fx", kFade);
        write("transitions/fade2.fx", kFade);
        renderer = std::make_unique<CorvaneVideoRenderer>(&deck, &video, dir.path());
    }
    ~Rig() { renderer.reset(); }
    std::string path(const std::string& name) { return dir.path() + "/support/" + name; }
    // The stream is a temporary, so the file is flushed and closed when the statement ends and can
    // be read straight away.
    void write(const std::string& name, const char* text) { std::ofstream(path(name)) << text; }
};

// Every pixel within 2 levels of want(x, y) (GL's float rounding).
void expectPixels(drawtest::Target& t, const std::function<uint32_t(int, int)>& want,
                  const std::string& what) {
    shadertest::expectPixels(t.pixels(), kW, kH, want, what, 2);
}

// Works out the expected colour of a fade over black, with alpha kept at 255. For the pixel (10,
// 20, 200), f = 0.5 gives (5, 10, 100), and with swap (100, 10, 5).
uint32_t scaled(uint32_t p, double f, bool swap) {
    uint32_t r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
    if (swap) std::swap(r, b);
    auto q = [f](uint32_t v) { return uint32_t(std::lround(v * f)); };
    return 0xFF000000u | (q(r) << 16) | (q(g) << 8) | q(b);
}

}  // namespace

TEST(VideoRendererGl, EffectsAndTransitionsDrawAsTheirShadersSay) {
    gfx::Result r = gfx::Ok;
    auto device = makeTestGlDevice(kW, kH, &r);
    if (!device) GTEST_SKIP() << "no OpenGL 3.3 here";
    {
        Rig rig;
        drawtest::Target t(*device, kW, kH);
        CorvaneVideoRenderer& v = *rig.renderer;

        // No effect: drawn directly, without a render pass.
        v.render(&t.picture, 0, 0, kW, kH, 1, 0);
        EXPECT_EQ(v.renderPicture()->texture != nullptr, true);  // made, unused
        expectPixels(t, sourcePixel, "plain");

        rig.deck.videoEffectName = "invert.fx";
        t.bind(0xFF000000u);
        v.render(&t.picture, 0, 0, kW, kH, 1, 0);
        // The XOR turns each colour channel c into 255 - c and leaves alpha alone: (10, 20, 200)
        // becomes (245, 235, 55).
        expectPixels(t, [](int x, int y) { return sourcePixel(x, y) ^ 0x00FFFFFFu; }, "invert");
        // The count is 1 after two renders, so the first one, with an empty name, compiled
        // nothing.
        EXPECT_EQ(v.effectCompiles(), 1);

        // A missing file: the render pass still runs, without a shader.
        rig.deck.videoEffectName = "missing.fx";
        t.bind(0xFF000000u);
        v.render(&t.picture, 0, 0, kW, kH, 1, 0);
        expectPixels(t, sourcePixel, "missing");
        // A missing file is silent, unlike one that fails to compile.
        EXPECT_TRUE(rig.owner.lines.empty());

        // Transitions: none at opacity 1; at 0.5 side A or B with strength 0.5.
        rig.deck.videoEffectName.clear();
        rig.owner.transition = "fade.fx";
        t.bind(0xFF000000u);
        v.render(&t.picture, 0, 0, kW, kH, 1, 0);
        expectPixels(t, sourcePixel, "opacity 1");
        // The transition is compiled as soon as its name is seen, even though opacity 1 leaves it
        // unused.
        EXPECT_EQ(v.transitionCompiles(), 1);
        for (const bool side : {true, false}) {
            v.setTransitionSide(side);
            t.bind(0xFF000000u);
            v.render(&t.picture, 0, 0, kW, kH, 0.5f, 0);
            // Side B of the test shader swaps red and blue, so drawing with the wrong side fails
            // here.
            expectPixels(t, [&](int x, int y) { return scaled(sourcePixel(x, y), 0.5, !side); },
                         side ? "transition_a" : "transition_b");
        }
        // The effect and the transition together: the effect's picture is faded.
        rig.deck.videoEffectName = "invert.fx";
        v.setTransitionSide(true);
        t.bind(0xFF000000u);
        v.render(&t.picture, 0, 0, kW, kH, 0.5f, 0);
        // The order shows in the numbers: red 10 inverted and then halved is 123, but halved and
        // then inverted it would be 250.
        expectPixels(t, [](int x, int y) { return scaled(sourcePixel(x, y) ^ 0x00FFFFFFu, 0.5, false); },
                     "effect then transition");
        EXPECT_TRUE(rig.owner.lines.empty());

        // "time" is the deck's clock; "beats" its beat position (0 without a track).
        rig.deck.videoEffectName = "shift.fx";
        // The clock's milliseconds reach the shader unscaled, so 3.0 moves the picture by three
        // pixels: column 0 shows source column 3, and column 6 wraps round to column 1.
        rig.deck.clockMs = [] { return 3.0; };
        t.bind(0xFF000000u);
        v.render(&t.picture, 0, 0, kW, kH, 1, 0);
        expectPixels(t, [](int x, int y) { return sourcePixel((x + 3) % kW, y); }, "time shift");
    }
}

TEST(VideoRenderer, CompilesOnlyWhatChangedAndFollowsTheVideoSize) {
    auto device = drawtest::referenceDevice();
    Rig rig;
    drawtest::Target t(*device, kW, kH);
    CorvaneVideoRenderer& v = *rig.renderer;
    rig.deck.videoEffectName = "invert.fx";
    rig.owner.transition = "fade.fx";
    v.render(&t.picture, 0, 0, kW, kH, 1, 0);
    v.render(&t.picture, 0, 0, kW, kH, 1, 0);
    EXPECT_EQ(v.effectCompiles(), 1);
    EXPECT_EQ(v.transitionCompiles(), 1);
    // Both fade files hold the same text, so this compile is caused by the name alone.
    rig.owner.transition = "fade2.fx";
    v.render(&t.picture, 0, 0, kW, kH, 1, 0);
    EXPECT_EQ(v.effectCompiles(), 1);
    EXPECT_EQ(v.transitionCompiles(), 2);
    // These flags tell of compiling only. The next test uses the same kind of device and shader,
    // and there creating the shader fails.
    EXPECT_TRUE(v.slot(1).compiled && v.slot(2).compiled);
    // Another deck's renderer keeps its effect when this deck's changes.
    CorvanePlayer deck2(&rig.owner, 1);
    // Both decks share one owner, and so one transition name, but each has its own effect name.
    deck2.videoEffectName = "invert.fx";
    CorvaneVideoRenderer v2(&deck2, &rig.video, rig.dir.path());
    v2.render(&t.picture, 0, 0, kW, kH, 1, 0);
    rig.deck.videoEffectName = "missing.fx";
    v.render(&t.picture, 0, 0, kW, kH, 1, 0);
    v2.render(&t.picture, 0, 0, kW, kH, 1, 0);
    // Trying a missing file counts as a compile too.
    EXPECT_EQ(v.effectCompiles(), 2);
    EXPECT_EQ(v.transitionCompiles(), 2);
    EXPECT_EQ(v2.effectCompiles(), 1);

    ASSERT_TRUE(v.renderPicture() && v.renderPicture()->texture);
    EXPECT_EQ(v.renderPicture()->texture->width(), kW);
    // The target stays at 8 by 4, so the new texture size can only come from the video.
    rig.video.resize(6, 2);
    v.render(&t.picture, 0, 0, kW, kH, 1, 0);
    EXPECT_EQ(v.renderPicture()->texture->width(), 6);
    EXPECT_EQ(v.renderPicture()->texture->height(), 2);
}

TEST(VideoRenderer, ReferenceRasteriserDrawsWithoutShadersAndLogsEachCompile) {
    auto device = drawtest::referenceDevice();
    Rig rig;
    drawtest::Target t(*device, kW, kH);
    CorvaneVideoRenderer& v = *rig.renderer;
    rig.deck.videoEffectName = "invert.fx";
    rig.owner.transition = "fade.fx";
    v.render(&t.picture, 0, 0, kW, kH, 1, 0);
    const std::string tail = " for profile ps_3_0";
    // The transition comes before the effect and logs twice, once for each of its two sides.
    EXPECT_EQ(rig.owner.lines,
              (std::vector<std::string>{
                  "Error creating shader: -2005530518 " + rig.path("transitions/fade.fx") + tail,
                  "Error creating shader: -2005530518 " + rig.path("transitions/fade.fx") + tail,
                  "Error creating shader: -2005530518 " + rig.path("effects/invert.fx") + tail}));
    // As with a missing file: the picture unchanged (the rasteriser is exact).
    shadertest::expectPixels(t.pixels(), kW, kH, sourcePixel, "reference", 0);
    v.render(&t.picture, 0, 0, kW, kH, 0.5f, 0);
    // A failed shader is remembered like a good one, so a broken file doesn't fill the log on each
    // frame, even when a fade now calls for the transition.
    EXPECT_EQ(rig.owner.lines.size(), 3u);  // no retry until a name changes
}

TEST(VideoRenderer, ACompileErrorIsLoggedWithTheCompilersMessages) {
    auto device = drawtest::referenceDevice();
    Rig rig;
    drawtest::Target t(*device, kW, kH);
    rig.deck.videoEffectName = "broken.fx";
    rig.renderer->render(&t.picture, 0, 0, kW, kH, 1, 0);
    // An assert, since the lines below index both entries. No transition name is set, so both
    // belong to the effect.
    ASSERT_EQ(rig.owner.lines.size(), 2u);
    EXPECT_EQ(rig.owner.lines[0], "Error compiling shader: -2147467259 " +
                                      rig.path("effects/broken.fx") + " for profile ps_3_0");
    // rfind with position 0 looks only at the start, so this checks the prefix.
    EXPECT_EQ(rig.owner.lines[1].rfind("Error: ", 0), 0u);
    // glslang names the line after the missing ";" (line 4), as glslangValidator does.
    EXPECT_NE(rig.owner.lines[1].find(rig.path("effects/broken.fx") + ":4:"), std::string::npos)
        << rig.owner.lines[1];
    shadertest::expectPixels(t.pixels(), kW, kH, sourcePixel, "compile error", 0);
}

TEST(VideoRenderer, ATargetOnAnotherDeviceMakesShadersAndTextureAnewThere) {
    auto first = drawtest::referenceDevice();
    auto second = drawtest::referenceDevice();
    Rig rig;
    // With a missing file the render pass still runs and the compile is still counted, so the test
    // can follow both without a working shader.
    rig.deck.videoEffectName = "missing.fx";
    {
        drawtest::Target t(*first, kW, kH);
        rig.renderer->render(&t.picture, 0, 0, kW, kH, 1, 0);
        EXPECT_EQ(rig.renderer->renderPicture()->device, first.get());
        // A reset of the same device keeps both.
        ASSERT_EQ(first->reset({}), gfx::Ok);
        t.bind(0xFF000000u);
        rig.renderer->render(&t.picture, 0, 0, kW, kH, 1, 0);
        EXPECT_EQ(rig.renderer->effectCompiles(), 1);
        // The start-up drops device objects before it makes the device again.
        rig.renderer->releaseDeviceObjects();
        // Only the texture goes; the picture object stays and can still be asked for.
        EXPECT_EQ(rig.renderer->renderPicture()->texture, nullptr);
    }
    drawtest::Target t(*second, kW, kH);
    rig.renderer->render(&t.picture, 0, 0, kW, kH, 1, 0);
    // The effect name never changed, so this second compile comes from the release and the move to
    // another device.
    EXPECT_EQ(rig.renderer->effectCompiles(), 2);
    EXPECT_EQ(rig.renderer->renderPicture()->device, second.get());
    ASSERT_TRUE(rig.renderer->renderPicture()->texture);
    shadertest::expectPixels(t.pixels(), kW, kH, sourcePixel, "second device", 0);
}
