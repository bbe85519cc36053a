/*
 * Decodes media files with FFmpeg and pushes their pictures and PCM into sink filters. Adding a
 * source lists the file's streams as pins; rendering a pin opens the file again for that stream
 * alone, picks a decoder and connects the first sink pin that takes one of the offered types. The
 * first run or pause after that starts a thread per stream, which reads, decodes, converts and
 * delivers until the stop. A seek sets a target, puts the sinks into flushing and raises a
 * generation count; each thread notices the new count and moves its own input. The graph's lock
 * guards the lists, the seek lock ties flush and count together.
 */
#include "video/graph/FilterGraph.h"

#include <algorithm>
#include <cmath>

#include "common/Threads.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace dshow {

// --- source filter ----------------------------------------------------------------------

SourcePin::SourcePin(SourceFilter* filter, std::string name, int stream, MajorType kind)
    : CBasePin(filter, nullptr, std::move(name)), stream_(stream), kind_(kind) {}

SourceFilter::SourceFilter(std::string path, int)
    : CBaseFilter("Source", &ownLock_, ""), path_(std::move(path)) {}

SourceFilter::~SourceFilter() = default;

// Null for an index outside the list, negative ones included.
CBasePin* SourceFilter::GetPin(int n) {
    return n >= 0 && n < GetPinCount() ? pins_[static_cast<size_t>(n)].get() : nullptr;
}

// The first match wins, so of several audio streams, all named "Audio", this finds the one with
// the lowest index.
CBasePin* SourceFilter::FindPin(const std::string& name) {
    for (auto& p : pins_)
        if (p->name() == name) return p.get();
    return nullptr;
}

// --- streams ----------------------------------------------------------------------------

struct FilterGraph::Stream {
    FilterGraph* graph = nullptr;
    AVFormatContext* input = nullptr;
    AVCodecContext* codec = nullptr;
    int index = -1;
    MajorType kind = MajorType::None;
    MediaType type;
    // Belongs to the sink filter; set before the stream joins the graph's list, so code walking
    // that list uses it unchecked.
    CBaseInputPin* pin = nullptr;
    // Null when the sink is not a video renderer; otherwise a flush must also end its wait for a
    // sample's time.
    CBaseVideoRenderer* renderer = nullptr;
    SwsContext* scaler = nullptr;
    SwrContext* resampler = nullptr;
    // Reused for every sample. The sample handed to the sink points into it, so the data holds
    // only until Receive returns.
    std::vector<uint8_t> out;
    double timeBase = 0;
    double startSeconds = 0;  // the file's start: media time 0
    // Stays 0 for audio and for video without a known frame rate.
    double frameSeconds = 0;
    // The last seek's target in 100-ns units; skipSeconds keeps the same target unrounded for
    // counting audio samples.
    REFERENCE_TIME skipBefore = 0;
    double skipSeconds = 0;
    ThreadHandle thread;
    bool threadStarted = false;
    std::atomic<bool> ended{false};

    // The FFmpeg calls accept null, so a stream given up halfway through Render is released here
    // too. The thread must have been joined before this runs, as it uses all of these.
    ~Stream() {
        sws_freeContext(scaler);
        swr_free(&resampler);
        avcodec_free_context(&codec);
        avformat_close_input(&input);
    }
};

namespace {

// The caller owns the returned input and closes it. On failure the result is null and hr tells a
// file that did not open from one without readable stream information.
AVFormatContext* openInput(const std::string& path, HRESULT* hr) {
    AVFormatContext* ctx = nullptr;
    // The path names a local file: FFmpeg's other protocols (network, concat, ...) are not
    // reached through a file name.
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    const int opened = avformat_open_input(&ctx, path.c_str(), nullptr, &options);
    // FFmpeg leaves the options it did not use in the dictionary, so it is freed whether or not
    // the open succeeded.
    av_dict_free(&options);
    if (opened < 0) {
        *hr = VFW_E_NOT_FOUND;
        return nullptr;
    }
    if (avformat_find_stream_info(ctx, nullptr) < 0) {
        avformat_close_input(&ctx);
        *hr = E_FAIL;
        return nullptr;
    }
    *hr = S_OK;
    return ctx;
}

MediaType videoType(SubType sub, int width, int height, AVRational sar) {
    MediaType mt;
    mt.majortype = MajorType::Video;
    mt.subtype = sub;
    // An unknown ratio, with a zero in it, counts as square pixels.
    const bool square = sar.num <= 0 || sar.den <= 0 || sar.num == sar.den;
    mt.formattype = square ? FormatType::VideoInfo : FormatType::VideoInfo2;
    mt.video.bmiHeader.width = width;
    // RGB rows bottom-up (positive height); YUY2 has no direction.
    mt.video.bmiHeader.height = height;
    mt.video.bmiHeader.bitCount = sub == SubType::RGB32 ? 32 : sub == SubType::RGB24 ? 24 : 16;
    if (!square) {
        // Picture aspect is size times pixel aspect: 720 x 576 with 16:15 pixels gives 11520:8640,
        // which is 4:3.
        mt.video.pictureAspectX = width * sar.num;
        mt.video.pictureAspectY = height * sar.den;
    }
    return mt;
}

MediaType audioType(int channels, int rate, int bits) {
    MediaType mt;
    mt.majortype = MajorType::Audio;
    mt.subtype = SubType::PCM;
    mt.formattype = FormatType::WaveFormatEx;
    mt.wave.formatTag = kWaveFormatPcm;
    mt.wave.channels = channels;
    mt.wave.samplesPerSec = rate;
    mt.wave.bitsPerSample = bits;
    // Bytes for one sample of all channels: 2 channels of 16 bits give 4.
    mt.wave.blockAlign = channels * bits / 8;
    return mt;
}

// The pin goes first. Were the renderer woken before it, the thread could bring another sample
// through the still open pin, take the new flush count as its own and wait again.
void beginFlush(FilterGraph::Stream& s) {
    s.pin->beginFlush();
    if (s.renderer) s.renderer->flush();
}

}  // namespace

// --- graph ------------------------------------------------------------------------------

FilterGraph::FilterGraph() = default;

// The threads use the streams, so they are joined before the members go. Stop also calls every
// filter in the list, so added sinks must outlive the graph.
FilterGraph::~FilterGraph() { Stop(); }

HRESULT FilterGraph::AddFilter(CBaseFilter* filter, const std::string& name) {
    if (!filter) return E_POINTER;
    ScopedLock lock(lock_);
    // Names and filters are both unique: a filter listed twice would be run and stopped twice.
    for (auto& f : filters_)
        if (f.first == name || f.second == filter) return E_INVALIDARG;
    filters_.emplace_back(name, filter);
    return S_OK;
}

HRESULT FilterGraph::AddSourceFilter(const std::string& path, const std::string& name,
                                     SourceFilter** source) {
    if (source) *source = nullptr;
    HRESULT hr = S_OK;
    // Opened only to list the streams and read the duration, and before the lock is taken, so a
    // slow file does not hold up the graph.
    AVFormatContext* ctx = openInput(path, &hr);
    if (!ctx) return hr;
    auto filter = std::make_unique<SourceFilter>(path, 0);
    std::vector<std::pair<int, MajorType>> kinds;
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        const AVMediaType t = ctx->streams[i]->codecpar->codec_type;
        // Cover art is stored as a video stream with one attached picture; it gets no pin.
        if (t == AVMEDIA_TYPE_VIDEO && !(ctx->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC))
            kinds.emplace_back(static_cast<int>(i), MajorType::Video);
        else if (t == AVMEDIA_TYPE_AUDIO)
            kinds.emplace_back(static_cast<int>(i), MajorType::Audio);
    }
    for (auto& [index, kind] : kinds) {
        // A lone stream's pin is "Output" whatever its kind; with more streams the name tells the
        // kind.
        const std::string pinName = kinds.size() == 1       ? "Output"
                                    : kind == MajorType::Video ? "Video"
                                                               : "Audio";
        filter->pins_.push_back(
            std::make_unique<SourcePin>(filter.get(), pinName, index, kind));
    }
    // FFmpeg gives the duration in microseconds; an unknown one counts as 0.
    const double duration = ctx->duration > 0 ? ctx->duration / double(AV_TIME_BASE) : 0;
    avformat_close_input(&ctx);
    ScopedLock lock(lock_);
    for (auto& f : filters_)
        if (f.first == name) return E_INVALIDARG;
    // With several sources the graph lasts as long as the longest.
    duration_ = std::max(duration_, duration);
    filters_.emplace_back(name, filter.get());
    if (source) *source = filter.get();
    // The graph owns its sources. Moving the pointer leaves the object where it is, so the list
    // entry and the caller's pointer stay good.
    sources_.push_back(std::move(filter));
    return S_OK;
}

// Tries filters in the order they were added. The pin found is already connected with the offered
// type, so a caller that fails later must disconnect it.
CBaseFilter* FilterGraph::findSink(const FilterList& filters, const MediaType& offered,
                                   CBasePin** pin) {
    for (const auto& [name, filter] : filters) {
        if (dynamic_cast<SourceFilter*>(filter)) continue;
        for (int i = 0; i < filter->GetPinCount(); ++i) {
            CBasePin* p = filter->GetPin(i);
            if (!p || p->isConnected() || !dynamic_cast<CBaseInputPin*>(p)) continue;
            if (p->connectWith(offered) == S_OK) {
                *pin = p;
                return filter;
            }
        }
    }
    return nullptr;
}

HRESULT FilterGraph::Render(CBasePin* pin) {
    auto* out = dynamic_cast<SourcePin*>(pin);
    if (!out) return E_POINTER;
    if (out->isConnected()) return VFW_E_ALREADY_CONNECTED;
    auto* source = static_cast<SourceFilter*>(out->filter());
    HRESULT hr = S_OK;
    auto s = std::make_unique<Stream>();
    s->graph = this;
    // Each stream has an input of its own, so its thread can read and seek without regard to the
    // others.
    s->input = openInput(source->path(), &hr);
    if (!s->input) return hr;
    s->index = out->streamIndex();
    s->kind = out->kind();
    AVStream* st = s->input->streams[s->index];
    const AVCodec* decoder = avcodec_find_decoder(st->codecpar->codec_id);
    if (!decoder) return VFW_E_CANNOT_RENDER;
    s->codec = avcodec_alloc_context3(decoder);
    if (!s->codec || avcodec_parameters_to_context(s->codec, st->codecpar) < 0 ||
        avcodec_open2(s->codec, decoder, nullptr) < 0)
        return VFW_E_CANNOT_RENDER;
    s->timeBase = av_q2d(st->time_base);
    s->startSeconds = s->input->start_time != AV_NOPTS_VALUE
                          ? s->input->start_time / double(AV_TIME_BASE)
                          : 0;
    // The demuxer drops the other streams' packets, which this input has no use for.
    for (unsigned i = 0; i < s->input->nb_streams; ++i)
        s->input->streams[i]->discard = static_cast<int>(i) == s->index ? AVDISCARD_DEFAULT
                                                                        : AVDISCARD_ALL;

    std::vector<MediaType> offers;
    if (s->kind == MajorType::Video) {
        const int w = s->codec->width, h = s->codec->height;
        if (w <= 0 || h <= 0) return VFW_E_CANNOT_RENDER;
        // The container's pixel aspect takes precedence over the decoder's.
        AVRational sar = st->sample_aspect_ratio.num ? st->sample_aspect_ratio
                                                     : s->codec->sample_aspect_ratio;
        offers.push_back(videoType(SubType::RGB32, w, h, sar));
        offers.push_back(videoType(SubType::RGB24, w, h, sar));
        // YUY2 stores pixels in pairs that share their colour values, so an odd width is not
        // offered.
        if (w % 2 == 0) offers.push_back(videoType(SubType::YUY2, w, h, sar));
        const AVRational fr = st->avg_frame_rate.num ? st->avg_frame_rate : st->r_frame_rate;
        // The inverse of the rate: 25/1 gives 0.04 s.
        s->frameSeconds = fr.num > 0 && fr.den > 0 ? av_q2d(av_inv_q(fr)) : 0;
    } else {
        const int ch = s->codec->ch_layout.nb_channels;
        const int rate = s->codec->sample_rate;
        if (ch <= 0 || rate <= 0) return VFW_E_CANNOT_RENDER;
        // What the stream holds first; sinks that refuse it get 16-bit of at most two.
        const int bits = av_get_bytes_per_sample(s->codec->sample_fmt) * 8;
        const MediaType native = audioType(ch, rate, bits);
        const MediaType s16 = audioType(std::min(ch, 2), rate, 16);
        // For 16-bit mono or stereo both types are the same, so one offer is enough. Stereo float
        // is offered as 32-bit first, then as 16-bit.
        if (bits != 16 || ch > 2) offers.push_back(native);
        offers.push_back(s16);
    }
    // A pin connects under its filter's own lock, which the filter also holds while its
    // stream delivers (and the sink then takes its owner's locks, which in turn call into
    // the graph): the graph's lock is not held while pins connect, only while the list is
    // copied.
    FilterList filters;
    {
        ScopedLock lock(lock_);
        filters = filters_;
    }
    CBasePin* sinkPin = nullptr;
    // The type order outranks the filter order: every sink is asked about the first type before
    // any is asked about the second.
    for (const MediaType& mt : offers) {
        if (findSink(filters, mt, &sinkPin)) {
            s->type = mt;
            break;
        }
    }
    if (!sinkPin) return VFW_E_CANNOT_RENDER;
    s->pin = static_cast<CBaseInputPin*>(sinkPin);
    s->renderer = dynamic_cast<CBaseVideoRenderer*>(sinkPin->filter());
    const MediaType& mt = s->type;
    if (s->kind == MajorType::Video) {
        const AVPixelFormat to = mt.subtype == SubType::RGB32   ? AV_PIX_FMT_BGRA
                                 : mt.subtype == SubType::RGB24 ? AV_PIX_FMT_BGR24
                                                                : AV_PIX_FMT_YUYV422;
        const int w = mt.video.bmiHeader.width, h = mt.video.bmiHeader.height;
        // Source and target sizes are equal: only the pixel format changes.
        s->scaler = sws_getContext(w, h, s->codec->pix_fmt, w, h, to, SWS_BILINEAR, nullptr,
                                   nullptr, nullptr);
        if (!s->scaler) {
            sinkPin->disconnect();
            return VFW_E_CANNOT_RENDER;
        }
    } else {
        AVChannelLayout layout;
        av_channel_layout_default(&layout, mt.wave.channels);
        const int fail = swr_alloc_set_opts2(&s->resampler, &layout, AV_SAMPLE_FMT_S16,
                                             mt.wave.samplesPerSec, &s->codec->ch_layout,
                                             s->codec->sample_fmt, s->codec->sample_rate, 0,
                                             nullptr);
        av_channel_layout_uninit(&layout);
        if (fail < 0 || swr_init(s->resampler) < 0) {
            sinkPin->disconnect();
            return VFW_E_CANNOT_RENDER;
        }
    }
    // Marked only once everything has succeeded, so after a failure the pin can be rendered again.
    out->connected_ = true;
    ScopedLock lock(lock_);
    streams_.push_back(std::move(s));
    return S_OK;
}

HRESULT FilterGraph::setRunState(FilterState state) {
    ScopedLock lock(lock_);
    // Filters change state before any thread starts: a pin whose filter is still stopped answers
    // with VFW_E_WRONG_STATE, and that ends the stream's thread.
    for (auto& f : filters_) state == FilterState::Running ? f.second->Run() : f.second->Pause();
    state_ = state;
    // The streams start with the first run or pause and go on until the stop.
    for (auto& s : streams_) {
        if (s->threadStarted) continue;
        s->thread = startThread(&FilterGraph::streamProc, s.get(), 0, "GraphStream");
        // The stream stays unmarked, so Stop does not join it and the next run or pause tries
        // again.
        if (!s->thread.valid) return E_OUTOFMEMORY;
        s->threadStarted = true;
    }
    return S_OK;
}

HRESULT FilterGraph::Run() { return setRunState(FilterState::Running); }

HRESULT FilterGraph::Pause() { return setRunState(FilterState::Paused); }

HRESULT FilterGraph::Stop() {
    ScopedLock lock(lock_);
    stopping_ = true;
    // Filters stop first: a renderer's wait and the sinks' receives end with it.
    for (auto& f : filters_) f.second->Stop();
    // Also refuses samples at the pins, so a thread in the middle of a delivery comes back to its
    // loop and sees the stop.
    for (auto& s : streams_) beginFlush(*s);
    for (auto& s : streams_) {
        if (!s->threadStarted) continue;
        joinThread(s->thread);
        s->threadStarted = false;
    }
    // Only after all threads are joined, so no late sample gets through; the pins are then open
    // for the next run.
    for (auto& s : streams_) s->pin->endFlush();
    // Cleared after the joins, or a thread still in its loop could miss the stop and keep the join
    // waiting.
    stopping_ = false;
    state_ = FilterState::Stopped;
    return S_OK;
}

HRESULT FilterGraph::GetState(int, FilterState* state) {
    if (!state) return E_POINTER;
    *state = state_;
    return S_OK;
}

// Reaches the filters listed at this moment; one added later has no clock from here until the next
// call. With a null clock a running renderer shows samples at once.
HRESULT FilterGraph::SetSyncSource(CBaseReferenceClock* clock) {
    ScopedLock lock(lock_);
    clock_ = clock;
    for (auto& f : filters_) f.second->SetSyncSource(clock);
    return S_OK;
}

HRESULT FilterGraph::get_Duration(double* seconds) {
    if (!seconds) return E_POINTER;
    ScopedLock lock(lock_);
    *seconds = duration_;
    return S_OK;
}

HRESULT FilterGraph::put_CurrentPosition(double seconds) {
    // The finite test also turns away NaN, which would pass the comparison with 0.
    if (!std::isfinite(seconds) || seconds < 0) return E_INVALIDARG;
    ScopedLock lock(lock_);
    // Samples in flight belong to the old position: the sinks drop them until the
    // streams have moved.
    ScopedLock seeking(seekLock_);
    // The target is stored before the count goes up, so a thread that sees the new count reads
    // this target or a later one.
    seekTarget_ = seconds;
    for (auto& s : streams_) beginFlush(*s);
    ++seekGeneration_;
    // A stream that had played out counts as unfinished again and its thread leaves the idle wait.
    for (auto& s : streams_) s->ended = false;
    return S_OK;
}

HRESULT FilterGraph::SetTimeFormat(int format) {
    return format == kTimeFormatMediaTime ? S_OK : E_INVALIDARG;
}

int FilterGraph::renderedStreams() const {
    ScopedLock lock(const_cast<CriticalSection&>(lock_));
    return static_cast<int>(streams_.size());
}

// Equal to renderedStreams() once every stream has delivered its last sample; a seek brings it
// down again.
int FilterGraph::endedStreams() const {
    ScopedLock lock(const_cast<CriticalSection&>(lock_));
    int n = 0;
    for (auto& s : streams_) n += s->ended ? 1 : 0;
    return n;
}

void FilterGraph::streamProc(void* param) {
    auto* s = static_cast<Stream*>(param);
    s->graph->runStream(*s);
}

void FilterGraph::runStream(Stream& s) {
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // A thread started after an earlier seek finds a different count and carries that seek out
    // before its first packet.
    int seen = 0;
    Event idle;
    bool draining = false;
    // Converts one decoded frame and hands it to the sink. True means go on, also for a frame that
    // was dropped; false ends the thread.
    auto deliver = [&](AVFrame* f) -> bool {
        const int64_t pts = f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp
                                                                       : f->pts;
        // Media time 0 is the file's start: with a time base of 1/90000 and a start of 1.4 s, pts
        // 216000 is 2.4 - 1.4 = 1.0 s, or 10,000,000 units.
        const double seconds = pts == AV_NOPTS_VALUE ? 0 : pts * s.timeBase - s.startSeconds;
        MediaSample sample;
        sample.start = static_cast<REFERENCE_TIME>(std::llround(seconds * 1e7));
        // After a seek to 1.0 s at 25 frames a second, a picture at 0.92 s ends at 0.96 s and is
        // dropped; one at 0.98 s lasts beyond the target and is shown.
        if (s.kind == MajorType::Video) {
            // Pictures wholly before a seek's target are not shown.
            if (sample.start + static_cast<REFERENCE_TIME>(s.frameSeconds * 1e7) <= s.skipBefore)
                return true;
            const auto& bh = s.type.video.bmiHeader;
            const int w = bh.width, h = bh.height;
            // RGB24 rows are rounded up to 4 bytes: a width of 5 needs 15 and gets 16.
            int pitch = s.type.subtype == SubType::RGB32   ? 4 * w
                        : s.type.subtype == SubType::RGB24 ? (3 * w + 3) & ~3
                                                           : 2 * w;
            s.out.assign(static_cast<size_t>(pitch) * h, 0);
            uint8_t* dst[4] = {s.out.data(), nullptr, nullptr, nullptr};
            int stride[4] = {pitch, 0, 0, 0};
            if (s.type.subtype != SubType::YUY2) {
                // Bottom-up rows: the picture's top row is the buffer's last.
                dst[0] = s.out.data() + static_cast<size_t>(pitch) * (h - 1);
                stride[0] = -pitch;
            }
            // The scaler and the agreed type are fixed to one size, so a frame of another size is
            // dropped and the stream goes on.
            if (f->width != w || f->height != h) return true;
            sws_scale(s.scaler, f->data, f->linesize, 0, h, dst, stride);
            sample.data = s.out.data();
            sample.length = static_cast<long>(s.out.size());
        } else {
            const int channels = s.type.wave.channels;
            // An upper bound that includes samples the resampler still holds; the count really
            // written is what swr_convert returns.
            const int room = swr_get_out_samples(s.resampler, f->nb_samples);
            if (room <= 0) return true;
            // The resampler writes interleaved 16-bit samples, hence 2 bytes per channel.
            s.out.resize(static_cast<size_t>(room) * channels * 2);
            uint8_t* dst[1] = {s.out.data()};
            const int got = swr_convert(s.resampler, dst, room,
                                        const_cast<const uint8_t**>(f->extended_data),
                                        f->nb_samples);
            if (got <= 0) return true;
            int skip = 0;
            // Cuts the block at the target: at 48000 Hz, a seek to 1.0 s and a block from 0.99 s
            // skip 48000 - 47520 = 480 samples per channel, and the rest starts exactly at the
            // target.
            if (sample.start < s.skipBefore) {
                // Counted in samples from the unrounded times: 100-ns steps would lose one.
                const double rate = s.type.wave.samplesPerSec;
                skip = static_cast<int>(std::llround(s.skipSeconds * rate) -
                                        std::llround(seconds * rate));
                skip = std::max(skip, 0);
                if (skip >= got) return true;
                sample.start = s.skipBefore;
            }
            sample.data = s.out.data() + static_cast<size_t>(skip) * channels * 2;
            sample.length = static_cast<long>(got - skip) * channels * 2;
        }
        const HRESULT hr = s.pin->Receive(&sample);
        // S_FALSE from a flushing sink must not end the thread, which still has the seek to carry
        // out.
        return hr != VFW_E_WRONG_STATE && hr != VFW_E_RUNTIME_ERROR;
    };
    while (!stopping_) {
        const int g = seekGeneration_;
        if (g != seen) {
            seen = g;
            const double target = seekTarget_;
            // Lands at or before the target, since decoding has to begin at a key frame; deliver
            // drops what lies before the target. The file's start is added back because the
            // demuxer counts from its own zero.
            av_seek_frame(s.input, -1,
                          static_cast<int64_t>((target + s.startSeconds) * AV_TIME_BASE),
                          AVSEEK_FLAG_BACKWARD);
            // Drops frames of the old position and also ends draining, after which the decoder
            // takes packets again.
            avcodec_flush_buffers(s.codec);
            // Initialising again empties the resampler of samples from the old position.
            if (s.resampler) swr_init(s.resampler);
            s.skipBefore = static_cast<REFERENCE_TIME>(std::llround(target * 1e7));
            s.skipSeconds = target;
            draining = false;
            s.ended = false;
            // A seek that came in meanwhile keeps its flush: the pictures of this one
            // must not reach a paused renderer, which would hold the stream on one.
            ScopedLock seeking(seekLock_);
            // A seek holds this lock from its flush to its new count. So either the new count is
            // seen here and the pin stays flushing, or this flush ends before the next one begins.
            if (seekGeneration_ == seen) s.pin->endFlush();
        }
        // The thread stays alive after the end so that a later seek can restart the stream; it
        // looks every 5 ms.
        if (s.ended) {
            idle.wait(5);
            continue;
        }
        if (!draining) {
            // One packet per turn, so stops and seeks are noticed in between. Any failed read
            // counts as the end of the input.
            const int r = av_read_frame(s.input, packet);
            if (r < 0) {
                // The null packet makes the decoder give out the frames it still holds back.
                avcodec_send_packet(s.codec, nullptr);
                draining = true;
            } else {
                if (packet->stream_index == s.index) avcodec_send_packet(s.codec, packet);
                av_packet_unref(packet);
            }
        }
        bool go = true;
        int r = 0;
        // Ends when the decoder wants another packet or, while draining, has nothing left.
        while (go && (r = avcodec_receive_frame(s.codec, frame)) == 0) {
            go = deliver(frame);
            av_frame_unref(frame);
        }
        if (!go) break;
        // Set only after the last frame has been through deliver, not when the file runs out of
        // packets.
        if (draining && r == AVERROR_EOF) s.ended = true;
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
}

}  // namespace dshow
