// Ogg Vorbis through vorbisfile, reading our own file handle.
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstdio>

#include "common/Files.h"
#include "utils/modules/AudioDecoder/AudioDecoderBackend.h"

namespace {

// Frames of one float read.
constexpr int kFloatReadFrames = 1152;

size_t readFile(void* out, size_t size, size_t count, void* file) {
    return fread(out, size, count, static_cast<FILE*>(file));
}
int seekFile(void* file, ogg_int64_t offset, int whence) {
    return fseeko(static_cast<FILE*>(file), off_t(offset), whence);
}
long tellFile(void* file) {
    return long(ftello(static_cast<FILE*>(file)));
}

// vorbis_ may be used only while open_ is true, which is why the reads, the seek and the release
// test it first. file_ is owned here and outlives vorbis_, whose callbacks read through it.
class OggBackend : public AudioDecoderBackend {
public:
    ~OggBackend() override { release(); }

    int open(const std::string& path, bool, AudioDecoder::Format& format) override {
        file_ = openFileUtf8(path, "rb");
        if (!file_) return kDecodeFailed;
        ov_callbacks callbacks = {readFile, seekFile, nullptr, tellFile};
        // On failure open_ is still false and ov_clear must not run, so the file is closed
        // directly instead of through release().
        if (ov_open_callbacks(file_, &vorbis_, nullptr, 0, callbacks) < 0) {
            fclose(file_);
            file_ = nullptr;
            return kDecodeFailed;
        }
        // Set before the checks below, so that release() also clears the decoder when they fail.
        open_ = true;
        ogg_int64_t total = ov_pcm_total(&vorbis_, -1);
        vorbis_info* info = ov_info(&vorbis_, -1);
        // ov_pcm_total gives a negative code when the length cannot be told, for example in a
        // stream that cannot seek.
        if (total <= 0 || !info || info->channels < 1 || info->rate <= 0) {
            release();
            return kDecodeFailed;
        }
        channels_ = info->channels;
        stream_ = 0;
        format.channels = channels_;
        format.bits = 16;
        // Lengths beyond 32 bits are capped at UINT32_MAX instead of wrapping round to a small
        // number.
        format.length = uint32_t(std::min<ogg_int64_t>(total, UINT32_MAX));
        format.sampleRate = float(info->rate);
        return kDecodeOk;
    }

    int readRoom(int) const override { return AudioDecoder::kFrameBytes; }

    int read(uint8_t* buffer, int) override {
        if (!open_) return kDecodeFailed;
        // The arguments 0, 2, 1 ask for little-endian, 16-bit, signed samples. The result counts
        // bytes and may be less than the room offered.
        long got = ov_read(&vorbis_, reinterpret_cast<char*>(buffer), AudioDecoder::kFrameBytes, 0,
                           2, 1, &stream_);
        // A hole (missing pages) is reported once; the read behind it goes on.
        if (got == OV_HOLE)
            got = ov_read(&vorbis_, reinterpret_cast<char*>(buffer), AudioDecoder::kFrameBytes, 0,
                          2, 1, &stream_);
        // The end of the stream and a remaining error code both come out as 0.
        return got > 0 ? int(got) : 0;
    }

    int readFloat(float* buffer) override {
        if (!open_) return kDecodeFailed;
        float** pcm = nullptr;
        // Unlike ov_read this counts sample frames, not bytes, and pcm points to one array per
        // channel inside the library. The caller's buffer needs room for kFloatReadFrames *
        // channels_ floats.
        long frames = ov_read_float(&vorbis_, &pcm, kFloatReadFrames, &stream_);
        if (frames <= 0) return 0;
        vorbis_info* info = ov_info(&vorbis_, stream_);
        // A chained file can change its channel count between sections, while the output keeps the
        // count that open() reported. A mono section in a stereo file repeats channel 0 on both
        // sides, since min(1, 0) is 0; surplus channels are dropped.
        int channels = info ? std::min(info->channels, channels_) : channels_;
        for (long i = 0; i < frames; ++i)
            for (int c = 0; c < channels_; ++c)
                buffer[i * channels_ + c] = pcm[std::min(c, channels - 1)][i];
        return int(frames);
    }

    void seek(uint32_t frame) override {
        if (open_) ov_pcm_seek(&vorbis_, frame);
    }

private:
    void release() {
        // The decoder goes before the file it reads from. Resetting open_ and file_ makes a second
        // call harmless, as when the destructor follows a failed open().
        if (open_) ov_clear(&vorbis_);  // no close callback: the file is ours
        open_ = false;
        if (file_) fclose(file_);
        file_ = nullptr;
    }

    FILE* file_ = nullptr;
    OggVorbis_File vorbis_{};
    bool open_ = false;
    int channels_ = 0;
    int stream_ = 0;
};

}  // namespace

std::unique_ptr<AudioDecoderBackend> makeOggBackend() {
    return std::make_unique<OggBackend>();
}
