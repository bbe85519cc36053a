/*
 * Hosts one plug-in per instance, in either of two kinds: an effect driven through its dispatcher,
 * or a class object driven through a function table. load opens the library, creates the plug-in
 * and fills the program list, and only then sets loaded, which lets the audio thread in.
 * processChain walks the linked instances and has each one process the same stereo block in place.
 * The loaded, enabled and busy flags keep a plug-in from being closed during a processing call.
 * Requests from plug-ins arrive at a static callback, which finds their instance through
 * gInstances or, during creation, gLoading.
 */
#include "dsp/VstPlugin.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

#include "common/LogHook.h"
#include "platform/vst/VstLibrary.h"

using namespace vst;

namespace {

// Every instance, so that a host request finds the instance whose effect made it. Written
// on the UI thread only; read by requests from any thread.
std::atomic<VstPlugin*> gInstances[VstPlugin::kInstanceTableSize];
// The instance whose plug-in is being created: requests made from inside the entry call
// come before the host knows the effect.
std::atomic<VstPlugin*> gLoading{nullptr};
// The rate of the newest instance, answered to sample-rate requests.
std::atomic<double> gHostSampleRate{44100};

// Time-information flags valid from the start: nanoseconds, quarter-note position, tempo,
// bars and time signature.
constexpr VstInt32 kInitialTimeFlags =
    kVstNanosValid | kVstPpqPosValid | kVstTempoValid | kVstBarsValid | kVstTimeSigValid;

// Plug-ins write their texts without regard to the host's limits (names of 100 bytes and
// more are common), so every text call gets this much zeroed room and the text is cut after.
constexpr size_t kTextRoom = 256;

// A shell that keeps listing sub-plug-ins is cut off here rather than looping for ever.
constexpr int kMaxShellEntries = 4096;
// Channel counts past this are taken as a broken record; such a plug-in is passed over.
constexpr int kMaxChannels = 256;
// How long unload and a shell switch wait for a processing call in progress to end.
constexpr auto kIdleWait = std::chrono::seconds(2);

// Samples travel through the chain at 16-bit full scale, while effects are given the range -1 to
// 1: 16384 goes in as 0.5 and comes back as 16384. Both factors are powers of two, so the round
// trip itself adds no rounding at ordinary levels.
constexpr float kToUnit = 1.0f / 32768, kToFullScale = 32768;

// Uses e unchecked; callers pass an effect they have already tested. VstPlugin::dispatch is the
// form that tolerates having none.
VstIntPtr call(AEffect* e, int opcode, int index = 0, VstIntPtr value = 0, void* ptr = nullptr,
               float opt = 0) {
    return e->dispatcher(e, opcode, index, value, ptr, opt);
}

// strnlen stops at room, so a text that fills its buffer without a terminating zero is still read
// within bounds.
std::string cutText(const char* text, size_t room, size_t maxLength) {
    return std::string(text, std::min(strnlen(text, room), maxLength));
}

// The null test matters: an instance with nothing loaded holds null in both effect fields, so
// ownsEffect(nullptr) would match it. An effect that no listed instance owns yet falls through to
// the one being created. As gLoading is a single pointer, two loads must not overlap, or one would
// receive the other's requests.
VstPlugin* findInstance(AEffect* effect) {
    if (effect) {
        for (auto& slot : gInstances) {
            VstPlugin* p = slot.load();
            if (p && p->ownsEffect(effect)) return p;
        }
    }
    return gLoading.load();
}

// A float as the class-object kind's 16-bit sample: truncated toward zero, low 16 bits kept
// (so values past full scale wrap, as that kind of plug-in has always received them).
int16_t toInt16(float x) {
    // NaN has to go first: clamp would let it through, and converting it to an integer is
    // undefined.
    if (std::isnan(x)) return 0;
    // The clamp keeps infinities and huge values inside the 64-bit range, so the cast is defined.
    // Then 40000 wraps to -25536, and -1.7 becomes -1.
    const double d = std::clamp(std::trunc(double(x)), -4.0e18, 4.0e18);
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<int64_t>(d) & 0xFFFF));
}

void scale(float* const* stereo, int frames, float factor) {
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < frames; ++i) stereo[c][i] *= factor;
}

}  // namespace

// Fits a number into the 8 characters of a parameter display. 0.5 has the head "0", which leaves
// room for the point and 6 decimals: "0.500000". -12.5 has the head "-12" and gets 4: "-12.5000".
// With 7 or more characters in the head no decimal fits, and the truncated integer part is shown
// alone, so 1234567.5 gives "1234567".
std::string formatVstValue(float value) {
    // Compared as doubles: as a float, 99999999 is already 1e8.
    const double v = value;
    // Written as a negated range test so that NaN, which fails both comparisons, also ends here.
    if (!(v <= 99999999.0 && v >= -9999999.0)) return "Huge!";
    // Sign and integer part first, then as many decimals as still fit in 8 characters.
    char head[32];
    // The sign is printed separately because the integer part of -0.5 is 0 and would lose it,
    // making the head one character too short.
    std::snprintf(head, sizeof head, "%s%lld", v < 0 ? "-" : "",
                  static_cast<long long>(std::fabs(v)));
    const int decimals = std::max(0, 8 - int(std::strlen(head)) - 1);
    char text[48];
    if (decimals > 0)
        std::snprintf(text, sizeof text, "%.*f", decimals, v);
    else
        std::snprintf(text, sizeof text, "%s", head);
    // Rounding may carry into the integer part; what passes 8 characters is cut.
    std::string s(text);
    if (s.size() > 8) s.resize(8);
    return s;
}

VstPlugin::VstPlugin(double rate) : sampleRate(rate), wetRamp(rate), dryRamp(rate) {
    // Full wet from the first block, without a fade in.
    wetRamp.setTarget(1);
    while (wetRamp.isRamping()) wetRamp.step();
    // With dry at 0 and wet already at 1, processInstance skips the dry copy and both ramps until
    // setWetDry moves them.
    dryRamp.setTarget(0);
    timeInfo.sampleRate = rate;
    timeInfo.tempo = 120;
    timeInfo.timeSigNumerator = 1;
    timeInfo.timeSigDenominator = 4;
    timeInfo.smpteFrameRate = 3;
    timeInfo.flags = kInitialTimeFlags;
    gHostSampleRate.store(rate);
    // Claims the first free slot. When none is free the instance stays unlisted, and requests
    // naming its effect can reach it only through gLoading.
    for (auto& slot : gInstances) {
        VstPlugin* empty = nullptr;
        if (slot.compare_exchange_strong(empty, this)) break;
    }
}

VstPlugin::~VstPlugin() {
    for (auto& slot : gInstances) {
        VstPlugin* self = this;
        slot.compare_exchange_strong(self, nullptr);
    }
    unload();
    VstPlugin* self = this;
    // Cleared only if it still points here, so that destroying one instance does not disturb the
    // load of another.
    gLoading.compare_exchange_strong(self, nullptr);
}

bool VstPlugin::ownsEffect(const AEffect* e) const {
    return effect.load() == e || shellEffect.load() == e;
}

// The entry call may send requests before it returns, so gLoading is set first and currentId must
// already hold the wanted shell id (0 for none). gLoading is left set: the caller clears it once
// the new effect can be found by its pointer or has been given up.
AEffect* VstPlugin::createEffect() {
    gLoading.store(this);
    return entryFunction(&VstPlugin::handleAudioMasterRequest);
}

void VstPlugin::load(const std::string& path) {
    unload();
    std::string error;
    library = Library::open(path, &error);
    if (!library) {
        logToSink("VST plug-in " + path + " does not load: " + error);
        return;
    }
    // unload does nothing until loaded is set, so a load that breaks off has to undo its own work
    // here. Releasing the library comes after any call into the plug-in.
    auto fail = [&](const char* why) {
        logToSink("VST plug-in " + path + ": " + why);
        programNames.clear();
        shellIds.clear();
        shellEntryCount = 0;
        effectName.clear();
        entryFunction = nullptr;
        library.reset();
        gLoading.store(nullptr);
    };
    entryFunction = library->entry();
    if (entryFunction) {
        AEffect* created = createEffect();
        if (!created) return fail("its entry returned no effect");
        if (!hasEffectMagic(created))
            return fail("its entry returned something that is not an effect");
        currentId = 0;
        effect.store(created);
        // A shell is a container that lists sub-plug-ins. Their names become the first entries of
        // programNames, with the id of entry n in shellIds[n], and the first id listed is the one
        // created below.
        if (call(created, effGetPlugCategory) == kPlugCategoryShell) {
            for (int n = 0; n < kMaxShellEntries; ++n) {
                char name[kTextRoom] = {};
                const VstIntPtr id = call(created, effShellGetNextPlugin, 0, 0, name);
                if (id == 0) break;
                if (shellIds.empty()) currentId = int(id);
                shellIds.push_back(int(id));
                programNames.push_back("Sub Effect : " + cutText(name, kTextRoom, kMaxProgramName));
            }
            // The shell moves to shellEffect before the entry runs again, so requests made with
            // its pointer still find this instance, while those of the new sub-plug-in come
            // through gLoading.
            shellEffect.store(created);
            effect.store(nullptr);
            AEffect* sub = createEffect();
            if (!hasEffectMagic(sub)) {
                // The shell is closed before fail releases the library that holds its code.
                shellEffect.store(nullptr);
                call(created, effClose);
                return fail("its shell created no sub-plug-in");
            }
            effect.store(sub);
        }
        openEffect(effect.load());
        // Taken before the plug-in's own programs are appended, so it counts shell entries only
        // and is 0 for an ordinary plug-in. With 3 entries and 5 programs the list has 8 names,
        // and index 3 is the plug-in's own program 0.
        shellEntryCount = int(programNames.size());
        readProgramsAndName(effect.load());
    } else if (ClassObjectEntryProc classEntry = library->classObjectEntry()) {
        if (!loadClassObject(classEntry))
            return fail("neither class of its class object is offered");
    } else {
        return fail("it has no plug-in entry");
    }
    // The buffers must be in place before loaded is set, because from then on the audio thread may
    // use them.
    allocateBuffers(effect.load());
    loaded.store(true);
    gLoading.store(nullptr);
}

// Asks for the class under its first id, then under its second. The host fields are filled before
// the plug-in's loaded function runs, so that it can register its parameters from there;
// registration finds this instance through gLoading, which this path sets itself as it does not
// use createEffect.
bool VstPlugin::loadClassObject(ClassObjectEntryProc entry) {
    void* object = nullptr;
    if (entry(&kClassObjectIdFirst, &kClassObjectInterface, &object) != 0 || !object) {
        object = nullptr;
        if (entry(&kClassObjectIdSecond, &kClassObjectInterface, &object) != 0 || !object)
            return false;
    }
    classObject = static_cast<ClassObject*>(object);
    parameterRecords.clear();
    std::fill(std::begin(classObject->hostFields), std::end(classObject->hostFields), 0);
    classObject->hostFields[kHostFieldRegisterParameter] =
        reinterpret_cast<VstIntPtr>(&VstPlugin::registerPluginParameter);
    // Half a second at 44100, one beat at tempo 120. processClassObject replaces it before each
    // processing call.
    classObject->hostFields[kHostFieldSamplesPerBeat] = 22050;
    gLoading.store(this);
    programNames.push_back("Default");
    const ClassObjectVtable* table = classObject->vtable;
    if (table->loaded) table->loaded(classObject);
    ClassObjectInfo info{};
    if (table->getInformation) table->getInformation(classObject, &info);
    effectName = info.name ? cutText(info.name, kTextRoom, kMaxEffectName) : "";
    return true;
}

// Rate and block size are given after opening and before the plug-in is switched on. blockSize
// holds the size last processed, so processEffect does not restart a plug-in whose first block has
// that same size.
void VstPlugin::openEffect(AEffect* e) {
    call(e, effOpen);
    call(e, effSetSampleRate, 0, 0, nullptr, float(sampleRate));
    call(e, effSetBlockSize, 0, blockSize);
    hasEditor = (e->flags & kFlagHasEditor) != 0;
    call(e, effMainsChanged, 0, 1);
}

// The name request has no index and answers for the selected program, so each program is selected
// in turn and the first is selected again at the end. Names are appended; a caller that replaces a
// sub-plug-in must first cut the list back to the shell entries.
void VstPlugin::readProgramsAndName(AEffect* e) {
    for (int i = 0; i < e->numPrograms; ++i) {
        call(e, effSetProgram, i);
        char name[kTextRoom] = {};
        call(e, effGetProgramName, 0, 0, name);
        programNames.push_back(cutText(name, kTextRoom, kMaxProgramName));
    }
    if (e->numPrograms <= 0) programNames.push_back("Default");
    char name[kTextRoom] = {};
    call(e, effGetEffectName, 0, 0, name);
    effectName = cutText(name, kTextRoom, kMaxEffectName);
    call(e, effSetProgram, 0);
}

// Sizes everything for the largest part processChain hands on. Each channel pointer starts at the
// one scratch channel, and processEffect puts the real left and right into the first two. With 4
// inputs and 6 outputs there are 6 pointers, 4 of them sharing the scratch. scratchChannel is
// assigned first because the pointers take its address.
void VstPlugin::allocateBuffers(const AEffect* e) {
    const int channels = e ? std::max({2, e->numInputs, e->numOutputs}) : 2;
    scratchChannel.assign(kMaxBlockFrames, 0.0f);
    channelPointers.assign(std::min(channels, kMaxChannels), scratchChannel.data());
    dryCopy.assign(2 * kMaxBlockFrames, 0.0f);
    interleaved.assign(classObject ? 2 * kMaxBlockFrames : 0, 0);
}

// Call only after clearing loaded or enabled. processInstance raises busy before it reads those
// flags, so either it sees the cleared flag and leaves, or this loop sees busy and waits. False
// means the time ran out and the plug-in may still be running.
bool VstPlugin::waitUntilIdle() const {
    const auto until = std::chrono::steady_clock::now() + kIdleWait;
    while (busy.load()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
}

// The order matters: the editor closes while the effect can still be reached, then the audio
// thread is shut out, the sub-plug-in closes before its shell, and the library goes last because
// all those calls run its code. The effect pointers stay set until then, so requests made during
// closing can still find a listed instance.
void VstPlugin::unload() {
    if (!loaded.load()) return;
    closeEditor();
    loaded.store(false);
    if (!waitUntilIdle()) {
        // The audio thread is stuck inside the plug-in: closing it now would pull the code
        // from under that call, so it is left open (and its memory kept) instead.
        logToSink("VST plug-in \"" + effectName + "\" is still processing; left open");
        (void)library.release();
        classObject = nullptr;
    } else {
        if (AEffect* e = effect.load()) {
            call(e, effMainsChanged, 0, 0);
            call(e, effClose);
        }
        if (AEffect* shell = shellEffect.load()) call(shell, effClose);
        if (classObject) {
            if (classObject->vtable->release) classObject->vtable->release(classObject);
            classObject = nullptr;
        }
        library.reset();
    }
    effect.store(nullptr);
    shellEffect.store(nullptr);
    parameterRecords.clear();
    entryFunction = nullptr;
    programNames.clear();
    effectName.clear();
    shellIds.clear();
    shellEntryCount = 0;
    // A reload of a shell must be asked for the shell itself, not the sub-plug-in last chosen.
    currentId = 0;
    hasEditor = false;
    // Events still queued for this plug-in would otherwise be handed to the next one loaded.
    midiQueue.clear();
}

// Gives 0 when there is no effect, which includes the class-object kind; dispatchText then returns
// an empty string.
VstIntPtr VstPlugin::dispatch(int opcode, int index, VstIntPtr value, void* ptr, float opt) const {
    AEffect* e = effect.load();
    return e ? call(e, opcode, index, value, ptr, opt) : 0;
}

std::string VstPlugin::dispatchText(int opcode, int index, size_t maxLength) const {
    char text[kTextRoom] = {};
    dispatch(opcode, index, 0, text);
    return cutText(text, kTextRoom, maxLength);
}

// Indexes programNames, where shell entries come first: with 3 entries and the sub-plug-in on its
// program 2, the result is 5.
int VstPlugin::getProgram() const {
    if (!loaded.load() || !effect.load()) return 0;
    return int(dispatch(effGetProgram)) + shellEntryCount;
}

std::string VstPlugin::getProgramName(int n) const {
    return n >= 0 && n < int(programNames.size()) ? programNames[n] : std::string();
}

// An index below shellEntryCount replaces the sub-plug-in; any other selects a program of the
// current one. With 3 shell entries, 1 creates the sub-plug-in with id shellIds[1], and 4 selects
// program 1. The old sub-plug-in is closed only after the new one is ready, so a failed creation
// leaves the old one in use.
void VstPlugin::setProgram(int n) {
    AEffect* old = effect.load();
    if (!loaded.load() || !old || n < 0) return;
    if (n >= shellEntryCount || n >= int(programNames.size())) {
        dispatch(effSetProgram, n - shellEntryCount);
        return;
    }
    // The previous value is kept so that an instance that was switched off stays off after the
    // change. The editor closes next, while effect still points at the sub-plug-in it belongs to.
    const bool wasEnabled = enabled.exchange(false);
    closeEditor();
    if (!waitUntilIdle()) {
        logToSink("VST plug-in \"" + effectName + "\" is still processing; no switch");
        enabled.store(wasEnabled);
        return;
    }
    const int previousId = currentId;
    // Set before createEffect, because the shell asks for this id from inside its entry call to
    // learn which sub-plug-in to make.
    currentId = shellIds[n];
    AEffect* sub = createEffect();
    gLoading.store(nullptr);
    if (!hasEffectMagic(sub)) {
        logToSink("VST shell \"" + effectName + "\" created no sub-plug-in " + std::to_string(n));
        currentId = previousId;
        enabled.store(wasEnabled);
        return;
    }
    effect.store(sub);
    gLoading.store(this);
    openEffect(sub);
    // Drops the old sub-plug-in's programs and keeps the shell entries; the new programs are
    // appended behind them.
    programNames.resize(shellEntryCount);
    readProgramsAndName(sub);
    gLoading.store(nullptr);
    allocateBuffers(sub);
    // The audio thread has been kept out since the flag was cleared, so the old sub-plug-in
    // can be closed at once.
    call(old, effMainsChanged, 0, 0);
    call(old, effClose);
    enabled.store(wasEnabled);
}

int VstPlugin::getParameterCount() const {
    if (!loaded.load()) return 0;
    if (AEffect* e = effect.load()) return e->numParams;
    return int(parameterRecords.size());
}

// The pointer leads into a vector, so it holds only until a parameter is registered or the records
// are cleared.
const VstPlugin::ParameterRecord* VstPlugin::record(int index) const {
    return index >= 0 && index < int(parameterRecords.size()) ? &parameterRecords[index] : nullptr;
}

float VstPlugin::getParameter(int index) const {
    if (index < 0 || !loaded.load()) return float(wetDry.load());
    if (AEffect* e = effect.load())
        return index < e->numParams && e->getParameter ? e->getParameter(e, index) : 0;
    const ParameterRecord* r = record(index);
    if (!r) return 0;
    // Sliders are stored in steps of 1/4096, so a stored 2048 reads as 0.5. A switch gives its
    // stored number as it is.
    switch (r->type) {
        case kSlider:
            return float(*r->value) / 4096;
        case kSwitch:
            return float(*r->value);
        default:
            return 0;
    }
}

void VstPlugin::setParameter(int index, double value) {
    if (index < 0) {
        switch (index) {
            case kParamMidiEvent: {
                // Three bytes packed with the status lowest: 0x7F3C90 is status 0x90, data 0x3C
                // and 0x7F.
                const int v = int(value);
                sendMidiEvent(uint8_t(v & 0xFF), uint8_t((v >> 8) & 0xFF),
                              uint8_t((v >> 16) & 0xFF));
                return;
            }
            case kParamFallbackTempo:
                fallbackTempo.store(value);
                return;
            case kParamMinimumConfidence:
                minimumConfidence.store(value);
                return;
            default:
                setWetDry(value);
                return;
        }
    }
    if (!loaded.load()) return;
    if (AEffect* e = effect.load()) {
        if (index < e->numParams && e->setParameter) e->setParameter(e, index, float(value));
        return;
    }
    const ParameterRecord* r = record(index);
    if (!r || !classObject) return;
    // The plug-in is told the id it registered, not the index in the host's list.
    auto changed = [&] {
        if (classObject->vtable->parameterChanged)
            classObject->vtable->parameterChanged(classObject, r->id);
    };
    // The reverse of getParameter: 0.25 is stored as 1024, with any fraction of a step dropped.
    // The field is written before the plug-in is told.
    if (r->type == kSlider) {
        *r->value = int32_t(value * 4096);
        changed();
    } else if (r->type == kButton && value > 0.5) {
        *r->value = 1;
        // A button press is a pulse: the plug-in is called once while the field holds 1 and again
        // after it is back at 0. Values up to 0.5 do nothing.
        changed();
        *r->value = 0;
        changed();
    }
}

std::string VstPlugin::getParameterName(int index) const {
    if (index < 0 || !loaded.load()) return "Wet/Dry";
    if (effect.load()) return dispatchText(effGetParamName, index, kMaxParameterText);
    const ParameterRecord* r = record(index);
    return r ? r->name.substr(0, kMaxParameterText) : std::string();
}

std::string VstPlugin::getParameterLabel(int index) const {
    if (index >= 0 && loaded.load() && effect.load())
        return dispatchText(effGetParamLabel, index, kMaxParameterText);
    return " ";
}

std::string VstPlugin::getParameterDisplay(int index) const {
    if (index < 0 || !loaded.load()) return formatVstValue(float(wetDry.load()));
    if (effect.load()) return dispatchText(effGetParamDisplay, index, kMaxParameterText);
    const ParameterRecord* r = record(index);
    // Shows the stored number rather than the 0 to 1 value: 2048 appears as "2048.000".
    return r && r->type == kSlider ? formatVstValue(float(*r->value)) : " ";
}

std::string VstPlugin::getEffectName() const {
    return effectName.empty() ? " " : effectName;
}

// Only the effect kind takes MIDI. The event waits for the next processing call, and one that
// meets a full queue is dropped.
void VstPlugin::sendMidiEvent(uint8_t status, uint8_t data1, uint8_t data2) {
    if (!loaded.load() || !effect.load()) return;
    midiQueue.push({status, data1, data2});
}

// The two targets add up to 1: 0.3 heads for 0.3 wet and 0.7 dry. The ramps carry the change over
// on the audio thread.
void VstPlugin::setWetDry(double value) {
    wetDry.store(value);
    wetRamp.setTarget(value);
    dryRamp.setTarget(1 - value);
}

void VstPlugin::openEditor(void* parent) {
    if (!parent || !hasEditor || !loaded.load() || !effect.load()) return;
    dispatch(effEditOpen, 0, 0, parent);
    editorOpen = true;
}

void VstPlugin::closeEditor() {
    if (!editorOpen) return;
    editorOpen = false;
    dispatch(effEditClose);
}

// The plug-in hands back a pointer to its own rectangle, which is copied. If it gives none, or one
// whose right and bottom are both 0, the size becomes 800 by 600.
bool VstPlugin::getEditorRect(EditorRect& out) const {
    out = EditorRect{};
    if (!hasEditor || !loaded.load() || !effect.load()) return false;
    ERect* rect = nullptr;
    dispatch(effEditGetRect, 0, 0, &rect);
    if (rect) out = EditorRect{rect->left, rect->top, rect->right, rect->bottom};
    if (out.right == 0 && out.bottom == 0) {
        out.right = 800;
        out.bottom = 600;
    }
    return true;
}

void VstPlugin::idleEditor() {
    if (editorOpen) dispatch(effEditIdle);
}

void VstPlugin::processChain(int frames, double blockTempo, double blockConfidence,
                             float* const* stereo) {
    // Long blocks are cut into parts because the dry copy, scratch and interleaved buffers hold
    // kMaxBlockFrames per channel. The tempo starts afresh for each part, not for each instance:
    // with tempo 128 at confidence 0.2, an instance that wants 0.5 and falls back to 120 passes
    // 120 on to those after it.
    for (int done = 0; done < frames; done += kMaxBlockFrames) {
        const int part = std::min(frames - done, kMaxBlockFrames);
        float* const block[2] = {stereo[0] + done, stereo[1] + done};
        double t = blockTempo;
        for (VstPlugin* p = this; p; p = p->next.load(std::memory_order_acquire)) {
            p->tempo.store(t, std::memory_order_relaxed);
            p->confidence.store(blockConfidence, std::memory_order_relaxed);
            if (p->minimumConfidence.load(std::memory_order_relaxed) > blockConfidence)
                t = p->fallbackTempo.load(std::memory_order_relaxed);
            p->processInstance(part, t, block);
        }
    }
}

void VstPlugin::processInstance(int frames, double t, float* const* stereo) {
    // Raised before the flags are read; the other way round, waitUntilIdle could see an idle
    // instance just as it starts to process.
    busy.store(true);
    if (!loaded.load() || !enabled.load()) {
        busy.store(false);
        return;
    }
    timeInfo.samplePos += frames;
    timeInfo.nanoSeconds = timeInfo.samplePos / sampleRate * 1e9;
    // Also turns NaN into 100. The tempo is a divisor in the beat calculations, so it must not
    // reach 0.
    timeInfo.tempo = t > 10 ? t : 100;

    // Wet/dry: the dry copy is kept only while some of it is heard.
    const bool mixDry = wetRamp.isRamping() || dryRamp.isRamping() || wetRamp.getCurrent() != 1 ||
                        dryRamp.getCurrent() != 0;
    // The copy is taken now because the plug-in overwrites the block in place.
    float* const dry[2] = {dryCopy.data(), dryCopy.data() + kMaxBlockFrames};
    if (mixDry)
        for (int c = 0; c < 2; ++c) std::copy_n(stereo[c], frames, dry[c]);

    if (AEffect* e = effect.load())
        processEffect(e, frames, stereo);
    else if (classObject)
        processClassObject(frames, stereo);

    // Wet is scaled before dry is added, or the dry part would be scaled twice. Skipping both
    // ramps otherwise changes nothing, as they rest at 1 and 0.
    if (mixDry) {
        wetRamp.applyBlock(stereo, frames);
        dryRamp.applyBlockAdd(dry, stereo, frames);
    }
    // A plug-in's NaN or infinity would stay for good in every recursive stage after it
    // (reverb rings, DC blocker): it leaves here as silence.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < frames; ++i)
            if (!std::isfinite(stereo[c][i])) stereo[c][i] = 0;
    busy.store(false);
}

// Stops at kCapacity even if other threads keep pushing; what is left waits for the next block.
// The events and the block that lists them outlive this function, so their addresses stay good
// during the processing call that follows.
void VstPlugin::handOverMidiEvents(AEffect* e) {
    int count = 0;
    VstMidiQueue::Event ev;
    while (count < int(VstMidiQueue::kCapacity) && midiQueue.pop(ev)) {
        VstMidiEvent& m = midiEvents[count];
        m = VstMidiEvent{};
        m.type = kVstMidiType;
        m.byteSize = 24;
        m.midiData[0] = char(ev.status);
        m.midiData[1] = char(ev.data1);
        m.midiData[2] = char(ev.data2);
        eventBlock.events[count] = reinterpret_cast<VstEvent*>(&m);
        ++count;
    }
    if (count == 0) return;
    eventBlock.numEvents = count;
    eventBlock.reserved = 0;
    call(e, effProcessEvents, 0, 0, &eventBlock);
}

void VstPlugin::processEffect(AEffect* e, int frames, float* const* stereo) {
    // A new size is announced with the plug-in stopped and switched off, then it is started again.
    // A shorter last part of a split block counts as a new size too.
    if (frames != blockSize) {
        blockSize = frames;
        call(e, effStopProcess);
        call(e, effMainsChanged, 0, 0);
        call(e, effSetBlockSize, 0, frames);
        call(e, effMainsChanged, 0, 1);
        call(e, effStartProcess);
    }
    if (!(e->flags & kFlagCanReplacing) || !e->processReplacing) return;
    const int channels = std::max(e->numInputs, e->numOutputs);
    float** pointers = nullptr;
    float* pair[2] = {stereo[0], stereo[1]};
    // A plug-in with two outputs and at most two inputs works directly on the stereo pair. Others
    // get the longer pointer list, which has at least two entries, so setting the first two is
    // always in range.
    if (e->numOutputs == 2 && e->numInputs <= 2) {
        pointers = pair;
    } else if (channels <= int(channelPointers.size())) {
        pointers = channelPointers.data();
        pointers[0] = stereo[0];
        pointers[1] = stereo[1];
    } else {
        return;  // more channels than it reported at load: passed over
    }
    // Done only once it is certain that processing follows, so events stay queued when the plug-in
    // is passed over above.
    handOverMidiEvents(e);
    scale(stereo, frames, kToUnit);
    e->processReplacing(e, pointers, pointers, frames);
    scale(stereo, frames, kToFullScale);
}

// This kind takes 16-bit samples interleaved as left, right, left, right. The chain is already at
// that scale, so no factor is applied. Samples per beat is cut to a whole number: tempo 128 at
// rate 44100 gives 20671.
void VstPlugin::processClassObject(int frames, float* const* stereo) {
    int16_t* buffer = interleaved.data();
    for (int i = 0; i < frames; ++i) {
        buffer[2 * i] = toInt16(stereo[0][i]);
        buffer[2 * i + 1] = toInt16(stereo[1][i]);
    }
    classObject->hostFields[kHostFieldSamplesPerBeat] =
        VstIntPtr(int(60 / timeInfo.tempo * sampleRate));
    if (classObject->vtable->process) classObject->vtable->process(classObject, buffer, frames, 0);
    for (int i = 0; i < frames; ++i) {
        stereo[0][i] = buffer[2 * i];
        stereo[1][i] = buffer[2 * i + 1];
    }
}

// Requests may come from any thread and from inside a call the host is making. p is null when no
// instance matches, so each case that needs one checks it.
VstIntPtr VstPlugin::handleAudioMasterRequest(AEffect* effect, VstInt32 opcode, VstInt32,
                                              VstIntPtr value, void* ptr, float) {
    VstPlugin* p = findInstance(effect);
    switch (opcode) {
        case audioMasterVersion:
            return 2400;
        case audioMasterCurrentId:
            return p ? p->currentId : 0;
        case audioMasterIdle:
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return 0;
        case audioMasterGetTime: {
            if (!p) return 0;
            VstTimeInfo& ti = p->timeInfo;
            // Position in quarter notes: 88200 samples at 44100 are 2 seconds, which at tempo 120
            // make 4. Bars are taken as 4 quarter notes, so position 5.5 lies in the bar that
            // starts at 4. The plug-in gets a pointer to the instance's own record, which later
            // blocks update.
            ti.ppqPos = ti.samplePos / ti.sampleRate / (60 / ti.tempo);
            ti.barStartPos = std::floor(ti.ppqPos * 0.25) * 4;
            if (value & kVstCyclePosValid) {
                ti.flags |= kVstCyclePosValid;
                ti.cycleStartPos = ti.barStartPos;
                ti.cycleEndPos = ti.barStartPos + 4;
            }
            ti.flags |= kVstTransportPlaying;
            return reinterpret_cast<VstIntPtr>(&ti);
        }
        case audioMasterTempoAt: {
            if (!p) return 0;
            const double t = p->tempo.load(std::memory_order_relaxed);
            return t < 10 || t > 300 ? 12000000 : VstIntPtr(t * 10000);
        }
        case audioMasterGetSampleRate: {
            const double rate = gHostSampleRate.load();
            // The rate is also sent to the effect through its dispatcher, nested inside the
            // plug-in's own request. The block size below is told only that way, as its return
            // value is 0.
            if (effect) call(effect, effSetSampleRate, 0, 0, nullptr, float(rate));
            return VstIntPtr(rate);
        }
        case audioMasterGetBlockSize:
            if (effect && p) call(effect, effSetBlockSize, 0, p->blockSize);
            return 0;
        case audioMasterGetAutomationState:
            return 1;
        case audioMasterCanDo: {
            if (!ptr) return 0;
            const char* ask = static_cast<const char*>(ptr);
            for (const char* can :
                 {"sendVstEvents", "sendVstMidiEvent", "supplyIdle", "shellCategory"})
                if (std::strcmp(ask, can) == 0) return 1;
            return 0;
        }
        case audioMasterGetLanguage:
            return 1;
        default:
            return 0;
    }
}

// Called by a class object while it loads. The record keeps the plug-in's own value pointer, so
// later reads and changes go straight to its memory, whereas the name is copied. The call names no
// instance, so outside a load it only sets the starting value.
int32_t VstPlugin::registerPluginParameter(int32_t* value, int32_t type, int32_t id,
                                           const char* name, int32_t defaultValue) {
    if (value) *value = type == kSlider || type == kSwitch ? defaultValue : 0;
    VstPlugin* p = gLoading.load();
    if (p && value)
        p->parameterRecords.push_back({name ? cutText(name, kTextRoom, kTextRoom) : std::string(),
                                       type, id, value, defaultValue});
    return 0;
}
