// A container of three sub-plug-ins ("Alpha", "Beta", "Gamma"). Created with the current id
// 0 it is the shell and lists its sub-plug-ins; created with a sub-plug-in's id it is that
// sub-plug-in: a gain of 1, 2 or 3 with two programs of its own.
#include <string>

#include "tests/platform_vst/plugins/PluginKit.h"

using namespace testplugin;

namespace {

constexpr VstInt32 kIds[] = {0x53756231, 0x53756232, 0x53756233};
const char* const kNames[] = {"Alpha", "Beta", "Gamma"};

struct Instance {
    AEffect effect;
    int sub = -1;  // -1: the shell
    int program = 0;
    int nextListed = 0;
};

Instance* self(AEffect* e) {
    return static_cast<Instance*>(e->object);
}

VstIntPtr dispatch(AEffect* e, VstInt32 opcode, VstInt32 index, VstIntPtr, void* ptr, float) {
    Instance* s = self(e);
    switch (opcode) {
        case effClose:
            delete s;
            return 0;
        case effGetPlugCategory:
            return s->sub < 0 ? kPlugCategoryShell : 1;
        case effShellGetNextPlugin:
            if (s->sub >= 0 || s->nextListed >= 3) return 0;
            writeText(ptr, kNames[s->nextListed]);
            return kIds[s->nextListed++];
        case effSetProgram:
            s->program = index;
            return 0;
        case effGetProgram:
            return s->program;
        case effGetProgramName:
            if (s->sub >= 0)
                writeText(
                    ptr,
                    (std::string(kNames[s->sub]) + (s->program == 0 ? " One" : " Two")).c_str());
            return 0;
        case effGetEffectName:
            writeText(ptr, s->sub < 0 ? "Test Shell" : kNames[s->sub]);
            return 1;
        default:
            return 0;
    }
}

void process(AEffect* e, float** in, float** out, VstInt32 frames) {
    const float gain = float(self(e)->sub + 1);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < frames; ++i) out[c][i] = in[c][i] * gain;
}

}  // namespace

CVN_PLUGIN_EXPORT AEffect* VSTPluginMain(HostCallback host) {
    const VstIntPtr id = host(nullptr, audioMasterCurrentId, 0, 0, nullptr, 0);
    Instance* s = new Instance;
    for (int i = 0; i < 3; ++i)
        if (kIds[i] == id) s->sub = i;
    initEffect(s->effect, dispatch, process, 2, 2, 0, s->sub < 0 ? 0 : 2, kFlagCanReplacing);
    s->effect.object = s;
    return &s->effect;
}
