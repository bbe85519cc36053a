#pragma once
// The MP3 back end: our own frame walk and seek index in front of libmpg123 in feed
// mode, which only decodes the frames it is handed. Seeks are sample-exact: the library
// restarts some frames before the target so that the bit reservoir and the filter
// banks are filled, and the output is counted from a known index entry to the target.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "utils/modules/AudioDecoder/AudioDecoderBackend.h"

struct mpg123_handle_struct;

class Mp3Backend : public AudioDecoderBackend {
public:
    Mp3Backend() = default;
    ~Mp3Backend() override;
    int open(const std::string& path, bool exactLength, AudioDecoder::Format& format) override;
    int read(uint8_t* buffer, int n) override;
    void seek(uint32_t frame) override;
    int readRoom(int) const override { return AudioDecoder::kFrameBytes; }

    struct IndexEntry {
        uint32_t offset;  // file offset of the frame's header
        uint32_t sample;  // sample frame of its first output sample
    };
    const std::vector<IndexEntry>& seekIndex() const { return index_; }
    int highestEntry() const { return highest_; }

private:
    static constexpr int kWindowBytes = 65536;

    void release();
    bool fillWindowAt(int64_t fileOffset);
    int walk(bool advance);
    int searchHeader(int from, int& length) const;
    int frameLength(uint32_t h, int pos) const;
    int decode(const uint8_t* input, int inputBytes);
    bool resetLibrary();
    bool feedCurrentFrame();
    int deliver(uint8_t* buffer);
    void catchUp(uint32_t target);
    void indexedSeek(uint32_t target);
    void estimatedSeek(uint32_t target);

    FILE* file_ = nullptr;
    uint32_t fileSize_ = 0;
    std::vector<uint8_t> window_ = std::vector<uint8_t>(kWindowBytes + 4);
    int fill_ = 0;
    int offset_ = 0;         // start of the current frame in the window
    int64_t windowEnd_ = 0;  // file offset just behind the window's last byte
    uint32_t audioStart_ = 0;
    int frameLength_ = 0;
    int samplesPerFrame_ = 0;
    int bitrate_ = 0;
    int sampleRate_ = 0;
    int channels_ = 0;
    int lsf_ = 0;

    std::vector<IndexEntry> index_;
    int current_ = 0;
    int highest_ = 0;
    uint32_t runningSample_ = 0;
    bool estimated_ = false;
    bool atEnd_ = false;  // the walk found no further frame

    // The library's output: decodeBuffer_ holds the bytes of the last decode call.
    std::vector<uint8_t> decodeBuffer_ = std::vector<uint8_t>(4 * AudioDecoder::kFrameBytes);
    int decoded_ = 0;
    // Sample frame of the library's next output byte.
    double outSample_ = 0;
    std::vector<uint8_t> pending_;
    size_t pendingPos_ = 0;
    mpg123_handle_struct* handle_ = nullptr;
};
