// The deck's smaller services for the skin: the track text from a display format, tap
// tempo, and the remembered timecode settings. UI thread only.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "common/Format.h"
#include "common/Strings.h"
#include "dsp/EffectGroup.h"
#include "dsp/fft.h"
#include "engine/deck/CorvanePlayer.h"
#include "engine/player/Player.h"
#include "engine/player/VideoFrames.h"
#include "engine/player/VinylControl.h"
#include "tags/ID3v2Tag.h"

namespace {

// Taps further apart than this start a new sequence.
constexpr double kTapSequenceMs = 6000;
// Only intervals in this range count toward the average beat.
constexpr double kShortestTapMs = 200;
constexpr double kLongestTapMs = 1500;

// The tag frame each plain field of a display format shows.
struct FrameField {
    const char* name;
    const char* frame;
};
constexpr FrameField kFrameFields[] = {{"Album", "TALB"}, {"Title", "TIT2"}, {"Artist", "TPE1"},
                                       {"Genre", "TCON"}, {"Track", "TRCK"}};

}  // namespace

std::string CorvanePlayer::formatDisplay(const std::string& format) {
    std::string text;
    formatDisplayInto(text, format);
    return text;
}

void CorvanePlayer::formatDisplayInto(std::string& text, const std::string& format) {
    // The tag is read (and its length written) under the records' lock: a load may be
    // replacing it.
    ScopedLock hold(recordsLock);
    if (!tag) {
        text.assign(format.find("%[Title]") != std::string::npos ? "- No track loaded -" : "");
        return;
    }
    if (liveInput && format.find("%[kbps]") != std::string::npos) {
        text = doubleToTextFixed(0, getOwner()->getMasterSampleRate() * 2 * 16 / 1000);
        return;
    }
    const CID3v2Tag& t = *tag;
    fillFieldFormat(text, format, [&](const std::string& name, std::string& value) {
        for (const FrameField& f : kFrameFields)
            if (name == f.name) {
                if (const std::string* frame = t.findFrame(f.frame, false, 0)) value = *frame;
                return true;
            }
        if (name == "Comments") {
            std::string comment = tag->getComment();
            for (char& ch : comment)
                if (ch == '\n' || ch == '\r') ch = ' ';
            // One pass: four blanks become two, as the comment's line breaks were two pairs.
            value = trimSpaces(replaceAll(comment, "  ", " "));
        } else if (name == "Year") {
            value = t.getYearText(false);
        } else if (name == "BPM" || name == "BPM0" || name == "BPM00") {
            value = doubleToTextFixed(int(name.size()) - 3, getBpm(false, true));
        } else if (name == "kbps") {
            if (tag->getBitrate() == 0 && getEngineValue(kPropLength, 0) > 1)
                tag->setFrameText("TLEN", int64ToText(int64_t(getLengthMs())), 0, -1);
            value = intToText(int32_t(tag->getBitrate()));
        } else if (name == "samplerate") {
            value = doubleToTextFixed(0, getEngineValue(kPropSourceRate, 0));
        } else if (name == "FileNameOnly") {
            value = getFileName(t.path);
        } else if (name == "FileName") {
            value = t.path;
        } else if (name != "Key") {
            // The musical key is a value of the skin's key notation, which the deck cannot
            // reach: it shows empty. Any other name is no field.
            return false;
        }
        return true;
    });
}

void CorvanePlayer::tapTempo() {
    const double now = clockMs();
    if (now - lastTapTime > kTapSequenceMs) tapTimes.clear();
    tapTimes.push_back(isPlaying() ? getPositionMs() : now);
    lastTapTime = now;
    if (tapTimes.size() < 4) return;

    std::vector<double> d;
    for (size_t i = 0; i + 1 < tapTimes.size(); ++i) d.push_back(tapTimes[i + 1] - tapTimes[i]);
    double sum = 0;
    int count = 0;
    for (double x : d) {
        if (x > kShortestTapMs && x < kLongestTapMs) {
            sum += x;
            ++count;
        }
    }
    // No interval in range (all taps too fast or too slow): the BPM stays as it is
    // instead of becoming a meaningless number.
    if (count == 0) return;
    const double a = sum / count;
    int beats = 0;
    for (size_t i = 0; i < d.size(); ++i) {
        ++beats;
        if (a > d[i] && i + 1 < d.size() &&
            std::fabs(tapTimes[i + 2] - tapTimes[i] - a) < std::fabs(d[i] - a)) {
            ++i;  // two short intervals make one beat
        } else if (std::fabs(d[i] / 2 - a) < std::fabs(d[i] - a)) {
            ++beats;  // a missed tap: the interval holds two beats
        }
    }
    const double span = tapTimes.back() - tapTimes.front();
    if (!(span > 0)) return;
    setBpm(60000 / (span / beats), true);
    bpmLockLevel = 200;
}

VinylControl* CorvanePlayer::getTimecodeDecoder() const {
    if (timecodeKind == kTimecodeKindSignal) return signalDecoder;
    return tableDecoder;
}

void CorvanePlayer::setVinylValue(int id, double value) {
    if (VinylControl* decoder = getTimecodeDecoder()) decoder->setParameter(id, value);
}

double CorvanePlayer::getVinylValue(int id) {
    VinylControl* decoder = getTimecodeDecoder();
    return decoder ? decoder->getParameter(id, 0) : 0;
}

void CorvanePlayer::setVinylGain(double gain) {
    timecodeGain = gain;
    setVinylValue(kVinylGain, gain);
}

void CorvanePlayer::setVinylLeadIn(double ms) {
    timecodeLeadIn = ms;
    setVinylValue(kVinylLeadIn, ms);
}

void CorvanePlayer::setVinylSpeedMultiplier(double factor) {
    speedMultiplier = factor;
    setVinylValue(kVinylSpeedMultiplier, factor);
}

void CorvanePlayer::setVinylPitchVariance(double variance) {
    pitchVariance = variance;
    setEngineValue(kPropPitchTolerance, variance, 0);
}

void CorvanePlayer::startVinylCalibration() {
    if (calibrating) return;
    if (!tableDecoder || !timecodeActive) {
        timecodeKind = 1;
        setupVinylControl(true, getIndex());
        if (!timecodeActive || !tableDecoder) return;
    }
    calibrating = true;
    calibrationStart = clockMs();
    setEngineValue(kPropCalibration, 1, 0);
    signalStrength = getVinylValue(kVinylSignalLevel);
    measuredPitchVariance = 0.003;
    tableDecoder->setParameter(kVinylCalibrate, 1);
}

void CorvanePlayer::drawVideoFrame(Picture* target, float x, float y, float width, float height,
                                   float opacity, double aspect) {
    const int kind = engineKind;
    auto* video = kind == kEngineVideo || kind == kEngineCdg
                      ? dynamic_cast<VideoFrames*>(getEngine())
                      : nullptr;
    if (!video) {
        if (owner && !isPlaying()) owner->drawKaraokeNextUp(target, x, y, width, height, opacity);
        return;
    }
    // Karaoke engines draw themselves; video files go through the effect renderer.
    if (kind == kEngineVideo && !videoRenderer && owner) videoRenderer = owner->createVideoRenderer(*this);
    if (kind == kEngineCdg || !videoRenderer) {
        video->drawVideo(target, x, y, width, height, opacity, nullptr, aspect);
        return;
    }
    videoRenderer->setSource(video);
    videoRenderer->render(target, x, y, width, height, opacity, aspect);
}

const float* CorvanePlayer::computeSpectrum() {
    // The spectrum is read a few milliseconds behind the newest frame, so a frame that is
    // still being displayed is not skipped.
    constexpr double kLatencyMs = 6;
    constexpr float kPeakDecay = 0.9998f;
    constexpr float kPeakCeiling = 999999;
    constexpr float kPeakFloor = 0.00001f;
    if (!mainEffects) return spectrumBands.data();
    if (!mainEffects->isEnabled(EffectGroup::kAnalyser)) {
        mainEffects->setEnabled(EffectGroup::kAnalyser, 1);
        mainEffects->getFft()->setParameter(4, 0);  // no beat detection for a picture
    }
    const double at = mainEffects->getFft()->getSpectrum(spectrumSmallBands.data(), 48, kLatencyMs,
                                                         spectrumBands.data());
    if (at >= 0) {
        spectrumPeak = std::min(float(spectrumPeak * kPeakDecay), kPeakCeiling);
        for (float band : spectrumSmallBands)
            if (band > spectrumPeak && band < kPeakCeiling) spectrumPeak = band;
        spectrumPeak = std::max(spectrumPeak, kPeakFloor);
        spectrumTime = clockMs();
    }
    return spectrumBands.data();
}
