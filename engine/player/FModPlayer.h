#pragma once
// The streaming engine: plays tracks that are not held whole in memory (long mixes,
// sampler slots, and through subclasses the video engines).
//
// Everything of Player applies (rendering, keylock, loops, fades, properties), but the
// buffer is a ring of fixed size that the owner supplies. The ring holds a window of the
// track that the loading thread keeps filled ahead of the play position. When the
// position leaves the window (a jump, a loop, reverse play) the decoder is re-seeked
// there and the window restarts, with a short fade-in over the gap.
//
// Track frame x is in the ring when ringStart <= x < ringEnd (and ringEnd - x is at most
// the ring size); its slot is x - ringEnd + writeIndex, plus the ring size when that is
// negative. The write index is Player::decodedFrames.
//
// Threads: as Player. The ring's head (ringEnd with the write index) is one atomic,
// published with release after the frames below it were written, so a reader never maps
// a position with a mismatched pair. ringStart moves past slots before they are
// overwritten. Reads right at the write index may see neighbours that are being
// written: that only happens when playback has caught up with decoding, which already
// renders silence.
#include <atomic>
#include <cstdio>

#include "engine/player/Player.h"

class FModPlayer : public Player {
public:
    // Positions further than this beyond the ring are re-seeked rather than waited for.
    static constexpr double kWaitAheadFrames = 80000;
    // Where a re-seek restarts the ring, before the wanted position (reverse, forward).
    static constexpr double kReverseLead = 40000;
    static constexpr double kForwardLead = 1500;
    // A re-seek target this close to the start restarts at the start.
    static constexpr double kSeekToStart = 96000;

    explicit FModPlayer(std::unique_ptr<PcmSource> source = nullptr);
    ~FModPlayer() override;

    // Opens a track into the owner's ring of `ringFrames` frames (the engine never frees
    // it). 0 on success, minus the decoder's error otherwise.
    virtual int openStream(int16_t* ring, uint32_t ringFrames, int taps, const std::string& name,
                           int decoderOption, int decoderFlag);
    // Restarts the decoder (and the ring) at a track frame: now, when the loading thread
    // is not busy or `force` is set; otherwise at the start of the next fill step.
    virtual void seekDecoder(uint32_t frame, bool force);
    // Another thread supplies decoded frames (a media graph's audio sink).
    void pushPcm(const int16_t* frames, uint32_t count);

    void close() override;
    void setPosition(double frames) override;
    double mapPlayPosition(double frames) override;
    double mapReadPosition(double frames) override;
    void bindResamplers() override;
    int fillBuffer(int urgency) override;
    double getProperty(int id, double index) override;
    bool isStreaming() const override { return true; }
    int getSample(int64_t frame, int channel) const override;

    // For the owner and tests.
    double getFillDemand() const { return fillDemand; }
    int64_t getRingStart() const { return ringStart; }
    int64_t getRingEnd() const { return headEnd(head.load(std::memory_order_acquire)); }
    int32_t getPendingReseek() const { return pendingReseek; }
    bool isStreamComplete() const { return streamComplete; }

protected:
    // ringEnd in the high half, the write index in the low half.
    static uint64_t packHead(int64_t end, uint32_t index) {
        return (static_cast<uint64_t>(static_cast<uint32_t>(end)) << 32) | index;
    }
    static int64_t headEnd(uint64_t h) { return static_cast<int32_t>(h >> 32); }
    static uint32_t headIndex(uint64_t h) { return static_cast<uint32_t>(h); }
    double slotOf(double x, uint64_t h, bool forRead) const;
    void computeFillDemand();
    void publishHead(int64_t end, uint32_t index);
    void analyse(int urgency, bool& analysed);

    FILE* dumpFile = nullptr;
    std::atomic<uint64_t> head{0};
    Shared<int64_t> ringStart{0};
    Shared<double> fillDemand{0};
    std::atomic<bool> seeking{false};
    Shared<uint32_t> ringSize{0};
};
