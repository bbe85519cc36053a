/*
 * Runs one file through waveform, spectrum, tempo and loudness analysis on a worker thread. start
 * opens the decoder, replaces the per-track objects and launches the thread, which repeats
 * processStep until that returns a negative value or a stop is requested. Each step holds the lock
 * for a whole read, so setWaveformPoints and getBandColours may wait that long. framesProcessed is
 * both the progress figure and the index of the next frame, which is why setting it to 0 together
 * with a decoder seek starts the analysis over.
 */
#include "engine/player/FModAnalyser.h"

#include <algorithm>
#include <cmath>

#include "common/Clock.h"
#include "dsp/GainAnalysis.h"
#include "dsp/fft.h"
#include "engine/player/PcmSource.h"
#include "engine/track/TrackData.h"

namespace {
// One read: 288000 16-bit samples.
constexpr int kReadBytes = 576000;
constexpr int kBelowNormal = -1;
constexpr int kAnalyserBuffers = 3;
constexpr double kStopPollMs = 10;
// The stop request is looked at this often within a read, so stop waits for at most
// this many frames of analysis (plus the decoder's current read).
constexpr uint32_t kStopCheckFrames = 4096;
constexpr unsigned kMinWaveformPoints = 10;
}  // namespace

FModAnalyser::FModAnalyser(std::unique_ptr<PcmSource> source)
    : decoder(source ? std::move(source) : makeDecoderSource()),
      analyser(std::make_unique<fft>(44100)),
      readBuffer(kReadBytes) {
    analyser->setParameter(1, kAnalyserBuffers);
}

FModAnalyser::~FModAnalyser() {
    // The thread works on this object's members, so it has to be joined before they are destroyed.
    stop();
}

int FModAnalyser::start(const std::string& file) {
    stop();
    analyser->reset();
    loudness.reset();
    framesProcessed = 0;
    path = file;
    // Nothing is opened for an empty path; the polled results then read a rate of 44100, a length
    // of 1 and no frames processed.
    if (file.empty()) {
        sampleRate = 44100;
        length = 1;
        return -1;
    }
    const int result = decoder->open(file, true);
    if (result != 0) return result;
    sampleRate = decoder->getSampleRate();
    channels = decoder->getChannels();
    length = decoder->getLength();
    // Some back ends fill more than they are asked for: make room for what one read
    // may write.
    readBuffer.resize(std::max(kReadBytes, decoder->readRoom(kReadBytes)));
    emptyReads = 0;
    open = true;
    loudness = std::make_unique<GainAnalysis>(static_cast<int>(sampleRate.load()));
    gain = 0;
    gainTaken = false;
    peak = 0;
    trackData = std::make_unique<TrackData>(sampleRate.load(), length.load(), nullptr);
    trackData->setWaveformPointCount(static_cast<uint32_t>(waveformPoints));

    analyser->setParameter(3, sampleRate.load());
    // The file is already open here, so a failed thread start goes through stop to close the
    // decoder and drop the track data.
    if (!startRun()) {
        stop();
        return -1;
    }
    return 0;
}

bool FModAnalyser::startRun() {
    if (thread.valid) joinThread(thread);  // a run that ended by itself
    stopRequest = false;
    runEnded = false;
    // Raised before the thread exists: set afterwards, it could overwrite the false of a run that
    // had already ended, and stop would then poll for ever.
    running = true;
    thread = startThread(&FModAnalyser::threadMain, this, kBelowNormal, "analyser_thread");
    if (!thread.valid) running = false;
    return thread.valid;
}

void FModAnalyser::threadMain(void* self) {
    auto* a = static_cast<FModAnalyser*>(self);
    while (!a->stopRequest.load() && a->processStep() >= 0) {
    }
    a->running = false;
}

void FModAnalyser::stop() {
    if (thread.valid) {
        stopRequest = true;
        while (running.load()) sleepMs(kStopPollMs);
        joinThread(thread);
    }
    ScopedLock guard(lock);
    if (!open.load()) return;
    decoder->close();
    open = false;
    trackData.reset();
}

int FModAnalyser::processStep() {
    ScopedLock guard(lock);
    if (!open.load()) {
        runEnded = true;
        return -1;
    }
    const int got = decoder->read(readBuffer.data(), kReadBytes);
    // A source that opened with no channels has no frames to give: it ends here as a
    // file ends.
    if (got < 0 || channels <= 0 || (got == 0 && ++emptyReads >= kMaxEmptyReads)) {
        // The frames really analysed replace the length the decoder announced, also after a read
        // error: 1000000 announced but 998400 read gives 998400.
        length = framesProcessed.load();
        runEnded = true;
        return -1;
    }
    if (got == 0) return 0;
    emptyReads = 0;
    const auto* samples = reinterpret_cast<const int16_t*>(readBuffer.data());
    // A full stereo read of 576000 bytes is 144000 frames, a little over 3 seconds at 44100 Hz. A
    // partial frame at the end is dropped.
    const uint32_t frames = static_cast<uint32_t>(got / (channels * 2));
    float bands[16];
    float peakSoFar = peak;
    for (uint32_t f = 0; f < frames; ++f) {
        // Frames left over after a stop request are not counted, and threadMain sees the same
        // request and ends.
        if (f % kStopCheckFrames == 0 && stopRequest.load()) break;
        const uint32_t index = framesProcessed.load(std::memory_order_relaxed);
        const int16_t* frame = samples + static_cast<size_t>(f) * channels;
        const float left = frame[0];
        const float right = channels > 1 ? frame[1] : frame[0];
        while (!trackData->accumulateWaveform(index, left, right, false)) sleepMs(1);
        // The spectrum and tempo analysis gets the left channel only, while loudness and peak use
        // both.
        if (analyser->addSample(left) == 1 && analyser->getSpectrum(bands, 16, 0) >= 0)
            trackData->accumulateSpectrum(index, bands);
        loudness->analyzeSample(left, right);
        // Samples are not scaled, so the peak is in 16-bit units: a frame of -32768 and 12000
        // gives 32768.
        peakSoFar = std::max({peakSoFar, std::fabs(left), std::fabs(right)});
        framesProcessed.store(index + 1, std::memory_order_relaxed);
    }
    peak = peakSoFar;
    return 0;
}

void FModAnalyser::setWaveformPoints(double count) {
    // The negated test also refuses NaN, and 10 itself is refused. The cap below keeps huge counts
    // within int range.
    if (!(count > kMinWaveformPoints)) return;
    waveformPoints = static_cast<int>(std::min(count, 1e7));
    bool restart = false;
    {
        ScopedLock guard(lock);
        // With no track loaded the count is only remembered, and the next start applies it.
        if (!trackData) return;
        trackData->setWaveformPointCount(static_cast<uint32_t>(waveformPoints));
        // The new count clears the overview. The owner asks right after start, but the
        // thread may have analysed a read by then: start the file over, or the first
        // points of the overview would stay empty.
        if (framesProcessed.load() > 0 && open.load()) {
            decoder->seek(0);
            analyser->reset();
            loudness = std::make_unique<GainAnalysis>(static_cast<int>(sampleRate.load()));
            gainTaken = false;
            peak = 0;
            emptyReads = 0;
            framesProcessed = 0;
            // A run that reached its end has replaced the length with its own frame count, so the
            // decoder's figure is put back.
            length = decoder->getLength();
            // A live thread simply carries on from frame 0 at its next step; only a run that has
            // ended needs a new thread.
            restart = runEnded;
        }
    }
    if (restart) startRun();
}

double FModAnalyser::getResult(int id, unsigned n) {
    switch (id) {
        case kResultBpm:
            return analyser->getBpm();
        case kResultConfidence:
            return analyser->getBpmConfidence();
        case kResultGain:
            // The first request fixes the gain until the next start, so a request during the run
            // keeps a value for the frames analysed so far.
            if (!gainTaken) {
                ScopedLock guard(lock);
                gain = loudness ? loudness->getTitleGain() : 0;
                gainTaken = true;
            }
            return gain;
        case kResultPeak:
            return peak;
        case kResultLength:
            return length;
        case kResultProcessed:
            return framesProcessed;
        case kResultRate:
            return sampleRate;
        case kResultWaveformPoint: {
            if (!trackData) return 0;
            const float max = trackData->getWaveformMax();
            // Every point of the overview, however many were asked for.
            if (n >= trackData->getWaveformPointCount() || !(max > 0)) return 0;
            // Scaled by the highest point, so the tallest one reads 1.
            return trackData->getWaveformPoint(n) / max;
        }
        case kResultWaveformMax:
            return trackData ? trackData->getWaveformMax() : 0;
        case kResultWaveformPoints:
            return trackData ? trackData->getWaveformPointCount() : 0;
        default:
            return 0;
    }
}

void FModAnalyser::getBandColours(unsigned n, float out[3]) {
    out[0] = out[1] = out[2] = 0;
    ScopedLock guard(lock);
    if (trackData && n < trackData->getWaveformPointCount()) trackData->getStoredBandColours(n, out);
}
