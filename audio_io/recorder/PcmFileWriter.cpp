/*
 * Stores 16-bit samples in one or more files, each begun by startFile with a placeholder header
 * and ended by finishFile with the real sizes. The frame calls all end in writeSamples, which
 * checks the size limit, moves on to a continuation file when needed and puts the samples into the
 * format's byte order. The WAV and AIFF classes add only their header layout. After a failure
 * failed_ refuses further samples until open is called again.
 */
#include "audio_io/recorder/PcmFileWriter.h"

#include <algorithm>
#include <cstring>

#include "common/ByteOrder.h"
#include "common/LogHook.h"

PcmFileWriter::PcmFileWriter(int channels, int sampleRate, int headerSize, bool bigEndian)
    : channels_(channels),
      sampleRate_(sampleRate),
      headerSize_(headerSize),
      bigEndian_(bigEndian),
      blockAlign_(channels * 2) {
    // For WAV this is 4294967295 - 36 = 4294967259, rounded down to 4294967256 for stereo; AIFF
    // gets 4294967248. blockAlign_ must already be set, as the rounding divides by it.
    setMaxDataBytes(0xFFFFFFFFull - static_cast<uint64_t>(headerSize - 8));
}

PcmFileWriter::~PcmFileWriter() {
    close();
}

// With 4-byte frames a limit of 10 becomes 8. A limit below one frame is raised to one, so that
// each file can take at least a frame.
void PcmFileWriter::setMaxDataBytes(uint64_t bytes) {
    maxDataBytes_ = bytes / static_cast<uint64_t>(blockAlign_) * static_cast<uint64_t>(blockAlign_);
    if (maxDataBytes_ == 0) maxDataBytes_ = static_cast<uint64_t>(blockAlign_);
}

bool PcmFileWriter::open(const std::string& path) {
    basePath_ = path;
    paths_.clear();
    bytesBefore_ = 0;
    failed_ = false;
    if (!file_.create(path)) {
        failed_ = true;
        return fail(file_.errorText() + " (" + path + ")");
    }
    return startFile(path);
}

// Counts the file in paths_ before writing to it, so the number of the next continuation follows
// from the size of that list.
bool PcmFileWriter::startFile(const std::string& path) {
    paths_.push_back(path);
    dataBytes_ = 0;
    std::vector<uint8_t> header(static_cast<size_t>(headerSize_));
    makeHeader(0, false, header.data());
    if (!file_.write(header.data(), header.size())) {
        failed_ = true;
        finishFile();
        return fail(file_.errorText());
    }
    return true;
}

// With no file open there is nothing to finish, which counts as success.
bool PcmFileWriter::finishFile() {
    if (!file_.isOpen()) return true;
    bool ok = !file_.failed() && file_.flush();
    // The header tells only what is in the file: after a failed write that is the
    // whole frames that reached it.
    uint64_t size = file_.size();
    uint64_t frames = 0;
    if (size > static_cast<uint64_t>(headerSize_)) {
        frames = (size - static_cast<uint64_t>(headerSize_)) / static_cast<uint64_t>(blockAlign_);
    }
    // Cuts off a partial frame: a stereo WAV of 54 bytes has 10 after its header, so frames is 2,
    // end is 52 and the last 2 bytes go.
    uint64_t end = static_cast<uint64_t>(headerSize_) + frames * static_cast<uint64_t>(blockAlign_);
    if (size > end) file_.truncate(end);
    if (size >= static_cast<uint64_t>(headerSize_)) {
        std::vector<uint8_t> header(static_cast<size_t>(headerSize_));
        makeHeader(frames, true, header.data());
        if (!file_.writeAt(0, header.data(), header.size())) ok = false;
    }
    bytesBefore_ += file_.size();
    if (!file_.close()) ok = false;
    if (!ok) fail(file_.errorText());
    return ok;
}

// count is in samples, not frames, and must cover whole frames. The limit is checked once, before
// the first byte, so one call never spans two files; longer runs have to be split by the caller,
// as writeFrames does.
bool PcmFileWriter::writeSamples(const int16_t* samples, int count) {
    if (failed_ || !file_.isOpen()) return false;
    uint64_t bytes = static_cast<uint64_t>(count) * 2;
    if (dataBytes_ + bytes > maxDataBytes_) {
        // The size fields cannot describe one more frame: end this file correctly and
        // go on in the next one.
        if (!finishFile()) {
            failed_ = true;
            return false;
        }
        std::string next;
        if (!createContinuation(file_, basePath_, static_cast<int>(paths_.size()) + 1, next)) {
            failed_ = true;
            return fail(file_.errorText() + " (" + next + ")");
        }
        if (!startFile(next)) return false;
        // startFile has already added the new path, so the file just ended is the last but one.
        logToSink("Recording continues in " + next + ": " + paths_[paths_.size() - 2] +
                  " reached the size limit of its format");
    }
    constexpr int kChunkSamples = 1024;
    uint8_t buffer[2 * kChunkSamples];
    // Converts through a fixed buffer: 3000 samples go out as 1024, 1024 and 952.
    for (int at = 0; at < count;) {
        const int n = std::min(count - at, kChunkSamples);
        for (int i = 0; i < n; ++i) {
            uint16_t v = static_cast<uint16_t>(samples[at + i]);
            if (bigEndian_) {
                writeBe16(buffer + 2 * i, v);
            } else {
                writeLe16(buffer + 2 * i, v);
            }
        }
        if (!file_.write(buffer, static_cast<size_t>(n) * 2)) {
            failed_ = true;
            // Kept before finishFile, which goes on working with file_ and may report an error of
            // its own.
            std::string reason = file_.errorText();
            finishFile();
            return fail(reason);
        }
        dataBytes_ += static_cast<uint64_t>(n) * 2;
        at += n;
    }
    return true;
}

int PcmFileWriter::writeFrames(const int16_t* frames, int count) {
    if (channels_ != 2) return 0;
    int done = 0;
    while (done < count) {
        // A run stops where the size fields end: the frame that passes the limit starts
        // the next file, as it does written on its own.
        const uint64_t room = dataBytes_ < maxDataBytes_ ? (maxDataBytes_ - dataBytes_) / 4 : 0;
        const int n = static_cast<int>(
            std::min<uint64_t>(static_cast<uint64_t>(count - done), std::max<uint64_t>(room, 1)));
        // On failure only the completed runs are counted, not frames of the failed run that may
        // have reached the file.
        if (!writeSamples(frames + 2 * static_cast<size_t>(done), 2 * n)) return done;
        done += n;
    }
    return count;
}

bool PcmFileWriter::writeFrame(int16_t left, int16_t right) {
    if (channels_ != 2) return false;
    int16_t frame[2] = {left, right};
    return writeSamples(frame, 2);
}

bool PcmFileWriter::writeChannels(const int16_t* samples) {
    return writeSamples(samples, channels_);
}

bool PcmFileWriter::close() {
    if (!file_.isOpen()) return !failed_;
    bool ok = finishFile();
    return ok && !failed_;
}

// The RIFF size leaves out its own 8 bytes, hence 44 - 8 = 36 on top of the data. One second of
// 44.1 kHz stereo has a data size of 44100 * 4 = 176400 and a RIFF size of 176436. The cast to 32
// bits holds because the data limit leaves room for those 36.
void WavWriter::makeHeader(uint64_t frames, bool final, uint8_t* h) const {
    uint32_t blockAlign = static_cast<uint32_t>(channels() * 16 / 8);
    uint32_t dataSize = final ? static_cast<uint32_t>(frames * blockAlign) : 0;
    std::memcpy(h, "RIFF", 4);
    writeLe32(h + 4, final ? dataSize + 36 : 0);
    std::memcpy(h + 8, "WAVE", 4);
    std::memcpy(h + 12, "fmt ", 4);
    writeLe32(h + 16, 16);
    writeLe16(h + 20, 1);
    writeLe16(h + 22, static_cast<uint16_t>(channels()));
    writeLe32(h + 24, static_cast<uint32_t>(sampleRate()));
    writeLe32(h + 28, blockAlign * static_cast<uint32_t>(sampleRate()));
    writeLe16(h + 32, static_cast<uint16_t>(blockAlign));
    writeLe16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    writeLe32(h + 40, dataSize);
}

// The sizes assume 4-byte stereo frames. 1000 frames give 4000 data bytes, an SSND size of 4008,
// as its offset and block size fields count too, and a FORM size of 4046, which is the whole file
// less 8 bytes.
void AiffWriter::makeHeader(uint64_t frames, bool final, uint8_t* h) const {
    uint32_t n = final ? static_cast<uint32_t>(frames) : 0;
    std::memcpy(h, "FORM", 4);
    writeBe32(h + 4, final ? 4 * n + 46 : 0);
    std::memcpy(h + 8, "AIFF", 4);
    std::memcpy(h + 12, "COMM", 4);
    writeBe32(h + 16, 18);
    writeBe16(h + 20, 2);
    writeBe32(h + 22, n);
    writeBe16(h + 26, 16);
    uintToExtended(static_cast<uint32_t>(sampleRate()), h + 28);
    // Sign and exponent fill the first two bytes of an extended number. 44100 lies between 2^15
    // and 2^16, so they are 16383 + 15 = 0x400E; the top byte is 0x40 for any rate of 2 or more.
    h[28] = 0x40;
    std::memcpy(h + 38, "SSND", 4);
    writeBe32(h + 42, final ? 4 * n + 8 : 0);
    writeBe32(h + 46, 0);
    writeBe32(h + 50, 0);
}
