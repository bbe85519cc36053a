#pragma once
// Burns one track as a Red Book audio CD: the file is decoded to 16-bit stereo at 44.1 kHz
// (resampled from any other rate), cut into 2352-byte sectors of 588 frames, staged on the
// first drive that can be had, written session-at-once and ejected. The background worker's burn job makes one per file and
// runs openTrack then burn on its thread; progress may be read from any thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "audio_io/burner/DiscBurner.h"

class AudioDecoder;

// Results of burn.
enum AudioBurnResult : int32_t {
    kBurnDone = 0,
    kBurnNoTrack = -1,          // nothing open
    kBurnUnavailable = -2,      // the burning library cannot start
    kBurnNoDriveList = -3,      // the drives cannot be listed
    kBurnNoDrive = -4,          // no drive can be had for this process alone
    kBurnNoAudioFormat = -5,    // the drive or its medium refuses an audio track
    kBurnTrackFailed = -6,      // the track cannot be staged
    kBurnWriteFailed = -8,      // writing the disc failed
};

class AudioBurner {
public:
    // burner: the back end to write with; null makes libburn scan for drives.
    explicit AudioBurner(std::unique_ptr<burn::DiscBurner> burner = nullptr);
    virtual ~AudioBurner();
    AudioBurner(const AudioBurner&) = delete;
    AudioBurner& operator=(const AudioBurner&) = delete;

    // Opens the source; the decoder's result (0 on success).
    int openTrack(const std::string& path);
    // Blocks until the disc is written; 0 or a negative AudioBurnResult, kept in result.
    int burn();

    std::unique_ptr<AudioDecoder> decoder;
    // 0 to 1: 0.8 x sectors written / sectors, 0.9 while the disc is closed, 1 when done.
    std::atomic<double> progress{0};
    int32_t result = 0;
    // Called on the burning thread after each change of progress; tests watch with it.
    std::function<void(double)> onProgress;

private:
    int fail(int code);
    void setProgress(double value);

    std::unique_ptr<burn::DiscBurner> burner_;
};
