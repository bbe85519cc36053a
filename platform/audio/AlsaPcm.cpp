/*
 * Opens one ALSA PCM for playback or capture, settles its format and sizes, and moves interleaved
 * frames through it. The stream methods need a successful open() first and do nothing useful on a
 * closed PCM. wait(), available(), write() and read() pass stream errors to snd_pcm_recover and
 * count each recovery in xruns_. Playback begins through start() or when write() has filled the
 * buffer. Messages from alsa-lib go into one small list for the whole process, guarded by a mutex
 * and emptied by takeLibraryMessages().
 */
#include "platform/audio/AlsaPcm.h"

#include <alsa/asoundlib.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace platform_audio {
namespace {

// alsa-lib prints its messages on stderr unless the process gives it a handler: with no
// sound card it prints several for every PCM it tries. Ours keeps them instead, distinct
// and bounded, until the caller that saw a device fail takes them for its log line.
constexpr size_t kKeptMessages = 4;
// Needed because the handler runs on whichever thread is inside alsa-lib, while another may be
// collecting the messages.
std::mutex gMessagesLock;
std::vector<std::string> gMessages;

// Builds "function: text (error)"; the function name and the error are left out when absent or
// zero. Text beyond 511 characters is cut by vsnprintf.
void keepLibraryMessage(const char* /*file*/, int /*line*/, const char* function, int err,
                        const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::string message = function && *function ? std::string(function) + ": " + text : text;
    if (err != 0) message += std::string(" (") + snd_strerror(err) + ")";
    std::lock_guard<std::mutex> hold(gMessagesLock);
    // A full list refuses new entries, so the earliest messages survive, which tend to lie closest
    // to the cause.
    if (gMessages.size() >= kKeptMessages) return;
    for (const std::string& m : gMessages)
        if (m == message) return;
    gMessages.push_back(std::move(message));
}

// Before the first call into alsa-lib.
void keepLibraryMessages() {
    // The handler is a setting of the whole process, so one installation serves every AlsaPcm.
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(&keepLibraryMessage); });
}

snd_pcm_format_t toAlsa(SampleFormat f) {
    switch (f) {
        case SampleFormat::S16:
            return SND_PCM_FORMAT_S16_LE;
        case SampleFormat::S24_3:
            return SND_PCM_FORMAT_S24_3LE;
        case SampleFormat::S32:
            return SND_PCM_FORMAT_S32_LE;
        case SampleFormat::Float32:
            return SND_PCM_FORMAT_FLOAT_LE;
    }
    return SND_PCM_FORMAT_S16_LE;
}

std::string describe(const char* what, int err) {
    return std::string(what) + ": " + snd_strerror(err);
}

}  // namespace

// Has to agree with toAlsa(): write() advances through the caller's data by this size, and a
// mismatch would shift the samples.
int bytesPerSample(SampleFormat format) {
    switch (format) {
        case SampleFormat::S16:
            return 2;
        case SampleFormat::S24_3:
            return 3;
        case SampleFormat::S32:
        case SampleFormat::Float32:
            return 4;
    }
    return 2;
}

AlsaPcm::~AlsaPcm() {
    close();
}

int AlsaPcm::bytesPerFrame() const {
    // Stereo S24_3 gives 3 * 2 = 6 bytes.
    return bytesPerSample(format_) * channels_;
}

std::string AlsaPcm::takeLibraryMessages() {
    keepLibraryMessages();
    // Joining and clearing happen under one lock, so a message arriving in between cannot be lost.
    std::lock_guard<std::mutex> hold(gMessagesLock);
    std::string joined;
    for (const std::string& m : gMessages) joined += (joined.empty() ? "" : "; ") + m;
    gMessages.clear();
    return joined;
}

PcmError AlsaPcm::open(const std::string& name, bool capture, const PcmParams& p,
                       bool requireExactPeriod) {
    keepLibraryMessages();
    // An object may be opened again; the previous PCM is released first, which matters when both
    // names lead to the same device.
    close();
    errorText_.clear();
    xruns_ = 0;
    capture_ = capture;
    // These flags stop the plug layer from converting rate, channels or format and from adding a
    // software volume, so a mismatch shows up as a refusal below.
    const int mode = p.allowConversion ? 0
                                       : (SND_PCM_NO_AUTO_RESAMPLE | SND_PCM_NO_AUTO_CHANNELS |
                                          SND_PCM_NO_AUTO_FORMAT | SND_PCM_NO_SOFTVOL);
    int err = snd_pcm_open(&pcm_, name.c_str(),
                           capture ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK, mode);
    if (err < 0) {
        pcm_ = nullptr;
        errorText_ = describe(("cannot open PCM \"" + name + "\"").c_str(), err);
        return err == -EBUSY ? PcmError::Busy : PcmError::NotFound;
    }
    snd_pcm_hw_params_t* hw;
    snd_pcm_hw_params_alloca(&hw);
    snd_pcm_hw_params_any(pcm_, hw);
    // The text is stored before close(), which leaves errorText_ alone, so the reason outlives the
    // PCM.
    auto fail = [&](PcmError e, const char* what, int code) {
        errorText_ = describe(what, code);
        close();
        return e;
    };
    if ((err = snd_pcm_hw_params_set_access(pcm_, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0)
        return fail(PcmError::FormatRejected, "interleaved access refused", err);
    if ((err = snd_pcm_hw_params_set_format(pcm_, hw, toAlsa(p.format))) < 0)
        return fail(PcmError::FormatRejected, "sample format refused", err);
    if ((err = snd_pcm_hw_params_set_channels(pcm_, hw, static_cast<unsigned>(p.channels))) < 0)
        return fail(PcmError::FormatRejected, "channel count refused", err);
    if (!p.allowConversion) snd_pcm_hw_params_set_rate_resample(pcm_, hw, 0);
    // The last argument, 0, asks for exactly this rate, not one near it.
    if ((err = snd_pcm_hw_params_set_rate(pcm_, hw, p.rate, 0)) < 0)
        return fail(PcmError::FormatRejected, "sample rate refused", err);
    snd_pcm_uframes_t period = p.periodFrames;
    int dir = 0;
    // Overwrites period with the size the PCM chose.
    if ((err = snd_pcm_hw_params_set_period_size_near(pcm_, hw, &period, &dir)) < 0)
        return fail(PcmError::Failed, "period size refused", err);
    // Asked for 512 and offered 480, this fails but leaves 480 in periodFrames_, so the caller can
    // retry with that size.
    if (requireExactPeriod && period != p.periodFrames) {
        errorText_ = "period of " + std::to_string(p.periodFrames) + " frames not taken";
        periodFrames_ = static_cast<unsigned>(period);
        close();
        return PcmError::PeriodNotAligned;
    }
    // At least two periods, so that one can be refilled while the other plays. A period of 512
    // with 3 periods asks for a buffer of 1536 frames.
    unsigned periods = p.periods < 2 ? 2 : p.periods;
    snd_pcm_uframes_t buffer = period * periods;
    if ((err = snd_pcm_hw_params_set_buffer_size_near(pcm_, hw, &buffer)) < 0)
        return fail(PcmError::Failed, "buffer size refused", err);
    if ((err = snd_pcm_hw_params(pcm_, hw)) < 0)
        return fail(PcmError::FormatRejected, "hardware parameters refused", err);
    // Read back after installation, since the buffer was only requested as a near size and the
    // later thresholds depend on the real values.
    snd_pcm_hw_params_get_period_size(hw, &period, &dir);
    snd_pcm_hw_params_get_buffer_size(hw, &buffer);

    snd_pcm_sw_params_t* sw;
    snd_pcm_sw_params_alloca(&sw);
    snd_pcm_sw_params_current(pcm_, sw);
    // Lets wait() wake once a full period is available instead of for a few frames.
    snd_pcm_sw_params_set_avail_min(pcm_, sw, period);
    // Started explicitly, once the first block is queued.
    snd_pcm_sw_params_set_start_threshold(pcm_, sw, capture ? 1 : buffer * 2);
    if ((err = snd_pcm_sw_params(pcm_, sw)) < 0)
        return fail(PcmError::Failed, "software parameters refused", err);
    if ((err = snd_pcm_prepare(pcm_)) < 0) return fail(PcmError::Failed, "prepare failed", err);

    periodFrames_ = static_cast<unsigned>(period);
    bufferFrames_ = static_cast<unsigned>(buffer);
    rate_ = p.rate;
    channels_ = p.channels;
    format_ = p.format;
    return PcmError::None;
}

void AlsaPcm::close() {
    if (pcm_) {
        // Discards queued frames at once; draining would block until they had played.
        snd_pcm_drop(pcm_);
        snd_pcm_close(pcm_);
        pcm_ = nullptr;
    }
}

bool AlsaPcm::start() {
    if (!pcm_) return false;
    // snd_pcm_start fails on a stream that already runs, so a repeated start counts as success
    // here.
    if (snd_pcm_state(pcm_) == SND_PCM_STATE_RUNNING) return true;
    return snd_pcm_start(pcm_) >= 0;
}

void AlsaPcm::stop() {
    if (pcm_) snd_pcm_drop(pcm_);
}

bool AlsaPcm::wait(int timeoutMs) {
    if (!pcm_) return false;
    int r = snd_pcm_wait(pcm_, timeoutMs);
    if (r < 0) {
        // After an xrun, recovery leaves the stream prepared but not running. Capture is therefore
        // started again here, while playback waits for new data. Returning true sends the caller
        // on to look at the stream.
        if (snd_pcm_recover(pcm_, r, 1) < 0) return false;
        ++xruns_;
        if (capture_) snd_pcm_start(pcm_);
        return true;
    }
    return r > 0;
}

long AlsaPcm::available() {
    if (!pcm_) return -1;
    snd_pcm_sframes_t n = snd_pcm_avail_update(pcm_);
    if (n < 0) {
        if (snd_pcm_recover(pcm_, static_cast<int>(n), 1) < 0) return -1;
        ++xruns_;
        if (capture_) snd_pcm_start(pcm_);
        // The old count is void after recovery: a freshly prepared playback buffer is empty, so it
        // has room again.
        n = snd_pcm_avail_update(pcm_);
    }
    return n < 0 ? -1 : static_cast<long>(n);
}

// Loops because snd_pcm_writei may take only part of the data. Less than a buffer's worth stays
// queued without playing until more writes fill it or start() is called.
bool AlsaPcm::write(const void* data, unsigned frames) {
    if (!pcm_) return false;
    const auto* p = static_cast<const unsigned char*>(data);
    const int frameBytes = bytesPerFrame();
    while (frames > 0) {
        snd_pcm_sframes_t n = snd_pcm_writei(pcm_, p, frames);
        if (n == -EAGAIN) continue;
        if (n < 0) {
            if (snd_pcm_recover(pcm_, static_cast<int>(n), 1) < 0) return false;
            ++xruns_;
            // p and frames have not moved, so the same frames are offered again.
            continue;
        }
        // n counts frames, p bytes: 100 frames of stereo S16 advance it by 400.
        p += n * frameBytes;
        frames -= static_cast<unsigned>(n);
        // Started only once a whole buffer is queued: a plain writer would let the
        // stream run at the first write.
        if (snd_pcm_state(pcm_) == SND_PCM_STATE_PREPARED && snd_pcm_avail_update(pcm_) <= 0)
            snd_pcm_start(pcm_);
    }
    return true;
}

long AlsaPcm::read(void* data, unsigned frames) {
    if (!pcm_) return -1;
    snd_pcm_sframes_t n = snd_pcm_readi(pcm_, data, frames);
    if (n == -EAGAIN) return 0;
    if (n < 0) {
        if (snd_pcm_recover(pcm_, static_cast<int>(n), 1) < 0) return -1;
        ++xruns_;
        // Recovery only prepares the stream; without this start no new frames would arrive. The 0
        // returned tells the caller to try again later.
        snd_pcm_start(pcm_);
        return 0;
    }
    return static_cast<long>(n);
}

unsigned AlsaPcm::minPeriodMicros(const std::string& name, bool capture) {
    keepLibraryMessages();
    snd_pcm_t* pcm = nullptr;
    // Non-blocking, so a device in use returns an error at once instead of making the caller wait.
    // The configuration is only queried, not installed.
    if (snd_pcm_open(&pcm, name.c_str(), capture ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK,
                     SND_PCM_NONBLOCK) < 0)
        return 0;
    snd_pcm_hw_params_t* hw;
    snd_pcm_hw_params_alloca(&hw);
    unsigned us = 0;
    int dir = 0;
    if (snd_pcm_hw_params_any(pcm, hw) >= 0) snd_pcm_hw_params_get_period_time_min(hw, &us, &dir);
    snd_pcm_close(pcm);
    return us;
}

std::vector<AlsaPcm::NameHint> AlsaPcm::listPcms(bool capture) {
    keepLibraryMessages();
    std::vector<NameHint> out;
    void** hints = nullptr;
    if (snd_device_name_hint(-1, "pcm", &hints) < 0 || !hints) return out;
    for (void** h = hints; *h; ++h) {
        char* name = snd_device_name_get_hint(*h, "NAME");
        char* desc = snd_device_name_get_hint(*h, "DESC");
        char* ioid = snd_device_name_get_hint(*h, "IOID");
        // No IOID means both directions.
        const bool wanted = !ioid || std::strcmp(ioid, capture ? "Input" : "Output") == 0;
        // Hints without a name can't be opened and are left out; a missing description becomes an
        // empty string.
        if (name && wanted) out.push_back({name, desc ? desc : ""});
        // The hint strings belong to the caller, also for skipped entries, and free() accepts the
        // null ones.
        std::free(name);
        std::free(desc);
        std::free(ioid);
    }
    snd_device_name_free_hint(hints);
    return out;
}

void AlsaPcm::reloadConfiguration() {
    keepLibraryMessages();
    snd_config_update_free_global();
}

}  // namespace platform_audio
