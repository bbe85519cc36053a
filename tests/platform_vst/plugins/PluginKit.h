#pragma once
// Shared pieces of the in-tree test plug-ins: each is a small shared object written against
// the host's own ABI header, as a third-party plug-in would be against its SDK.
#include <cstring>

#include "platform/vst/VstAbi.h"

#define CVN_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace testplugin {

using namespace vst;

// Fills an effect record with the parts every test plug-in shares.
inline void initEffect(AEffect& e, DispatcherProc dispatcher, ProcessProc process, int inputs,
                       int outputs, int params, int programs, VstInt32 flags) {
    std::memset(&e, 0, sizeof e);
    e.magic = kEffectMagic;
    e.dispatcher = dispatcher;
    e.processReplacing = process;
    e.numInputs = inputs;
    e.numOutputs = outputs;
    e.numParams = params;
    e.numPrograms = programs;
    e.flags = flags;
    e.ioRatio = 1;
}

inline void writeText(void* ptr, const char* text) {
    std::strcpy(static_cast<char*>(ptr), text);
}

}  // namespace testplugin
