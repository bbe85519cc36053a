#pragma once
// A live capture device (a webcam, a capture card) shown as a video picture. It is a video
// engine so that the video output draws it like any other source, but it has no sound: its
// ring stays empty. "VideoCaptureThread" reads frames and copies them into the picture; the
// rendering thread makes and refreshes the picture's texture when it draws.
//
// "capture:" opens the first capture device, "capture:" + a friendly name that device; any
// other path is read as a file or URL (its first video stream only).
//
// Locks: the picture lock guards the picture (pixels, size, dirty flag, texture) and the
// pixel aspect; the capture thread holds it while it copies a frame, a draw while it draws.
// The reader belongs to the capture thread while that runs; open and close stop the thread
// before they touch it.
#include <atomic>
#include <memory>
#include <string>

#include "common/Lock.h"
#include "common/Threads.h"
#include "platform/capture/CaptureReader.h"
#include "video/Picture.h"
#include "video/VideoPlayer.h"

class VideoCapture : public VideoPlayer {
public:
    // Consecutive reads whose frame no longer matches the negotiated type before the
    // device is reopened without hardware help.
    static constexpr int kInvalidReadsBeforeFallback = 40;

    // backend: where devices come from; null for the V4L2 devices of this machine.
    explicit VideoCapture(capture::Backend* backend = nullptr);
    ~VideoCapture() override;

    void close() override;
    // 0 reader open and thread running; -1 no such capture device; -2 no reader.
    int openVideo(const std::string& path) override;
    void drawVideo(Picture* target, float x, float y, float width, float height, float opacity,
                   Picture* source, double aspect) override;
    double getVideoWidth() override;
    double getVideoHeight() override;
    void releaseTextures() override;

    // One read of the capture thread: -1 while no draw named a target, else 0.
    int readFrame(int flag);

    // Hardware mode gives the decoding device to the reader. This build has no such device,
    // so it only decides whether invalid reads still get their one fallback reopen.
    void setHardwareMode(bool on) { hardwareMode.store(on); }
    bool isHardwareMode() const { return hardwareMode.load(); }

    // For tests.
    struct Counters {
        int opens = 0;          // successful opens, the fallback's reopen included
        int fallbacks = 0;      // reopens after invalid reads
        int reads = 0;          // reads that reached the reader
        int readsEnded = 0;     // of those, the ones that came back
        int framesCopied = 0;   // frames copied into the picture
        int framesSkipped = 0;  // frames shorter than one picture
    };
    Counters getCounters() const;
    // The picture's pixels, copied under the lock.
    std::vector<uint8_t> copyPixels(int& width, int& height);
    capture::Subtype getSubtype() const { return subtype; }
    int getStride() const { return stride; }

private:
    int openDevice(const std::string& path);
    void closeDevice();
    void copyFrame(const capture::Sample& sample);
    static void captureThreadProc(void* self);

    std::unique_ptr<capture::Backend> ownBackend;
    capture::Backend* backend;  // not owned unless it is ownBackend
    std::unique_ptr<capture::CaptureReader> reader;
    std::atomic<bool> hardwareMode{true};
    capture::Subtype subtype = capture::Subtype::none;
    int stride = 0;
    int invalidCount = 0;
    std::string deviceName;

    CriticalSection pictureLock;
    std::unique_ptr<Picture> picture;
    double pixelAspect = 1;
    std::atomic<Picture*> target{nullptr};

    // Open and close from outside are one at a time.
    CriticalSection controlLock;
    std::atomic<bool> stopThread{false};
    std::atomic<bool> threadRunning{false};
    ThreadHandle thread;
    // A thread that did not stop in time still uses the reader: it is never freed.
    bool readerAbandoned = false;

    std::atomic<int> opens{0}, fallbacks{0}, reads{0}, readsEnded{0}, framesCopied{0},
        framesSkipped{0};
};

// The friendly name of the n-th video capture device; empty when there is none.
std::string getCaptureDeviceName(int n);
std::string getCaptureDeviceName(int n, capture::Backend& backend);
