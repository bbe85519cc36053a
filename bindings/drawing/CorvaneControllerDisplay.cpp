// Controller screens fed from a deck: the cover picture, the track's overview waveform
// and its cue-point list go out as HID output reports of the controller's special
// output elements; a video deck sends its current frame instead of a cover. Each element
// keeps a per-deck stamp so a steady deck sends nothing.
#include <cmath>
#include <vector>

#include "app/Corvane.h"
#include "bindings/CorvaneSkinInterface.h"
#include "bindings/values/CorvaneValueIds.h"
#include "controllers/ControllerScreens.h"
#include "controllers/HIDDevice.h"
#include "engine/deck/CorvanePlayer.h"
#include "engine/player/Player.h"
#include "engine/track/TrackData.h"
#include "tags/ID3v2Tag.h"
#include "video/CoverPictures.h"
#include "video/Picture.h"
#include "video/VideoPlayerAVCodec.h"

namespace corvane {

namespace {

using namespace appvalues;

constexpr int kCoverSide = 80;
constexpr size_t kJpegBufferBytes = 16000;
constexpr double kVideoFrameEveryMs = 2000;

// The picture as JPEG; empty without a picture or when it does not encode.
std::string screenJpeg(Picture* picture) {
    if (!picture || picture->width < 1) return std::string();
    std::vector<uint8_t> buffer(kJpegBufferBytes);
    JpegOutputBuffer out;
    out.length = int32_t(buffer.size());
    if (!picture->saveJpegToMemory(out, buffer.data()) || out.length <= 0) return std::string();
    return std::string(buffer.begin(), buffer.begin() + out.length);
}

}  // namespace

void CorvaneSkinInterface::renderControllerDisplay(HIDDevice* device, HIDObject* element, int deck,
                                                   int /*channel*/) {
    if (!device || !element || deck < 0 || deck >= kControllerDecks) return;
    if (element->valueId == kMidiClock) {
        // A tapped tempo ticks slowly; a running clock every 25 ms.
        device->setMidiClock(element->specifier == "tap" ? 600 : 25, element);
        return;
    }
    CorvanePlayer* d = app_.players[size_t(deck)];
    CID3v2Tag* tag = d ? d->getTag() : nullptr;
    if (!tag) return;
    int& last = element->lastOutputState[deck];
    const double now = clockMs ? clockMs() : 0;
    switch (element->valueId) {
        case kSongPicture: {
            // A video shows its current frame, again every two seconds; a track its cover,
            // once (another file size is another track).
            auto* video = d->engineKind.get() == kEngineVideo
                              ? dynamic_cast<VideoPlayerAVCodec*>(d->getEngine())
                              : nullptr;
            const int stamp = video ? int(std::trunc(now / kVideoFrameEveryMs))
                                    : int(tag->fileSize & 0x7FFFFFFF);
            if (stamp == last) return;
            last = stamp;
            std::unique_ptr<Picture> frame;
            Picture* picture = nullptr;
            if (video) {
                frame = video->currentFrameCopy(kCoverSide, kCoverSide);
                picture = frame.get();
            } else {
                picture = coverPicture(tag->getCoverPicture(kCoverSide, kCoverSide));
            }
            const std::string jpeg = screenJpeg(picture);
            // A picture that did not encode sends nothing; none at all clears the screen.
            if (jpeg.empty() && picture && picture->width >= 1) return;
            sendPictureReports(device, jpeg);
            return;
        }
        case kWaveformComplete: {
            const int stamp = int(std::trunc(now / 10000));
            if (stamp == last) return;
            last = stamp;
            const bool small = element->specifier == "cdj900";
            std::vector<float> points;
            double largest = 0;
            Player* engine = d->getEngine();
            if (TrackData* td = engine ? engine->getTrackData() : nullptr) {
                const uint32_t count = td->getWaveformPointCount();
                points.reserve(count);
                for (uint32_t i = 0; i < count; ++i) points.push_back(td->getWaveformPoint(i));
                largest = td->getWaveformMax();
            }
            sendWaveformReports(device, buildWaveformData(points, largest, small ? 100 : 400,
                                                          small ? 15 : 26, small ? 0 : 2));
            return;
        }
        case kCuePoint: {
            const int stamp = int(std::trunc(now / 10000));
            if (stamp == last) return;
            last = stamp;
            std::vector<double> starts;
            {
                ScopedLock hold(d->recordsLock);
                for (const CuePoint& cue : d->cuePoints)
                    if (cue.set && cue.kind == 0) starts.push_back(cue.start);
            }
            auto length = [&](const char* part) {
                return int(std::trunc(getValue(kTrackLength, part, deck)));
            };
            sendCueListReport(device, starts, length("mm"), length("ss"), length("ff"));
            return;
        }
        default:
            return;
    }
}

}  // namespace corvane
