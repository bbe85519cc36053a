#pragma once
// The in-tree test plug-ins (tests/platform_vst/plugins) as the host tests reach them: their
// paths, and the recording plug-in's log through a second handle on the same shared object.
#include <dlfcn.h>

#include <string>
#include <vector>

#include "tests/platform_vst/plugins/RecorderLog.h"

namespace vsttest {

inline std::string pluginPath(const char* name) {
    return std::string(CVN_VST_PLUGIN_DIR) + "/" + name + ".so";
}

// Holding this keeps the recorder mapped, so its log outlives the host's unload.
class RecorderAccess {
public:
    RecorderAccess() : handle(dlopen(pluginPath("recorder").c_str(), RTLD_NOW | RTLD_LOCAL)) {
        if (!handle) return;
        count = reinterpret_cast<RecorderCountProc>(dlsym(handle, "recorderCount"));
        calls = reinterpret_cast<RecorderCallsProc>(dlsym(handle, "recorderCalls"));
        reset = reinterpret_cast<RecorderResetProc>(dlsym(handle, "recorderReset"));
        setOutputs = reinterpret_cast<RecorderSetOutputsProc>(dlsym(handle, "recorderSetOutputs"));
        hold = reinterpret_cast<RecorderHoldProc>(dlsym(handle, "recorderHold"));
        isHeld = reinterpret_cast<RecorderIsHeldProc>(dlsym(handle, "recorderIsHeld"));
    }
    ~RecorderAccess() {
        if (handle) dlclose(handle);
    }
    bool ok() const { return handle && count && calls && reset && setOutputs; }
    std::vector<RecordedCall> log() const { return {calls(), calls() + count()}; }

    RecorderCountProc count = nullptr;
    RecorderCallsProc calls = nullptr;
    RecorderResetProc reset = nullptr;
    RecorderSetOutputsProc setOutputs = nullptr;
    RecorderHoldProc hold = nullptr;
    RecorderIsHeldProc isHeld = nullptr;

private:
    void* handle;
};

}  // namespace vsttest
