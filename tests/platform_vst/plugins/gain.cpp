// A stereo gain with three programs and three parameters: the gain (0.5 = unity, the
// display in percent), a parameter whose name and label run far past the 32 bytes a host
// gives for them (as several real plug-ins' names do), and "Poison", which makes the output
// NaN on the left and infinite on the right. Its editor answers an empty rectangle.
#include <cmath>
#include <cstdio>
#include <limits>

#include "tests/platform_vst/plugins/PluginKit.h"

using namespace testplugin;

namespace {

struct Gain {
    AEffect effect;
    float params[3] = {0.5f, 0.0f, 0.0f};
    int program = 0;
    ERect rect = {0, 0, 0, 0};
};

const char* const kPrograms[] = {"Unity", "Quiet", "Loud"};
// The parent window of the editor while it is open (an X11 window id on Linux), else null.
void* gEditorParent = nullptr;
const float kProgramGain[] = {0.5f, 0.25f, 1.0f};
constexpr const char* kLongText =
    "A parameter name far longer than any buffer a host hands over for it, "
    "written whole by a careless plug-in, 160 bytes and then some more text here.";

Gain* self(AEffect* e) {
    return static_cast<Gain*>(e->object);
}

VstIntPtr dispatch(AEffect* e, VstInt32 opcode, VstInt32 index, VstIntPtr, void* ptr, float) {
    Gain* g = self(e);
    switch (opcode) {
        case effClose:
            delete g;
            return 0;
        case effSetProgram:
            if (index >= 0 && index < 3) {
                g->program = index;
                g->params[0] = kProgramGain[index];
            }
            return 0;
        case effGetProgram:
            return g->program;
        case effGetProgramName:
            writeText(ptr, kPrograms[g->program]);
            return 0;
        case effGetParamName:
            writeText(ptr, index == 0 ? "Gain" : index == 1 ? kLongText : "Poison");
            return 0;
        case effGetParamLabel:
            writeText(ptr, index == 0 ? "%" : index == 1 ? kLongText : "");
            return 0;
        case effGetParamDisplay:
            std::snprintf(static_cast<char*>(ptr), 32, "%d",
                          int(std::lround(g->params[index] * 200)));
            return 0;
        case effEditOpen:
            gEditorParent = ptr;
            return 1;
        case effEditClose:
            gEditorParent = nullptr;
            return 0;
        case effEditGetRect:
            *static_cast<ERect**>(ptr) = &g->rect;
            return 1;
        case effGetEffectName:
            writeText(ptr, "Test Gain");
            return 1;
        case effGetPlugCategory:
            return 1;  // an effect
        default:
            return 0;
    }
}

void process(AEffect* e, float** in, float** out, VstInt32 frames) {
    Gain* g = self(e);
    const float gain = g->params[0] * 2;
    const bool poison = g->params[2] > 0.5f;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < frames; ++i) out[c][i] = in[c][i] * gain;
    if (poison && frames > 0) {
        out[0][0] = std::numeric_limits<float>::quiet_NaN();
        out[1][frames - 1] = std::numeric_limits<float>::infinity();
    }
}

void setParameter(AEffect* e, VstInt32 index, float value) {
    if (index >= 0 && index < 3) self(e)->params[index] = value;
}

float getParameter(AEffect* e, VstInt32 index) {
    return index >= 0 && index < 3 ? self(e)->params[index] : 0;
}

}  // namespace

CVN_PLUGIN_EXPORT AEffect* VSTPluginMain(HostCallback) {
    Gain* g = new Gain;
    initEffect(g->effect, dispatch, process, 2, 2, 3, 3, kFlagCanReplacing | kFlagHasEditor);
    g->effect.setParameter = setParameter;
    g->effect.getParameter = getParameter;
    g->effect.object = g;
    return &g->effect;
}

CVN_PLUGIN_EXPORT void* gainEditorParent() {
    return gEditorParent;
}
