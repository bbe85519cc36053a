#pragma once
// One hosted effect plug-in in an effect chain: a VST 2.x shared object (shell containers
// with their sub-plug-ins included) or a plug-in of the class-object kind, processing 16-bit
// stereo. It answers the plug-in's host requests with a tempo and musical position taken from
// the deck's detected BPM, lists the plug-in's programs, exposes its parameters by index with
// four host parameters of negative index, and opens the plug-in's editor in a skin window.
//
// Threads: processChain runs on the audio thread and never allocates, locks or logs; every
// buffer it needs is made at load, for blocks of up to kMaxBlockFrames (longer ones are
// processed in parts). load, unload, programs, texts and the editor run on the UI thread.
// The audio thread marks an instance busy while it processes it; unload and a shell switch
// wait (bounded) until it is not, so no call reaches a plug-in that is being closed.
// sendMidiEvent and the parameter setters may come from any thread: MIDI events are queued
// and handed to the plug-in on the audio thread just before it processes.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dsp/VolumeRamp.h"
#include "dsp/VstMidiQueue.h"
#include "platform/vst/VstAbi.h"

namespace vst {
class Library;
}

// The value in at most 8 characters: "-" for negatives, the integer part, ".", then decimals
// up to 8 characters; "Huge!" above 99999999 or below -9999999 (and for NaN).
std::string formatVstValue(float value);

class VstPlugin {
public:
    // The largest block a sound device hands to an effect chain at once.
    static constexpr int kMaxBlockFrames = 8192;
    // Host parameters of negative index.
    static constexpr int kParamWetDry = -1, kParamMidiEvent = -2, kParamFallbackTempo = -3,
                         kParamMinimumConfidence = -4;
    // Texts a plug-in writes for the host are cut to these lengths (a buffer's size less its
    // terminating zero).
    static constexpr size_t kMaxParameterText = 31, kMaxEffectName = 63, kMaxProgramName = 64;
    static constexpr int kInstanceTableSize = 16;

    struct EditorRect {
        int left = 0, top = 0, right = 0, bottom = 0;
    };

    explicit VstPlugin(double sampleRate);
    ~VstPlugin();
    VstPlugin(const VstPlugin&) = delete;
    VstPlugin& operator=(const VstPlugin&) = delete;

    // UI thread. Unloads first; a path that yields no plug-in leaves the instance not loaded.
    void load(const std::string& path);
    // UI thread.
    void unload();
    bool isLoaded() const { return loaded.load(); }

    void setEnabled(bool on) { enabled.store(on); }
    bool isEnabled() const { return enabled.load(); }
    // The chain links a new slot while its audio thread may be walking the links.
    void setNext(VstPlugin* following) { next.store(following, std::memory_order_release); }

    // Audio thread. Processes this instance and every following one in place on a stereo
    // block (stereo[0] left, stereo[1] right, full-scale ±32768).
    void processChain(int frames, double tempo, double confidence, float* const* stereo);

    int getProgram() const;
    std::string getProgramName(int n) const;
    int getProgramCount() const { return int(programNames.size()); }
    void setProgram(int n);

    int getParameterCount() const;
    float getParameter(int index) const;
    void setParameter(int index, double value);
    std::string getParameterName(int index) const;
    std::string getParameterLabel(int index) const;
    std::string getParameterDisplay(int index) const;
    std::string getEffectName() const;

    // Any thread.
    void sendMidiEvent(uint8_t status, uint8_t data1, uint8_t data2);
    void setWetDry(double value);
    double getWetDry() const { return wetDry.load(); }

    // UI thread. On X11 the parent is the skin window's X11 id.
    bool isEditorOpen() const { return editorOpen; }
    void openEditor(void* parent);
    void closeEditor();
    bool getEditorRect(EditorRect& out) const;
    void idleEditor();

    // What the tests and the owner read back.
    int getBlockSize() const { return blockSize; }
    const vst::VstTimeInfo& getTimeInfo() const { return timeInfo; }

    // Whether a host request from this effect (or its shell container) is this instance's.
    bool ownsEffect(const vst::AEffect* e) const;

    // The host callback every plug-in is given.
    static vst::VstIntPtr handleAudioMasterRequest(vst::AEffect* effect, vst::VstInt32 opcode,
                                                   vst::VstInt32 index, vst::VstIntPtr value,
                                                   void* ptr, float option);
    // The class-object kind's parameter registration (host field 2).
    static int32_t registerPluginParameter(int32_t* value, int32_t type, int32_t id,
                                           const char* name, int32_t defaultValue);

private:
    struct ParameterRecord {
        std::string name;
        int type;  // 0 button, 1 slider, 2 switch
        int id;
        int32_t* value;
        int defaultValue;
    };
    enum ParameterType { kButton = 0, kSlider = 1, kSwitch = 2 };

    bool loadClassObject(vst::ClassObjectEntryProc entry);
    vst::AEffect* createEffect();
    void openEffect(vst::AEffect* e);
    void readProgramsAndName(vst::AEffect* e);
    void allocateBuffers(const vst::AEffect* e);
    bool waitUntilIdle() const;
    vst::VstIntPtr dispatch(int opcode, int index = 0, vst::VstIntPtr value = 0,
                            void* ptr = nullptr, float opt = 0) const;
    // A text the plug-in writes through a dispatcher call, cut to maxLength.
    std::string dispatchText(int opcode, int index, size_t maxLength) const;
    const ParameterRecord* record(int index) const;

    // Audio thread.
    void processInstance(int frames, double tempo, float* const* stereo);
    void processEffect(vst::AEffect* e, int frames, float* const* stereo);
    void processClassObject(int frames, float* const* stereo);
    void handOverMidiEvents(vst::AEffect* e);

    int blockSize = 16;
    double sampleRate;
    std::atomic<bool> loaded{false};
    std::atomic<bool> enabled{true};
    std::atomic<bool> busy{false};
    int currentId = 0;
    vst::ClassObject* classObject = nullptr;
    std::vector<ParameterRecord> parameterRecords;
    std::atomic<vst::AEffect*> effect{nullptr};
    std::atomic<vst::AEffect*> shellEffect{nullptr};
    std::unique_ptr<vst::Library> library;
    bool hasEditor = false;
    bool editorOpen = false;
    VolumeRamp wetRamp, dryRamp;
    std::atomic<double> wetDry{1.0};
    std::atomic<double> tempo{120};
    std::atomic<double> confidence{0};
    std::atomic<double> fallbackTempo{120};
    std::atomic<double> minimumConfidence{0};
    std::atomic<VstPlugin*> next{nullptr};
    vst::VstTimeInfo timeInfo{};
    std::string effectName;
    std::vector<std::string> programNames;
    std::vector<int> shellIds;
    int shellEntryCount = 0;
    vst::EntryProc entryFunction = nullptr;

    // Made at load for the audio thread.
    std::vector<float*> channelPointers;
    std::vector<float> scratchChannel;
    std::vector<float> dryCopy;  // left then right, kMaxBlockFrames each
    std::vector<int16_t> interleaved;
    VstMidiQueue midiQueue;
    struct EventBlock {  // the head of VstEvents with room for a full queue
        vst::VstInt32 numEvents;
        vst::VstIntPtr reserved;
        vst::VstEvent* events[VstMidiQueue::kCapacity];
    };
    EventBlock eventBlock{};
    vst::VstMidiEvent midiEvents[VstMidiQueue::kCapacity]{};
};
