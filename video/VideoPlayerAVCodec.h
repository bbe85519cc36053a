#pragma once
// The deck engine for video files (engine kind 3), on FFmpeg.
//
// The file is opened twice. The first input feeds the video decoder through a ring of
// packets; decoded pictures go into a cache of 50 frames tagged with their time, and a
// thread ("VideoDecoderThread") keeps the cache ahead of the play position. The second
// input feeds the audio decoder, whose PCM the loading thread writes straight into the
// streaming ring at the place its pts gives. Audio is the clock: a draw shows the newest
// cached picture whose time is at or before the play position.
//
// Times: a picture's time is in the video stream's time base, counted from the earlier
// start of the two streams; ring frame x belongs to picture time x / (rate * tb).
//
// Locks, always in this order: render -> decoder -> engine. Open, seekDecoder and close
// take all three; the audio step runs under the decoder lock; the picture side (packet
// ring, cache, times) only under the engine lock, which is recursive. Close stops the
// thread before it takes any lock and waits for it however long it takes; meanwhile
// re-seeks and jumps leave the inputs alone and draws decode nothing, so the engine lock
// is soon free for the thread's last round.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "common/Lock.h"
#include "common/Threads.h"
#include "video/Picture.h"
#include "video/VideoPlayer.h"

struct AVFormatContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;
struct SwrContext;
struct AVFilterGraph;
struct AVFilterContext;
class agc_limiter;

class VideoPlayerAVCodec : public VideoPlayer {
public:
    static constexpr int kPacketRingSize = 40;
    static constexpr int kCacheSize = 50;
    // The memory the cache's frames may take: large frames get fewer entries.
    static constexpr int64_t kCacheBytes = int64_t(512) << 20;
    // A seek that lands this many seconds before its target seeks again to any frame.
    static constexpr double kFarLandingSeconds = 15;

    explicit VideoPlayerAVCodec(gfx::Device* device);
    ~VideoPlayerAVCodec() override;

    // 0, or -1 first input not opened, -2 no stream information, -3 no video stream,
    // -4 no decoder for it, -5 decoder not opened, -6 second input not opened, -7 its
    // stream information, -8 no scaler for the picture format.
    int openVideo(const std::string& path) override;
    void close() override;
    int fillBuffer(int urgency) override;
    void seek(double frames) override;
    void jumpTo(double frames) override;
    void seekDecoder(uint32_t frame, bool force) override;
    void drawVideo(Picture* target, float x, float y, float width, float height, float opacity,
                   Picture* source, double aspect) override;
    double getVideoWidth() override;
    double getVideoHeight() override;
    void releaseTextures() override;
    // Decodes pictures up to the play position (and, when not urgent, a little beyond);
    // 1 while the cache is still behind the play position.
    virtual int decodeAhead(bool urgent);

    // Width / height to crop the picture to; 0 = none. Every open resets it.
    void setCropAspect(double aspect) { cropAspect = aspect; }

    // For tests and benchmarks.
    struct Counters {
        int demuxerSeeks = 0;
        int anyFrameSeeks = 0;
        int picturesDecoded = 0;
        int picturesConverted = 0;
        int intoTexture = 0;  // conversions written straight into the picture's texture
    };
    Counters getCounters();
    int64_t getLastShownPts();
    int64_t getLastDecodedPts();
    double getTimeBase() const { return timeBase; }
    Picture* getPicture() { return picture.get(); }
    // The picture at the play position scaled to fit width x height, keeping its aspect
    // ratio (a controller's screen); null before the file's first picture. Any thread.
    std::unique_ptr<Picture> currentFrameCopy(int width, int height);
    bool isDecoderThreadIdle() const { return threadIdle.load(); }
    bool isDeinterlacing();

private:
    static void decoderThreadProc(void* self);
    void closeInputs();
    // Stops the thread and releases the FFmpeg state; the ring stays as it is.
    void closeVideo();
    void fillPacketRing(bool flush);
    bool decodeVideoFrame();
    bool storePicture(AVFrame* frame);
    bool decodeAudioStep();
    int pushDecodedAudio(AVFrame* frame);
    void placeFirstAudio(int64_t pts);
    void restartAudioAt(uint32_t frame);
    bool seekVideoInput(int64_t microseconds, int flags);
    bool restartPictures();
    // The cached picture for a target time: the decode frame or an entry of the cache.
    AVFrame* pictureFor(double target, int64_t& pts);
    AVFrame* deinterlace(AVFrame* frame);
    bool convertPicture(AVFrame* frame, Picture* target);
    double positionToPts(double frames) const;
    // The cache entries frames of that size and pixel format may have within kCacheBytes.
    static int slotsFor(int width, int height, int format);

    CriticalSection engineLock;
    std::atomic<bool> stopThread{false};
    std::atomic<bool> threadRunning{false};
    std::atomic<bool> threadIdle{false};
    ThreadHandle thread;

    double cropAspect = 0;
    double sampleAspect = 1;
    double timeBase = 1;       // seconds per video tick
    double audioTimeBase = 1;  // seconds per audio tick
    AVFormatContext* videoInput = nullptr;
    AVFormatContext* audioInput = nullptr;
    AVCodecContext* videoCodec = nullptr;
    AVCodecContext* audioCodec = nullptr;
    AVFrame* decodeFrame = nullptr;
    AVFrame* audioFrame = nullptr;
    int videoStream = -1;
    int audioStream = -1;
    int audioChannels = 0;
    bool frameReady = false;
    double videoStartPts = 0;
    int64_t videoStartUs = 0;
    int64_t audioStartUs = 0;
    double audioStartOffset = 0;

    AVFrame* cache[kCacheSize] = {};
    double cacheTime[kCacheSize] = {};
    int cacheWrite = 0;
    int cacheCount = 0;
    int cacheSlots = kCacheSize;  // entries in use: kCacheSize, fewer for large frames
    int cacheWidth = 0, cacheHeight = 0, cacheFormat = -1;

    bool deinterlaceOn = false;
    AVFilterGraph* filterGraph = nullptr;
    AVFilterContext* filterIn = nullptr;
    AVFilterContext* filterOut = nullptr;
    AVFrame* filteredFrame = nullptr;

    AVPacket* packets[kPacketRingSize] = {};
    int ringRead = 0;
    int ringWrite = 0;
    bool videoInputEnded = false;
    bool videoFlushed = false;
    bool videoDecoderDone = false;

    bool firstAudioPacket = true;
    bool audioInputEnded = false;
    int64_t lastDecodedPts = -1;
    double lastShownPts = -1;
    std::unique_ptr<Picture> picture;
    SwsContext* scaler = nullptr;
    SwrContext* resampler = nullptr;
    std::unique_ptr<agc_limiter> limiter;
    std::vector<int16_t> audioWork;
    Counters counters;
};
