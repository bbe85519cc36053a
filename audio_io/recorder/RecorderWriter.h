#pragma once
// The back end a Recorder hands its frames to: one per output kind (WAV, AIFF, FLAC,
// Ogg Vorbis, MP3/MP4 through FFmpeg, the streaming source). Called only from the
// Recorder's writer thread (or from the one thread that uses writeFrame16), and
// closed under the Recorder's lock.
//
// Every write reports failure: the Recorder then marks itself failed with
// errorText() and stops handing frames over. A writer that failed keeps whatever
// it needs to close its output consistently (a file's header patched to the frames
// that really reached the disk).
#include <cstdint>
#include <string>

class RecorderWriter {
public:
    virtual ~RecorderWriter() = default;

    // One stereo frame.
    virtual bool writeFrame(int16_t left, int16_t right) = 0;
    // count stereo frames, interleaved: the frames written before the first that
    // failed (count when all were written).
    virtual int writeFrames(const int16_t* frames, int count) {
        for (int i = 0; i < count; ++i)
            if (!writeFrame(frames[2 * i], frames[2 * i + 1])) return i;
        return count;
    }
    // One frame of the writer's channel count (only the WAV writer takes more than 2).
    virtual bool writeChannels(const int16_t* samples) {
        return writeFrame(samples[0], samples[1]);
    }
    // One stereo frame at 16-bit scale without rounding (the Ogg Vorbis writer keeps
    // the fraction; the others are handed 16-bit samples by the Recorder).
    virtual bool writeFloatFrame(float left, float right) {
        return writeFrame(static_cast<int16_t>(left), static_cast<int16_t>(right));
    }
    // Finishes the output (flushes encoders, patches headers). False when the final
    // writes failed; errorText() says why.
    virtual bool close() = 0;
    // Bytes of output so far: the file's size, or bytes encoded for the streaming source.
    virtual uint64_t bytesWritten() const = 0;

    const std::string& errorText() const { return error_; }

protected:
    // Keeps the first reason only: later failures are usually consequences.
    bool fail(const std::string& reason) {
        if (error_.empty()) error_ = reason;
        return false;
    }
    std::string error_;
};
