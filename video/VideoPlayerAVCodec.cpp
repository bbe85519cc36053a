#include "video/VideoPlayerAVCodec.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>

#include "common/Clock.h"
#include "common/LogHook.h"
#include "dsp/agc_limiter.h"
#include "engine/track/TrackData.h"
#include "platform/gfx/Device.h"
#include "utils/modules/AudioDecoder/UfileProtocol.h"

namespace {
constexpr int kBelowNormal = -1;
// The thread sleeps this long when the cache is ahead of the play position (or the file
// is decoded to its end).
constexpr double kIdleSleepMs = 50;
// Close looks in this often whether the thread has stopped, and leaves a line in the log
// when it still runs after kSlowStopMs (it goes on waiting).
constexpr double kStopPollMs = 10;
constexpr double kSlowStopMs = 5000;
// The thread also decodes this many frames beyond the play position.
constexpr double kLookAheadFrames = 4800;
// A draw or a thread round extends its bounded decoding while it is younger than this.
constexpr double kDecodeBudgetMs = 10;
// The second, any-frame seek of a jump starts this far before the target.
constexpr double kSecondSeekLeadSeconds = 5;
// How far before the target a seek that landed late starts again (doubled at each retry).
constexpr double kLateLandingStepSeconds = 1;
// Audio seeks decode after the landing for at most this long.
constexpr double kSeekDecodeMs = 1000;
// At the end of the audio, a track ends with silence rather than a cut.
constexpr uint32_t kEndPadFrames = 1024;
constexpr uint32_t kEndSnapFrames = 1000;
constexpr float kCentreShare = 0.7f;
// Silence this long at most is put before sound that starts late.
constexpr double kLeadInSeconds = 10;

double ratio(AVRational r) {
    return r.den ? static_cast<double>(r.num) / r.den : 0;
}

void freePacketRing(AVPacket** packets, int& read, int write, int size) {
    while (read != write) {
        av_packet_unref(packets[read]);
        read = (read + 1) % size;
    }
}
}  // namespace

VideoPlayerAVCodec::VideoPlayerAVCodec(gfx::Device* drawingDevice) : VideoPlayer(drawingDevice) {
    for (auto& p : packets) p = av_packet_alloc();
    limiter = std::make_unique<agc_limiter>(44100);
    limiter->enableLimiting();
}

VideoPlayerAVCodec::~VideoPlayerAVCodec() {
    retireFromLoading();
    VideoPlayerAVCodec::close();
    ScopedLock lock(engineLock);
    for (auto& f : cache) av_frame_free(&f);
    for (auto& p : packets) av_packet_free(&p);
    avfilter_graph_free(&filterGraph);
    av_frame_free(&filteredFrame);
    sws_freeContext(scaler);
    swr_free(&resampler);
}

int VideoPlayerAVCodec::slotsFor(int width, int height, int format) {
    const int bytes = av_image_get_buffer_size(AVPixelFormat(format), width, height, 1);
    if (bytes <= 0) return kCacheSize;
    return int(std::clamp<int64_t>(int64_t(kCacheBytes) / bytes, 1, kCacheSize));
}

double VideoPlayerAVCodec::positionToPts(double frames) const {
    const double rate = sourceRate;
    return frames / (rate * timeBase);
}

int VideoPlayerAVCodec::openVideo(const std::string& path) {
    ScopedLock render(renderLock);
    // The ring stays open: only the last file's pictures and sound go.
    closeVideo();
    ScopedLock decoding(decoderLock);
    ScopedLock lock(engineLock);
    cropAspect = 0;
    counters = {};

    if (openFfmpegInput(path, &videoInput) < 0) {
        videoInput = nullptr;
        return -1;
    }
    if (avformat_find_stream_info(videoInput, nullptr) < 0) {
        closeInputs();
        return -2;
    }
    videoStream = audioStream = -1;
    deinterlaceOn = false;
    avfilter_graph_free(&filterGraph);
    for (unsigned i = 0; i < videoInput->nb_streams; ++i) {
        const AVMediaType type = videoInput->streams[i]->codecpar->codec_type;
        if (type == AVMEDIA_TYPE_VIDEO && videoStream < 0) videoStream = static_cast<int>(i);
        if (type == AVMEDIA_TYPE_AUDIO && audioStream < 0) audioStream = static_cast<int>(i);
    }
    if (videoStream < 0) {
        closeInputs();
        return -3;
    }
    AVStream* vs = videoInput->streams[videoStream];
    timeBase = ratio(vs->time_base);
    const double sar = ratio(vs->codecpar->sample_aspect_ratio);
    sampleAspect = sar > 0.01 ? sar : 1;
    videoStartUs = videoInput->start_time == AV_NOPTS_VALUE ? 0 : videoInput->start_time;
    videoStartPts = videoStartUs / 1e6 / timeBase;

    const AVCodec* vcodec = avcodec_find_decoder(vs->codecpar->codec_id);
    if (!vcodec) {
        closeInputs();
        return -4;
    }
    videoCodec = avcodec_alloc_context3(vcodec);
    if (!videoCodec || avcodec_parameters_to_context(videoCodec, vs->codecpar) < 0) {
        closeInputs();
        return -5;
    }
    // The picture and the frame cache are made from the stream's size before any of its
    // data is read: a size larger than a picture may be is refused, and the decoder
    // refuses frames larger than that later in the stream.
    videoCodec->max_pixels = kMaxPicturePixels;
    if (!pictureSizeAllowed(videoCodec->width, videoCodec->height, "Video " + path) ||
        avcodec_open2(videoCodec, vcodec, nullptr) < 0) {
        closeInputs();
        return -5;
    }
    videoCodec->pkt_timebase = vs->time_base;

    if (audioStream >= 0) {
        if (openFfmpegInput(path, &audioInput) < 0) {
            audioInput = nullptr;
            closeInputs();
            return -6;
        }
        if (avformat_find_stream_info(audioInput, nullptr) < 0 ||
            audioStream >= static_cast<int>(audioInput->nb_streams)) {
            closeInputs();
            return -7;
        }
        AVStream* as = audioInput->streams[audioStream];
        audioTimeBase = ratio(as->time_base);
        const AVCodec* acodec = avcodec_find_decoder(as->codecpar->codec_id);
        if (acodec) {
            audioCodec = avcodec_alloc_context3(acodec);
            if (audioCodec && (avcodec_parameters_to_context(audioCodec, as->codecpar) < 0 ||
                               avcodec_open2(audioCodec, acodec, nullptr) < 0))
                avcodec_free_context(&audioCodec);
        }
        if (audioCodec) {
            audioCodec->pkt_timebase = as->time_base;
            const int rate = audioCodec->sample_rate;
            Player::setProperty(kPropSourceRate, rate, 0);
            limiter->setSampleRate(rate);
            audioChannels = audioCodec->ch_layout.nb_channels;
            // The ring stays stereo: a mono stream plays on both sides.
            sourceMono = audioChannels == 1;
            audioStartUs = audioInput->start_time == AV_NOPTS_VALUE ? 0 : audioInput->start_time;
            const int64_t s = std::min(videoStartUs, audioStartUs);
            audioStartOffset = static_cast<double>(rate) * s / 1e6;
            videoStartPts = s / 1e6 / timeBase;
            swr_free(&resampler);
            if (swr_alloc_set_opts2(&resampler, &audioCodec->ch_layout, AV_SAMPLE_FMT_S16, rate,
                                    &audioCodec->ch_layout, audioCodec->sample_fmt, rate, 0,
                                    nullptr) < 0 ||
                swr_init(resampler) < 0) {
                swr_free(&resampler);
                avcodec_free_context(&audioCodec);
            }
        }
    }

    // The cache's entries hold references to the decoder's pictures: the last file's go,
    // and the entries' count follows the new picture size.
    cacheSlots = slotsFor(videoCodec->width, videoCodec->height, videoCodec->pix_fmt);
    for (auto& f : cache) {
        if (!f) f = av_frame_alloc();
        if (f) av_frame_unref(f);
    }
    cacheWidth = videoCodec->width;
    cacheHeight = videoCodec->height;
    cacheFormat = videoCodec->pix_fmt;
    cacheWrite = cacheCount = 0;
    decodeFrame = av_frame_alloc();
    audioFrame = av_frame_alloc();

    if (!picture) picture = std::make_unique<Picture>();
    if (picture->width != videoCodec->width || picture->height != videoCodec->height)
        picture->releaseTexture();
    picture->create(videoCodec->width, videoCodec->height);
    lastDecodedPts = -1;
    lastShownPts = -1;
    frameReady = true;
    videoInputEnded = videoFlushed = videoDecoderDone = false;
    audioInputEnded = false;

    scaler = sws_getCachedContext(scaler, videoCodec->width, videoCodec->height,
                                  videoCodec->pix_fmt, videoCodec->width, videoCodec->height,
                                  AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!scaler) {
        closeInputs();
        return -8;
    }
    const double duration = videoInput->duration == AV_NOPTS_VALUE ? 0 : videoInput->duration / 1e6;
    Player::setProperty(kPropLength, duration * sourceRate, 0);
    firstAudioPacket = true;

    stopThread = false;
    threadRunning = true;
    threadIdle = false;
    thread = startThread(&VideoPlayerAVCodec::decoderThreadProc, this, kBelowNormal,
                         "VideoDecoderThread");
    if (!thread.valid) threadRunning = false;
    return 0;
}

void VideoPlayerAVCodec::decoderThreadProc(void* self) {
    auto* e = static_cast<VideoPlayerAVCodec*>(self);
    while (!e->stopThread.load()) {
        int64_t before;
        {
            ScopedLock lock(e->engineLock);
            before = e->lastDecodedPts;
        }
        const int behind = e->decodeAhead(false);
        bool more;
        {
            ScopedLock lock(e->engineLock);
            // At the end of the file, or when nothing decodes, the thread rests: no busy
            // loop.
            more = behind && !e->videoDecoderDone && e->lastDecodedPts != before;
        }
        e->threadIdle = !more;
        if (!more && !e->stopThread.load()) sleepMs(kIdleSleepMs);
    }
    e->threadRunning = false;
}

void VideoPlayerAVCodec::closeInputs() {
    freePacketRing(packets, ringRead, ringWrite, kPacketRingSize);
    av_frame_free(&decodeFrame);
    av_frame_free(&audioFrame);
    avcodec_free_context(&videoCodec);
    avcodec_free_context(&audioCodec);
    if (videoInput) closeFfmpegInput(&videoInput);
    if (audioInput) closeFfmpegInput(&audioInput);
    videoInput = audioInput = nullptr;
}

void VideoPlayerAVCodec::close() {
    closing.store(true);
    closeVideo();
    closing.store(false);
    VideoPlayer::close();
}

void VideoPlayerAVCodec::closeVideo() {
    if (thread.valid) {
        // However long a busy machine keeps the thread from coming round to the flag, the
        // engine waits for it: state left to a thread still running could never be freed,
        // and every later open of the deck would have to fail. (A thread stuck in a read
        // holds the engine lock, which the next draw would wait for all the same.)
        stopThread = true;
        const double since = getTimeMs();
        while (threadRunning.load() && getTimeMs() - since < kSlowStopMs) sleepMs(kStopPollMs);
        if (threadRunning.load())
            logToSink("VideoDecoderThread is slow to stop; the engine waits for it");
        joinThread(thread);
    }
    ScopedLock render(renderLock);
    ScopedLock decoding(decoderLock);
    ScopedLock lock(engineLock);
    closeInputs();
}

// Engine lock held.
void VideoPlayerAVCodec::fillPacketRing(bool flush) {
    ScopedLock lock(engineLock);
    if (flush) freePacketRing(packets, ringRead, ringWrite, kPacketRingSize);
    if (!videoInput) return;
    while ((ringWrite + 1) % kPacketRingSize != ringRead && !videoInputEnded) {
        AVPacket* p = packets[ringWrite];
        if (av_read_frame(videoInput, p) < 0) {
            videoInputEnded = true;
            return;
        }
        if (p->stream_index != videoStream) {
            av_packet_unref(p);
            continue;
        }
        ringWrite = (ringWrite + 1) % kPacketRingSize;
    }
}

bool VideoPlayerAVCodec::storePicture(AVFrame* frame) {
    frameReady = true;
    ++counters.picturesDecoded;
    int64_t t = frame->best_effort_timestamp;
    if (t == AV_NOPTS_VALUE) t = frame->pts;
    if (t != AV_NOPTS_VALUE)
        lastDecodedPts = t - static_cast<int64_t>(videoStartPts);
    else
        lastDecodedPts += std::max<int64_t>(1, frame->pkt_duration);
    if (cacheWrite >= cacheSlots) cacheWrite = 0;
    AVFrame* entry = cache[cacheWrite];
    if (!entry) return true;
    if (frame->width != cacheWidth || frame->height != cacheHeight || frame->format != cacheFormat) {
        // The stream changed its format mid-way: the cache shrinks when the new frames
        // would take more than its memory.
        const int slots = slotsFor(frame->width, frame->height, frame->format);
        if (slots < cacheSlots) {
            for (int i = slots; i < cacheSlots; ++i)
                if (cache[i]) av_frame_unref(cache[i]);
            cacheSlots = slots;
            cacheCount = 0;
            cacheWrite = 0;
            entry = cache[0];
            if (!entry) return true;
        }
        cacheWidth = frame->width;
        cacheHeight = frame->height;
        cacheFormat = frame->format;
    }
    // The entry takes a reference to the decoder's picture rather than a copy of it: the
    // decoder makes a new buffer for its next picture while the cache holds this one.
    av_frame_unref(entry);
    if (av_frame_ref(entry, frame) < 0) return true;
    entry->pts = lastDecodedPts;
    cacheTime[cacheWrite] = static_cast<double>(lastDecodedPts);
    cacheCount = std::min(cacheCount + 1, cacheSlots);
    cacheWrite = (cacheWrite + 1) % cacheSlots;
    return true;
}

bool VideoPlayerAVCodec::decodeVideoFrame() {
    ScopedLock lock(engineLock);
    if (!videoCodec || videoDecoderDone) return false;
    for (;;) {
        const int r = avcodec_receive_frame(videoCodec, decodeFrame);
        if (r == 0) {
            const bool stored = storePicture(decodeFrame);
            decodeFrame->pts = lastDecodedPts;
            return stored;
        }
        if (r == AVERROR_EOF) {
            videoDecoderDone = true;
            return false;
        }
        if (r != AVERROR(EAGAIN)) return false;
        if ((ringWrite + 1) % kPacketRingSize != ringRead) fillPacketRing(false);
        const bool full = (ringWrite + 1) % kPacketRingSize == ringRead;
        if (ringRead != ringWrite && (full || videoInputEnded)) {
            AVPacket* p = packets[ringRead];
            // A packet the decoder refuses is dropped; the next one may be fine.
            avcodec_send_packet(videoCodec, p);
            av_packet_unref(p);
            ringRead = (ringRead + 1) % kPacketRingSize;
        } else if (ringRead == ringWrite && videoInputEnded && !videoFlushed) {
            // The end of the file: the decoder gives what it still holds.
            avcodec_send_packet(videoCodec, nullptr);
            videoFlushed = true;
        } else {
            return false;
        }
    }
}

int VideoPlayerAVCodec::decodeAhead(bool urgent) {
    ScopedLock lock(engineLock);
    if (!videoCodec) return 0;
    const double target = positionToPts(position);
    const double t0 = getTimeMs();
    bool produced = true;
    auto run = [&](double to, int rounds) {
        // A thread asked to stop decodes no more: the file is closing.
        while (to > static_cast<double>(lastDecodedPts) && rounds >= 1 && produced &&
               !stopThread.load()) {
            produced = decodeVideoFrame();
            if (--rounds < 1 && getTimeMs() - t0 < kDecodeBudgetMs) rounds = 1;
        }
    };
    run(target, urgent ? 15 : 3);
    if (!urgent) {
        produced = true;
        run(positionToPts(position + kLookAheadFrames), 3);
    }
    return target > static_cast<double>(lastDecodedPts) ? 1 : 0;
}

// Decoder lock held: the first audio packet after an open or a seek places the ring.
void VideoPlayerAVCodec::placeFirstAudio(int64_t pts) {
    firstAudioPacket = false;
    if (pts == AV_NOPTS_VALUE || pts < 0) return;
    const double rate = sourceRate;
    double p = std::trunc(static_cast<double>(pts) * audioTimeBase * rate - audioStartOffset);
    if (p > lengthFrames || p < 0) {
        p = 0;
        firstAudioPacket = true;
    }
    // Sound that starts after the place the ring restarted at (a stream starting late,
    // a seek into its lead-in) is preceded by silence: moving the ring's start instead
    // would leave the play position outside it, which asks for the same re-seek again at
    // every loader step.
    const int64_t end = getRingEnd();
    const double gap = p - static_cast<double>(end);
    if (gap > 0 && gap <= kLeadInSeconds * rate && gap < ringSize) {
        const std::vector<int16_t> silence(static_cast<size_t>(gap) * 2, 0);
        pushPcm(silence.data(), static_cast<uint32_t>(gap));
        return;
    }
    restartAudioAt(static_cast<uint32_t>(p));
}

void VideoPlayerAVCodec::restartAudioAt(uint32_t frame) {
    publishHead(frame, headIndex(head.load(std::memory_order_relaxed)));
    ringStart = frame;
    analysisPosition = frame + 1;
}

// Decoder lock held. Frames of a decoded audio frame into the ring; returns their count.
int VideoPlayerAVCodec::pushDecodedAudio(AVFrame* frame) {
    const int n = frame->nb_samples;
    const int ch = audioChannels;
    if (n <= 0 || ch <= 0 || !resampler) return 0;
    audioWork.resize(static_cast<size_t>(n) * std::max(ch, 2) + 64);
    uint8_t* out = reinterpret_cast<uint8_t*>(audioWork.data());
    const int got =
        swr_convert(resampler, &out, n, const_cast<const uint8_t**>(frame->extended_data), n);
    if (got <= 0) return 0;
    int16_t* s = audioWork.data();
    if (ch > 2) {
        // Folded to stereo with the centre on both sides, then limited.
        for (int i = 0; i < got; ++i) {
            const int16_t* f = s + static_cast<size_t>(i) * ch;
            float l = f[0] + kCentreShare * f[2];
            float r = f[1] + kCentreShare * f[2];
            limiter->processFrame(&l, &r);
            s[i * 2] = static_cast<int16_t>(l);
            s[i * 2 + 1] = static_cast<int16_t>(r);
        }
    } else if (ch == 1) {
        for (int i = got - 1; i >= 0; --i) s[i * 2] = s[i * 2 + 1] = s[i];
    }
    pushPcm(s, static_cast<uint32_t>(got));
    return got;
}

bool VideoPlayerAVCodec::decodeAudioStep() {
    if (!audioInput || !audioCodec) return false;
    AVPacket* p = av_packet_alloc();
    if (!p) return false;
    int decoded = 0;
    bool ended = false;
    while (decoded == 0) {
        const int r = audioInputEnded ? AVERROR_EOF : av_read_frame(audioInput, p);
        if (r < 0) {
            if (!audioInputEnded) {
                audioInputEnded = true;
                // What the decoder still holds comes out first.
                avcodec_send_packet(audioCodec, nullptr);
                while (avcodec_receive_frame(audioCodec, audioFrame) == 0)
                    decoded += pushDecodedAudio(audioFrame);
                if (decoded > 0) break;
            }
            ended = r == AVERROR_EOF || audioInputEnded;
            break;
        }
        if (p->stream_index != audioStream) {
            av_packet_unref(p);
            continue;
        }
        if (firstAudioPacket) placeFirstAudio(p->pts);
        if (avcodec_send_packet(audioCodec, p) >= 0)
            while (avcodec_receive_frame(audioCodec, audioFrame) == 0)
                decoded += pushDecodedAudio(audioFrame);
        av_packet_unref(p);
    }
    av_packet_free(&p);
    const int64_t end = getRingEnd();
    if (decoded > 0) {
        const int64_t oldest =
            std::max<int64_t>(ringStart, end - static_cast<int64_t>(ringSize.get()));
        ringStart = oldest;
        if (analysisPosition <= oldest) analysisPosition = static_cast<uint32_t>(oldest + 1);
        return true;
    }
    if (ended) {
        const uint32_t left = static_cast<uint32_t>(lengthFrames - static_cast<uint32_t>(end));
        const uint32_t z = std::min(left, kEndPadFrames);
        if (z / 2 > 0) {
            std::vector<int16_t> silence(static_cast<size_t>(z / 2) * 2, 0);
            pushPcm(silence.data(), z / 2);
        }
        const int64_t after = getRingEnd();
        if (static_cast<uint32_t>(lengthFrames - static_cast<uint32_t>(after)) < kEndSnapFrames)
            lengthFrames = std::max<uint32_t>(1, static_cast<uint32_t>(after));
    }
    return false;
}

int VideoPlayerAVCodec::fillBuffer(int urgency) {
    if (!trackOpen.load() || closing.load() || ringSize == 0) return 0;
    if (loaderBusy.load() || seeking.load()) return 2;
    if (pendingReseek >= 0) seekDecoder(static_cast<uint32_t>(pendingReseek.get()), true);
    computeFillDemand();
    const double demand = fillDemand;
    if (demand > 0.9 || (demand > 0.002 && urgency <= 2)) {
        ScopedTryLock decoding(decoderLock);
        if (decoding.owns()) decodeAudioStep();
    }
    return FModPlayer::fillBuffer(urgency);
}

void VideoPlayerAVCodec::seekDecoder(uint32_t frame, bool force) {
    bool hasVideo;
    {
        ScopedLock lock(engineLock);
        hasVideo = videoInput != nullptr;
    }
    // A file without pictures plays through the streaming decoder, which must follow.
    if (!hasVideo) {
        FModPlayer::seekDecoder(frame, force);
        return;
    }
    // While the engine closes the re-seek has nothing to do: taking the engine lock for
    // it would only keep the decoder thread from coming round to its stop.
    if (closing.load()) return;
    ScopedLock render(renderLock);
    ScopedLock decoding(decoderLock);
    ScopedLock lock(engineLock);
    if (closing.load()) return;
    if (!audioInput) {
        pendingReseek = -1;
        return;
    }
    seeking.store(true);
    pendingReseek = -1;
    const double rate = sourceRate;
    const int64_t at = audioStartUs + static_cast<int64_t>(frame / rate * 1e6);
    auto seekTo = [&](int flags) {
        av_seek_frame(audioInput, -1, at, flags);
        if (audioCodec) avcodec_flush_buffers(audioCodec);
        audioInputEnded = false;
        firstAudioPacket = true;
        restartAudioAt(frame);
        trackData->markWaveformRestart();
        streamComplete = false;
        decodeAudioStep();
    };
    seekTo(AVSEEK_FLAG_BACKWARD);
    if ((static_cast<double>(frame) - static_cast<double>(ringStart)) / rate > kFarLandingSeconds)
        seekTo(AVSEEK_FLAG_ANY);
    const double t0 = getTimeMs();
    bool got = true;
    while (got && frame >= getRingEnd() && getTimeMs() - t0 < kSeekDecodeMs)
        got = decodeAudioStep();
    fillDemand = 1;
    seeking.store(false);
}

bool VideoPlayerAVCodec::seekVideoInput(int64_t microseconds, int flags) {
    ++counters.demuxerSeeks;
    if (flags & AVSEEK_FLAG_ANY) ++counters.anyFrameSeeks;
    const bool ok = av_seek_frame(videoInput, -1, microseconds, flags) >= 0;
    avcodec_flush_buffers(videoCodec);
    videoInputEnded = videoFlushed = videoDecoderDone = false;
    return ok;
}

// Engine lock held: after a seek of the first input. False when no picture came (a
// landing past the last key frame).
bool VideoPlayerAVCodec::restartPictures() {
    if (!audioInput) {
        firstAudioPacket = true;
        restartAudioAt(static_cast<uint32_t>(std::max(0.0, position.get())));
    }
    lastDecodedPts = static_cast<int64_t>(std::trunc(positionToPts(position))) - 1;
    cacheCount = 0;
    fillPacketRing(true);
    return decodeVideoFrame();
}

void VideoPlayerAVCodec::seek(double frames) {
    if (!std::isfinite(frames)) return;
    pendingSeek = -1;
    jumpTo(frames);
}

void VideoPlayerAVCodec::jumpTo(double frames) {
    Player::jumpTo(frames);
    if (stopFadeFrames > 0) stopPosition = frames;
    ScopedLock lock(engineLock);
    // While the thread stops the file is closing: its pictures stay as they are.
    if (!videoInput || !videoCodec || stopThread.load()) return;
    const double target = positionToPts(frames);
    if (cacheCount > 0) {
        const int newest = (cacheWrite + cacheSlots - 1) % cacheSlots;
        const int oldest = (newest - cacheCount + 1 + cacheSlots) % cacheSlots;
        if (target >= cacheTime[oldest] && target <= cacheTime[newest]) return;
    }
    const double rate = sourceRate;
    const int64_t at = videoStartUs + static_cast<int64_t>(frames / rate * 1e6);
    seekVideoInput(at, AVSEEK_FLAG_BACKWARD);
    bool landed = restartPictures();
    // Demuxers that seek on times read from the file (MPEG program and transport streams)
    // may land after the target, on the key frame that follows it or past the last one:
    // seek again from further back, twice as far each time, until the first picture is
    // at or before the target, and let the decoder catch up from there.
    for (double back = kLateLandingStepSeconds;
         (!landed || static_cast<double>(lastDecodedPts) > target) && at > videoStartUs;
         back *= 2) {
        const int64_t earlier = std::max(at - static_cast<int64_t>(back * 1e6), videoStartUs);
        seekVideoInput(earlier, AVSEEK_FLAG_BACKWARD);
        landed = restartPictures();
        if (earlier == videoStartUs) {
            // A seek by time to the first picture's time can land past it too (a stream
            // whose first packets are decoded before they are shown): the first byte.
            if ((!landed || static_cast<double>(lastDecodedPts) > target) &&
                !(videoInput->iformat->flags & AVFMT_NO_BYTE_SEEK)) {
                seekVideoInput(0, AVSEEK_FLAG_BYTE);
                landed = restartPictures();
            }
            break;
        }
    }
    if (timeBase * (target - static_cast<double>(lastDecodedPts)) > kFarLandingSeconds) {
        const int64_t closer = at - static_cast<int64_t>(kSecondSeekLeadSeconds * 1e6);
        seekVideoInput(std::max(closer, videoStartUs), AVSEEK_FLAG_ANY);
        restartPictures();
    }
}

// Engine lock held.
AVFrame* VideoPlayerAVCodec::pictureFor(double target, int64_t& pts) {
    AVFrame* candidate = decodeFrame;
    pts = lastDecodedPts;
    if (cacheCount == 0) return candidate;
    // The newest entry holds the decode frame's picture, which the decoder empties at
    // the end of the file.
    const int newest = (cacheWrite + cacheSlots - 1) % cacheSlots;
    candidate = cache[newest];
    pts = static_cast<int64_t>(cacheTime[newest]);
    if (static_cast<double>(lastDecodedPts) > target) {
        // Before the oldest entry (a stream whose first picture starts late) the oldest
        // is shown rather than the newest.
        if (target <= cacheTime[newest]) {
            int i = newest;
            for (int k = 0; k < cacheCount - 1 && cacheTime[i] > target; ++k)
                i = (i + cacheSlots - 1) % cacheSlots;
            candidate = cache[i];
            pts = static_cast<int64_t>(cacheTime[i]);
        }
    }
    return candidate;
}

// Engine lock held. The one-frame vertical filter of libpostproc: a cached picture has no
// neighbours, which a temporal deinterlacer would need.
AVFrame* VideoPlayerAVCodec::deinterlace(AVFrame* frame) {
    if (!filterGraph || !filterIn || filterIn->outputs[0]->w != frame->width ||
        filterIn->outputs[0]->h != frame->height || filterIn->outputs[0]->format != frame->format) {
        avfilter_graph_free(&filterGraph);
        filterIn = filterOut = nullptr;
        filterGraph = avfilter_graph_alloc();
        if (!filterGraph) return frame;
        char args[160];
        snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=1/1:pixel_aspect=1/1",
                 frame->width, frame->height, frame->format);
        AVFilterInOut* outputs = avfilter_inout_alloc();
        AVFilterInOut* inputs = avfilter_inout_alloc();
        bool ok = outputs && inputs &&
                  avfilter_graph_create_filter(&filterIn, avfilter_get_by_name("buffer"), "in",
                                               args, nullptr, filterGraph) >= 0 &&
                  avfilter_graph_create_filter(&filterOut, avfilter_get_by_name("buffersink"),
                                               "out", nullptr, nullptr, filterGraph) >= 0;
        if (ok) {
            outputs->name = av_strdup("in");
            outputs->filter_ctx = filterIn;
            inputs->name = av_strdup("out");
            inputs->filter_ctx = filterOut;
            ok = avfilter_graph_parse_ptr(filterGraph, "pp=fd", &inputs, &outputs, nullptr) >= 0 &&
                 avfilter_graph_config(filterGraph, nullptr) >= 0;
        }
        avfilter_inout_free(&inputs);
        avfilter_inout_free(&outputs);
        if (!ok) {
            avfilter_graph_free(&filterGraph);
            filterIn = filterOut = nullptr;
            return frame;
        }
    }
    if (!filteredFrame) filteredFrame = av_frame_alloc();
    if (!filteredFrame) return frame;
    av_frame_unref(filteredFrame);
    if (av_buffersrc_add_frame_flags(filterIn, frame, AV_BUFFERSRC_FLAG_KEEP_REF) < 0 ||
        av_buffersink_get_frame(filterOut, filteredFrame) < 0)
        return frame;
    return filteredFrame;
}

// Engine lock held: the frame into the picture (or straight into its texture), as BGRA.
bool VideoPlayerAVCodec::convertPicture(AVFrame* frame, Picture* target) {
    Picture& pic = *picture;
    if (!pic.hasPixels() || frame->width != pic.width || frame->height != pic.height) return false;
    scaler = sws_getCachedContext(scaler, frame->width, frame->height,
                                  static_cast<AVPixelFormat>(frame->format), pic.width, pic.height,
                                  AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!scaler) return false;
    const int stride = pic.width * 4;
    if (pic.texture && target && pic.device == target->device &&
        pic.textureWidth * pic.textureHeight == static_cast<float>(pic.width) * pic.height &&
        !pic.dirty) {
        void* bits = nullptr;
        int pitch = 0;
        if (pic.texture->lock(&bits, &pitch)) {
            bool done = false;
            if (pitch == stride) {
                uint8_t* dst[4] = {static_cast<uint8_t*>(bits), nullptr, nullptr, nullptr};
                const int dstStride[4] = {stride, 0, 0, 0};
                done = sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, dst,
                                 dstStride) > 0;
            }
            pic.texture->unlock();
            if (done) {
                ++counters.intoTexture;
                return true;
            }
        }
    }
    uint8_t* dst[4] = {pic.pixels, nullptr, nullptr, nullptr};
    const int dstStride[4] = {stride, 0, 0, 0};
    if (sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, dst, dstStride) <= 0)
        return false;
    pic.dirty = true;
    return true;
}

std::unique_ptr<Picture> VideoPlayerAVCodec::currentFrameCopy(int width, int height) {
    ScopedLock lock(engineLock);
    if (!videoCodec || !picture) return nullptr;
    int64_t pts = -1;
    AVFrame* frame = pictureFor(positionToPts(position), pts);
    if (!frame || !frame->data[0]) return nullptr;
    // The screen may have taken its last picture straight into the texture, leaving the
    // pixels behind: they are brought up to the play position first (and the texture,
    // marked dirty, takes them again at its next draw).
    if (!convertPicture(frame, nullptr)) return nullptr;
    return picture->scaledCopy(width, height, kScaleBilinear, true);
}

void VideoPlayerAVCodec::drawVideo(Picture* target, float x, float y, float w, float h,
                                   float opacity, Picture* source, double aspect) {
    ScopedLock lock(engineLock);
    if (!videoCodec || !picture) return;
    const double target_pts = positionToPts(position);
    decodeAhead(true);
    int64_t pts = -1;
    AVFrame* candidate = pictureFor(target_pts, pts);
    if (static_cast<double>(pts) != lastShownPts) {
        if (!candidate || !candidate->data[0]) return;
        AVFrame* shown = candidate;
        if (candidate->interlaced_frame || deinterlaceOn) {
            deinterlaceOn = true;
            shown = deinterlace(candidate);
        }
        if (convertPicture(shown, target)) {
            ++counters.picturesConverted;
            frameReady = false;
            lastShownPts = static_cast<double>(pts);
        }
    }
    Picture* src = source ? source : picture.get();
    if (!target || src->width <= 0 || src->height <= 0) return;
    const double pw = src->width, ph = src->height;
    const double s = sampleAspect;
    const double a = aspect > 0.1 ? (static_cast<double>(w) / h) / aspect * s : s;
    double cropX = 0, cropY = 0;
    if (cropAspect > 0) {
        cropY = ph - pw / (cropAspect * s);
        if (cropY < 0) {
            cropY = 0;
            cropX = pw - cropAspect * s * ph;
        }
    }
    const double vw = pw - cropX, vh = ph - cropY;
    const Placement at = fitToRect(vw, vh, a, x, y, w, h);
    src->drawTransformed(target, at.x, at.y, at.width, at.height, static_cast<float>(cropX / 2),
                         static_cast<float>(cropY / 2), static_cast<float>(cropX / 2 + vw),
                         static_cast<float>(cropY / 2 + vh), transparencyOf(opacity), 0);
}

double VideoPlayerAVCodec::getVideoWidth() {
    ScopedLock lock(engineLock);
    return picture ? picture->width : 0;
}

double VideoPlayerAVCodec::getVideoHeight() {
    ScopedLock lock(engineLock);
    return picture ? picture->height : 0;
}

void VideoPlayerAVCodec::releaseTextures() {
    ScopedLock lock(engineLock);
    if (!picture) return;
    picture->releaseTexture();
    picture->device = nullptr;
    picture->dirty = true;
}

VideoPlayerAVCodec::Counters VideoPlayerAVCodec::getCounters() {
    ScopedLock lock(engineLock);
    return counters;
}

int64_t VideoPlayerAVCodec::getLastShownPts() {
    ScopedLock lock(engineLock);
    return static_cast<int64_t>(lastShownPts);
}

int64_t VideoPlayerAVCodec::getLastDecodedPts() {
    ScopedLock lock(engineLock);
    return lastDecodedPts;
}

bool VideoPlayerAVCodec::isDeinterlacing() {
    ScopedLock lock(engineLock);
    return deinterlaceOn;
}
