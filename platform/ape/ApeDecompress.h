#pragma once
// Monkey's Audio (APE) decompression: the surface of the SDK's decompressor that the
// audio decoder uses (information, data, block seek), served by FFmpeg's APE decoder.
// Data always comes out as interleaved signed 16-bit samples; a block is one sample
// per channel.
//
//   std::unique_ptr<ApeDecompress> ape = ApeDecompress::create(path);
//   if (!ape) ...;
//   int64_t rate = ape->getInfo(ApeDecompress::kInfoSampleRate);
//   int got = 0;
//   ape->getData(buffer, 1024, &got);   // got blocks, 0 at the end
//   ape->seek(block);

#include <cstdint>
#include <memory>
#include <string>

class ApeDecompress {
public:
    // Information ids, numbered as the SDK numbers them.
    static constexpr int kInfoSampleRate = 1003;
    static constexpr int kInfoBitsPerSample = 1004;
    static constexpr int kInfoChannels = 1006;
    static constexpr int kInfoTotalBlocks = 1016;

    // Null when the file cannot be opened or holds no APE audio. path is UTF-8.
    static std::unique_ptr<ApeDecompress> create(const std::string& path);
    virtual ~ApeDecompress() = default;

    // The value of an information id; -1 for ids not served.
    virtual int64_t getInfo(int id) const = 0;
    // Up to `blocks` blocks of 16-bit samples into buffer (blocks x channels x 2 bytes);
    // the count in *retrieved. 0 on success (also at the end, with *retrieved 0), a
    // negative value on an error.
    virtual int getData(uint8_t* buffer, int blocks, int* retrieved) = 0;
    // The next getData starts at `block`. 0, or negative when the seek failed.
    virtual int seek(int64_t block) = 0;
};
