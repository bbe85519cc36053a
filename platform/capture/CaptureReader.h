#pragma once
// Live video capture and video files read frame by frame, on libavdevice and libavformat.
//
// A back end names the capture devices and how their input is opened: the V4L2 back end
// lists the video4linux2 input's sources (the friendly name is the card name) and opens a
// device node; the test back end opens libavdevice's lavfi input, through the same calls,
// under names of its own. Any other path is opened as a file or URL.
//
// The reader hands out frames as packed 24-bit (blue, green, red) when the source delivers
// that natively, else as 32-bit (blue, green, red, unused): the two RGB layouts the video
// engine copies. Bottom-up frames carry a negative pitch and start with their last row.
//
// One thread reads; interrupt() may be called from any other to cut a read that waits on a
// device that stopped delivering.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct AVFormatContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace capture {

struct DeviceInfo {
    std::string name;  // the friendly name shown to the user
    std::string url;   // what the input format opens (a device node, a filter graph)
    // Faults only a test source shows: no RGB24 offered is the graph's business; these two
    // are the reader's.
    bool bottomUp = false;      // frames handed bottom-up (negative pitch)
    bool invalidReads = false;  // every frame fails to match the negotiated type
};

class Backend {
public:
    virtual ~Backend() = default;
    // The capture devices in the order the user sees them; empty when there are none.
    virtual std::vector<DeviceInfo> listDevices() = 0;
    // The libavdevice input that opens the devices' urls.
    virtual const char* inputFormat() const = 0;
    // The input's option that asks a device for 24-bit blue-green-red frames, tried before
    // the device's own format; null when the input has none.
    virtual const char* pixelFormatOption() const { return nullptr; }
};

// Video4Linux2 devices (/dev/video*), named by their card names.
class V4l2Backend : public Backend {
public:
    std::vector<DeviceInfo> listDevices() override;
    const char* inputFormat() const override { return "video4linux2"; }
    const char* pixelFormatOption() const override { return "pixel_format"; }
};

// Sources of libavdevice's lavfi input under names the test gives.
class TestBackend : public Backend {
public:
    explicit TestBackend(std::vector<DeviceInfo> sources) : sources_(std::move(sources)) {}
    std::vector<DeviceInfo> listDevices() override { return sources_; }
    const char* inputFormat() const override { return "lavfi"; }

private:
    std::vector<DeviceInfo> sources_;
};

enum class Subtype { none, rgb24, rgb32 };

enum class ReadStatus {
    frame,             // a frame is in the sample
    noFrame,           // nothing this time (a packet of another stream, a decoder warming up)
    failed,            // the end of a file, a device error, an interrupted read
    invalidMediaType,  // a frame that no longer matches the negotiated size or format
};

// A frame as the reader holds it until the next read.
struct Sample {
    const uint8_t* data = nullptr;  // first row in memory (the bottom row when pitch < 0)
    int pitch = 0;                  // bytes from row to row; negative for bottom-up frames
    size_t length = 0;              // bytes at data
};

class CaptureReader {
public:
    // An open gives up after this long: a device or server that never answers must not
    // hold the thread that opens it.
    static constexpr int kOpenTimeoutMs = 5000;

    CaptureReader();
    ~CaptureReader();
    CaptureReader(const CaptureReader&) = delete;
    CaptureReader& operator=(const CaptureReader&) = delete;

    // Opens a device of a back end. False when the input or its video decoder cannot be had.
    bool openDevice(const Backend& backend, const DeviceInfo& device);
    // Opens a file or URL through libavformat's own probing.
    bool openUrl(const std::string& url);
    void close();

    // True when the source delivers 24-bit blue-green-red frames itself.
    bool offersRgb24() const;
    // The layout frames are handed in. RGB24 only when offered; anything else means RGB32.
    void setSubtype(Subtype subtype);
    Subtype subtype() const { return subtype_; }

    int width() const { return width_; }
    int height() const { return height_; }
    double pixelAspect() const { return pixelAspect_; }
    // Bytes from row to row of the current subtype; negative for bottom-up frames, 0 unknown.
    int defaultStride() const;
    // 0 when the source has no duration (live devices).
    int64_t durationMicroseconds() const { return durationUs_; }
    // The first audio stream, when there is one: 0 otherwise.
    int audioRate() const { return audioRate_; }
    int audioChannels() const { return audioChannels_; }
    int audioBitsPerSample() const { return audioBits_; }

    // The next frame of the first video stream.
    ReadStatus readSample(Sample& sample);
    // Cuts the read or open in progress and every later one until resume(). Any thread.
    void interrupt() { abort_.store(true); }
    void resume() { abort_.store(false); }

private:
    // pixelFormatOption: null, or the option that asks for BGR24 frames.
    bool openInput(const char* format, const std::string& url, const char* pixelFormatOption);
    bool openStreams(const char* format, const std::string& url, const char* pixelFormatOption);
    static int interruptCallback(void* self);

    AVFormatContext* input_ = nullptr;
    AVCodecContext* decoder_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    SwsContext* scaler_ = nullptr;
    std::vector<uint8_t> buffer_;
    std::atomic<bool> abort_{false};
    std::atomic<int64_t> openDeadlineNs_{0};  // steady clock; 0 outside an open
    int stream_ = -1;
    int width_ = 0, height_ = 0;
    int nativeFormat_ = -1;
    double pixelAspect_ = 1;
    int64_t durationUs_ = 0;
    int audioRate_ = 0, audioChannels_ = 0, audioBits_ = 0;
    Subtype subtype_ = Subtype::none;
    bool bottomUp_ = false;
    bool invalidReads_ = false;
};

}  // namespace capture
