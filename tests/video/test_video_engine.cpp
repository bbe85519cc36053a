// The FFmpeg video engine against the ffmpeg tools: clips made by the ffmpeg CLI from
// lavfi test sources, pictures compared with ffmpeg's own BGRA conversion, frame times
// with ffprobe, and the audio ring with ffmpeg's 16-bit decode.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "DrawTestUtil.h"
#include "common/Clock.h"
#include "common/Lock.h"
#include "common/LogHook.h"
#include "tests/support/TestSupport.h"
#include "video/VideoPlayerAVCodec.h"

namespace {

using testsupport::runCommand;

constexpr uint32_t kRingFrames = 600000;

struct Reference {
    int width = 0, height = 0;
    std::vector<double> times;                 // presentation time of each frame, seconds
    std::vector<std::vector<uint8_t>> frames;  // BGRA, in presentation order
};

class VideoEngineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { dir = new testsupport::TempDir("cvn-video"); }
    // The clips, made by ffmpeg on first use (each test runs in a process of its own).
    static std::string recipe(const std::string& name) {
        const std::string src = " -f lavfi -i testsrc2=size=160x120:rate=25:duration=4";
        const std::string sine = " -f lavfi -i sine=frequency=440:sample_rate=44100:duration=4";
        static const std::map<std::string, std::string> recipes = {
            {"h264.mp4", src + sine + " -c:v libx264 -bf 2 -g 50 -pix_fmt yuv420p -c:a aac -ac 2"},
            {"mpeg4.avi", src + sine + " -c:v mpeg4 -bf 2 -q:v 3 -c:a pcm_u8 -ac 1"},
            {"vp8.webm", src + sine + " -c:v libvpx -b:v 500k -c:a libvorbis -ac 2"},
            // Streams whose demuxers seek by bytes and timestamps read from the file, and
            // so may land after the target.
            {"mpeg2.mpg", src + sine + " -c:v mpeg2video -bf 2 -g 25 -q:v 3 -c:a mp2 -ac 2"},
            {"h264.ts", src + sine + " -c:v libx264 -bf 2 -g 25 -pix_fmt yuv420p -c:a aac -ac 2"},
            {"surround.mkv",
             src + " -f lavfi -i \"aevalsrc=0.1*sin(440*2*PI*t)|0.1*sin(550*2*PI*t)|"
                   "0.2*sin(660*2*PI*t)|0.05*sin(100*2*PI*t)|0.1*sin(770*2*PI*t)|"
                   "0.1*sin(880*2*PI*t):c=5.1:s=44100:d=4\" -c:v mpeg4 -c:a pcm_s16le"},
            // Audio 441 frames shorter than the pictures: the end padding and length rules.
            {"short.mkv", src +
                              " -f lavfi -i sine=frequency=440:sample_rate=44100:duration=3.99"
                              " -c:v mpeg4 -c:a pcm_s16le -ac 2"},
            // A white picture and a click, both at 1.0 s; the audio stream starts 0.5 s late.
            {"late.mkv",
             " -f lavfi -i \"testsrc2=size=160x120:rate=25:duration=3,"
             "drawbox=c=white:t=fill:enable='between(t,1,1.03)'\""
             " -itsoffset 0.5 -f lavfi -i"
             " \"aevalsrc='if(between(t,0.5,0.5005),0.9,0)':s=44100:d=2.5\""
             " -c:v mpeg4 -q:v 2 -c:a pcm_s16le"},
            {"interlaced.mkv", src + " -c:v mpeg2video -flags +ilme+ildct -top 1 -q:v 2 -an"},
            // A key frame every 30 s.
            {"keys.mp4",
             " -f lavfi -i testsrc2=size=64x48:rate=25:duration=32 -c:v libx264 -bf 0 "
             "-x264-params keyint=750:min-keyint=750:scenecut=0 -an"},
            {"audio.wav", " -f lavfi -i sine=duration=1 -c:a pcm_s16le"},
            // 0.9 + 0.7 x 0.9 of full scale on the left and right after the fold.
            {"loud.mkv",
             " -f lavfi -i testsrc2=size=64x48:rate=25:duration=1 -f lavfi -i "
             "\"aevalsrc=0.9*sin(440*2*PI*t)|0.9*sin(440*2*PI*t)|0.9*sin(440*2*PI*t)|0|0|0:"
             "c=5.1:s=44100:d=1\" -c:v mpeg4 -c:a pcm_s16le"},
        };
        auto it = recipes.find(name);
        return it == recipes.end() ? "" : it->second;
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    static void make(const std::string& name, const std::string& args) {
        int status = 0;
        runCommand("ffmpeg -v error -y" + args + " " + dir->file(name) + " 2>&1", &status);
        ASSERT_EQ(status, 0) << name;
    }
    static std::string clip(const std::string& name) {
        const std::string path = dir->file(name);
        if (name == "text.mkv") {
            std::ofstream(path) << "not a video at all";
        } else if (!std::filesystem::exists(path) && !recipe(name).empty()) {
            make(name, recipe(name));
        }
        return path;
    }

    // Every picture of a clip as ffmpeg converts it, with ffprobe's times.
    static Reference reference(const std::string& name, const std::string& filter = "") {
        Reference r;
        const std::string path = clip(name);  // made on first use
        std::istringstream size(runCommand(
            "ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 " +
            path));
        char comma;
        size >> r.width >> comma >> r.height;
        std::istringstream t(runCommand("ffprobe -v error -select_streams v:0 -show_entries "
                                        "frame=best_effort_timestamp_time,pts_time -of "
                                        "csv=p=0 " +
                                        path));
        // Times count from the file's start (an MPEG stream's first time is not 0), as
        // the play position does.
        const double start =
            std::atof(runCommand("ffprobe -v error -show_entries format=start_time -of csv=p=0 " +
                                 path)
                          .c_str());
        // ffprobe prints pts_time, then best_effort_timestamp_time: the best-effort time,
        // or the pts where there is none.
        for (std::string line; std::getline(t, line);) {
            if (line.empty()) continue;
            const size_t comma = line.find(',');
            const std::string first = line.substr(0, comma);
            const std::string second = comma == std::string::npos ? "" : line.substr(comma + 1);
            const std::string& use = (second == "N/A" || second.empty()) ? first : second;
            if (use != "N/A") {
                r.times.push_back(std::atof(use.c_str()) - start);
            } else {
                // A picture without any time (the last one out of a B-frame decoder): one
                // frame after the one before.
                const size_t n = r.times.size();
                r.times.push_back(n >= 2 ? 2 * r.times[n - 1] - r.times[n - 2] : 0);
            }
        }
        const std::string raw = dir->file(name + ".bgra");
        runCommand("ffmpeg -v error -y -i " + path + " " + filter +
                   " -fps_mode passthrough -pix_fmt bgra -f rawvideo " + raw);
        std::ifstream in(raw, std::ios::binary);
        std::vector<uint8_t> all((std::istreambuf_iterator<char>(in)), {});
        const size_t bytes = size_t(r.width) * r.height * 4;
        for (size_t at = 0; bytes && at + bytes <= all.size(); at += bytes)
            r.frames.emplace_back(all.begin() + long(at), all.begin() + long(at + bytes));
        return r;
    }
    // The index of the picture shown at time p: the last one that starts at or before it.
    static int expectedIndex(const Reference& r, double p) {
        int index = 0;
        for (size_t i = 0; i < r.times.size(); ++i)
            if (r.times[i] <= std::round(p * 1000) / 1000 + 1e-6) index = int(i);
        return index;
    }
    static double meanDifference(const Picture& p, const std::vector<uint8_t>& f) {
        double sum = 0;
        const size_t n = size_t(p.width) * p.height * 4;
        for (size_t i = 0; i < n; ++i) sum += std::abs(int(p.pixels[i]) - int(f[i]));
        return sum / double(n);
    }
    static int bestMatch(const Picture& p, const Reference& r, double* difference = nullptr) {
        int best = -1;
        double bestDiff = 1e9;
        for (size_t i = 0; i < r.frames.size(); ++i) {
            const double d = meanDifference(p, r.frames[i]);
            if (d < bestDiff) {
                bestDiff = d;
                best = int(i);
            }
        }
        if (difference) *difference = bestDiff;
        return best;
    }

    template <class Engine>
    struct DeckOf {
        std::vector<int16_t> ring = std::vector<int16_t>(size_t(kRingFrames) * 2);
        Engine engine{nullptr};
        int open(const std::string& path) {
            engine.openStream(ring.data(), kRingFrames, 16, "", 0, 0);
            return engine.openVideo(path);
        }
        double rate() { return engine.getProperty(kPropSourceRate, 0); }
        // Converts the picture for play position p (seconds, whole milliseconds), as a draw
        // does.
        void showAt(double p, bool jump) {
            const double frames = std::round(p * 1000) * (rate() / 1000);
            if (jump)
                engine.jumpTo(frames);
            else
                engine.setPosition(frames);
            // A draw decodes a bounded number of pictures; after a jump to a distant key
            // frame the following draws catch up.
            for (int i = 0; i < 100 && engine.decodeAhead(true) == 1;) ++i;
            engine.drawVideo(nullptr, 0, 0, 0, 0, 1, nullptr, 0);
        }
        // Runs the loading step until the ring holds `frames` frames or the audio ended.
        void fillAudio(int64_t frames) {
            const double until = getTimeMs() + 20000;
            while (engine.getRingEnd() < frames && getTimeMs() < until) {
                const int64_t before = engine.getRingEnd();
                engine.fillBuffer(1);
                if (engine.getRingEnd() == before && engine.getLengthFrames() <= before) break;
            }
        }
    };

    using Deck = DeckOf<VideoPlayerAVCodec>;

    static testsupport::TempDir* dir;
};

testsupport::TempDir* VideoEngineTest::dir = nullptr;

// An engine whose decoder thread can be held before a round, as a busy machine holds a
// thread below normal priority that is not scheduled, or one that waits for the engine
// lock while the loader's seeks take it.
class HeldDecoderEngine : public VideoPlayerAVCodec {
public:
    using VideoPlayerAVCodec::VideoPlayerAVCodec;
    // The thread is stopped while this part of the engine still stands.
    ~HeldDecoderEngine() override { close(); }
    // The thread's next round waits in the hook until release().
    void holdNextRound() { holding = true; }
    bool waitUntilHeld(double ms) { return held.wait(ms); }
    void release() {
        holding = false;
        released.set();
    }
    int decodeAhead(bool urgent) override {
        if (!urgent && holding.load()) {
            held.set();
            released.wait();
        }
        return VideoPlayerAVCodec::decodeAhead(urgent);
    }

private:
    std::atomic<bool> holding{false};
    Event held{true};
    Event released{true};
};

TEST_F(VideoEngineTest, OpenCodes) {
    const struct {
        const char* name;
        int code;
    } cases[] = {{"h264.mp4", 0},  {"vp8.webm", 0},         {"interlaced.mkv", 0},
                 {"audio.wav", -3}, {"missing.mp4", -1},    {"text.mkv", -1}};
    for (const auto& c : cases) {
        Deck deck;
        EXPECT_EQ(deck.open(clip(c.name)), c.code) << c.name;
    }
    {
        // A video stream whose codec nothing decodes: the AVI's fourcc made unknown.
        const std::string path = dir->file("nodecoder.avi");
        std::ifstream in(clip("mpeg4.avi"), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        for (size_t at = bytes.find("FMP4"); at != std::string::npos; at = bytes.find("FMP4"))
            bytes.replace(at, 4, "ZZZZ");
        std::ofstream(path, std::ios::binary) << bytes;
        Deck deck;
        EXPECT_EQ(deck.open(path), -4);
    }
    // One engine opened again and again: each open starts from a clean state.
    Deck deck;
    EXPECT_EQ(deck.open(clip("audio.wav")), -3);
    EXPECT_EQ(deck.open(clip("h264.mp4")), 0);
    EXPECT_EQ(deck.engine.getVideoWidth(), 160);
    EXPECT_EQ(deck.engine.getVideoHeight(), 120);
    EXPECT_EQ(deck.engine.getLengthFrames(), 4 * 44100u);
}

TEST_F(VideoEngineTest, AStreamLargerThanAPictureIsRefusedBeforeItsFramesAreMade) {
    // A YUV4MPEG2 header alone gives the size; not even one frame's bytes follow. Before,
    // this 12000 x 12000 stream made a picture of 550 MiB and 50 cache frames of 206 MiB.
    const std::string path = dir->file("huge.y4m");
    std::ofstream(path, std::ios::binary)
        << "YUV4MPEG2 W12000 H12000 F25:1 Ip A1:1 C420jpeg\nFRAME\n" << std::string(64, 'x');
    static std::string logged;
    logged.clear();
    setLogSink([](const std::string& line) { logged += line + "\n"; });
    Deck deck;
    EXPECT_EQ(deck.open(path), -5);
    setLogSink(nullptr);
    EXPECT_NE(logged.find("12000 x 12000 pixels is larger than any picture"), std::string::npos)
        << logged;
    // The engine opens an ordinary video afterwards.
    EXPECT_EQ(deck.open(clip("h264.mp4")), 0);
    EXPECT_EQ(deck.engine.getVideoWidth(), 160);
}

TEST_F(VideoEngineTest, PictureAtPlayPositionIsFfmpegsFrame) {
    for (const char* name : {"h264.mp4", "mpeg4.avi", "vp8.webm", "mpeg2.mpg", "h264.ts"}) {
        const Reference ref = reference(name);
        ASSERT_GT(ref.frames.size(), 90u) << name;
        ASSERT_EQ(ref.frames.size(), ref.times.size()) << name;
        Deck deck;
        ASSERT_EQ(deck.open(clip(name)), 0) << name;
        // Played forward (the play position moves, no jumps), then jumped about.
        for (double p = 0; p < 2.0; p += 0.13) {
            deck.showAt(p, false);
            double diff = 0;
            EXPECT_EQ(bestMatch(*deck.engine.getPicture(), ref, &diff), expectedIndex(ref, p))
                << name << " at " << p;
            EXPECT_LT(diff, 2.0) << name << " at " << p;
        }
        for (double p : {3.5, 0.3, 2.96, 1.0, 0.5, 3.9, 0.04}) {
            deck.showAt(p, true);
            double diff = 0;
            EXPECT_EQ(bestMatch(*deck.engine.getPicture(), ref, &diff), expectedIndex(ref, p))
                << name << " jump to " << p;
            EXPECT_LT(diff, 2.0) << name << " jump to " << p;
            EXPECT_NEAR(deck.engine.getLastShownPts() * deck.engine.getTimeBase(),
                        ref.times[size_t(expectedIndex(ref, p))], 1e-3);
        }
    }
}

TEST_F(VideoEngineTest, InterlacedPicturesAreDeinterlacedLikePpFd) {
    const Reference ref = reference("interlaced.mkv", "-vf pp=fd");
    Deck deck;
    ASSERT_EQ(deck.open(clip("interlaced.mkv")), 0);
    for (double p : {0.0, 0.52, 1.6}) {
        deck.showAt(p, true);
        double diff = 0;
        EXPECT_EQ(bestMatch(*deck.engine.getPicture(), ref, &diff), expectedIndex(ref, p));
        EXPECT_LT(diff, 2.0);
    }
    EXPECT_TRUE(deck.engine.isDeinterlacing());
    // A new open starts without deinterlacing.
    ASSERT_EQ(deck.open(clip("h264.mp4")), 0);
    deck.showAt(0.5, true);
    EXPECT_FALSE(deck.engine.isDeinterlacing());
}

// ffmpeg's 16-bit decode of a clip's audio, interleaved in the stream's channels.
std::vector<int16_t> decodeAudio(const std::string& path) {
    const std::string raw = path + ".s16";
    runCommand("ffmpeg -v error -y -i " + path + " -map 0:a -c:a pcm_s16le -f s16le " + raw);
    std::ifstream in(raw, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    std::vector<int16_t> s(bytes.size() / 2);
    std::memcpy(s.data(), bytes.data(), s.size() * 2);
    return s;
}

TEST_F(VideoEngineTest, AudioInTheRingIsFfmpegsDecode) {
    const struct {
        const char* name;
        int channels;
    } cases[] = {{"h264.mp4", 2}, {"mpeg4.avi", 1}, {"vp8.webm", 2}, {"surround.mkv", 6}};
    for (const auto& c : cases) {
        const std::vector<int16_t> ref = decodeAudio(clip(c.name));
        const int64_t frames = int64_t(ref.size()) / c.channels;
        ASSERT_GT(frames, 44100 * 3) << c.name;
        Deck deck;
        ASSERT_EQ(deck.open(clip(c.name)), 0) << c.name;
        EXPECT_EQ(deck.rate(), 44100);
        deck.fillAudio(frames);
        ASSERT_GE(deck.engine.getRingEnd(), frames) << c.name;
        // What lies beyond the track's length (the codec's last block) is never played.
        const int64_t compared = std::min<int64_t>(frames, deck.engine.getLengthFrames());
        EXPECT_GT(compared, 44100 * 3);
        int bad = 0;
        for (int64_t i = 0; i < compared; ++i) {
            const int16_t* f = &ref[size_t(i * c.channels)];
            double l = f[0], r = c.channels == 1 ? f[0] : f[1];
            if (c.channels == 6) {
                // Folded with the centre at 0.7 on both sides; quiet enough that the
                // limiter leaves it alone.
                l = std::trunc(f[0] + 0.7 * f[2]);
                r = std::trunc(f[1] + 0.7 * f[2]);
            }
            if (std::abs(deck.engine.getSample(i, 0) - l) > 1 ||
                std::abs(deck.engine.getSample(i, 1) - r) > 1)
                ++bad;
        }
        EXPECT_EQ(bad, 0) << c.name << " of " << frames;
    }
}

TEST_F(VideoEngineTest, FoldedSurroundIsLimited) {
    const std::string loud = clip("loud.mkv");
    Deck deck;
    ASSERT_EQ(deck.open(loud), 0);
    deck.fillAudio(40000);
    int peak = 0;
    for (int64_t i = 0; i < 40000; ++i) peak = std::max(peak, std::abs(deck.engine.getSample(i, 0)));
    // 0.9 + 0.7 x 0.9 of full scale would wrap a 16-bit sample: the limiter keeps it in.
    EXPECT_GT(peak, 20000);
    EXPECT_LE(peak, 32767);
}

TEST_F(VideoEngineTest, EndOfAudioPaddingAndLength) {
    Deck deck;
    ASSERT_EQ(deck.open(clip("short.mkv")), 0);
    const double duration = std::atof(
        runCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 " + clip("short.mkv"))
            .c_str());
    // The length the open sets (the loading thread may already have ended the sound).
    const uint32_t length = uint32_t(duration * 44100);
    const int64_t audio = int64_t(decodeAudio(clip("short.mkv")).size() / 2);
    ASSERT_LT(length - audio, 1000);
    deck.fillAudio(length);
    // The end adds half the missing frames (at most 512) of silence, and the track ends
    // there since that was less than 1000 frames short.
    const int64_t padded = audio + std::min<int64_t>(length - audio, 1024) / 2;
    EXPECT_EQ(deck.engine.getRingEnd(), padded);
    EXPECT_EQ(deck.engine.getLengthFrames(), uint32_t(padded));
    EXPECT_EQ(deck.engine.getSample(padded - 1, 0), 0);
}

TEST_F(VideoEngineTest, LateAudioMeetsItsPictureThroughTheSharedZero) {
    Deck deck;
    ASSERT_EQ(deck.open(clip("late.mkv")), 0);
    deck.fillAudio(int64_t(2.9 * 44100));
    int64_t click = -1;
    for (int64_t i = 0; i < deck.engine.getRingEnd() && click < 0; ++i)
        if (deck.engine.getSample(i, 0) > 20000) click = i;
    ASSERT_GE(click, 0);
    // The half second before the sound is silence in the ring, not a gap before it.
    EXPECT_EQ(deck.engine.getRingStart(), 0);
    // The first white picture.
    double white = -1;
    for (double p = 0.8; p < 1.3 && white < 0; p += 0.01) {
        deck.showAt(p, false);
        const uint8_t* px = deck.engine.getPicture()->row(60) + 80 * 4;
        if (px[0] > 240 && px[1] > 240 && px[2] > 240) white = p;
    }
    ASSERT_GE(white, 0);
    EXPECT_NEAR(double(click) / 44100, 1.0, 1.0 / 25);
    EXPECT_NEAR(white, double(click) / 44100, 1.0 / 25 + 0.01);
}

TEST_F(VideoEngineTest, SeeksInsideTheCacheDoNotTouchTheFile) {
    const Reference ref = reference("h264.mp4");
    Deck deck;
    ASSERT_EQ(deck.open(clip("h264.mp4")), 0);
    for (double p = 0; p <= 1.6; p += 0.04) deck.showAt(p, false);
    const int seeks = deck.engine.getCounters().demuxerSeeks;
    deck.showAt(0.9, true);
    EXPECT_EQ(deck.engine.getCounters().demuxerSeeks, seeks);
    EXPECT_EQ(bestMatch(*deck.engine.getPicture(), ref), expectedIndex(ref, 0.9));
    // Outside the cache, forwards and backwards: one backward seek each.
    deck.showAt(3.2, true);
    EXPECT_EQ(deck.engine.getCounters().demuxerSeeks, seeks + 1);
    EXPECT_EQ(bestMatch(*deck.engine.getPicture(), ref), expectedIndex(ref, 3.2));
    deck.showAt(0.1, true);
    EXPECT_EQ(deck.engine.getCounters().demuxerSeeks, seeks + 2);
    EXPECT_EQ(bestMatch(*deck.engine.getPicture(), ref), expectedIndex(ref, 0.1));
    EXPECT_EQ(deck.engine.getCounters().anyFrameSeeks, 0);
}

TEST_F(VideoEngineTest, FarLandingSeeksAgainToAnyFrame) {
    const Reference ref = reference("keys.mp4");
    Deck deck;
    ASSERT_EQ(deck.open(clip("keys.mp4")), 0);
    // The backward seek lands on the key frame at 0 s, 25 s early.
    deck.showAt(25.0, true);
    EXPECT_EQ(deck.engine.getCounters().anyFrameSeeks, 1);
    // Past the next key frame the pictures are whole again.
    deck.showAt(31.0, true);
    EXPECT_EQ(bestMatch(*deck.engine.getPicture(), ref), expectedIndex(ref, 31.0));
}

TEST_F(VideoEngineTest, LastPictureStaysAndTheThreadIdles) {
    const Reference ref = reference("h264.mp4");
    Deck deck;
    ASSERT_EQ(deck.open(clip("h264.mp4")), 0);
    deck.showAt(3.9, true);
    deck.showAt(3.999, false);
    EXPECT_EQ(bestMatch(*deck.engine.getPicture(), ref), int(ref.frames.size()) - 1);
    const double until = getTimeMs() + 10000;
    while (!deck.engine.isDecoderThreadIdle() && getTimeMs() < until) sleepMs(5);
    EXPECT_TRUE(deck.engine.isDecoderThreadIdle());
}

TEST_F(VideoEngineTest, TwoDecksKeepTheirOwnPictureTimes) {
    const Reference a = reference("h264.mp4");
    const Reference b = reference("mpeg4.avi");
    Deck one, two;
    ASSERT_EQ(one.open(clip("h264.mp4")), 0);
    ASSERT_EQ(two.open(clip("mpeg4.avi")), 0);
    std::vector<int> wrong(2, 0);
    auto play = [&](Deck& d, const Reference& r, double offset, int& errors) {
        for (double p = offset; p < offset + 1.5; p += 0.08) {
            d.showAt(p, false);
            if (bestMatch(*d.engine.getPicture(), r) != expectedIndex(r, p)) ++errors;
        }
    };
    std::thread t1(play, std::ref(one), std::cref(a), 0.0, std::ref(wrong[0]));
    std::thread t2(play, std::ref(two), std::cref(b), 2.0, std::ref(wrong[1]));
    t1.join();
    t2.join();
    EXPECT_EQ(wrong[0], 0);
    EXPECT_EQ(wrong[1], 0);
}

// Each caller on its own thread, as in the program: the UI thread jumps, draws and
// reopens, the loading thread runs the loader step with its re-seeks, and the engine's
// decoder thread decodes ahead throughout.
TEST_F(VideoEngineTest, OpenCloseSeekDrawFromTheirThreads) {
    const Reference ref = reference("mpeg4.avi");
    Deck deck;
    ASSERT_EQ(deck.open(clip("h264.mp4")), 0);
    std::atomic<bool> stop{false};
    std::thread loader([&] {
        for (int i = 0; !stop.load(); ++i) {
            deck.engine.fillBuffer(1);
            if (i % 50 == 0) deck.engine.seekDecoder(uint32_t(i % 150) * 1000, true);
        }
    });
    for (int i = 0; i < 40; ++i) {
        deck.engine.jumpTo((i * 37 % 35) * 0.1 * 44100);
        deck.engine.drawVideo(nullptr, 0, 0, 0, 0, 1, nullptr, 0);
        if (i == 20) {
            EXPECT_EQ(deck.engine.openVideo(clip("mpeg4.avi")), 0);
        }
    }
    deck.engine.close();
    EXPECT_EQ(deck.open(clip("mpeg4.avi")), 0);
    deck.showAt(2.0, true);
    stop = true;
    loader.join();
    EXPECT_EQ(bestMatch(*deck.engine.getPicture(), ref), expectedIndex(ref, 2.0));
}

// The decoder thread comes round to its stop flag only long after the close asked for
// it: the close waits for it however long that takes (and says so in the log), a re-seek
// asked for meanwhile leaves the closing file alone, and the next open of the deck
// succeeds and shows the picture for its play position.
TEST_F(VideoEngineTest, CloseWaitsForASlowDecoderThread) {
    const Reference ref = reference("mpeg4.avi");
    DeckOf<HeldDecoderEngine> deck;
    ASSERT_EQ(deck.open(clip("h264.mp4")), 0);
    deck.engine.holdNextRound();
    ASSERT_TRUE(deck.engine.waitUntilHeld(20000)) << "the decoder thread ran no round";
    static Event* waiting = nullptr;
    static std::string logged;
    Event closeWaits(true);
    waiting = &closeWaits;
    logged.clear();
    setLogSink([](const std::string& line) {
        logged += line + "\n";
        if (line.find("VideoDecoderThread") != std::string::npos) waiting->set();
    });
    // The thread is let go once the close has said it waits for it, or after a bound
    // that fails the test rather than hang it.
    const int64_t ringStart = deck.engine.getRingStart();
    int64_t ringStartAfterSeek = ringStart;
    bool closeSaidItWaits = false;
    std::thread loader([&] {
        closeSaidItWaits = closeWaits.wait(60000);
        if (closeSaidItWaits) {
            deck.engine.seekDecoder(3 * 44100, true);
            ringStartAfterSeek = deck.engine.getRingStart();
        }
        deck.engine.release();
    });
    deck.engine.close();
    loader.join();
    setLogSink(nullptr);
    waiting = nullptr;
    EXPECT_TRUE(closeSaidItWaits) << logged;
    EXPECT_NE(logged.find("VideoDecoderThread is slow to stop"), std::string::npos) << logged;
    EXPECT_EQ(ringStartAfterSeek, ringStart) << "the re-seek moved the closing file's ring";
    ASSERT_EQ(deck.open(clip("mpeg4.avi")), 0);
    deck.showAt(2.0, true);
    EXPECT_EQ(bestMatch(*deck.engine.getPicture(), ref), expectedIndex(ref, 2.0));
}

// Once the picture has a texture on the target's device, later pictures are converted
// straight into it; what is drawn is still ffmpeg's picture for the play position.
TEST_F(VideoEngineTest, PicturesGoStraightIntoTheTexture) {
    const Reference ref = reference("h264.mp4");
    auto device = drawtest::referenceDevice();
    Deck deck;
    ASSERT_EQ(deck.open(clip("h264.mp4")), 0);
    drawtest::Target t(*device, 160, 120);
    deck.showAt(0.5, true);
    deck.engine.drawVideo(&t.picture, 0, 0, 160, 120, 1, nullptr, 0);
    deck.engine.setPosition(44100);
    deck.engine.drawVideo(&t.picture, 0, 0, 160, 120, 1, nullptr, 0);
    EXPECT_EQ(deck.engine.getCounters().intoTexture, 1);
    const auto px = t.pixels();
    const int tw = t.picture.texture->width();
    const std::vector<uint8_t>& want = ref.frames[size_t(expectedIndex(ref, 1.0))];
    double sum = 0;
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x)
            for (int c = 0; c < 3; ++c)
                sum += std::abs(int((px[size_t(y) * tw + x] >> (8 * c)) & 0xFF) -
                                int(want[(size_t(y) * 160 + x) * 4 + c]));
    EXPECT_LT(sum / (160 * 120 * 3), 2.0);
}

// Drawing: a 160 x 120 picture (4:3) into rectangles of other shapes.
TEST_F(VideoEngineTest, DrawFitsCropsAndFades) {
    auto device = drawtest::referenceDevice();
    Deck deck;
    ASSERT_EQ(deck.open(clip("h264.mp4")), 0);
    deck.showAt(1.0, true);
    // Pillar-boxed in a wide rectangle, letter-boxed in a tall one: black bands at both
    // sides, the picture's centre in the middle.
    const struct {
        int w, h, bandX1, bandY1, bandX2, bandY2;
    } boxes[] = {{320, 120, 40, 60, 280, 60}, {160, 240, 80, 20, 80, 220}};
    for (const auto& b : boxes) {
        drawtest::Target t(*device, b.w, b.h);
        deck.engine.drawVideo(&t.picture, 0, 0, float(b.w), float(b.h), 1, nullptr, 0);
        const auto px = t.pixels();
        const int tw = t.picture.texture->width();
        EXPECT_EQ(px[size_t(b.bandY1) * tw + b.bandX1], 0xFF000000u) << b.w << "x" << b.h;
        EXPECT_EQ(px[size_t(b.bandY2) * tw + b.bandX2], 0xFF000000u) << b.w << "x" << b.h;
        EXPECT_EQ(px[size_t(b.h / 2) * tw + b.w / 2] | 0xFF000000u,
                  drawtest::pixelAt(*deck.engine.getPicture(), 80, 60) | 0xFF000000u);
    }
    // Crop 16:9: a 4:3 source loses equal bands at top and bottom, a 2.35:1 one at the
    // sides. The sources are green inside the 16:9 window and red outside it.
    const uint32_t green = 0xFF00FF00u, red = 0xFFFF0000u;
    auto banded = [&](int w, int h, int bandX, int bandY) {
        auto p = drawtest::uniform(w, h, green, PictureAlpha::opaque);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (x < bandX || x >= w - bandX || y < bandY || y >= h - bandY)
                    drawtest::setPixel(*p, x, y, red);
        return p;
    };
    deck.engine.setCropAspect(16.0 / 9);
    const struct {
        int w, h, bandX, bandY, outW, outH;
    } crops[] = {{160, 120, 0, 15, 160, 90}, {282, 120, 35, 0, 213, 120}};
    for (const auto& c : crops) {
        auto source = banded(c.w, c.h, c.bandX, c.bandY);
        drawtest::Target t(*device, c.outW, c.outH);
        deck.engine.drawVideo(&t.picture, 0, 0, float(c.outW), float(c.outH), 1, source.get(), 0);
        const auto px = t.pixels();
        const int tw = t.picture.texture->width();
        int redSeen = 0;
        for (int y = 1; y < c.outH - 1; ++y)
            for (int x = 1; x < c.outW - 1; ++x)
                if (px[size_t(y) * tw + x] != green) ++redSeen;
        EXPECT_EQ(redSeen, 0) << c.w << "x" << c.h;
    }
    deck.engine.setCropAspect(0);
    // Opacity: 0 leaves the target as it was, 1 covers it, 0.5 lies between.
    auto solid = drawtest::uniform(16, 12, green, PictureAlpha::opaque);
    const struct {
        float opacity;
        int lo, hi;
    } fades[] = {{0.f, 0, 0}, {1.f, 255, 255}, {0.5f, 100, 160}};
    for (const auto& f : fades) {
        drawtest::Target t(*device, 16, 12);
        deck.engine.drawVideo(&t.picture, 0, 0, 16, 12, f.opacity, solid.get(), 0);
        const int g = int((t.at(8, 6) >> 8) & 0xFF);
        EXPECT_GE(g, f.lo) << f.opacity;
        EXPECT_LE(g, f.hi) << f.opacity;
    }
}

}  // namespace

