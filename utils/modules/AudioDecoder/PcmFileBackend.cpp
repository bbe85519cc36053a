/*
 * Reads stored samples in blocks of whole frames and hands them on as 16-bit or float values. A
 * format's open sets the file, layout, rate and data bounds, then calls finishOpen, which trims
 * the bounds and moves to the first frame. From then on read, readFloat and seek share position_
 * and the file's own offset, so each block starts where the last one ended.
 */
#include "utils/modules/AudioDecoder/PcmFileBackend.h"

#include <algorithm>
#include <cstring>

PcmFileBackend::~PcmFileBackend() {
    release();
}

void PcmFileBackend::release() {
    if (file_) {
        fclose(file_);
        file_ = nullptr;
    }
}

bool PcmFileBackend::finishOpen(AudioDecoder::Format& format, uint64_t frames) {
    // These checks come before the arithmetic: a channel count of 0 would make frameBytes a zero
    // divisor below.
    if (channels_ <= 0 || channels_ > kMaxPcmChannels || sampleRate_ <= 0) return false;
    int64_t frameBytes = int64_t(pcmSampleBytes(layout_)) * channels_;
    // The data ends with the file at the latest, and only whole frames are played.
    int64_t available = std::max<int64_t>(0, std::min(dataEnd_, fileSize_) - dataStart_);
    // A partial frame at the end is cut off: 1003 bytes of 16-bit stereo give 250 frames, and
    // dataEnd_ lands 1000 bytes after dataStart_.
    frames = std::min<uint64_t>(frames, uint64_t(available / frameBytes));
    frames = std::min<uint64_t>(frames, UINT32_MAX);
    if (frames == 0) return false;
    dataEnd_ = dataStart_ + int64_t(frames) * frameBytes;
    position_ = dataStart_;
    if (fseeko(file_, dataStart_, SEEK_SET) != 0) return false;
    format.channels = channels_;
    format.bits = bits_;
    format.length = uint32_t(frames);
    format.sampleRate = float(sampleRate_);
    return true;
}

int PcmFileBackend::samplesPerRead() const {
    if (layout_ == PcmLayout::Int16) return kReadSamples * channels_;
    // Rounds down to whole frames: 6 channels give 170 * 6 = 1020 samples.
    return std::max(1, kReadSamples / channels_) * channels_;
}

bool PcmFileBackend::setIntegerLayout(PcmLayout eightBit) {
    switch (bits_) {
        case 8:
            layout_ = eightBit;
            return true;
        case 16:
            layout_ = PcmLayout::Int16;
            return true;
        case 24:
            layout_ = PcmLayout::Int24;
            return true;
        case 32:
            layout_ = PcmLayout::Int32;
            return true;
        default:
            return false;
    }
}

// Counts the 16-bit output, not the stored bytes. read ignores its size argument, so the buffer
// must have this much room.
int PcmFileBackend::readRoom(int) const {
    return samplesPerRead() * 2;
}

int PcmFileBackend::read(uint8_t* buffer, int /*n*/) {
    if (!file_) return kDecodeFailed;
    int sampleBytes = pcmSampleBytes(layout_);
    int frameBytes = sampleBytes * channels_;
    int64_t want = std::min<int64_t>(int64_t(samplesPerRead()) * sampleBytes, dataEnd_ - position_);
    want -= want % frameBytes;
    if (want <= 0) return 0;
    scratch_.resize(size_t(want));
    size_t got = fread(scratch_.data(), 1, size_t(want), file_);
    got -= got % frameBytes;
    position_ += int64_t(got);
    size_t samples = got / sampleBytes;
    convertPcmTo16(scratch_.data(), samples, layout_, bigEndian_,
                   reinterpret_cast<int16_t*>(buffer));
    return int(samples * 2);
}

int PcmFileBackend::readFloat(float* buffer) {
    if (!file_) return kDecodeFailed;
    // Float reads serve 16-bit and 8-bit sources only, at 16-bit scale.
    if (layout_ != PcmLayout::Int16 && layout_ != PcmLayout::Unsigned8 &&
        layout_ != PcmLayout::Signed8)
        return 0;
    int sampleBytes = pcmSampleBytes(layout_);
    int frameBytes = sampleBytes * channels_;
    // 16-bit stereo yields 512 frames here against 1024 in read, which keeps a float block within
    // 1024 samples whatever the channel count.
    int64_t want =
        std::min<int64_t>(int64_t(std::max(1, kReadSamples / channels_) * channels_) * sampleBytes,
                          dataEnd_ - position_);
    want -= want % frameBytes;
    if (want <= 0) return 0;
    scratch_.resize(size_t(want));
    size_t got = fread(scratch_.data(), 1, size_t(want), file_);
    got -= got % frameBytes;
    position_ += int64_t(got);
    size_t samples = got / sampleBytes;
    std::vector<int16_t> pcm(samples);
    // 8-bit samples are taken as signed here, as the float path always did.
    convertPcmTo16(scratch_.data(), samples,
                   layout_ == PcmLayout::Int16 ? layout_ : PcmLayout::Signed8, bigEndian_,
                   pcm.data());
    for (size_t i = 0; i < samples; ++i) buffer[i] = float(pcm[i]);
    return int(samples * 4);
}

void PcmFileBackend::seek(uint32_t frame) {
    if (!file_) return;
    int64_t frameBytes = int64_t(pcmSampleBytes(layout_)) * channels_;
    // A frame past the end stops at dataEnd_, where the next read returns 0. A failed move sets
    // the same position, so no samples from a wrong place are played.
    position_ = std::min(dataEnd_, dataStart_ + int64_t(frame) * frameBytes);
    if (fseeko(file_, position_, SEEK_SET) != 0) position_ = dataEnd_;
}
