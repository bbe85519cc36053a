#pragma once
// The sampler: eight slots, each playing a sample file (through a streaming engine) or a
// recorded or captured piece of audio (through a whole-buffer engine), with its own
// equaliser, four output gains and loop settings. Slot 7 doubles as the browser's file
// preview. A slot's settings can be written to and read from a small text file, the slot
// descriptor, which sample sets use.
//
// Threads: the UI thread configures slots (load, gains, properties, descriptors). The main
// device's audio thread runs mixSlots under its device lock. With the decks on their own
// devices (external mixer) one device, the render owner, renders every slot once per
// period (renderOutputs) and hands each deck output its share through a ring of its own;
// each device's thread takes its decks' shares (mixSlotsToOutput). The slots' engines,
// equalisers, ramps and blocks are thus only touched by one audio thread at a time. The
// current engine of a slot is an atomic pointer; engines guard their own state. Blocks and
// rings are sized on the main thread while no device mixes (prepareOutputs); only the main
// device, alone on its thread, still grows its blocks when a larger block than prepared
// arrives, and the render owner leaves such a block silent.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CID3v2Tag;
class CorvaneCore;
class FModPlayer;
class Player;
class ThreeBandEQ;
class VolumeRamp;

// A slot's record: what it plays and its loop.
struct SamplerSlot {
    int kind = 0;  // 0 file, 1 buffer (recorded or captured)
    std::string fileName;
    double loopStart = 0;  // source frames; -1 after a file load
    double loopEnd = 0;
    CID3v2Tag* tag = nullptr;  // shared reference, null when none
};

class SamplerBank {
public:
    static constexpr int kSlotCount = 8;
    static constexpr int kPreviewSlot = 7;
    static constexpr int kRampCount = 4;
    // The streaming engine's ring: 4 MiB of 16-bit samples.
    static constexpr int kRingSamples = 2097152;
    // A detected BPM counts only at this confidence or more.
    static constexpr double kConfidentBpm = 12;

    // owner: the main object whose library, tags and recording the slots' loads ask.
    explicit SamplerBank(double sampleRate, CorvaneCore* owner = nullptr);
    virtual ~SamplerBank();
    SamplerBank(const SamplerBank&) = delete;
    SamplerBank& operator=(const SamplerBank&) = delete;

    void setSampleRate(double rate);
    double getSampleRate() const { return sampleRate; }
    int getSlotCount() const { return kSlotCount; }

    // --- loading -------------------------------------------------------------------------
    // False when the slot was left as it was: no such slot, or the owner refused the file
    // (the one the mix is being recorded into, by any name), which it tells the DJ.
    bool loadSample(const std::string& fileName, int slot);
    // Makes the slot a buffer of `frames` frames at `sourceRate`, empty, to be filled with
    // appendFrame.
    void prepareSlotBuffer(int slot, double sourceRate, int frames);
    void clearSlot(int slot);
    void appendFrame(int slot, int16_t left, int16_t right);

    // --- properties (PlayerProperty ids of the slot's current engine) ----------------------
    void setSlotProperty(int slot, int id, double value, double extra = 0);
    // 0 without an engine.
    double getSlotProperty(int slot, int id, double index = 0) const;
    // 0 BPM, 1 confidence.
    double getSlotBpmValue(int slot, int id) const;
    // 1 ms (length) or 0 (position) when the source rate is not above 0.
    double getSlotLengthMs(int slot) const;
    double getSlotPositionMs(int slot) const;
    // Snapped to beats when the slot's BPM is confident.
    void seekSlotMs(double ms, int slot);
    // The detected BPM when confident, else the tag's; times the slot speed when asked.
    double getSlotBpm(int slot, bool withSpeed) const;

    // --- equaliser ------------------------------------------------------------------------
    // band: 0 low, 1 mid, 3 high (any parameter id of the equaliser is passed on).
    void setSlotEq(int slot, double value, int band);
    double getSlotEq(int slot, int band) const;
    // The equaliser mode (parameter 8) of every slot, kept for the equalisers that slots
    // make on their first load.
    void setEqualiserMode(int mode);

    // --- gains ------------------------------------------------------------------------------
    void setMasterVolume(double volume);
    double getMasterVolume() const { return masterVolume; }
    // Ramp `channel` carries volume x master sampler volume; ramp 1, when it is not
    // `channel`, the cue volume; the others 0.
    void applySlotGains(int slot, int channel, double volume);
    void setSlotVolume(int slot, double volume);
    void setSlotOutputChannel(int slot, int channel);
    void setSlotCueVolume(int slot, double volume);
    double getSlotVolume(int slot) const;
    double getSlotCueVolume(int slot) const;
    int getSlotOutputChannel(int slot) const;
    Player* getSlotPlayer(int slot) const;
    void setSlotTargetDeck(int slot, int deck);
    int getSlotTargetDeck(int slot) const;
    VolumeRamp* getSlotRamp(int slot, int ramp) const;

    // --- audio thread -------------------------------------------------------------------------
    // Renders every playing slot and adds it through ramp 0 into the master pair and ramp 1
    // into the cue pair.
    void mixSlots(float* const* master, float* const* cue, int frames);
    // The render owner's cycle (other devices return at once): renders every playing slot
    // and hands ramp r's mix of them to deck output r's ring, for r = 0..3. Blocks larger
    // than prepared are left silent.
    void renderOutputs(const void* device, int frames);
    // Adds deck output `rampIndex`'s share of the slots into `bus`: a whole block from its
    // ring when the owner has rendered one, else nothing.
    void mixSlotsToOutput(float* const* bus, int rampIndex, int frames);

    // --- main thread, with no device mixing (every device lock held, or none running) ------
    // Sizes the slot blocks and the deck output rings for blocks of up to `frames` and makes
    // `owner` (a device, or null for none) the one that renders for the deck outputs.
    // Never shrinks; the rings start empty.
    void prepareOutputs(const void* owner, int frames);

    // --- UI thread ----------------------------------------------------------------------------
    // From the tick: slots that follow a deck take its gains; the bank takes the master
    // volume.
    void update(CorvaneCore* owner);
    // Copies a deck engine's active loop into the slot as a buffer sample.
    void captureLoop(int slot, Player* deckEngine);
    void setTempoOffset(double percent, int slot);
    const SamplerSlot& getSlot(int slot) const { return slots[clampSlot(slot)]; }
    // Takes a reference on the tag (null allowed) and drops the slot's previous one.
    void setSlotTag(int slot, CID3v2Tag* tag);

    // --- slot descriptors ---------------------------------------------------------------------
    void writeSlotDescriptor(int slot, const std::string& path);
    // The descriptor's text (11 lines, LF ends).
    std::string slotDescriptorText(int slot) const;
    // A descriptor whose sound the slot may not load leaves the slot as it was.
    void readSlotDescriptor(const std::string& path, int slot);
    // A 16-bit stereo WAV of the slot's buffer at its source rate; false when nothing was
    // written.
    bool writeSlotWav(int slot, const std::string& path);

protected:
    // The engines a slot plays through; tests give synthetic ones.
    virtual FModPlayer* createStreamEngine();
    virtual Player* createBufferEngine();

private:
    struct SlotState {
        std::atomic<Player*> current{nullptr};
        FModPlayer* streamEngine = nullptr;
        Player* bufferEngine = nullptr;
        int16_t* buffer = nullptr;
        int bufferCapacity = 0;  // 16-bit samples
        ThreeBandEQ* equaliser = nullptr;
        std::array<VolumeRamp*, kRampCount> ramps{};
        double volume = 0;
        double cueVolume = 0;
        int outputChannel = 0;
        int targetDeck = -1;
        float* blockLeft = nullptr;
        float* blockRight = nullptr;
        int blockCapacity = 0;
    };

    // Single producer (the render owner), single consumer (the device of deck output r).
    struct OutputRing {
        float* left = nullptr;
        float* right = nullptr;
        int size = 0;  // frames; one stays free so equal positions mean empty
        std::atomic<int> readPos{0};
        std::atomic<int> writePos{0};
    };

    static int clampSlot(int slot) {
        return slot < 0 ? 0 : (slot >= kSlotCount ? kSlotCount - 1 : slot);
    }
    static bool validSlot(int slot) { return slot >= 0 && slot < kSlotCount; }
    void closeCurrent(SlotState& s);
    // The library's stored waveform of the file (if any) into the engine's overview.
    void loadStoredWaveform(Player& engine, const std::string& fileName);
    void ensureEqualiser(SlotState& s);
    // Frees the slot's buffer after taking it away from both engines.
    void freeBuffer(SlotState& s);
    // Renders and equalises a playing slot into its blocks; grow allows a larger block.
    bool renderSlot(SlotState& s, int frames, bool grow);
    static bool growBlock(float*& left, float*& right, int& capacity, int frames);
    void pushOutput(OutputRing& ring, int frames);

    double sampleRate;
    double masterVolume = 1;
    int equaliserMode = 0;
    double tempoOffset = 0;
    double baseSpeed = 1;
    CorvaneCore* owner = nullptr;
    std::array<SlotState, kSlotCount> states;
    std::array<OutputRing, kRampCount> outputRings;
    float* outputScratchLeft = nullptr;  // one deck output's mix, on the owner's thread
    float* outputScratchRight = nullptr;
    int outputScratchCapacity = 0;
    std::atomic<const void*> renderOwner{nullptr};
    std::vector<SamplerSlot> slots;
};
