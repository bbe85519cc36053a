#pragma once
// The binary interface of VST 2.x effect plug-ins as this host uses it, declared by us for
// x86-64 Linux shared objects (LP64: pointers and VstIntPtr are 8 bytes, int 4). Only what
// the host calls or fills is named; the rest of each record is kept as padding so that the
// sizes and offsets match what plug-ins were compiled against.
//
// A second, class-object kind of plug-in is declared at the end: a shared object exporting
// the plain C symbol "DllGetClassObject" that hands out an object with a table of virtual
// operations, eleven pointer-size host fields after it, and 16-bit interleaved stereo
// processing.
#include <cstddef>
#include <cstdint>

namespace vst {

using VstInt32 = int32_t;
using VstIntPtr = intptr_t;

struct AEffect;

using HostCallback = VstIntPtr (*)(AEffect* effect, VstInt32 opcode, VstInt32 index,
                                   VstIntPtr value, void* ptr, float opt);
using DispatcherProc = VstIntPtr (*)(AEffect* effect, VstInt32 opcode, VstInt32 index,
                                     VstIntPtr value, void* ptr, float opt);
using ProcessProc = void (*)(AEffect* effect, float** inputs, float** outputs, VstInt32 frames);
using ProcessDoubleProc = void (*)(AEffect* effect, double** inputs, double** outputs,
                                   VstInt32 frames);
using SetParameterProc = void (*)(AEffect* effect, VstInt32 index, float value);
using GetParameterProc = float (*)(AEffect* effect, VstInt32 index);
// What "VSTPluginMain" (or "main") is: given the host callback, the plug-in's effect or null.
using EntryProc = AEffect* (*)(HostCallback host);

// 'VstP', the first field of every effect record.
constexpr VstInt32 kEffectMagic = 0x56737450;

struct AEffect {
    VstInt32 magic;
    DispatcherProc dispatcher;
    ProcessProc process;  // the accumulating process call; this host never uses it
    SetParameterProc setParameter;
    GetParameterProc getParameter;
    VstInt32 numPrograms;
    VstInt32 numParams;
    VstInt32 numInputs;
    VstInt32 numOutputs;
    VstInt32 flags;
    VstIntPtr reserved1;
    VstIntPtr reserved2;
    VstInt32 initialDelay;
    VstInt32 realQualities;
    VstInt32 offQualities;
    float ioRatio;
    void* object;
    void* user;
    VstInt32 uniqueID;
    VstInt32 version;
    ProcessProc processReplacing;
    ProcessDoubleProc processDoubleReplacing;
    char future[56];
};
static_assert(sizeof(AEffect) == 192 && offsetof(AEffect, processReplacing) == 120);

// Effect flags.
constexpr VstInt32 kFlagHasEditor = 1 << 0;
constexpr VstInt32 kFlagCanReplacing = 1 << 4;

// Dispatcher opcodes (host to plug-in).
enum EffectOpcode : VstInt32 {
    effOpen = 0,
    effClose = 1,
    effSetProgram = 2,
    effGetProgram = 3,
    effGetProgramName = 5,
    effGetParamLabel = 6,
    effGetParamDisplay = 7,
    effGetParamName = 8,
    effSetSampleRate = 10,
    effSetBlockSize = 11,
    effMainsChanged = 12,
    effEditGetRect = 13,
    effEditOpen = 14,
    effEditClose = 15,
    effEditIdle = 19,
    effProcessEvents = 25,
    effGetPlugCategory = 35,
    effGetEffectName = 45,
    effShellGetNextPlugin = 70,
    effStartProcess = 71,
    effStopProcess = 72,
};

// Plug-in category answered to effGetPlugCategory by a container of sub-plug-ins.
constexpr VstIntPtr kPlugCategoryShell = 10;

// Host requests (plug-in to host).
enum HostOpcode : VstInt32 {
    audioMasterVersion = 1,
    audioMasterCurrentId = 2,
    audioMasterIdle = 3,
    audioMasterGetTime = 7,
    audioMasterTempoAt = 10,
    audioMasterGetSampleRate = 16,
    audioMasterGetBlockSize = 17,
    audioMasterGetCurrentProcessLevel = 23,
    audioMasterGetAutomationState = 24,
    audioMasterCanDo = 37,
    audioMasterGetLanguage = 38,
};

// Time information, answered to audioMasterGetTime.
struct VstTimeInfo {
    double samplePos;
    double sampleRate;
    double nanoSeconds;
    double ppqPos;
    double tempo;
    double barStartPos;
    double cycleStartPos;
    double cycleEndPos;
    VstInt32 timeSigNumerator;
    VstInt32 timeSigDenominator;
    VstInt32 smpteOffset;
    VstInt32 smpteFrameRate;
    VstInt32 samplesToNextClock;
    VstInt32 flags;
};
static_assert(sizeof(VstTimeInfo) == 88);

enum TimeInfoFlag : VstInt32 {
    kVstTransportPlaying = 1 << 1,
    kVstNanosValid = 1 << 8,
    kVstPpqPosValid = 1 << 9,
    kVstTempoValid = 1 << 10,
    kVstBarsValid = 1 << 11,
    kVstCyclePosValid = 1 << 12,
    kVstTimeSigValid = 1 << 13,
};

struct VstEvent {
    VstInt32 type;
    VstInt32 byteSize;
    VstInt32 deltaFrames;
    VstInt32 flags;
    char data[16];
};

constexpr VstInt32 kVstMidiType = 1;

struct VstMidiEvent {
    VstInt32 type;
    VstInt32 byteSize;  // 24: the size after type and byteSize
    VstInt32 deltaFrames;
    VstInt32 flags;
    VstInt32 noteLength;
    VstInt32 noteOffset;
    char midiData[4];
    char detune;
    char noteOffVelocity;
    char reserved1;
    char reserved2;
};
static_assert(sizeof(VstMidiEvent) == 32 && sizeof(VstEvent) == 32);

// The event block handed over with effProcessEvents. The record is declared with two
// pointers; a host with more events allocates a longer block of the same head.
struct VstEvents {
    VstInt32 numEvents;
    VstIntPtr reserved;
    VstEvent* events[2];
};
static_assert(offsetof(VstEvents, events) == 16);

// The editor rectangle a plug-in answers to effEditGetRect (through a pointer to a pointer).
struct ERect {
    int16_t top;
    int16_t left;
    int16_t bottom;
    int16_t right;
};

// ---- The class-object kind ----

struct ClassId {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
    bool operator==(const ClassId&) const = default;
};

// {2E1480FE-4FF4-4539-90B3-645F5D86F93B}, the class asked for first.
constexpr ClassId kClassObjectIdFirst = {
    0x2E1480FE, 0x4FF4, 0x4539, {0x90, 0xB3, 0x64, 0x5F, 0x5D, 0x86, 0xF9, 0x3B}};
// {37DB664A-6CF1-4768-BC69-326813BF0BF4}, the class asked for when the first is refused.
constexpr ClassId kClassObjectIdSecond = {
    0x37DB664A, 0x6CF1, 0x4768, {0xBC, 0x69, 0x32, 0x68, 0x13, 0xBF, 0x0B, 0xF4}};
// {041DBFF5-55D4-47EE-9D32-D3C8A20061FF}, the interface of the effect object.
constexpr ClassId kClassObjectInterface = {
    0x041DBFF5, 0x55D4, 0x47EE, {0x9D, 0x32, 0xD3, 0xC8, 0xA2, 0x00, 0x61, 0xFF}};

// "DllGetClassObject": 0 (success) with the object in *out, anything else a refusal.
using ClassObjectEntryProc = int32_t (*)(const ClassId* classId, const ClassId* interfaceId,
                                         void** out);

// registerPluginParameter as the plug-in calls it through host field 2. Types: 0 button,
// 1 slider, 2 switch. Answers 0.
using RegisterParameterProc = int32_t (*)(int32_t* value, int32_t type, int32_t id,
                                          const char* name, int32_t defaultValue);

// The record slot 1 fills: its first field is the plug-in's name text.
struct ClassObjectInfo {
    const char* name;
    void* reserved[7];
};

struct ClassObject;

// The virtual operations, each with the object as its first argument. Slots the host does
// not call are declared as plain pointers.
struct ClassObjectVtable {
    void (*loaded)(ClassObject* self);                                 // slot 0
    void (*getInformation)(ClassObject* self, ClassObjectInfo* info);  // slot 1
    void (*release)(ClassObject* self);                                // slot 2
    void* slot3;
    void (*parameterChanged)(ClassObject* self, int32_t id);  // slot 4
    void* slot5;
    void* slot6;
    void* slot7;
    void (*process)(ClassObject* self, int16_t* interleaved, int32_t frames,
                    int32_t zero);  // slot 8
};

constexpr int kClassObjectHostFields = 11;
// Host field indexes: the parameter-registration callback and the samples per beat.
constexpr int kHostFieldRegisterParameter = 2;
constexpr int kHostFieldSamplesPerBeat = 9;

struct ClassObject {
    const ClassObjectVtable* vtable;
    VstIntPtr hostFields[kClassObjectHostFields];
};
static_assert(offsetof(ClassObjectVtable, parameterChanged) == 4 * sizeof(void*) &&
              offsetof(ClassObjectVtable, process) == 8 * sizeof(void*));

}  // namespace vst
