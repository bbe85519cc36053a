#pragma once
// One ALSA PCM, interleaved read/write access. The devices above it pick the format
// and the sizes; this class only speaks to alsa-lib and turns its errors into text.
#include <cstdint>
#include <string>
#include <vector>

struct _snd_pcm;

namespace platform_audio {

enum class SampleFormat { S16, S24_3, S32, Float32 };

struct PcmParams {
    SampleFormat format = SampleFormat::S16;
    int channels = 2;
    unsigned rate = 48000;
    unsigned periodFrames = 512;  // asked for; the PCM may choose a near size
    unsigned periods = 3;
    // false: the PCM must take the format, channels and rate exactly (no plug
    // conversion); true: alsa-lib converts where the hardware does not match.
    bool allowConversion = true;
};

enum class PcmError {
    None,
    NotFound,          // no such PCM
    Busy,              // another program holds the device
    FormatRejected,    // the exact format, channel count or rate is not taken
    PeriodNotAligned,  // the PCM chose another period size than asked for
    Failed,
};

class AlsaPcm {
public:
    AlsaPcm() = default;
    ~AlsaPcm();
    AlsaPcm(const AlsaPcm&) = delete;
    AlsaPcm& operator=(const AlsaPcm&) = delete;

    // Opens and configures; on failure the PCM is closed and errorText() says why.
    // With requireExactPeriod, a period other than asked for fails with
    // PeriodNotAligned and periodFrames() tells the size the PCM would take.
    PcmError open(const std::string& name, bool capture, const PcmParams& params,
                  bool requireExactPeriod = false);
    void close();
    bool isOpen() const { return pcm_ != nullptr; }

    unsigned periodFrames() const { return periodFrames_; }
    unsigned bufferFrames() const { return bufferFrames_; }
    unsigned rate() const { return rate_; }
    int channels() const { return channels_; }
    int bytesPerFrame() const;
    const std::string& errorText() const { return errorText_; }

    bool start();
    void stop();  // drops what is queued
    // Waits until the PCM can take (or give) frames; false on time-out or error.
    bool wait(int timeoutMs);
    // Frames that can be written (playback) or read (capture) now; negative on error.
    long available();
    // Writes all frames (recovering from an underrun); false when the stream failed.
    // underruns() counts the recoveries.
    bool write(const void* data, unsigned frames);
    // Reads up to frames; returns frames read, 0 when none, -1 when the stream failed.
    // An overrun is recovered and counted in overruns().
    long read(void* data, unsigned frames);
    unsigned underruns() const { return xruns_; }
    unsigned overruns() const { return xruns_; }

    // Smallest period the named PCM offers in microseconds, 0 when unknown.
    static unsigned minPeriodMicros(const std::string& name, bool capture);
    // PCM names alsa-lib offers for the direction, as `aplay -L` lists them.
    struct NameHint {
        std::string name;
        std::string description;
    };
    static std::vector<NameHint> listPcms(bool capture);
    // alsa-lib's own messages since the last call, distinct, joined by "; " ("" when
    // none), and forgets them. They never reach the terminal: the caller that saw a
    // device fail puts them into its one log line. Any thread.
    static std::string takeLibraryMessages();
    // Forgets alsa-lib's cached configuration, so that the next open reads the
    // configuration files again (a test that writes its own ~/.asoundrc).
    static void reloadConfiguration();

private:
    _snd_pcm* pcm_ = nullptr;
    bool capture_ = false;
    unsigned periodFrames_ = 0;
    unsigned bufferFrames_ = 0;
    unsigned rate_ = 0;
    int channels_ = 0;
    SampleFormat format_ = SampleFormat::S16;
    unsigned xruns_ = 0;
    std::string errorText_;
};

int bytesPerSample(SampleFormat format);

}  // namespace platform_audio
