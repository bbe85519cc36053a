#pragma once
// The off-line analyser: decodes one file on its own thread "analyser_thread" (below
// normal priority, so playback wins) and builds what the library keeps of a track: the
// waveform overview with band colours, BPM and confidence, ReplayGain, peak and length.
// Its owner starts it, polls results by id (every 20 ms or so) and finally stops it.
//
// Threads: start, stop, setWaveformPoints and getResult belong to the owner's thread.
// The analyser thread does all decoding and analysis under `lock`, one read at a time;
// getResult reads single atomic words without the lock, except the first read of the
// gain after a start, which takes it. stop waits for the thread, which looks at the stop
// request every few thousand frames.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/Lock.h"
#include "common/Threads.h"
#include "engine/player/PcmSource.h"

class fft;
class GainAnalysis;
class TrackData;

class FModAnalyser {
public:
    // Result ids of getResult.
    static constexpr int kResultBpm = 1;
    static constexpr int kResultConfidence = 2;
    static constexpr int kResultGain = 3;
    static constexpr int kResultPeak = 4;
    static constexpr int kResultLength = 5;
    static constexpr int kResultProcessed = 6;
    static constexpr int kResultRate = 7;
    static constexpr int kResultWaveformPoint = 9;
    static constexpr int kResultWaveformMax = 11;
    static constexpr int kResultWaveformPoints = 12;

    // Without a source the audio decoder is used.
    explicit FModAnalyser(std::unique_ptr<PcmSource> source = nullptr);
    virtual ~FModAnalyser();
    FModAnalyser(const FModAnalyser&) = delete;
    FModAnalyser& operator=(const FModAnalyser&) = delete;

    // 0 when the file opened and the thread started; else the decoder's negative open
    // result (-1 for an empty path).
    virtual int start(const std::string& path);
    // Ends the thread, closes the decoder and drops the track data. Results 1, 2 and 4
    // to 7 stay readable; result 3 stays cached until the next start.
    virtual void stop();
    // Counts above 10 set the waveform's point count (300 by default).
    virtual void setWaveformPoints(double count);
    // See the kResult ids; n is the waveform point of result 9. Other ids read 0.
    virtual double getResult(int id, unsigned n);
    // The low, middle and high band values (0 to 1) of waveform point n; zeros outside
    // the overview or before a start.
    virtual void getBandColours(unsigned n, float out[3]);
    // True while the analysis thread reads the file; false once it reached the end, a
    // read error or a stop.
    virtual bool isRunning() const { return running.load(); }

private:
    static void threadMain(void* self);
    // Starts the thread over the open file; false when no thread could be made.
    bool startRun();
    // One read of the decoder, analysed; negative when the run is over.
    int processStep();

    std::unique_ptr<PcmSource> decoder;
    int channels = 0;
    std::atomic<float> sampleRate{44100};
    std::string path;
    CriticalSection lock;
    std::unique_ptr<fft> analyser;
    std::atomic<uint32_t> length{1};
    std::atomic<uint32_t> framesProcessed{0};
    std::unique_ptr<GainAnalysis> loudness;
    double gain = 0;
    bool gainTaken = false;
    std::atomic<float> peak{0};
    std::atomic<bool> open{false};
    int waveformPoints = 300;
    std::vector<uint8_t> readBuffer;
    int emptyReads = 0;
    std::unique_ptr<TrackData> trackData;
    ThreadHandle thread;
    std::atomic<bool> running{false};
    bool runEnded = false;  // under lock: the thread's last step ended the run
    std::atomic<bool> stopRequest{false};
};
