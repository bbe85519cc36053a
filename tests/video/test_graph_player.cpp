// The base video engine's graph player on clips made by the ffmpeg CLI: open codes, the
// pins it renders, frames that follow the deck's position, the PCM it puts in the ring,
// and jumps that move the graph through the loading step.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <vector>

#include "DrawTestUtil.h"
#include "common/Clock.h"
#include "engine/track/TrackLoading.h"
#include "video/graph/FilterGraph.h"
#include "tests/support/TestSupport.h"
#include "video/DirectShowSinks.h"
#include "video/Picture.h"
#include "video/VideoPlayer.h"

using testsupport::runCommand;

namespace {

constexpr uint32_t kRingFrames = 400000;

class GraphPlayerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { dir = new testsupport::TempDir("cvn-graph"); }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    static std::string clip(const std::string& name) {
        static const std::map<std::string, std::string> recipes = {
            // Audio times in samples (the container's time base), so that a seek lands on
            // the exact frame.
            {"av.mov",
             " -f lavfi -i testsrc2=size=160x120:rate=25:duration=2"
             " -f lavfi -i \"aevalsrc=0.3*sin(440*2*PI*t)|0.2*sin(660*2*PI*t):s=44100:d=2\""
             " -c:v mpeg4 -q:v 2 -c:a pcm_s16le"},
            {"video.mkv", " -f lavfi -i testsrc2=size=64x48:rate=25:duration=1 -c:v mpeg4"},
            {"twoaudio.mka",
             " -f lavfi -i sine=duration=1 -f lavfi -i sine=frequency=880:duration=1"
             " -map 0 -map 1 -c:a pcm_s16le"},
            // 24-bit, six channels: the graph converts it to 16-bit stereo for the sink.
            {"wide.mkv",
             " -f lavfi -i testsrc2=size=64x48:rate=25:duration=1 -f lavfi -i"
             " \"aevalsrc=0.1*sin(440*2*PI*t)|0.1*sin(550*2*PI*t)|0.1*sin(660*2*PI*t)|0|0|0:"
             "c=5.1:s=48000:d=1\" -c:v mpeg4 -c:a pcm_s24le"},
        };
        const std::string path = dir->file(name);
        if (name == "text.mkv") {
            std::ofstream(path) << "not a video at all";
        } else if (!std::filesystem::exists(path) && recipes.count(name)) {
            int status = 0;
            runCommand("ffmpeg -v error -y" + recipes.at(name) + " " + path + " 2>&1", &status);
            EXPECT_EQ(status, 0) << name;
        }
        return path;
    }
    static std::vector<std::vector<uint8_t>> referenceFrames(const std::string& name, int w,
                                                             int h) {
        const std::string raw = dir->file(name + ".bgra");
        runCommand("ffmpeg -v error -y -i " + clip(name) + " -pix_fmt bgra -f rawvideo " + raw);
        std::ifstream in(raw, std::ios::binary);
        std::vector<uint8_t> all((std::istreambuf_iterator<char>(in)), {});
        std::vector<std::vector<uint8_t>> frames;
        const size_t bytes = size_t(w) * h * 4;
        for (size_t at = 0; at + bytes <= all.size(); at += bytes)
            frames.emplace_back(all.begin() + long(at), all.begin() + long(at + bytes));
        return frames;
    }
    static std::vector<int16_t> referencePcm(const std::string& name, const std::string& args) {
        const std::string raw = dir->file(name + ".s16");
        runCommand("ffmpeg -v error -y -i " + clip(name) + " -map 0:a:0 " + args +
                   " -f s16le " + raw);
        std::ifstream in(raw, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
        std::vector<int16_t> pcm(bytes.size() / 2);
        std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
        return pcm;
    }

    struct Deck {
        std::unique_ptr<gfx::SoftwareDevice> device = drawtest::referenceDevice();
        std::vector<int16_t> ring = std::vector<int16_t>(size_t(kRingFrames) * 2);
        VideoPlayer engine{device.get()};
        int open(const std::string& path) {
            engine.openStream(ring.data(), kRingFrames, 16, "", 0, 0);
            return engine.openVideo(path);
        }
        int frames() {
            CTextureRenderer* r = engine.getTextureRenderer();
            return r ? r->getFrameCount() : 0;
        }
        // The texture's pixels, BGRA rows top-down.
        std::vector<uint8_t> shown() {
            ScopedLock frame(engine.getTextureRenderer()->getTextureLock());
            Picture* p = engine.getTextureRenderer()->getPicture();
            std::vector<uint8_t> out(size_t(p->width) * p->height * 4);
            void* bits;
            int pitch;
            if (!p->texture->lock(&bits, &pitch)) return {};
            for (int y = 0; y < p->height; ++y)
                std::memcpy(out.data() + size_t(y) * p->width * 4,
                            static_cast<uint8_t*>(bits) + size_t(y) * pitch, size_t(p->width) * 4);
            p->texture->unlock();
            return out;
        }
    };

    // Waits (bounded) until the condition holds.
    template <class F>
    static bool waitFor(F condition, double ms = 60000) {
        const double until = getTimeMs() + ms;
        Event tick;
        while (!condition()) {
            if (getTimeMs() > until) return false;
            tick.wait(2);
        }
        return true;
    }

    static int bestMatch(const std::vector<uint8_t>& shown,
                         const std::vector<std::vector<uint8_t>>& frames) {
        int best = -1;
        double bestDiff = 1e18;
        for (size_t i = 0; i < frames.size(); ++i) {
            if (frames[i].size() != shown.size()) continue;
            double sum = 0;
            for (size_t k = 0; k < shown.size(); ++k) sum += std::abs(shown[k] - frames[i][k]);
            if (sum < bestDiff) bestDiff = sum, best = int(i);
        }
        return best;
    }

    static testsupport::TempDir* dir;
};

testsupport::TempDir* GraphPlayerTest::dir = nullptr;

}  // namespace

TEST_F(GraphPlayerTest, OpenCodesAndTheEngineStaysUsable) {
    Deck deck;
    EXPECT_EQ(deck.open(dir->file("missing.mkv")), -6);
    EXPECT_FALSE(deck.engine.hasGraph());
    EXPECT_EQ(deck.engine.getTextureRenderer(), nullptr);  // released at once
    EXPECT_EQ(deck.open(clip("text.mkv")), -6);
    // Two audio streams and no video: pins "Audio" and "Audio", none to show.
    EXPECT_EQ(deck.open(clip("twoaudio.mka")), -8);
    EXPECT_EQ(deck.engine.getGraph(), nullptr);

    // A video-only clip: its single pin "Output" is rendered.
    ASSERT_EQ(deck.open(clip("video.mkv")), 0);
    ASSERT_TRUE(deck.engine.hasGraph());
    EXPECT_EQ(deck.engine.getGraph()->renderedStreams(), 1);
    ASSERT_TRUE(waitFor([&] { return deck.frames() >= 1; }));
    EXPECT_EQ(deck.engine.getVideoWidth(), 64);
    EXPECT_EQ(deck.engine.getVideoHeight(), 48);
    // 1 s at the engine's rate.
    EXPECT_EQ(deck.engine.getLengthFrames(), 44100u);
    deck.engine.close();
    EXPECT_FALSE(deck.engine.hasGraph());
    EXPECT_EQ(deck.engine.getVideoWidth(), 0);
}

TEST_F(GraphPlayerTest, FramesFollowThePositionAndPcmMatchesFfmpeg) {
    const auto frames = referenceFrames("av.mov", 160, 120);
    ASSERT_EQ(frames.size(), 50u);
    const auto pcm = referencePcm("av.mov", "");
    // The test runs the loading steps itself: the loading thread would carry out the
    // jump's re-seek before the test looks at it.
    TrackLoadingHold hold;
    Deck deck;
    ASSERT_EQ(deck.open(clip("av.mov")), 0);
    EXPECT_EQ(deck.engine.getGraph()->renderedStreams(), 2);
    EXPECT_EQ(deck.engine.getProperty(kPropSourceRate, 0), 44100);

    // The deck stands at 0: the first frame shows and stays while the sound streams in.
    ASSERT_TRUE(waitFor([&] { return deck.frames() >= 1; }));
    EXPECT_EQ(bestMatch(deck.shown(), frames), 0);
    ASSERT_TRUE(waitFor([&] { return deck.engine.getRingEnd() >= 22050; }));
    EXPECT_EQ(deck.frames(), 1);
    EXPECT_EQ(bestMatch(deck.shown(), frames), 0);
    for (int64_t f = 0; f < 22050; f += 7)
        for (int ch = 0; ch < 2; ++ch)
            ASSERT_NEAR(deck.engine.getSample(f, ch), pcm[size_t(f) * 2 + ch], 1) << f;

    // The deck moves to 0.5 s: the frame of 0.5 s shows (clock = position / rate).
    deck.engine.setPosition(22050);
    ASSERT_TRUE(waitFor([&] { return bestMatch(deck.shown(), frames) == 12; }));

    // A jump far ahead: the next loading step moves the graph there.
    deck.engine.jumpTo(1.5 * 44100);
    EXPECT_EQ(deck.engine.getPendingReseek(), 66150);
    deck.engine.fillBuffer(1);
    EXPECT_EQ(deck.engine.getPendingReseek(), -1);
    EXPECT_EQ(deck.engine.getRingStart(), 66150);
    ASSERT_TRUE(waitFor([&] { return bestMatch(deck.shown(), frames) == 37; }));
    ASSERT_TRUE(waitFor([&] { return deck.engine.getRingEnd() >= 66150 + 11025; }));
    for (int64_t f = 66150; f < 66150 + 11025; f += 5)
        for (int ch = 0; ch < 2; ++ch)
            ASSERT_NEAR(deck.engine.getSample(f, ch), pcm[size_t(f) * 2 + ch], 1) << f;

    // Play requests run and pause the graph.
    deck.engine.setProperty(kPropPlaying, 0, 0);
    dshow::FilterState state;
    deck.engine.getGraph()->GetState(5, &state);
    EXPECT_EQ(state, dshow::FilterState::Paused);
    deck.engine.setProperty(kPropPlaying, 1, 0);
    deck.engine.getGraph()->GetState(5, &state);
    EXPECT_EQ(state, dshow::FilterState::Running);
    EXPECT_GT(deck.engine.getProperty(kPropPlaying, 0), 0.5);
    deck.engine.setProperty(kPropPlaying, 0, 0);
    deck.engine.close();
}

TEST_F(GraphPlayerTest, WideAudioIsConvertedForTheSink) {
    const auto pcm = referencePcm("wide.mkv", "-ac 2");
    Deck deck;
    ASSERT_EQ(deck.open(clip("wide.mkv")), 0);
    CAudioRendererDS* sink = deck.engine.getAudioSink();
    EXPECT_EQ(sink->bitsPerSample, 16);
    EXPECT_EQ(sink->channels, 2);
    EXPECT_EQ(deck.engine.getProperty(kPropSourceRate, 0), 48000);
    ASSERT_TRUE(waitFor([&] { return deck.engine.getRingEnd() >= 9600; }));
    // The sound is no louder than ffmpeg's own fold-down (no 24-bit bytes read as 16-bit).
    int peak = 0, refPeak = 0;
    for (int64_t f = 0; f < 9600; ++f) {
        peak = std::max(peak, std::abs(deck.engine.getSample(f, 0)));
        refPeak = std::max(refPeak, std::abs(int(pcm[size_t(f) * 2])));
    }
    EXPECT_GT(peak, 0);
    EXPECT_LE(peak, refPeak * 2);
}

TEST_F(GraphPlayerTest, DrawsAndSeeksWhileTheLoadingThreadRuns) {
    const auto frames = referenceFrames("av.mov", 160, 120);
    Deck deck;
    ASSERT_EQ(deck.open(clip("av.mov")), 0);
    ASSERT_TRUE(waitFor([&] { return deck.frames() >= 1; }));

    // The program's loading thread carries out the jumps' re-seeks: it is the one caller
    // of the engine's loading step, as in the program (a second caller would run two
    // re-seeks at once, and the older could land last).
    drawtest::Target target(*deck.device, 80, 80, 0xFF123456u);
    for (int i = 0; i < 12; ++i) {
        deck.engine.jumpTo((i % 4) * 0.4 * 44100);
        deck.engine.setProperty(kPropPlaying, i % 2, 0);
        target.bind(0xFF123456u);
        deck.engine.drawVideo(&target.picture, 0, 0, 80, 80, 1, nullptr, 0);
        EXPECT_EQ(deck.engine.getVideoWidth(), 160);
    }
    deck.engine.setProperty(kPropPlaying, 0, 0);
    deck.engine.jumpTo(1.2 * 44100);
    ASSERT_TRUE(waitFor([&] { return deck.engine.getPendingReseek() < 0; }));
    // Paused, the graph shows the first picture of the new position at once.
    ASSERT_TRUE(waitFor([&] { return bestMatch(deck.shown(), frames) == 30; }))
        << "the picture shown is frame " << bestMatch(deck.shown(), frames);

    // The 4:3 picture is letter-boxed in the square: 80 x 60 from row 10.
    target.bind(0xFF123456u);
    deck.engine.drawVideo(&target.picture, 0, 0, 80, 80, 1, nullptr, 0);
    const auto px = target.pixels();
    const int tw = target.picture.texture->width();
    EXPECT_EQ(px[size_t(5) * tw + 40], 0xFF123456u);
    EXPECT_EQ(px[size_t(75) * tw + 40], 0xFF123456u);
    int drawn = 0;
    for (int x = 0; x < 80; ++x) drawn += px[size_t(40) * tw + x] != 0xFF123456u;
    EXPECT_GT(drawn, 60);
    deck.engine.close();
    EXPECT_FALSE(deck.engine.hasGraph());
}

TEST_F(GraphPlayerTest, SourcePinsAreNamedAsSystemSourcesNameThem) {
    struct Case {
        std::string clip;
        std::vector<std::string> pins;
    };
    const Case cases[] = {
        {"video.mkv", {"Output"}},
        {"av.mov", {"Video", "Audio"}},
        {"twoaudio.mka", {"Audio", "Audio"}},
    };
    for (const Case& c : cases) {
        dshow::FilterGraph graph;
        dshow::SourceFilter* source = nullptr;
        ASSERT_EQ(graph.AddSourceFilter(clip(c.clip), "SOURCE", &source), dshow::S_OK) << c.clip;
        std::vector<std::string> names;
        for (int i = 0; i < source->GetPinCount(); ++i) names.push_back(source->GetPin(i)->name());
        EXPECT_EQ(names, c.pins) << c.clip;
    }
    // A file name never reaches FFmpeg's other protocols.
    dshow::FilterGraph graph;
    dshow::SourceFilter* source = nullptr;
    EXPECT_EQ(graph.AddSourceFilter("concat:" + clip("video.mkv") + "|" + clip("video.mkv"),
                                    "SOURCE", &source),
              dshow::VFW_E_NOT_FOUND);
    // No sink in the graph: the pin cannot be rendered.
    ASSERT_EQ(graph.AddSourceFilter(clip("video.mkv"), "SOURCE", &source), dshow::S_OK);
    EXPECT_EQ(graph.Render(source->FindPin("Output")), dshow::VFW_E_CANNOT_RENDER);
}
