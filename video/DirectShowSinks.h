#pragma once
// The sinks that let a media graph feed a deck engine: the texture renderer writes frames
// into a Picture's texture, the audio sink pushes PCM into the engine's ring and paces the
// graph to the deck, and the clock tells the graph the deck's play position.
#include <functional>
#include <memory>

#include "video/graph/DShow.h"

class Picture;
class VideoPlayer;
namespace gfx {
class Device;
}

namespace sinks {
// Texture formats by their classic numbers.
constexpr int kFormatA8R8G8B8 = 21;
constexpr int kFormatX8R8G8B8 = 22;
constexpr int kFormatA1R5G5B5 = 25;

int clampToByte(int v);
// One frame of `subtype` (width x height, source rows `srcPitch` bytes apart) into a
// locked surface of `format`; false when nothing was written (an unknown pairing).
bool convertFrame(const uint8_t* src, int srcPitch, dshow::SubType subtype, int width,
                  int height, uint8_t* dst, int dstPitch, int format);
}  // namespace sinks

class CTextureRenderer : public dshow::CBaseVideoRenderer {
public:
    explicit CTextureRenderer(dshow::HRESULT* hr);
    ~CTextureRenderer() override;

    dshow::HRESULT CheckMediaType(const dshow::MediaType* mt) override;
    dshow::HRESULT SetMediaType(const dshow::MediaType* mt) override;
    dshow::HRESULT DoRenderSample(const dshow::MediaSample* sample) override;

    void setDevice(gfx::Device* d) { device = d; }
    void setOwner(VideoPlayer* o) { owner = o; }
    Picture* getPicture() const { return picture.get(); }
    // Held while a frame is written into the texture: readers of the texture (the draw)
    // hold it too.
    CriticalSection& getTextureLock() { return textureLock; }
    double getPixelAspect() const { return pixelAspect; }
    int getFrameCount() const { return frameCounter.load(); }
    int getSourcePitch() const { return sourcePitch; }
    int getTextureFormat() const { return textureFormat; }
    // Tests: the format a device reports for the texture (0 = the texture's own).
    void setReportedFormat(int format) { reportedFormat = format; }

private:
    int width = 0, height = 0;
    int sourcePitch = 0;
    double pixelAspect = 1;
    gfx::Device* device = nullptr;
    int textureFormat = 0;
    int reportedFormat = 0;
    std::atomic<int> frameCounter{0};
    CriticalSection textureLock;
    std::unique_ptr<Picture> picture;
    VideoPlayer* owner = nullptr;
    dshow::SubType subtype = dshow::SubType::None;
};

class CAudioRendererDSInputPin;

class CAudioRendererDS : public dshow::CBaseFilter {
public:
    explicit CAudioRendererDS(dshow::HRESULT* hr);
    ~CAudioRendererDS() override;
    int GetPinCount() override { return 1; }
    dshow::CBasePin* GetPin(int n) override;
    void setPlayer(VideoPlayer* p);
    VideoPlayer* getPlayer() const { return player; }
    CAudioRendererDSInputPin* inputPin() const { return pin; }

    // Tests: the pacing's sleep (milliseconds).
    void setSleeper(std::function<void(int)> s) { sleeper = std::move(s); }

    int channels = 0, sampleRate = 0, bitsPerSample = 0, blockAlign = 0;

private:
    friend class CAudioRendererDSInputPin;
    void sleepMs(int ms);
    CriticalSection* filterLock;
    CAudioRendererDSInputPin* pin = nullptr;
    VideoPlayer* player = nullptr;
    std::function<void(int)> sleeper;
};

class CAudioRendererDSInputPin : public dshow::CBaseInputPin {
public:
    CAudioRendererDSInputPin(CAudioRendererDS* filter, CriticalSection* lock, dshow::HRESULT* hr);
    dshow::HRESULT CheckMediaType(const dshow::MediaType* mt) override;
    dshow::HRESULT SetMediaType(const dshow::MediaType* mt) override;
    dshow::HRESULT Receive(const dshow::MediaSample* sample) override;

private:
    CAudioRendererDS* owner;
};

class FModPlayerClock : public dshow::CBaseReferenceClock {
public:
    FModPlayerClock(dshow::HRESULT* hr, VideoPlayer* player);
    dshow::REFERENCE_TIME GetPrivateTime() override;
    dshow::HRESULT GetTime(dshow::REFERENCE_TIME* time) override;

private:
    VideoPlayer* player;
};
