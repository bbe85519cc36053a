/*
 * Ends a DirectShow graph in the program's own player. The texture renderer converts each video
 * sample into the texture of a Picture, the audio renderer pushes PCM into the VideoPlayer's ring
 * and slows the stream to the playing speed, and the clock derives the graph's time from the
 * player's position. For both renderers SetMediaType must come first: it stores the sizes or the
 * sample format by which later samples are read. The texture is shared under textureLock.
 */
#include "video/DirectShowSinks.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

#include "engine/player/Player.h"
#include "platform/gfx/Device.h"
#include "video/Picture.h"
#include "video/VideoPlayer.h"

using namespace dshow;

namespace sinks {

int clampToByte(int v) { return v >= 256 ? 255 : v < 0 ? 0 : v; }

namespace {

// Copies the three colour bytes in their order and adds an opaque fourth. A width of 6 takes one
// round of four pixels and two single ones, so nothing past the row's width is read or written.
void rgb24Row(const uint8_t* s, uint8_t* d, int width) {
    int x = 0;
    // Four pixels (12 bytes) at a time, then the rest one by one.
    for (; x + 4 <= width; x += 4, s += 12, d += 16) {
        for (int k = 0; k < 4; ++k) {
            d[4 * k] = s[3 * k];
            d[4 * k + 1] = s[3 * k + 1];
            d[4 * k + 2] = s[3 * k + 2];
            d[4 * k + 3] = 0xFF;
        }
    }
    for (; x < width; ++x, s += 3, d += 4) {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
        d[3] = 0xFF;
    }
}

// Every four bytes hold two brightness values and one colour pair shared by both pixels. The
// factors are scaled by 256, the 128 rounds and the shift scales back; brightness 235 with neutral
// colour gives 255, brightness 16 gives 0. Sums can leave the byte range, hence the clamp.
void yuy2Row(const uint8_t* s, uint8_t* d, int width) {
    for (int g = 0; g < width / 2; ++g, s += 4) {
        const int c0 = s[0] - 16, c1 = s[2] - 16, dd = s[1] - 128, e = s[3] - 128;
        for (int c : {c0, c1}) {
            *d++ = static_cast<uint8_t>(clampToByte((298 * c + 516 * dd + 128) >> 8));
            *d++ = static_cast<uint8_t>(clampToByte((298 * c - 100 * dd - 208 * e + 128) >> 8));
            *d++ = static_cast<uint8_t>(clampToByte((298 * c + 409 * e + 128) >> 8));
            *d++ = 0xFF;
        }
    }
}

}  // namespace

// Returns false for a pair of sample type and texture format it can't convert. The two pitches are
// separate because the texture's rows may be longer than the sample's.
bool convertFrame(const uint8_t* src, int srcPitch, SubType subtype, int width, int height,
                  uint8_t* dst, int dstPitch, int format) {
    if (format == kFormatA8R8G8B8 || format == kFormatX8R8G8B8) {
        for (int y = 0; y < height; ++y) {
            uint8_t* d = dst + static_cast<ptrdiff_t>(y) * dstPitch;
            // RGB rows arrive bottom-up, YUY2 rows top-down.
            const uint8_t* bottomUp = src + static_cast<ptrdiff_t>(height - 1 - y) * srcPitch;
            switch (subtype) {
                case SubType::RGB24:
                    rgb24Row(bottomUp, d, width);
                    break;
                case SubType::RGB32:
                    // The fourth byte is copied as it comes, unlike in the other conversions,
                    // which set it to 0xFF.
                    std::memcpy(d, bottomUp, static_cast<size_t>(width) * 4);
                    break;
                case SubType::YUY2:
                    yuy2Row(src + static_cast<ptrdiff_t>(y) * srcPitch, d, width);
                    break;
                default:
                    return false;
            }
        }
        return true;
    }
    // The 16-bit texture reads three bytes a pixel, which only RGB24 samples have.
    if (format == kFormatA1R5G5B5 && subtype == SubType::RGB24) {
        for (int y = 0; y < height; ++y) {
            const uint8_t* s = src + static_cast<ptrdiff_t>(y) * srcPitch;
            auto* d = reinterpret_cast<uint16_t*>(dst + static_cast<ptrdiff_t>(y) * dstPitch);
            // Each colour keeps its upper five bits, so red 200 becomes 25 in bits 10 to 14. Bit
            // 15 is the alpha bit and is set for every pixel.
            for (int x = 0; x < width; ++x, s += 3)
                d[x] = static_cast<uint16_t>(0x8000 | (s[2] >> 3) << 10 | (s[1] >> 3) << 5 |
                                             (s[0] >> 3));
        }
        return true;
    }
    return false;
}

}  // namespace sinks

// --- texture renderer -------------------------------------------------------------------

CTextureRenderer::CTextureRenderer(HRESULT* hr)
    : CBaseVideoRenderer("{71771540-2017-11CF-AE26-0020AFD79767}", "Texture Renderer", hr) {
    if (hr) *hr = S_OK;
}

CTextureRenderer::~CTextureRenderer() { picture.reset(); }

HRESULT CTextureRenderer::CheckMediaType(const MediaType* mt) {
    if (!mt) return E_POINTER;
    if (mt->formattype != FormatType::VideoInfo && mt->formattype != FormatType::VideoInfo2)
        return E_INVALIDARG;
    if (mt->majortype == MajorType::Video &&
        (mt->subtype == SubType::RGB24 || mt->subtype == SubType::RGB32 ||
         mt->subtype == SubType::YUY2))
        return S_OK;
    // An unsupported type is refused with a different code for each format type: E_FAIL for
    // VideoInfo, E_INVALIDARG for VideoInfo2.
    return mt->formattype == FormatType::VideoInfo ? E_FAIL : E_INVALIDARG;
}

// Takes over the format of the coming samples and makes a texture of the video's size. The picture
// gets its texture only after every check has passed; until then DoRenderSample() answers
// E_UNEXPECTED.
HRESULT CTextureRenderer::SetMediaType(const MediaType* mt) {
    if (!mt) return E_POINTER;
    // Only the bitmap header's sizes are read; a type without one is refused.
    if (mt->formattype != FormatType::VideoInfo && mt->formattype != FormatType::VideoInfo2)
        return VFW_E_TYPE_NOT_ACCEPTED;
    subtype = mt->subtype;
    const BitmapInfoHeader& bh = mt->video.bmiHeader;
    if (bh.width <= 0 || bh.height == 0) return VFW_E_TYPE_NOT_ACCEPTED;
    // This is the width of a pixel relative to its height: 720 x 576 shown as 16:9 gives 1.778 /
    // 1.25, about 1.42.
    if (mt->formattype == FormatType::VideoInfo2 && mt->video.pictureAspectX > 0 &&
        mt->video.pictureAspectY > 0)
        pixelAspect = (static_cast<double>(mt->video.pictureAspectX) / mt->video.pictureAspectY) /
                      (static_cast<double>(bh.width) / std::abs(bh.height));
    width = bh.width;
    // A bitmap header may give a negative height, which marks the row order, so only its size is
    // kept.
    height = std::abs(bh.height);
    switch (subtype) {
        case SubType::RGB24:
            // RGB24 rows are padded to a multiple of 4 bytes: a width of 5 needs 15 bytes and
            // takes 16.
            sourcePitch = (3 * width + 3) & ~3;
            break;
        case SubType::RGB32:
            sourcePitch = 4 * width;
            break;
        default:
            sourcePitch = 2 * width;
            break;
    }
    // The texture keeps the video size.
    const int texW = width, texH = height;
    // A change of sample type alone ends here with the texture kept; the new subtype and pitch are
    // already stored above.
    if (picture && picture->width == width && picture->height == height &&
        picture->textureWidth == texW && picture->textureHeight == texH &&
        picture->device == device)
        return S_OK;
    // DoRenderSample() holds the same lock while it writes, so the picture can't be replaced under
    // a frame in progress.
    ScopedLock lock(textureLock);
    picture = std::make_unique<Picture>(0, 0);
    picture->create(width, height);
    picture->textureWidth = static_cast<float>(texW);
    picture->textureHeight = static_cast<float>(texH);
    picture->device = device;
    // The texture, not the pixels, holds the frames.
    picture->dirty = false;
    if (!device) return E_UNEXPECTED;
    gfx::Result result = gfx::Ok;
    auto texture = device->createTexture(texW, texH, gfx::Format::A8R8G8B8, gfx::Usage::Default,
                                         &result);
    if (!texture) return result != gfx::Ok ? static_cast<HRESULT>(result) : E_FAIL;
    // A non-zero reportedFormat overrides the format that the created texture states.
    textureFormat = reportedFormat ? reportedFormat
                    : texture->format() == gfx::Format::X8R8G8B8 ? sinks::kFormatX8R8G8B8
                                                                  : sinks::kFormatA8R8G8B8;
    if (textureFormat != sinks::kFormatA8R8G8B8 && textureFormat != sinks::kFormatX8R8G8B8 &&
        textureFormat != sinks::kFormatA1R5G5B5)
        return VFW_E_TYPE_NOT_ACCEPTED;
    picture->texture = std::move(texture);
    picture->textureMode = TextureMode::single;
    return S_OK;
}

HRESULT CTextureRenderer::DoRenderSample(const MediaSample* sample) {
    if (!sample) return E_POINTER;
    ScopedLock lock(textureLock);
    if (!picture || !picture->texture) return E_UNEXPECTED;
    void* bits = nullptr;
    int pitch = 0;
    // From here to unlock() there must be no early return, or the texture would stay locked.
    if (!picture->texture->lock(&bits, &pitch)) return E_FAIL;
    if (sample->mediaType) subtype = sample->mediaType->subtype;
    // A sample shorter than the frame its type promises is not read past its end.
    const long need = static_cast<long>(sourcePitch) * height;
    // A 640 x 480 RGB24 frame needs 1920 * 480 = 921600 bytes. A shorter sample is not converted,
    // but it still counts as a frame and returns S_OK, so the stream goes on.
    if (sample->data && sample->length >= need)
        sinks::convertFrame(sample->data, sourcePitch, subtype, width, height,
                            static_cast<uint8_t*>(bits), pitch, textureFormat);
    picture->texture->unlock();
    ++frameCounter;
    return S_OK;
}

// --- audio sink -------------------------------------------------------------------------

CAudioRendererDSInputPin::CAudioRendererDSInputPin(CAudioRendererDS* filter, CriticalSection* lock,
                                                   HRESULT* hr)
    : CBaseInputPin(filter, lock, "AudioRendererDS Input Pin"), owner(filter) {
    if (hr) *hr = S_OK;
}

HRESULT CAudioRendererDSInputPin::CheckMediaType(const MediaType* mt) {
    if (!mt || mt->formattype != FormatType::WaveFormatEx || mt->majortype != MajorType::Audio ||
        mt->wave.formatTag != kWaveFormatPcm)
        return E_INVALIDARG;
    // The ring takes 16-bit frames of one or two channels; the graph converts the rest.
    if (mt->wave.bitsPerSample != 16 || mt->wave.channels < 1 || mt->wave.channels > 2)
        return E_INVALIDARG;
    return S_OK;
}

HRESULT CAudioRendererDSInputPin::SetMediaType(const MediaType* mt) {
    ScopedLock lock(*lock_);
    HRESULT hr = CBaseInputPin::SetMediaType(mt);
    if (failed(hr)) return hr;
    owner->channels = mt->wave.channels;
    owner->sampleRate = mt->wave.samplesPerSec;
    owner->bitsPerSample = mt->wave.bitsPerSample;
    owner->blockAlign = mt->wave.blockAlign;
    // The player may have been attached before the format was known; calling setPlayer() again
    // hands it the new rate and channel count.
    if (owner->player) owner->setPlayer(owner->player);
    return S_OK;
}

// Passes one sample to the player's ring, then holds the streaming thread for about as long as the
// sample plays, since the graph delivers the next one only after this returns.
HRESULT CAudioRendererDSInputPin::Receive(const MediaSample* sample) {
    ScopedLock lock(*lock_);
    const HRESULT result = CBaseInputPin::Receive(sample);
    // Any result but S_OK, such as S_FALSE, ends the call before the data is used.
    if (result != S_OK) return result;
    VideoPlayer* player = owner->player;
    const int channels = owner->channels;
    const int rate = owner->sampleRate;
    if (!player || channels < 1 || channels > 2 || rate <= 0 || !sample->data) return result;
    const long b = sample->length;
    // Frames as the length counts them (stereo 16-bit) and as the ring takes them.
    const double n = std::floor(b / 4.0);
    const double end = player->getProperty(kPropDecodedFrames, 0);
    // The known length grows when the decoded data runs past it. With 44000 frames decoded, 4096
    // more bytes add 1024, so a length of 44500 becomes 45024.
    if (end + n > player->getProperty(kPropLength, 0))
        player->setProperty(kPropLength, end + n, 0);
    player->pushGraphPcm(reinterpret_cast<const int16_t*>(sample->data),
                         static_cast<uint32_t>(b / (2 * channels)), *this);

    // Pacing: about one sample's duration at the deck's pitch, bounded to 0..100 ms (a
    // short sample or a standing deck must never stall the stream).
    const double d = b * 0.25 / rate * 1000;
    const double pitch = player->getProperty(kPropPitch, 0);
    // At 44100 Hz, 17640 bytes last 100 ms: pitch 1 waits 98 ms, pitch 2 waits 48. A pitch of 0 or
    // less would make the division useless and takes 100 ms.
    double s = pitch > 0 ? d / pitch - 2 : 100;
    s = std::clamp(s, 0.0, 100.0);
    // At most 20 rounds of 50 ms, one second in all, wait for the ring to ask for data again.
    int rounds = 0;
    // A stop or a seek ends the waiting: the stream must not hold them up.
    while (player->refreshFillDemand() < 0.01 && player->getProperty(kPropPlaying, 0) > 0.5 &&
           rounds < 20 && CheckStreaming() == S_OK) {
        owner->sleepMs(50);
        ++rounds;
    }
    const int whole = static_cast<int>(s);
    // When the demand is at least 0.999 the wait is halved, 98 ms to 49, so the next sample comes
    // sooner and the ring can catch up.
    if (CheckStreaming() == S_OK)
        owner->sleepMs(player->refreshFillDemand() < 0.999 ? whole : whole / 2);
    return result;
}

CAudioRendererDS::CAudioRendererDS(HRESULT* hr)
    : CBaseFilter("AudioRendererDS", new CriticalSection, "{416779E9-D470-44B7-8626-862DD4632374}"),
      filterLock(lock_) {
    HRESULT pinResult = S_OK;
    // The allocation gives null instead of throwing, and the caller learns of it through hr as
    // E_OUTOFMEMORY.
    pin = new (std::nothrow) CAudioRendererDSInputPin(this, filterLock, &pinResult);
    if (hr) *hr = pin ? pinResult : E_OUTOFMEMORY;
}

CAudioRendererDS::~CAudioRendererDS() {
    // The pin was given this lock, so it is deleted before the lock.
    delete pin;
    delete filterLock;
}

CBasePin* CAudioRendererDS::GetPin(int n) { return n == 0 ? pin : nullptr; }

// Works in either order with the pin's SetMediaType(): values not known yet are left out here and
// sent when the format arrives. Null detaches the player, and Receive() then drops its samples.
void CAudioRendererDS::setPlayer(VideoPlayer* p) {
    player = p;
    if (!player) return;
    if (sampleRate != 0) player->setProperty(kPropSourceRate, sampleRate, 0);
    if (channels == 1 || channels == 2) player->setRingChannels(channels);
}

void CAudioRendererDS::sleepMs(int ms) {
    // A sleeper that is set replaces the real wait and is also called for 0 ms.
    if (sleeper) {
        sleeper(ms);
        return;
    }
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// --- clock ------------------------------------------------------------------------------

FModPlayerClock::FModPlayerClock(HRESULT* hr, VideoPlayer* owner)
    : CBaseReferenceClock("FModPlayerClock", hr), player(owner) {}

// Converts the position in frames to units of 100 ns: 44100 frames at 44100 Hz give 10000000, one
// second. An unknown rate gives 0. The player is used unchecked, so it must outlive the clock.
REFERENCE_TIME FModPlayerClock::GetPrivateTime() {
    const double rate = player->getProperty(kPropSourceRate, 0);
    if (rate <= 0) return 0;
    return static_cast<REFERENCE_TIME>(player->getProperty(kPropPosition, 0) * 10000000.0 / rate);
}

// The time follows the player directly, so it stands still with the position and goes back when
// the position does.
HRESULT FModPlayerClock::GetTime(REFERENCE_TIME* time) {
    if (!time) return E_POINTER;
    *time = GetPrivateTime();
    return S_OK;
}
