// A plug-in of the class-object kind. It refuses the first class id (so the host must ask
// for the second), registers a slider, a switch and a button while it is loaded, and passes
// its 16-bit buffer through untouched, so what comes back shows the host's conversion alone.
// It notes the host fields and the parameter changes it sees for the tests.
#include <vector>

#include "tests/platform_vst/plugins/PluginKit.h"

using namespace testplugin;

namespace {

struct Effect {
    ClassObject object;
    int32_t drive = -1, bypass = -1, reset = -1;
};

std::vector<int> gChanges;     // ids handed to parameter-changed, with the value after
intptr_t gSamplesPerBeat = 0;  // host field at the last process call
int gProcessed = 0;
bool gReleased = false;

Effect* self(ClassObject* o) {
    return reinterpret_cast<Effect*>(o);
}

void loaded(ClassObject* o) {
    auto reg = reinterpret_cast<RegisterParameterProc>(o->hostFields[kHostFieldRegisterParameter]);
    Effect* e = self(o);
    reg(&e->drive, 1, 10, "Drive", 2048);
    reg(&e->bypass, 2, 11, "Bypass", 1);
    reg(&e->reset, 0, 12, "Reset", 5);
}

void getInformation(ClassObject*, ClassObjectInfo* info) {
    info->name = "Class Object Test";
}

void release(ClassObject* o) {
    gReleased = true;
    delete self(o);
}

void parameterChanged(ClassObject* o, int32_t id) {
    Effect* e = self(o);
    gChanges.push_back(id);
    gChanges.push_back(id == 10 ? e->drive : id == 11 ? e->bypass : e->reset);
}

void process(ClassObject* o, int16_t*, int32_t frames, int32_t) {
    gSamplesPerBeat = o->hostFields[kHostFieldSamplesPerBeat];
    gProcessed += frames;
}

const ClassObjectVtable kVtable = {loaded,  getInformation, release, nullptr, parameterChanged,
                                   nullptr, nullptr,        nullptr, process};

}  // namespace

CVN_PLUGIN_EXPORT int32_t DllGetClassObject(const ClassId* classId, const ClassId* interfaceId,
                                            void** out) {
    if (!(*classId == kClassObjectIdSecond) || !(*interfaceId == kClassObjectInterface)) return -1;
    Effect* e = new Effect;
    e->object.vtable = &kVtable;
    *out = &e->object;
    return 0;
}

CVN_PLUGIN_EXPORT const std::vector<int>* classObjectChanges() {
    return &gChanges;
}
CVN_PLUGIN_EXPORT intptr_t classObjectSamplesPerBeat() {
    return gSamplesPerBeat;
}
CVN_PLUGIN_EXPORT bool classObjectReleased() {
    return gReleased;
}
