#pragma once
// FLAC files, 16-bit stereo, libFLAC at compression level 5. The encoder writes
// through RecorderFile so that every write is checked and a full disk is reported
// with its reason; libFLAC rewrites its stream information block at the end.
#include <cstdint>
#include <string>
#include <vector>

#include <FLAC/stream_encoder.h>

#include "audio_io/recorder/RecorderFile.h"
#include "audio_io/recorder/RecorderWriter.h"

class FlacWriter : public RecorderWriter {
public:
    FlacWriter(int channels, int sampleRate);
    ~FlacWriter() override;

    bool open(const std::string& path);
    bool writeFrame(int16_t left, int16_t right) override;
    bool writeChannels(const int16_t* samples) override;
    bool close() override;
    uint64_t bytesWritten() const override { return file_.size(); }

private:
    bool submit();

    // libFLAC's I/O callbacks, over file_.
    friend struct FlacCallbacks;

    int channels_;
    int sampleRate_;
    FLAC__StreamEncoder* encoder_ = nullptr;
    RecorderFile file_;
    uint64_t position_ = 0;         // where libFLAC's next write goes
    std::vector<int32_t> pending_;  // interleaved frames not yet handed to the encoder
    bool failed_ = false;
};
