/*
 * Lists the sinks of a PulseAudio server and plays PCM to one of them. The listing drives
 * libpulse's asynchronous API on a private main loop: two requests go out once the context is
 * ready, and their callbacks fill a SinkQuery on the caller's stack until both have answered.
 * Playback uses the blocking simple API instead: open() builds the sample format, channel map and
 * buffer sizes, write() hands bytes over, and close() frees the stream. The two halves share no
 * state, and each listing makes and frees its own connection.
 */
#include "platform/audio/PulseStream.h"

#include <pulse/error.h>
#include <pulse/pulseaudio.h>
#include <pulse/simple.h>

namespace platform_audio {
namespace {

// What the two callbacks and the loop in listPulseSinks share. pending counts the requests still
// unanswered, and failed records a sink list that ended in an error.
struct SinkQuery {
    std::vector<PulseSink>* sinks = nullptr;
    std::string defaultSink;
    int pending = 0;
    bool failed = false;
};

void onSink(pa_context*, const pa_sink_info* info, int eol, void* user) {
    // libpulse calls this once for each sink with eol 0, then a last time with eol positive at the
    // end of the list or negative on an error. The last call carries no sink, so it must return
    // before info is read.
    auto* q = static_cast<SinkQuery*>(user);
    if (eol < 0) q->failed = true;
    if (eol != 0) {
        --q->pending;
        return;
    }
    q->sinks->push_back({info->name ? info->name : "", info->description ? info->description : ""});
}

void onServer(pa_context*, const pa_server_info* info, void* user) {
    // Called once for its request, so the count drops even when info is null; otherwise the loop
    // would go on waiting for an answer.
    auto* q = static_cast<SinkQuery*>(user);
    if (info && info->default_sink_name) q->defaultSink = info->default_sink_name;
    --q->pending;
}

}  // namespace

bool listPulseSinks(std::vector<PulseSink>& sinks, std::string* defaultSink,
                    std::string* errorText) {
    sinks.clear();
    pa_mainloop* loop = pa_mainloop_new();
    if (!loop) return false;
    pa_context* ctx = pa_context_new(pa_mainloop_get_api(loop), "Corvane device list");
    bool ok = false;
    if (ctx && pa_context_connect(ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        // Connect, then ask for the sinks and the server's defaults; the loop runs
        // until both answers are in or the context fails.
        SinkQuery q;
        q.sinks = &sinks;
        bool asked = false;
        for (;;) {
            pa_context_state_t st = pa_context_get_state(ctx);
            if (st == PA_CONTEXT_FAILED || st == PA_CONTEXT_TERMINATED) {
                if (errorText) *errorText = pa_strerror(pa_context_errno(ctx));
                break;
            }
            if (st == PA_CONTEXT_READY && !asked) {
                asked = true;
                // The callbacks run only inside pa_mainloop_iterate on this thread, so the count
                // is in place before either can lower it. With two requests, the end of the sink
                // list takes it to 1 and the server's answer to 0, or the other way round.
                q.pending = 2;
                pa_operation_unref(pa_context_get_sink_info_list(ctx, onSink, &q));
                pa_operation_unref(pa_context_get_server_info(ctx, onServer, &q));
            }
            if (asked && q.pending <= 0) {
                ok = !q.failed;
                break;
            }
            // The 1 makes the call block until there is something to dispatch, so the loop does
            // not spin while it waits.
            if (pa_mainloop_iterate(loop, 1, nullptr) < 0) break;
        }
        if (defaultSink) *defaultSink = q.defaultSink;
        pa_context_disconnect(ctx);
    } else if (errorText && ctx) {
        *errorText = pa_strerror(pa_context_errno(ctx));
    }
    // The context works through the loop's API table, so its reference goes before the loop is
    // freed.
    if (ctx) pa_context_unref(ctx);
    pa_mainloop_free(loop);
    return ok;
}

PulsePlayback::~PulsePlayback() {
    close();
}

bool PulsePlayback::open(const std::string& appName, const std::string& sink, int channels,
                         unsigned rate, unsigned targetBytes, unsigned requestBytes) {
    // Opening again replaces the earlier stream, and even a failed open leaves none behind.
    close();
    errorText_.clear();
    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_S16LE;
    spec.channels = static_cast<uint8_t>(channels);
    spec.rate = rate;
    // Catches a rate or channel count libpulse cannot take, such as 0, before the channel map is
    // built from it.
    if (!pa_sample_spec_valid(&spec)) {
        errorText_ = "invalid sample format";
        return false;
    }
    pa_channel_map map;
    // The channel order of interleaved PCM on the other systems the settings come from.
    if (!pa_channel_map_init_auto(&map, spec.channels, PA_CHANNEL_MAP_WAVEEX)) {
        errorText_ = "no channel map for " + std::to_string(channels) + " channels";
        return false;
    }
    pa_buffer_attr attr{};
    // The value -1 leaves a field to the server's default; only the target length and the request
    // size are set by the caller. Both are in bytes, not frames: 1024 stereo frames of 16 bits are
    // 4096.
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = targetBytes;
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = requestBytes;
    attr.fragsize = static_cast<uint32_t>(-1);
    int err = 0;
    stream_ =
        pa_simple_new(nullptr, appName.c_str(), PA_STREAM_PLAYBACK,
                      sink.empty() ? nullptr : sink.c_str(), "Playback", &spec, &map, &attr, &err);
    if (!stream_) {
        errorText_ = pa_strerror(err);
        return false;
    }
    return true;
}

void PulsePlayback::close() {
    if (stream_) {
        pa_simple_free(stream_);
        stream_ = nullptr;
    }
}

bool PulsePlayback::write(const void* data, unsigned bytes) {
    if (!stream_) return false;
    int err = 0;
    // A failure leaves stream_ set, so isOpen() stays true until close() and the reason is kept in
    // errorText_.
    if (pa_simple_write(stream_, data, bytes, &err) < 0) {
        errorText_ = pa_strerror(err);
        return false;
    }
    return true;
}

}  // namespace platform_audio
