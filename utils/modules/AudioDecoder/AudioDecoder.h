#pragma once
// AudioDecoder turns one media file into interleaved signed 16-bit little-endian PCM
// (left, right for stereo). The back end is chosen from the file name's ending; a back
// end that refuses the file hands it to the FFmpeg back end.
//
// Threading: an instance is used by one thread at a time; the engine that owns it
// serialises access with its own decoder lock. Nothing here logs.
//
//   AudioDecoder d;
//   if (d.open(path, true) < 0) ...;             // negative: a failure code below
//   std::vector<uint8_t> buf(d.readRoom(n));     // room one read(buf, n) may fill
//   int got = d.read(buf.data(), n);             // bytes (whole frames), 0, or -1
//   d.seek(frame);                               // next read starts at that frame

#include <cstdint>
#include <memory>
#include <string>

// The back end that is open. The values are stored in settings and caches: keep them.
enum AudioDecoderKind : int {
    kDecoderClosed = -1,
    kDecoderMp3 = 0,
    kDecoderOgg = 3,
    kDecoderWav = 4,
    kDecoderAiff = 5,
    kDecoderFlac = 6,
    kDecoderApe = 8,
    kDecoderCdAudio = 10,
    kDecoderFfmpeg = 11,
};

// Results of open (0 is success) and read (bytes >= 0 is success).
enum AudioDecoderResult : int {
    kDecodeOk = 0,
    kDecodeFailed = -1,           // refused file, end of data, read error, nothing open
    kDecodeCannotOpenFile = -2,   // a back end could not open the file or device
    kDecodeNoAudioStream = -5,    // FFmpeg: the container has no audio stream
    kDecodeOpenInputFailed = -6,  // FFmpeg: the container could not be opened
    kDecodeNoStreamInfo = -7,     // FFmpeg: the stream information could not be read
    kDecodeNoDecoder = -8,        // FFmpeg: no decoder for the codec
    kDecodeCodecOpenFailed = -9,  // FFmpeg: the decoder refused the stream
};

class AudioDecoderBackend;

class AudioDecoder {
public:
    // Bytes one decoded MPEG frame (or one Ogg read) can fill: 1152 stereo frames.
    static constexpr int kFrameBytes = 4608;
    // A read with n at least this, into a 16-byte aligned buffer of a 16-bit stereo
    // FFmpeg source, may write one whole decoded block of up to kLargeBlockBytes.
    static constexpr int kLargeReadBytes = 576000;
    static constexpr int kLargeBlockBytes = 288000;
    // readSamplePair's refill buffer.
    static constexpr int kPairBufferBytes = 8192;

    AudioDecoder();
    virtual ~AudioDecoder();
    AudioDecoder(const AudioDecoder&) = delete;
    AudioDecoder& operator=(const AudioDecoder&) = delete;

    // Opens a UTF-8 path; 0 on success, a negative AudioDecoderResult on failure, when
    // the decoder stays closed. exactLength makes the MP3 back end walk the whole file
    // for an exact length and a complete seek index; the others ignore it. A path
    // ending ".cue" gives -1 at once. Audio-CD tracks are "cdda:" + the drive's device
    // or a CUE image + "/TrackNN.cda".
    int open(const std::string& path, bool exactLength);

    // The next read starts at sample frame `frame`. Does nothing when closed.
    void seek(uint32_t frame);

    // Writes decoded 16-bit PCM into buffer: the byte count (whole frames), 0 when
    // nothing came this time, -1 at the end, on an error or when closed. The caller
    // provides readRoom(n) bytes of room; how much one call delivers depends on the
    // back end (one MPEG frame, 1024 WAV frames, up to max(n, 4608) for FLAC and
    // FFmpeg, one CD sector...). Engines treat a negative result as the end.
    int read(uint8_t* buffer, int n);

    // Float samples for Ogg Vorbis (frames read, full scale 1.0), WAV and AIFF (bytes
    // written, 16-bit scale); 0 for audio CD; -1 for other kinds and when closed.
    // The buffer holds at least max(4096, 1152 x channels) floats.
    int readFloat(float* buffer);

    // Closes the open back end; closing a closed decoder does nothing.
    void close();

    // Values of the last successful open; they keep their values after close.
    float getSampleRate() const { return sampleRate_; }
    uint32_t getLength() const { return length_; }  // sample frames per channel
    int getChannels() const { return channels_; }
    int getBits() const { return bits_; }  // of the source; output is always 16-bit
    int getKind() const { return kind_; }  // AudioDecoderKind; -1 when closed
    const std::string& getPath() const { return path_; }

    // Bytes one read(buffer, n) may write with the current source (0 when closed).
    int readRoom(int n) const;

    // The next left and right samples of a stereo source; false once a refill from
    // read gives nothing (end of the source or an error).
    bool readSamplePair(int16_t* left, int16_t* right);

    // Format of the open source, written by the back ends at open.
    struct Format {
        int channels = 0;
        int bits = 0;
        uint32_t length = 0;
        float sampleRate = 0.0f;
    };

private:
    int openBackend(AudioDecoderKind kind, bool exactLength);

    std::unique_ptr<AudioDecoderBackend> backend_;
    int kind_ = kDecoderClosed;
    std::string path_;
    int channels_ = 0;
    int bits_ = 0;
    uint32_t length_ = 0;
    float sampleRate_ = 0.0f;
    std::unique_ptr<uint8_t[]> pairBuffer_;
    int pairBufferBytes_ = 0;
    int pairIndex_ = 0;
    int pairCount_ = 0;
};
