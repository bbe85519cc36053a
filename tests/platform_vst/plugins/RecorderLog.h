#pragma once
// What the recording test plug-in writes down, read by the tests through its exports.
#include <cstdint>

struct RecordedCall {
    int32_t opcode;  // a dispatcher opcode, or kRecordedProcess
    int32_t index;
    intptr_t value;
    unsigned long thread;   // pthread_self of the caller
    unsigned char midi[3];  // for each MIDI event of a process-events call
    int32_t frames;         // for a process call: its frames, and what the host told it then:
    double samplePos, ppqPos, barStartPos, tempo;
    int32_t timeFlags;
    intptr_t tempoAt;
    bool afterClose;  // the call came after the effect was closed
};

constexpr int32_t kRecordedProcess = -1;
// One record per MIDI event handed over, opcode kRecordedMidi.
constexpr int32_t kRecordedMidi = -2;

using RecorderCountProc = int (*)();
using RecorderCallsProc = const RecordedCall* (*)();
using RecorderResetProc = void (*)();
// Makes the newest effect report this many outputs from now on.
using RecorderSetOutputsProc = void (*)(int);
// Makes process calls wait inside the plug-in while on (a stalled callback).
using RecorderHoldProc = void (*)(int);
// 1 while a process call is waiting there.
using RecorderIsHeldProc = int (*)();
