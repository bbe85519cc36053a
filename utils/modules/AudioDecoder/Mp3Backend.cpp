#include "utils/modules/AudioDecoder/Mp3Backend.h"

#include <mpg123.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "common/Files.h"
#include "utils/modules/AudioDecoder/MpegFrameHeader.h"

namespace {

// Frames fed before the frame that holds a seek target. The bit reservoir reaches back
// up to 511 bytes, which at 32 kbit/s spans about nine frames, and the frame before the
// target must decode whole for the overlap of the filter bank to match a full decode.
constexpr int kPrimeFrames = 10;
// One MPEG-2 frame moves the 16-slot synthesis ring by 18 slots, an MPEG-1 frame by 36.
constexpr int kStartAlign = 8;
// Smallest window that can hold the first frame and the header behind it.
constexpr int kMinFirstWindow = 461;

void initLibraryOnce() {
    static std::once_flag once;
    std::call_once(once, [] { mpg123_init(); });
}

}  // namespace

std::unique_ptr<AudioDecoderBackend> makeMp3Backend() {
    return std::make_unique<Mp3Backend>();
}

Mp3Backend::~Mp3Backend() {
    release();
}

void Mp3Backend::release() {
    if (handle_) {
        mpg123_delete(handle_);
        handle_ = nullptr;
    }
    if (file_) {
        fclose(file_);
        file_ = nullptr;
    }
    index_.clear();
    pending_.clear();
    pendingPos_ = 0;
}

bool Mp3Backend::fillWindowAt(int64_t fileOffset) {
    fill_ = 0;
    offset_ = 0;
    windowEnd_ = fileOffset;
    if (fileOffset < 0 || fileOffset > int64_t(fileSize_)) return false;
    if (fseeko(file_, fileOffset, SEEK_SET) != 0) return false;
    fill_ = int(fread(window_.data(), 1, kWindowBytes, file_));
    windowEnd_ = fileOffset + fill_;
    return fill_ > 0;
}

int Mp3Backend::frameLength(uint32_t h, int pos) const {
    MpegFrameHeader header;
    if (!parseMpegHeader(h, header)) return 0;
    bool mono = channels_ == 1;
    int length = mpegFrameLength(header, mono);
    if (length == 0 && header.layer == 3) {
        int minimum = 4 + (header.crc ? 2 : 0) + layer3SideInfoBytes(header.lsf, mono);
        length = freeFormatFrameLength(window_.data(), fill_, pos, minimum);
    }
    return length;
}

int Mp3Backend::searchHeader(int from, int& length) const {
    for (int pos = std::max(from, 0); pos < fill_ - 4; ++pos) {
        uint32_t h = readMpegWord(&window_[pos]);
        if (!isLayer3Header(h)) continue;
        int l = frameLength(h, pos);
        if (l <= 0) continue;
        if (pos + l + 4 > fill_ || isLayer3Header(readMpegWord(&window_[pos + l]))) {
            length = l;
            return pos;
        }
    }
    return -1;
}

int Mp3Backend::walk(bool advance) {
    if (advance) offset_ += frameLength_;
    for (;;) {
        int length = 0;
        int pos = searchHeader(offset_, length);
        if (pos < 0) {
            // Keep the bytes the search could not judge (a header may start there) and
            // read on behind them.
            int keepFrom = std::clamp(std::max(offset_, fill_ - 4), 0, fill_);
            int keep = fill_ - keepFrom;
            std::memmove(window_.data(), window_.data() + keepFrom, keep);
            int got = int(fread(window_.data() + keep, 1, kWindowBytes - keep, file_));
            fill_ = keep + std::max(got, 0);
            offset_ = 0;
            if (got <= 0) return -1;
            windowEnd_ += got;
            continue;
        }
        offset_ = pos;
        frameLength_ = length;
        if (pos + length > fill_) {
            // The frame runs past the window: move it to the front and read the rest.
            int moved = fill_ - pos;
            std::memmove(window_.data(), window_.data() + pos, moved);
            int got = int(fread(window_.data() + moved, 1, kWindowBytes - moved, file_));
            fill_ = moved + std::max(got, 0);
            offset_ = 0;
            if (got <= 0) return -1;
            windowEnd_ += got;
            if (length > fill_) return -1;  // the file ends inside this frame
        }
        break;
    }
    if (advance && !estimated_) {
        runningSample_ += samplesPerFrame_;
        ++current_;
        IndexEntry entry{uint32_t(windowEnd_ - fill_ + offset_), runningSample_};
        if (current_ >= int(index_.size())) {
            index_.push_back(entry);
            current_ = int(index_.size()) - 1;
        } else {
            index_[current_] = entry;
        }
        highest_ = std::max(highest_, current_);
    }
    return 0;
}

int Mp3Backend::decode(const uint8_t* input, int inputBytes) {
    decoded_ = 0;
    size_t done = 0;
    int room = int(decodeBuffer_.size());
    int result = mpg123_decode(handle_, input, inputBytes, decodeBuffer_.data(), room, &done);
    decoded_ += int(done);
    while (result == MPG123_NEW_FORMAT && decoded_ < room) {
        done = 0;
        result = mpg123_decode(handle_, nullptr, 0, decodeBuffer_.data() + decoded_,
                               room - decoded_, &done);
        decoded_ += int(done);
    }
    return result;
}

bool Mp3Backend::resetLibrary() {
    mpg123_close(handle_);
    decoded_ = 0;
    return mpg123_open_feed(handle_) == MPG123_OK;
}

bool Mp3Backend::feedCurrentFrame() {
    int result = decode(&window_[offset_], frameLength_);
    return result == MPG123_OK || result == MPG123_NEED_MORE || result == MPG123_DONE ||
           result == MPG123_NO_SPACE;
}

int Mp3Backend::open(const std::string& path, bool exactLength, AudioDecoder::Format& format) {
    release();
    int64_t size = 0;
    file_ = openFileUtf8(path, "rb", &size);
    if (!file_) return kDecodeFailed;
    // Offsets in the index are 32-bit.
    if (size < 21 || size > int64_t(UINT32_MAX)) {
        release();
        return kDecodeFailed;
    }
    fileSize_ = uint32_t(size);
    initLibraryOnce();
    int error = 0;
    handle_ = mpg123_new(nullptr, &error);
    if (!handle_) {
        release();
        return kDecodeFailed;
    }
    // The library sees exactly the frames we hand it: no gapless trimming, no read-ahead
    // (every feed is a whole frame), and an info frame decodes like any other, so that
    // one frame in gives one frame out and the output lines up with our index.
    mpg123_param(handle_, MPG123_FLAGS,
                 MPG123_QUIET | MPG123_NO_READAHEAD | MPG123_IGNORE_INFOFRAME, 0.0);
    mpg123_param(handle_, MPG123_RESYNC_LIMIT, -1, 0.0);
    mpg123_format_none(handle_);
    const long* rates = nullptr;
    size_t rateCount = 0;
    mpg123_rates(&rates, &rateCount);
    for (size_t i = 0; i < rateCount; ++i)
        mpg123_format(handle_, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);

    uint8_t head[20];
    size_t capacity = fileSize_ / 200;
    if (capacity == 0 || fread(head, 1, sizeof head, file_) != sizeof head) {
        release();
        return kDecodeFailed;
    }
    uint32_t audioStart = 0;
    if (std::memcmp(head, "ID3", 3) == 0 && (head[3] == 3 || head[3] == 4)) {
        audioStart =
            (((uint32_t(head[6] & 0x7F) * 128 + (head[7] & 0x7F)) * 128 + (head[8] & 0x7F)) * 128 +
             (head[9] & 0x7F)) +
            10;
    }
    if (audioStart >= fileSize_ || !fillWindowAt(audioStart) || fill_ < kMinFirstWindow) {
        release();
        return kDecodeFailed;
    }

    // The first Layer III frame whose successor (when it lies in the window) is one too.
    int pos = -1;
    int length = 0;
    bool walkAll = exactLength;
    MpegFrameHeader header;
    for (int i = 0; i < fill_ - (kMinFirstWindow - 1); ++i) {
        uint32_t h = readMpegWord(&window_[i]);
        if (!isLayer3Header(h) || !parseMpegHeader(h, header)) continue;
        int l = mpegFrameLength(header, header.mode == 3);
        if (l > 0 && i + l + 4 <= fill_ && !isLayer3Header(readMpegWord(&window_[i + l]))) continue;
        pos = i;
        length = l;
        break;
    }
    if (pos < 0 || length == 0 || header.mpeg25 || header.bitrate == 0) {
        release();  // none, free format, or MPEG 2.5: FFmpeg takes these
        return kDecodeFailed;
    }
    // An encoder's info frame ("Xing" for VBR, "Info" for CBR) carries no audio. The
    // frame behind it is the first one; a "Xing" file is walked whole for its length.
    // Encoders put the tag behind the side information; with a CRC some count the CRC's
    // two bytes and some (LAME) do not, so both places are looked at.
    int sideEnd = pos + 4 + layer3SideInfoBytes(header.lsf, header.mode == 3);
    int tagAt = -1;
    for (int at : {sideEnd + (header.crc ? 2 : 0), sideEnd}) {
        if (tagAt < 0 && at + 4 <= fill_ &&
            (std::memcmp(&window_[at], "Xing", 4) == 0 ||
             std::memcmp(&window_[at], "Info", 4) == 0))
            tagAt = at;
    }
    if (tagAt >= 0) {
        if (window_[tagAt] == 'X') walkAll = true;
        MpegFrameHeader next;
        int at = pos + length;
        if (at + 4 <= fill_ && isLayer3Header(readMpegWord(&window_[at])) &&
            parseMpegHeader(readMpegWord(&window_[at]), next) && next.bitrate > 0 && !next.mpeg25) {
            pos = at;
            header = next;
            length = mpegFrameLength(header, header.mode == 3);
        }
    }
    bitrate_ = header.bitrate;
    sampleRate_ = header.sampleRate;
    channels_ = header.mode == 3 ? 1 : 2;
    samplesPerFrame_ = header.samplesPerFrame;
    lsf_ = header.lsf;
    frameLength_ = length;
    offset_ = pos;
    audioStart_ = audioStart + uint32_t(pos);
    mpg123_param(handle_, MPG123_ADD_FLAGS,
                 channels_ == 2 ? MPG123_FORCE_STEREO : MPG123_FORCE_MONO, 0.0);
    if (mpg123_open_feed(handle_) != MPG123_OK) {
        release();
        return kDecodeFailed;
    }

    index_.reserve(capacity);
    index_.push_back({audioStart_, 0});
    current_ = highest_ = 0;
    runningSample_ = 0;
    estimated_ = false;
    outSample_ = 0;
    atEnd_ = false;
    double frames = (double(fileSize_ - audioStart_) * sampleRate_ + 0.5) /
                    (double(samplesPerFrame_) * 125.0 * bitrate_);
    double lengthFrames = std::trunc(frames * samplesPerFrame_);
    if (walkAll) {
        while (walk(true) == 0) {
        }
        lengthFrames = double(index_[highest_].sample) + samplesPerFrame_;
        indexedSeek(0);
    }
    if (lengthFrames < 1 || lengthFrames > double(UINT32_MAX)) {
        release();
        return kDecodeFailed;
    }
    format.channels = channels_;
    format.bits = 16;
    format.length = uint32_t(lengthFrames);
    format.sampleRate = float(sampleRate_);
    return kDecodeOk;
}

int Mp3Backend::deliver(uint8_t* buffer) {
    int frameBytes = channels_ * 2;
    int usable = decoded_ - decoded_ % frameBytes;
    outSample_ += usable / frameBytes;
    int n = std::min(usable, AudioDecoder::kFrameBytes);
    std::memcpy(buffer, decodeBuffer_.data(), n);
    if (usable > n) {
        pending_.assign(decodeBuffer_.begin() + n, decodeBuffer_.begin() + usable);
        pendingPos_ = 0;
    }
    decoded_ = 0;
    return n;
}

int Mp3Backend::read(uint8_t* buffer, int /*n*/) {
    if (!handle_) return kDecodeFailed;
    if (pendingPos_ < pending_.size()) {
        int n = int(std::min<size_t>(pending_.size() - pendingPos_, AudioDecoder::kFrameBytes));
        std::memcpy(buffer, pending_.data() + pendingPos_, n);
        pendingPos_ += n;
        if (pendingPos_ >= pending_.size()) {
            pending_.clear();
            pendingPos_ = 0;
        }
        return n;
    }
    // Output the library still holds comes first.
    int result = decode(nullptr, 0);
    if (decoded_ >= channels_ * 2) return deliver(buffer);
    if (result != MPG123_NEED_MORE && result != MPG123_OK && result != MPG123_DONE)
        return kDecodeFailed;
    while (!atEnd_) {
        if (!feedCurrentFrame()) return kDecodeFailed;
        if (walk(true) < 0) atEnd_ = true;
        if (decoded_ >= channels_ * 2) return deliver(buffer);
    }
    return kDecodeFailed;
}

// Feeds frames from the current one on and drops the output before `target`; the part
// of the frame that holds the target becomes the pending PCM.
void Mp3Backend::catchUp(uint32_t target) {
    int frameBytes = channels_ * 2;
    while (!atEnd_) {
        if (!feedCurrentFrame()) {
            atEnd_ = true;
            return;
        }
        if (walk(true) < 0) atEnd_ = true;
        int usable = decoded_ - decoded_ % frameBytes;
        if (usable == 0) continue;
        int frames = usable / frameBytes;
        double start = outSample_;
        outSample_ += frames;
        decoded_ = 0;
        if (start + frames <= target) continue;
        int skip = target > start ? int(target - start) * frameBytes : 0;
        if (skip < usable) {
            pending_.assign(decodeBuffer_.begin() + skip, decodeBuffer_.begin() + usable);
            pendingPos_ = 0;
        }
        return;
    }
}

void Mp3Backend::indexedSeek(uint32_t target) {
    // The entry of the frame that holds the target.
    auto end = index_.begin() + highest_ + 1;
    auto it = std::upper_bound(index_.begin(), end, target,
                               [](uint32_t t, const IndexEntry& e) { return t < e.sample; });
    int k = std::max(0, int(it - index_.begin()) - 1);
    // The start frame is a multiple of kStartAlign so that the library's synthesis ring
    // buffer is at the same phase as in a decode from the first frame: its float sums
    // then run in the same order and the output is bit-identical, not 1 LSB off.
    int s = std::max(0, (k - kPrimeFrames) / kStartAlign * kStartAlign);
    pending_.clear();
    pendingPos_ = 0;
    atEnd_ = false;
    resetLibrary();
    estimated_ = false;
    current_ = s;
    runningSample_ = index_[s].sample;
    outSample_ = index_[s].sample;
    if (!fillWindowAt(index_[s].offset) || walk(false) < 0) {
        atEnd_ = true;
        return;
    }
    catchUp(target);
}

void Mp3Backend::estimatedSeek(uint32_t target) {
    // Past everything the walk reached: guess the offset from the first frame's bitrate
    // and count samples from the guess. The index is left alone until the next indexed
    // seek.
    const IndexEntry& e = index_[highest_];
    double m = std::max(0.0, double(target - e.sample) / samplesPerFrame_ - kPrimeFrames);
    double offset = e.offset + m * samplesPerFrame_ * 125.0 * bitrate_ / sampleRate_;
    offset = std::min(offset, double(fileSize_));
    pending_.clear();
    pendingPos_ = 0;
    resetLibrary();
    estimated_ = true;
    atEnd_ = false;
    outSample_ = std::trunc(e.sample + samplesPerFrame_ * m);
    if (!fillWindowAt(int64_t(offset)) || walk(false) < 0) {
        atEnd_ = true;
        return;
    }
    catchUp(target);
}

void Mp3Backend::seek(uint32_t frame) {
    if (!handle_) return;
    // Extend the index up to the target unless a guess already left it behind.
    if (!estimated_ && !atEnd_) {
        while (uint64_t(index_[highest_].sample) + samplesPerFrame_ <= frame) {
            if (current_ < highest_) {
                // The walk is behind the index's end: restart from the last entry.
                current_ = highest_;
                runningSample_ = index_[highest_].sample;
                if (!fillWindowAt(index_[highest_].offset) || walk(false) < 0) break;
            }
            if (walk(true) < 0) break;
        }
    }
    if (uint64_t(index_[highest_].sample) + samplesPerFrame_ > frame)
        indexedSeek(frame);
    else
        estimatedSeek(frame);
}
