// Audio-CD tracks read as raw CD-DA sectors. While more than one CD track is open in
// the process, reads fetch up to 10 s at a time, so that two decks playing from one
// drive do not make it seek between two tracks for every sector.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "platform/cdrom/CdromDevice.h"
#include "utils/modules/AudioDecoder/AudioDecoderBackend.h"
#include "utils/modules/AudioDecoder/CdTrackPath.h"

namespace {

constexpr int kRate = 44100;
constexpr int kFramesPerSector = kCdSectorBytes / 4;   // 588
constexpr int kSamplesPerSector = kCdSectorBytes / 2;  // 1176
constexpr int kReadAheadSectors = 750;                 // 10 s
constexpr int kStoreReadSamples = 1024;
// A track ends after this many failed sector reads since it was opened.
constexpr int kMaxFailures = 6;

std::atomic<int> openCdDecoders{0};

class CdAudioBackend : public AudioDecoderBackend {
public:
    ~CdAudioBackend() override {
        if (counted_) --openCdDecoders;
    }

    int open(const std::string& path, bool, AudioDecoder::Format& format) override {
        std::string device;
        int track = 0;
        if (!parseCdTrackPath(path, device, track)) return kDecodeFailed;
        cd_ = CdromDevice::open(device);
        if (!cd_) return kDecodeFailed;
        CdToc toc;
        if (!cd_->readToc(toc)) {
            cd_.reset();
            return kDecodeCannotOpenFile;
        }
        if (track < toc.firstTrack || track > toc.lastTrack) {
            cd_.reset();
            return kDecodeFailed;
        }
        size_t i = size_t(track - toc.firstTrack);
        start_ = toc.tracks[i].lsn;
        end_ = toc.tracks[i + 1].lsn;  // the next track or the lead-out
        if (end_ <= start_) {
            cd_.reset();
            return kDecodeFailed;
        }
        current_ = start_;
        failures_ = 0;
        counted_ = true;
        ++openCdDecoders;
        format.channels = 2;
        format.bits = 16;
        format.length = uint32_t(end_ - start_) * kFramesPerSector;
        format.sampleRate = float(kRate);
        return kDecodeOk;
    }

    int readRoom(int) const override { return kCdSectorBytes; }
    int readFloat(float*) override { return 0; }  // no float path for CD audio

    int read(uint8_t* buffer, int) override {
        if (!cd_) return kDecodeFailed;
        if (storeLeft_ > 0) {
            int samples = std::min(kStoreReadSamples, storeLeft_);
            std::memcpy(buffer, store_.data() + storeOffset_, size_t(samples) * 2);
            storeOffset_ += size_t(samples) * 2;
            storeLeft_ -= samples;
            return samples * 2;
        }
        if (current_ >= end_) return kDecodeFailed;
        if (!cd_->readAudioSectors(buffer, current_, 1)) return failed();
        ++current_;
        if (openCdDecoders.load() > 1) readAhead();
        return kCdSectorBytes;
    }

    void seek(uint32_t frame) override {
        if (!cd_) return;
        storeLeft_ = 0;
        storeOffset_ = 0;
        int64_t sector = int64_t(frame) * kCdSectorsPerSecond / kRate + start_;
        if (sector >= end_) {
            current_ = end_;
            return;
        }
        int offset = int(int64_t(frame) - (sector - start_) * kFramesPerSector);
        current_ = int32_t(sector);
        if (offset >= 1 && offset < kFramesPerSector) {
            // Into the middle of a sector: read it whole and keep it from the target on.
            store_.resize(std::max<size_t>(store_.size(), kCdSectorBytes));
            if (cd_->readAudioSectors(store_.data(), current_, 1)) {
                ++current_;
                storeOffset_ = size_t(offset) * 4;
                storeLeft_ = kSamplesPerSector - 2 * offset;
            } else {
                ++failures_;
            }
        }
    }

private:
    int failed() {
        ++failures_;
        return failures_ < kMaxFailures ? 0 : kDecodeFailed;
    }

    void readAhead() {
        store_.resize(size_t(kRate) * 10 * 2 * 2);
        storeOffset_ = 0;
        storeLeft_ = 0;
        int count = std::min<int>(kReadAheadSectors, end_ - current_);
        for (int i = 0; i < count; ++i) {
            if (!cd_->readAudioSectors(store_.data() + size_t(storeLeft_) * 2, current_, 1)) {
                ++failures_;
                break;
            }
            ++current_;
            storeLeft_ += kSamplesPerSector;
        }
    }

    std::unique_ptr<CdromDevice> cd_;
    int32_t start_ = 0;
    int32_t end_ = 0;  // exclusive
    int32_t current_ = 0;
    int failures_ = 0;  // never lowered while the track is open
    bool counted_ = false;
    std::vector<uint8_t> store_;
    size_t storeOffset_ = 0;
    int storeLeft_ = 0;  // samples
};

}  // namespace

std::unique_ptr<AudioDecoderBackend> makeCdAudioBackend() {
    return std::make_unique<CdAudioBackend>();
}
