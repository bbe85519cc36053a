#include "video/VideoCapture.h"

#include <cmath>
#include <cstring>

#include "common/Clock.h"
#include "common/LogHook.h"
#include "common/Strings.h"
#include "common/System.h"

namespace {
constexpr int kNormalPriority = 0;
constexpr double kReadIntervalMs = 10;
// Close waits this long for the thread, in steps of kStopPollMs; the reader's interrupt
// cuts a read that waits on a device, so only a broken driver outlasts it.
constexpr int kStopPolls = 500;
constexpr double kStopPollMs = 10;
const char kCapturePrefix[] = "capture:";

// Set while the capture thread reopens its own device: that close must not wait for the
// thread it runs on.
thread_local const VideoCapture* reopeningOnThisThread = nullptr;
}  // namespace

VideoCapture::VideoCapture(capture::Backend* chosen)
    : VideoPlayer(nullptr), reader(std::make_unique<capture::CaptureReader>()) {
    if (!chosen) ownBackend = std::make_unique<capture::V4l2Backend>();
    backend = chosen ? chosen : ownBackend.get();
}

VideoCapture::~VideoCapture() {
    retireFromLoading();
    VideoCapture::close();
}

void VideoCapture::close() {
    {
        ScopedLock control(controlLock);
        closeDevice();
    }
    VideoPlayer::close();
}

int VideoCapture::openVideo(const std::string& path) {
    if (getWindowsVersion() <= 5.9) return -1;
    ScopedLock control(controlLock);
    return openDevice(path);
}

int VideoCapture::openDevice(const std::string& path) {
    closeDevice();
    if (readerAbandoned) return -1;
    // A close that stopped the thread cut the reader; a close that comes while the thread
    // reopens its device cuts that open too.
    if (reopeningOnThisThread != this) reader->resume();
    invalidCount = 0;
    deviceName = path;

    if (startsWithLiteralNoCase(path, kCapturePrefix)) {
        const std::vector<capture::DeviceInfo> devices = backend->listDevices();
        if (devices.empty()) return -1;
        const capture::DeviceInfo* chosen = nullptr;
        if (path.size() == sizeof kCapturePrefix - 1) {
            chosen = &devices[0];
        } else {
            for (const capture::DeviceInfo& d : devices) {
                if (kCapturePrefix + d.name == path) {
                    chosen = &d;
                    break;
                }
            }
        }
        if (!chosen) return -1;
        if (!reader->openDevice(*backend, *chosen)) {
            logToSink("Capture device \"" + chosen->name + "\" could not be opened");
            return -2;
        }
    } else if (!reader->openUrl(path)) {
        return -2;
    }

    // RGB24 when the source gives it itself, else the reader converts to RGB32.
    reader->setSubtype(reader->offersRgb24() ? capture::Subtype::rgb24 : capture::Subtype::rgb32);
    subtype = reader->subtype();
    stride = reader->defaultStride();
    {
        ScopedLock lock(pictureLock);
        pixelAspect = reader->pixelAspect();
        if (!picture) picture = std::make_unique<Picture>();
        if (picture->width != reader->width() || picture->height != reader->height())
            picture->releaseTexture();
        picture->create(reader->width(), reader->height());
    }
    // The sound format is recorded, but no sound is played.
    if (reader->audioRate() > 0) {
        Player::setProperty(kPropSourceRate, reader->audioRate(), 0);
        sourceMono = reader->audioChannels() == 1;
    }
    if (reader->durationMicroseconds() > 0) {
        const double hundredNs = static_cast<double>(reader->durationMicroseconds()) * 10;
        const double rate = sourceRate;
        Player::setProperty(kPropLength, std::trunc(hundredNs / (1e7 / rate)), 0);
    }
    ++opens;

    // A reopen on the capture thread leaves a stop that a close asked for in the meantime.
    if (reopeningOnThisThread == this) return 0;
    stopThread.store(false);
    if (!threadRunning.load()) {
        if (thread.valid) joinThread(thread);  // a thread that ended by itself
        threadRunning.store(true);
        thread = startThread(&VideoCapture::captureThreadProc, this, kNormalPriority,
                             "VideoCaptureThread");
        if (!thread.valid) threadRunning.store(false);
    }
    return 0;
}

void VideoCapture::closeDevice() {
    if (reopeningOnThisThread != this && thread.valid) {
        stopThread.store(true);
        reader->interrupt();
        int polls = 0;
        while (threadRunning.load() && polls++ < kStopPolls) sleepMs(kStopPollMs);
        if (threadRunning.load()) {
            logToSink("VideoCaptureThread did not stop; its reader is kept");
            detachThread(thread);
            // The stuck thread keeps using the reader: it is never freed.
            (void)reader.release();
            reader = std::make_unique<capture::CaptureReader>();
            readerAbandoned = true;
        } else {
            joinThread(thread);
        }
    }
    reader->close();
}

void VideoCapture::captureThreadProc(void* self) {
    auto* e = static_cast<VideoCapture*>(self);
    while (!e->stopThread.load()) {
        e->readFrame(0);
        if (e->stopThread.load()) break;
        sleepMs(kReadIntervalMs);
    }
    e->threadRunning.store(false);
}

int VideoCapture::readFrame(int) {
    if (!target.load()) return -1;
    ++reads;
    capture::Sample sample;
    const capture::ReadStatus status = reader->readSample(sample);
    ++readsEnded;
    if (status == capture::ReadStatus::frame) {
        copyFrame(sample);
        invalidCount = 0;
    } else if (status == capture::ReadStatus::invalidMediaType) {
        ++invalidCount;
        if (invalidCount >= kInvalidReadsBeforeFallback && hardwareMode.load()) {
            // A device whose frames the hardware path cannot deliver gets one more try
            // with the reader's own conversion.
            hardwareMode.store(false);
            ++fallbacks;
            reopeningOnThisThread = this;
            const std::string name = deviceName;
            openDevice(name);
            reopeningOnThisThread = nullptr;
        }
    }
    return 0;
}

// Capture thread: the frame into the picture's pixels, under the picture lock. The texture
// follows at the next draw, on the rendering thread.
void VideoCapture::copyFrame(const capture::Sample& s) {
    ScopedLock lock(pictureLock);
    if (!picture || !picture->hasPixels() || !s.data) return;
    Picture& p = *picture;
    const int w = p.width, h = p.height;
    const bool rgb32 = subtype == capture::Subtype::rgb32;
    const size_t pixelBytes = rgb32 ? 4 : 3;
    const size_t pitch = static_cast<size_t>(std::abs(s.pitch));
    // A buffer shorter than one frame is never read past its end: the frame is skipped.
    if (pitch < pixelBytes * static_cast<size_t>(w) || s.length < pitch * static_cast<size_t>(h)) {
        ++framesSkipped;
        return;
    }
    const size_t rowOut = static_cast<size_t>(w) * 4;
    if (rgb32 && s.pitch == static_cast<int>(rowOut)) {
        std::memcpy(p.pixels, s.data, rowOut * static_cast<size_t>(h));
    } else {
        for (int y = 0; y < h; ++y) {
            const uint8_t* in = s.data + pitch * static_cast<size_t>(y);
            // Bottom-up frames start with their last row.
            uint8_t* out = p.row(s.pitch < 0 ? h - 1 - y : y);
            if (rgb32) {
                std::memcpy(out, in, rowOut);
            } else {
                for (int x = 0; x < w; ++x) std::memcpy(out + size_t(x) * 4, in + size_t(x) * 3, 3);
            }
        }
    }
    p.dirty = true;
    ++framesCopied;
}

void VideoCapture::drawVideo(Picture* drawTarget, float x, float y, float w, float h, float opacity,
                             Picture*, double aspect) {
    target.store(drawTarget);  // from now on the thread copies frames
    ScopedLock lock(pictureLock);
    if (!picture || !picture->hasPixels() || !drawTarget || h <= 0) return;
    Picture& p = *picture;
    double a = pixelAspect;
    if (aspect > 0.1) a = (static_cast<double>(w) / h) / aspect * pixelAspect;
    const Placement at = fitToRect(p.width, p.height, a, x, y, w, h);
    // Makes or refreshes the texture from the pixels when the thread marked them dirty.
    p.drawTransformed(drawTarget, at.x, at.y, at.width, at.height, 0, 0,
                      static_cast<float>(p.width), static_cast<float>(p.height),
                      transparencyOf(opacity), 0);
}

double VideoCapture::getVideoWidth() {
    ScopedLock lock(pictureLock);
    return picture ? picture->width : 0;
}

double VideoCapture::getVideoHeight() {
    ScopedLock lock(pictureLock);
    return picture ? picture->height : 0;
}

void VideoCapture::releaseTextures() {
    ScopedLock lock(pictureLock);
    if (!picture) return;
    picture->releaseTexture();
    picture->device = nullptr;
    picture->dirty = true;
}

VideoCapture::Counters VideoCapture::getCounters() const {
    return {opens.load(),      fallbacks.load(),    reads.load(),
            readsEnded.load(), framesCopied.load(), framesSkipped.load()};
}

std::vector<uint8_t> VideoCapture::copyPixels(int& width, int& height) {
    ScopedLock lock(pictureLock);
    width = height = 0;
    if (!picture || !picture->hasPixels()) return {};
    width = picture->width;
    height = picture->height;
    return {picture->pixels, picture->pixels + size_t(width) * height * 4};
}

std::string getCaptureDeviceName(int n, capture::Backend& backend) {
    const std::vector<capture::DeviceInfo> devices = backend.listDevices();
    if (n < 0 || static_cast<size_t>(n) >= devices.size()) return {};
    return devices[static_cast<size_t>(n)].name;
}

std::string getCaptureDeviceName(int n) {
    capture::V4l2Backend v4l2;
    return getCaptureDeviceName(n, v4l2);
}
