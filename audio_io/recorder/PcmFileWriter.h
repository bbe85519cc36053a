#pragma once
// Uncompressed 16-bit files written byte by byte: the common part of the WAV and AIFF
// writers. A header image with zero sizes is written first and patched with the sizes
// of what really reached the file when the file ends.
//
// The formats' size fields are 32-bit: after about 6 h 46 min of 44.1 kHz stereo they
// would wrap and the header would lie. So the frame counters are 64-bit, and when the
// next frame would pass the limit of the size fields, the file is finished with a
// correct header and the recording goes on in "name-2.ext", "name-3.ext", ... (the
// next such name not in use: a file the user already has is never overwritten).
//
// A failed write (full disk, removed drive) ends the file at once: it is cut back to
// whole frames, its header patched from the frames in it, and every later write fails.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio_io/recorder/RecorderFile.h"
#include "audio_io/recorder/RecorderWriter.h"

class PcmFileWriter : public RecorderWriter {
public:
    ~PcmFileWriter() override;

    // Creates the first file. False (errorText set) when it cannot be created.
    bool open(const std::string& path);
    bool writeFrame(int16_t left, int16_t right) override;
    bool writeChannels(const int16_t* samples) override;
    int writeFrames(const int16_t* frames, int count) override;
    bool close() override;
    // Bytes in every file of this recording so far.
    uint64_t bytesWritten() const override { return bytesBefore_ + file_.size(); }

    // Lowers the limit of sample data bytes per file (rounded down to whole frames),
    // so the continuation can be tested without writing 4 GiB. Call before open.
    void setMaxDataBytes(uint64_t bytes);
    uint64_t maxDataBytes() const { return maxDataBytes_; }
    // Files started so far (1 after open) and the paths of each.
    const std::vector<std::string>& paths() const { return paths_; }
    int channels() const { return channels_; }

protected:
    // headerSize: bytes before the samples; the largest data size is the one that
    // keeps "data size + headerSize - 8" (the outer chunk size) within 32 bits.
    PcmFileWriter(int channels, int sampleRate, int headerSize, bool bigEndian);
    // The header for a file holding frames frames; while recording (final false) every
    // size field is 0.
    virtual void makeHeader(uint64_t frames, bool final, uint8_t* header) const = 0;
    int sampleRate() const { return sampleRate_; }

private:
    // Writes the recording header into the file just created at path.
    bool startFile(const std::string& path);
    // Patches the header from the frames in the file and closes it.
    bool finishFile();
    bool writeSamples(const int16_t* samples, int count);

    int channels_;
    int sampleRate_;
    int headerSize_;
    bool bigEndian_;
    int blockAlign_;
    uint64_t maxDataBytes_;
    RecorderFile file_;
    std::vector<std::string> paths_;
    std::string basePath_;
    uint64_t dataBytes_ = 0;    // in the current file
    uint64_t bytesBefore_ = 0;  // in the files already finished
    bool failed_ = false;
};

// WAV: 44-byte RIFF header, 16-bit little-endian PCM, any channel count.
class WavWriter : public PcmFileWriter {
public:
    static constexpr int kHeaderSize = 44;
    WavWriter(int channels, int sampleRate)
        : PcmFileWriter(channels, sampleRate, kHeaderSize, false) {}

protected:
    void makeHeader(uint64_t frames, bool final, uint8_t* header) const override;
};

// AIFF: 54-byte FORM/COMM/SSND header, 16-bit big-endian stereo, the rate as an 80-bit
// extended number.
class AiffWriter : public PcmFileWriter {
public:
    static constexpr int kHeaderSize = 54;
    explicit AiffWriter(int sampleRate) : PcmFileWriter(2, sampleRate, kHeaderSize, true) {}

protected:
    void makeHeader(uint64_t frames, bool final, uint8_t* header) const override;
};
