// The capture engine on libavdevice's lavfi input (the test back end), with frames compared
// against the ffmpeg CLI's own output of the same filter graph; files made by ffmpeg; and
// this machine's real V4L2 enumeration, which has no video device nodes.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DrawTestUtil.h"
#include "common/Clock.h"
#include "tests/support/TestSupport.h"
#include "video/VideoCapture.h"

namespace {

using testsupport::runCommand;

// A one-second source: 25 frames, then the end of the input, so the last frame stays.
const char kBgr24Graph[] = "testsrc2=size=64x48:rate=25:duration=1,format=bgr24";
const char kRgb24Graph[] = "testsrc2=size=80x60:rate=25:duration=1,format=rgb24";
constexpr int kSourceFrames = 25;

bool waitUntil(const std::function<bool()>& done, double boundMs = 20000) {
    const double t0 = getTimeMs();
    while (!done()) {
        if (getTimeMs() - t0 > boundMs) return false;
        sleepMs(5);
    }
    return true;
}

// The last frame of a graph as the ffmpeg CLI converts it.
std::vector<uint8_t> lastFrame(const std::string& graph, const std::string& pixFmt, int w, int h,
                               int bytesPerPixel) {
    testsupport::TempDir dir("cvn-capture");
    const std::string raw = dir.file("frames.raw");
    int status = 0;
    runCommand("ffmpeg -v error -y -f lavfi -i \"" + graph + "\" -pix_fmt " + pixFmt +
                   " -f rawvideo " + raw + " 2>&1",
               &status);
    EXPECT_EQ(status, 0);
    std::ifstream in(raw, std::ios::binary);
    std::vector<uint8_t> all((std::istreambuf_iterator<char>(in)), {});
    const size_t frame = size_t(w) * h * bytesPerPixel;
    EXPECT_EQ(all.size(), frame * kSourceFrames);
    if (all.size() < frame) return {};
    return {all.end() - long(frame), all.end()};
}

// A clip made by the ffmpeg CLI from its arguments.
bool makeClip(const std::string& args, const std::string& path) {
    int status = 0;
    runCommand("ffmpeg -v error -y " + args + " " + path + " 2>&1", &status);
    return status == 0;
}

struct Screen {
    std::unique_ptr<gfx::SoftwareDevice> device = drawtest::referenceDevice();
    drawtest::Target target{*device, 64, 48};
};

capture::TestBackend twoCameras() {
    return capture::TestBackend(
        std::vector<capture::DeviceInfo>{{"Cam A", kBgr24Graph}, {"Cam B", kRgb24Graph}});
}

}  // namespace

TEST(VideoCapture, OpensDevicesByName) {
    capture::TestBackend cams = twoCameras();
    EXPECT_EQ(getCaptureDeviceName(0, cams), "Cam A");
    EXPECT_EQ(getCaptureDeviceName(1, cams), "Cam B");
    EXPECT_EQ(getCaptureDeviceName(2, cams), "");
    EXPECT_EQ(getCaptureDeviceName(-1, cams), "");

    struct Case {
        const char* path;
        int result;
        int width, height;  // of the picture, when opened
        capture::Subtype subtype;
    } cases[] = {
        {"capture:", 0, 64, 48, capture::Subtype::rgb24},       // the first device
        {"CAPTURE:", 0, 64, 48, capture::Subtype::rgb24},       // the prefix in any case
        {"capture:Cam B", 0, 80, 60, capture::Subtype::rgb32},  // by name; no RGB24 offered
        {"capture:Cam C", -1, 0, 0, capture::Subtype::none},    // no such device
        {"capture:cam b", -1, 0, 0, capture::Subtype::none},    // names compare exactly
        {"capture:Cam A ", -1, 0, 0, capture::Subtype::none},
    };
    for (const Case& c : cases) {
        VideoCapture engine(&cams);
        EXPECT_EQ(engine.openVideo(c.path), c.result) << c.path;
        EXPECT_EQ(engine.getVideoWidth(), c.width) << c.path;
        EXPECT_EQ(engine.getVideoHeight(), c.height) << c.path;
        if (c.result == 0) {
            EXPECT_EQ(engine.getSubtype(), c.subtype) << c.path;
        }
    }

    capture::TestBackend none(std::vector<capture::DeviceInfo>{});
    VideoCapture engine(&none);
    EXPECT_EQ(engine.openVideo("capture:"), -1);
    EXPECT_EQ(getCaptureDeviceName(0, none), "");
}

// Frames equal ffmpeg's conversion of the same graph, upright whichever way the source
// hands its rows, and only once a draw has named a target.
TEST(VideoCapture, FramesMatchFfmpegInBothLayoutsAndBothRowOrders) {
    struct Case {
        const char* name;
        const char* graph;
        bool bottomUp;
        capture::Subtype subtype;
        const char* ffmpegFormat;
        int bytesPerPixel;
        int width, height;
    } cases[] = {
        {"RGB24 top-down", kBgr24Graph, false, capture::Subtype::rgb24, "bgr24", 3, 64, 48},
        {"RGB24 bottom-up", kBgr24Graph, true, capture::Subtype::rgb24, "bgr24", 3, 64, 48},
        {"RGB32 top-down", kRgb24Graph, false, capture::Subtype::rgb32, "bgra", 4, 80, 60},
        {"RGB32 bottom-up", kRgb24Graph, true, capture::Subtype::rgb32, "bgra", 4, 80, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        capture::DeviceInfo cam{"Cam", c.graph};
        cam.bottomUp = c.bottomUp;
        capture::TestBackend backend(std::vector<capture::DeviceInfo>{cam});
        Screen screen;  // outlives the engine, whose texture is on its device
        VideoCapture engine(&backend);
        ASSERT_EQ(engine.openVideo("capture:Cam"), 0);
        EXPECT_EQ(engine.getSubtype(), c.subtype);
        const int rowBytes = (c.width * c.bytesPerPixel + 3) & ~3;
        EXPECT_EQ(engine.getStride(), c.bottomUp ? -rowBytes : rowBytes);

        // Before the first draw nothing is read, so nothing is copied.
        EXPECT_EQ(engine.readFrame(0), -1);
        EXPECT_EQ(engine.getCounters().framesCopied, 0);
        int w = 0, h = 0;
        std::vector<uint8_t> before = engine.copyPixels(w, h);
        ASSERT_EQ(before.size(), size_t(c.width) * c.height * 4);
        EXPECT_EQ(std::count(before.begin(), before.end(), 0), long(before.size()));

        engine.drawVideo(&screen.target.picture, 0, 0, 64, 48, 1, nullptr, 0);
        ASSERT_TRUE(waitUntil([&] { return engine.getCounters().framesCopied == kSourceFrames; }))
            << engine.getCounters().framesCopied;
        // Past the end of the source: the last frame stays in the picture.
        const int reads = engine.getCounters().reads;
        ASSERT_TRUE(waitUntil([&] { return engine.getCounters().reads > reads + 2; }));
        EXPECT_EQ(engine.getCounters().framesCopied, kSourceFrames);

        const std::vector<uint8_t> want =
            lastFrame(c.graph, c.ffmpegFormat, c.width, c.height, c.bytesPerPixel);
        const std::vector<uint8_t> got = engine.copyPixels(w, h);
        ASSERT_EQ(want.size(), size_t(w) * h * c.bytesPerPixel);
        int wrong = 0;
        for (size_t i = 0; i < size_t(w) * h; ++i) {
            for (int b = 0; b < c.bytesPerPixel; ++b)
                wrong += got[i * 4 + b] != want[i * c.bytesPerPixel + b];
            // RGB24 fills three bytes of each pixel; the fourth stays as it was.
            if (c.bytesPerPixel == 3) wrong += got[i * 4 + 3] != 0;
        }
        EXPECT_EQ(wrong, 0);
    }
}

// The draw makes the texture from the thread's pixels and fits the picture to its aspect.
TEST(VideoCapture, DrawShowsTheFrameFitted) {
    capture::TestBackend backend(std::vector<capture::DeviceInfo>{{"Cam", kBgr24Graph}});
    Screen screen;
    VideoCapture engine(&backend);
    ASSERT_EQ(engine.openVideo("capture:"), 0);
    engine.drawVideo(&screen.target.picture, 0, 0, 64, 48, 1, nullptr, 0);
    ASSERT_TRUE(waitUntil([&] { return engine.getCounters().framesCopied == kSourceFrames; }));
    int w = 0, h = 0;
    const std::vector<uint8_t> frame = engine.copyPixels(w, h);

    // 64 x 48 into 64 x 48: 1:1.
    screen.target.bind(0xFF000000u);
    engine.drawVideo(&screen.target.picture, 0, 0, 64, 48, 1, nullptr, 0);
    const std::vector<uint32_t> shown = screen.target.pixels();
    const int tw = screen.target.picture.texture->width();
    int far = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t p = shown[size_t(y) * tw + x];
            const uint8_t* f = &frame[(size_t(y) * w + x) * 4];
            for (int b = 0; b < 3; ++b) far += std::abs(int((p >> (8 * b)) & 0xFF) - f[b]) > 1;
        }
    EXPECT_EQ(far, 0);

    // An aspect factor f stretches by (w / h) / f: 64 x 48 at f = 16/9 gives a = 0.75, too
    // tall at full width (48 x 64 / (64 x 0.75) = 64 rows), so full height and
    // 48 x 0.75 x 64 / 48 = 48 columns, centred: columns 0..7 and 56..63 stay black.
    screen.target.bind(0xFF000000u);
    engine.drawVideo(&screen.target.picture, 0, 0, 64, 48, 1, nullptr, 16.0 / 9);
    for (int y : {0, 24, 47}) {
        EXPECT_EQ(screen.target.at(3, y) & 0xFFFFFFu, 0u) << y;
        EXPECT_EQ(screen.target.at(60, y) & 0xFFFFFFu, 0u) << y;
    }
    int lit = 0;
    for (int x = 8; x < 56; ++x) lit += (screen.target.at(x, 24) & 0xFFFFFFu) != 0;
    EXPECT_GT(lit, 24);
}

// Forty invalid reads in a row reopen the device once, without hardware help; without
// hardware mode they never do.
TEST(VideoCapture, InvalidReadsFallBackOnceInHardwareMode) {
    capture::DeviceInfo bad{"Bad", "testsrc2=size=32x24:rate=25"};
    bad.invalidReads = true;
    capture::TestBackend backend(std::vector<capture::DeviceInfo>{bad});
    Screen screen;

    VideoCapture hw(&backend);
    ASSERT_TRUE(hw.isHardwareMode());
    ASSERT_EQ(hw.openVideo("capture:Bad"), 0);
    hw.drawVideo(&screen.target.picture, 0, 0, 64, 48, 1, nullptr, 0);
    ASSERT_TRUE(waitUntil([&] { return hw.getCounters().fallbacks == 1; }));
    // Another forty and more after the reopen change nothing.
    ASSERT_TRUE(waitUntil([&] { return hw.getCounters().reads >= 3 * 40; }));
    hw.close();
    EXPECT_EQ(hw.getCounters().fallbacks, 1);
    EXPECT_EQ(hw.getCounters().opens, 2);
    EXPECT_FALSE(hw.isHardwareMode());
    EXPECT_EQ(hw.getCounters().framesCopied, 0);

    VideoCapture sw(&backend);
    sw.setHardwareMode(false);
    ASSERT_EQ(sw.openVideo("capture:Bad"), 0);
    sw.drawVideo(&screen.target.picture, 0, 0, 64, 48, 1, nullptr, 0);
    ASSERT_TRUE(waitUntil([&] { return sw.getCounters().reads >= 2 * 40; }));
    sw.close();
    EXPECT_EQ(sw.getCounters().fallbacks, 0);
    EXPECT_EQ(sw.getCounters().opens, 1);
}

// A clip opens by its path through the same reader: its first video stream only, the
// length from its duration at the sound's rate.
TEST(VideoCapture, OpensFilesByPath) {
    testsupport::TempDir dir("cvn-capture");
    const std::string clip = dir.file("clip.mkv");
    ASSERT_TRUE(
        makeClip("-f lavfi -i testsrc2=size=48x36:rate=25:duration=2 -f lavfi "
                 "-i sine=sample_rate=32000:duration=2 -c:v mpeg4 -c:a pcm_s16le",
                 clip));
    const double seconds = std::atof(
        runCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 " + clip).c_str());
    ASSERT_GT(seconds, 1.9);

    Screen screen;
    VideoCapture engine;
    ASSERT_EQ(engine.openVideo(clip), 0);
    EXPECT_EQ(engine.getVideoWidth(), 48);
    EXPECT_EQ(engine.getVideoHeight(), 36);
    EXPECT_EQ(engine.getSubtype(), capture::Subtype::rgb32);
    // The duration in 100-ns units over the 100-ns units of one frame at 32000 Hz.
    const double hundredNs = std::round(seconds * 1e6) * 10;
    EXPECT_EQ(engine.getLengthFrames(), uint32_t(std::trunc(hundredNs / (1e7 / 32000))));
    engine.drawVideo(&screen.target.picture, 0, 0, 64, 48, 1, nullptr, 0);
    // 50 pictures; the interleaved sound is never taken as a frame.
    ASSERT_TRUE(waitUntil([&] { return engine.getCounters().framesCopied == 50; }))
        << engine.getCounters().framesCopied;
    const int reads = engine.getCounters().reads;
    ASSERT_TRUE(waitUntil([&] { return engine.getCounters().reads > reads + 2; }));
    EXPECT_EQ(engine.getCounters().framesCopied, 50);

    std::ofstream(dir.file("text.mkv")) << "not a video at all";
    for (const std::string& path : {dir.file("missing.mkv"), dir.file("text.mkv"), std::string()})
        EXPECT_EQ(engine.openVideo(path), -2) << path;
    EXPECT_EQ(engine.getVideoWidth(), 48);  // the picture of the last open stays
}

// This machine has no video device nodes: nothing is listed and nothing opens.
TEST(VideoCapture, RealEnumerationWithoutDevices) {
    EXPECT_EQ(getCaptureDeviceName(0), "");
    VideoCapture engine;
    EXPECT_EQ(engine.openVideo("capture:"), -1);
    EXPECT_EQ(engine.openVideo("capture:Integrated Camera"), -1);
    engine.close();
}

// Open, draw, reopen under another name and close from here while the capture thread
// copies frames: clean under the thread sanitizer.
TEST(VideoCapture, ReopenAndCloseWhileTheThreadRuns) {
    capture::TestBackend backend(
        std::vector<capture::DeviceInfo>{{"Cam A", "testsrc2=size=64x48:rate=25,format=bgr24"},
                                         {"Cam B", "testsrc2=size=80x60:rate=25,format=rgb24"}});
    Screen screen;
    VideoCapture engine(&backend);
    for (int round = 0; round < 6; ++round) {
        const char* name = round % 2 ? "capture:Cam B" : "capture:Cam A";
        ASSERT_EQ(engine.openVideo(name), 0);
        const int before = engine.getCounters().framesCopied;
        ASSERT_TRUE(waitUntil([&] {
            engine.drawVideo(&screen.target.picture, 0, 0, 64, 48, 1, nullptr, 0);
            return engine.getCounters().framesCopied > before + 3;
        }));
        EXPECT_EQ(engine.getVideoWidth(), round % 2 ? 80 : 64);
        if (round == 3) engine.close();
    }
    engine.close();
    EXPECT_EQ(engine.getCounters().opens, 6);
}

namespace {

// An HTTP peer on loopback that sends the first half of a file and then stops sending,
// as a network camera whose feed froze: the connection stays open until the test ends.
class StallingServer {
public:
    // An empty body: the server never answers at all.
    explicit StallingServer(std::string body) : body_(std::move(body)) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            listen(listener_, 1) == 0 &&
            getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~StallingServer() {
        shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        if (client_ >= 0) shutdown(client_, SHUT_RDWR);
        thread_.join();
        if (client_ >= 0) ::close(client_);
    }
    int port() const { return port_; }

private:
    void serve() {
        client_ = accept(listener_, nullptr, nullptr);
        if (client_ < 0) return;
        char request[4096];
        if (recv(client_, request, sizeof request, 0) <= 0) return;
        if (body_.empty()) {
            waitForEnd();
            return;
        }
        const std::string head = "HTTP/1.0 200 OK\r\nContent-Type: video/MP2T\r\nContent-Length: " +
                                 std::to_string(body_.size()) + "\r\n\r\n";
        const std::string sent = head + body_.substr(0, body_.size() / 2);
        for (size_t at = 0; at < sent.size();) {
            const ssize_t n = send(client_, sent.data() + at, sent.size() - at, MSG_NOSIGNAL);
            if (n <= 0) return;
            at += size_t(n);
        }
        waitForEnd();
    }
    // Nothing more; the test's end shuts the socket down.
    void waitForEnd() {
        char ignored;
        while (recv(client_, &ignored, 1, 0) > 0) {
        }
    }

    std::string body_;
    int listener_ = -1;
    std::atomic<int> client_{-1};
    int port_ = 0;
    std::thread thread_;
};

}  // namespace

// A stream that stops delivering: the reads wait on the network, and a close cuts them
// through the reader's interrupt instead of giving up on the thread.
TEST(VideoCapture, CloseCutsAReadThatWaitsOnAStalledStream) {
    testsupport::TempDir dir("cvn-capture");
    const std::string clip = dir.file("feed.ts");
    ASSERT_TRUE(
        makeClip("-f lavfi -i testsrc2=size=48x36:rate=25:duration=20 "
                 "-c:v mpeg1video -q:v 4 -f mpegts",
                 clip));
    std::ifstream in(clip, std::ios::binary);
    const std::string whole((std::istreambuf_iterator<char>(in)), {});
    // The pictures of the half that is sent, by ffprobe's count.
    std::ofstream(dir.file("half.ts"), std::ios::binary) << whole.substr(0, whole.size() / 2);
    const int sentFrames =
        std::atoi(runCommand("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                             "stream=nb_read_frames -of csv=p=0 " +
                             dir.file("half.ts"))
                      .c_str());
    ASSERT_GT(sentFrames, 100);
    StallingServer server(whole);
    ASSERT_GT(server.port(), 0);

    Screen screen;
    VideoCapture engine;
    ASSERT_EQ(engine.openVideo("http://127.0.0.1:" + std::to_string(server.port()) + "/feed.ts"),
              0);
    engine.drawVideo(&screen.target.picture, 0, 0, 64, 48, 1, nullptr, 0);
    // Frames of the first half arrive (the demuxer holds back the last few); then a read
    // waits for bytes that never come.
    ASSERT_TRUE(waitUntil([&] {
        const VideoCapture::Counters c = engine.getCounters();
        return c.framesCopied >= sentFrames - 10 && c.reads > c.readsEnded;
    })) << engine.getCounters().framesCopied
        << " of " << sentFrames;
    engine.close();
    // A thread the close had to give up on would keep the reader, and no open would work.
    EXPECT_EQ(engine.openVideo(dir.file("feed.ts")), 0);
    engine.close();
}

// A server that never answers: the open gives up instead of holding the caller.
TEST(VideoCapture, OpenOfAServerThatNeverAnswersGivesUp) {
    StallingServer server("");
    ASSERT_GT(server.port(), 0);
    VideoCapture engine;
    EXPECT_EQ(engine.openVideo("http://127.0.0.1:" + std::to_string(server.port()) + "/feed.ts"),
              -2);
}
