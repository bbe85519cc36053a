#pragma once
// A Recorder turns a stream of audio frames into one output: a WAV, AIFF, FLAC, Ogg
// Vorbis, MP3 or MP4 file, or a live MP3 stream to a SHOUTcast or Icecast server.
//
// The mixer step (audio thread) pushes frames into a float ring without a lock; the
// Recorder's own thread "Recorder" drains the ring every 100 ms into the writer, so
// the audio thread never touches a file, an encoder or a socket. The sampler and the
// convert job write 16-bit frames directly with writeFrame16 and never use the ring.
//
//   Recorder r("set.flac", 44100, 0);
//   if (r.failed) ...;                     // reason in getStatusText()
//   r.pushFrame(left, right);              // audio thread, 16-bit scale floats
//   ...
//   delete / destroy                       // drains, finishes the file
//
// Waiting for sound (setWaitForSound), the file begins at the first frame that is not
// silent; the log says how many silent frames were left out before it.
//
// When the drain falls a whole ring (10 s at 48 kHz) behind, new frames are dropped
// and the loss is logged; unread frames are never overwritten under the reader.
//
// A failed write (full disk, lost drive) marks the Recorder failed at once: it stops
// counting, the file is finished consistently with what reached it, and the log and
// getStatusText() say why.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "common/Lock.h"
#include "common/Threads.h"

class RecorderWriter;
class StreamSource;
struct SwrContext;

class Recorder {
public:
    // The output kinds; the numbers are stored by callers.
    enum Kind : int {
        kNone = 0,
        kWav = 1,
        kMp3 = 2,
        kOgg = 3,
        kStream = 4,  // 5 .. 8 act exactly as 4
        kAiff = 9,
        kFlac = 10,
        kMp4 = 11,
    };
    // 10 s of stereo at 48 kHz; divisible by 2, 4 and 6 so frames never straddle the wrap.
    static constexpr uint32_t kRingFloats = 960000;

    // The kind from the name's ending (".wav", ".mp3", ".flac" ... in any case); 2
    // channels, output at the input rate. A name with no known ending leaves the
    // Recorder failed with kind 0.
    Recorder(const std::string& fileName, int inputRate, float quality);
    // quality: kbit/s for MP3, MP4 and streams; -0.1 .. 1.0 for Ogg Vorbis. For the
    // streaming kinds nameOrSettings holds the server settings as tag text. An output
    // rate below 1 records at the input rate.
    Recorder(int kind, float quality, int inputRate, const std::string& nameOrSettings,
             int channels, int outputRate);
    virtual ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Audio thread: a few stores and one position update, never a lock or a call out.
    void pushFrame(float left, float right);
    void pushChannelFrame(const float* samples);

    // Writes one stereo frame straight to the writer (sampler, convert job): not with
    // the ring in use.
    void writeFrame16(int16_t left, int16_t right);
    void setWaitForSound(double value) { waitingForSound_ = value > 0.5; }
    // For the streaming kinds: sets the stream title on the server.
    void setStreamTitle(const std::string& title);

    // 2 output rate, 3 kind, 4 recorded ms, 5 bytes written, 6 channels, 7 peak,
    // 8 waiting for sound (1/0); any other id 0.
    double getStatus(int id) const;
    // Why the Recorder failed, or why its stream is down; "" while all is well.
    std::string getStatusText() const;
    // The output file, or "host:port/mount" for a stream (never the password).
    const std::string& getFileName() const { return fileName_; }
    int getKind() const { return kind_; }
    int getChannels() const { return channels_; }
    int getOutputRate() const { return outputRate_; }
    uint64_t getFramesWritten() const { return framesWritten_.load(); }
    // The streaming source of a stream Recorder (tests, status), else null.
    StreamSource* getStreamSource() const;

    // One drain of the ring into the writer; the thread runs it every 100 ms.
    void drainRing();

    // Owners test this after construction; also set when a write fails later.
    std::atomic<bool> failed{false};

private:
    bool ringHasRoom(uint32_t writePosition, uint32_t floats);
    bool open(int inputRate, int outputRate, int kind, float quality, const std::string& name,
              int channels);
    bool openWriter(const std::string& name);
    bool createRateConverter();
    void encodeFrame16(int16_t left, int16_t right);
    void writeFloatFrame(float left, float right);
    // A run of stereo frames at 16-bit scale for a writer of 16-bit frames: the same
    // as writeFloatFrame for each, handed over in blocks.
    void writeFloatFrames(const float* frames, uint32_t count);
    void writeChannelFrame(const float* samples);
    void convertAndWrite(const float* frames, int count);
    void finishWriter();
    void markFailed(const std::string& reason);
    void raisePeak(double value);
    void afterWrite(bool ok);
    static void threadMain(void* param);

    int outputRate_ = 0;
    int inputRate_ = 0;
    int kind_ = kNone;
    int channels_ = 2;
    int bitsPerSample_ = 16;
    float quality_ = 0;
    std::atomic<double> peak_{0};
    std::atomic<bool> waitingForSound_{false};
    CriticalSection lock_;

    std::unique_ptr<RecorderWriter> writer_;
    SwrContext* floatConverter_ = nullptr;

    float* ring_ = nullptr;
    std::atomic<uint32_t> writePosition_{0};
    std::atomic<uint32_t> readPosition_{0};
    int16_t* conversionBuffer_ = nullptr;
    // Frames the audio thread could not store because the drain fell a whole ring
    // behind; the drain logs and clears the count.
    std::atomic<uint64_t> lostFrames_{0};

    // Frames left out while waiting for sound; only the drain (under lock_) touches it.
    uint64_t silentFramesLeftOut_ = 0;

    std::atomic<uint64_t> framesWritten_{0};
    std::atomic<uint64_t> bytesWritten_{0};

    ThreadHandle thread_;
    std::atomic<bool> stop_{false};
    Event wake_{true, false};

    std::string fileName_;
    mutable std::mutex statusMutex_;
    std::string statusText_;
};
