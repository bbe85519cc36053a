// Records every dispatcher and process call with its thread, each MIDI event, and on every
// process call the time information and tempo the host reports. Two inputs and four outputs,
// so the host hands it a channel-pointer array with the shared scratch channel. The log is
// deliberately unlocked: a host that called it from two threads at once would show up as a
// data race under ThreadSanitizer.
#include <pthread.h>

#include <atomic>
#include <thread>

#include "tests/platform_vst/plugins/PluginKit.h"
#include "tests/platform_vst/plugins/RecorderLog.h"

using namespace testplugin;

namespace {

constexpr int kCapacity = 1 << 16;
constexpr int kMaxInstances = 512;
RecordedCall gCalls[kCapacity];
int gCount = 0;
AEffect* gNewest = nullptr;
// While set, a process call waits inside the plug-in: a stalled audio callback.
std::atomic<bool> gHold{false};
std::atomic<bool> gHeld{false};

struct Recorder {
    AEffect effect;
    HostCallback host;
    bool closed = false;
};

// Instances come from a fixed pool and are never freed, so a call after close is recorded
// rather than being a use after free.
Recorder gPool[kMaxInstances];
int gPoolUsed = 0;

Recorder* self(AEffect* e) {
    return static_cast<Recorder*>(e->object);
}

RecordedCall* record(Recorder* r, int32_t opcode, int32_t index, VstIntPtr value) {
    if (gCount >= kCapacity) return nullptr;
    RecordedCall* c = &gCalls[gCount++];
    *c = RecordedCall{};
    c->opcode = opcode;
    c->index = index;
    c->value = value;
    c->thread = static_cast<unsigned long>(pthread_self());
    c->afterClose = r->closed;
    return c;
}

VstIntPtr dispatch(AEffect* e, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float) {
    Recorder* r = self(e);
    record(r, opcode, index, value);
    switch (opcode) {
        case effClose:
            r->closed = true;
            return 0;  // kept alive so late calls can be seen
        case effProcessEvents: {
            const auto* events = static_cast<const VstEvents*>(ptr);
            for (int i = 0; i < events->numEvents; ++i) {
                const VstEvent* ev = events->events[i];
                if (ev->type != kVstMidiType) continue;
                const auto* midi = reinterpret_cast<const VstMidiEvent*>(ev);
                if (RecordedCall* c = record(r, kRecordedMidi, i, midi->byteSize))
                    for (int b = 0; b < 3; ++b)
                        c->midi[b] = static_cast<unsigned char>(midi->midiData[b]);
            }
            return 1;
        }
        case effGetEffectName:  // far past the 64 bytes a host gives for a name
            writeText(ptr,
                      "Recorder with a name that runs far past the room a host gives for it, "
                      "as some plug-ins write their names whole, 130 bytes or so in all.");
            return 1;
        case effGetPlugCategory:
            return 1;
        default:
            return 0;
    }
}

void process(AEffect* e, float** in, float** out, VstInt32 frames) {
    if (gHold.load()) {
        gHeld.store(true);
        while (gHold.load()) std::this_thread::yield();
        gHeld.store(false);
    }
    Recorder* r = self(e);
    RecordedCall* c = record(r, kRecordedProcess, 0, 0);
    const auto* time = reinterpret_cast<const VstTimeInfo*>(
        r->host(e, audioMasterGetTime, 0, kVstCyclePosValid, nullptr, 0));
    const VstIntPtr tempoAt = r->host(e, audioMasterTempoAt, 0, 0, nullptr, 0);
    if (c) {
        c->frames = frames;
        if (time) {
            c->samplePos = time->samplePos;
            c->ppqPos = time->ppqPos;
            c->barStartPos = time->barStartPos;
            c->tempo = time->tempo;
            c->timeFlags = time->flags;
        }
        c->tempoAt = tempoAt;
    }
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < frames; ++i) out[ch][i] = in[ch][i];
    for (int ch = 2; ch < e->numOutputs; ++ch)
        for (int i = 0; i < frames; ++i) out[ch][i] = 7;
}

}  // namespace

CVN_PLUGIN_EXPORT AEffect* VSTPluginMain(HostCallback host) {
    if (gPoolUsed >= kMaxInstances) return nullptr;
    Recorder* r = &gPool[gPoolUsed++];
    *r = Recorder{};
    initEffect(r->effect, dispatch, process, 2, 4, 0, 0, kFlagCanReplacing);
    r->effect.object = r;
    r->host = host;
    gNewest = &r->effect;
    return &r->effect;
}

CVN_PLUGIN_EXPORT int recorderCount() {
    return gCount;
}
CVN_PLUGIN_EXPORT const RecordedCall* recorderCalls() {
    return gCalls;
}
CVN_PLUGIN_EXPORT void recorderReset() {
    gCount = 0;
}
CVN_PLUGIN_EXPORT void recorderSetOutputs(int outputs) {
    if (gNewest) gNewest->numOutputs = outputs;
}
CVN_PLUGIN_EXPORT void recorderHold(int on) {
    gHold.store(on != 0);
}
CVN_PLUGIN_EXPORT int recorderIsHeld() {
    return gHeld.load() ? 1 : 0;
}
