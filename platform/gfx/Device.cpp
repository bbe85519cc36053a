#include "platform/gfx/Device.h"

#include "platform/gfx/GlDevice.h"
#include "platform/gfx/SoftwareDevice.h"

namespace gfx {

const char* resultName(Result result) {
    switch (result) {
        case Ok:
            return "ok";
        case OutOfVideoMemory:
            return "out of video memory";
        case DeviceLost:
            return "device lost";
        case DeviceNotReset:
            return "device not reset";
        case NotAvailable:
            return "not available";
        case InvalidCall:
            return "invalid call";
        case NotYet:
            return "not built yet";
        case Fail:
            return "failed";
    }
    return "unknown";
}

Result Device::beginScene() {
    if (inScene_) return InvalidCall;
    inScene_ = true;
    return Ok;
}

Result Device::endScene() {
    if (!inScene_) return InvalidCall;
    inScene_ = false;
    return Ok;
}

std::unique_ptr<PixelShader> Device::createPixelShader(const CompiledShader&, Result* result) {
    if (result) *result = NotAvailable;
    return nullptr;
}

Result Device::setPixelShader(PixelShader* shader) {
    if (shader) return InvalidCall;
    storePixelShader(nullptr);
    return Ok;
}

Result Device::testCooperativeLevel() const {
    return lost_ ? injection_.cooperativeLevel : Ok;
}

Result Device::reset(const PresentParameters& parameters) {
    inScene_ = false;
    if (lost_) {
        Result r = Ok;
        if (!injection_.resetResults.empty()) {
            r = injection_.resetResults.front();
            injection_.resetResults.pop_front();
        }
        if (r != Ok) return r;
        lost_ = false;
    }
    return doReset(parameters);
}

void Device::injectLoss(LossInjection injection) {
    injection_ = std::move(injection);
    lost_ = true;
}

std::unique_ptr<Device> SystemDeviceFactory::createDevice(DeviceType type,
                                                          const PresentParameters& parameters,
                                                          Result* result) {
    if (type == DeviceType::Hardware) return GlDevice::create(parameters, result);
    return SoftwareDevice::create(parameters, result);
}

}  // namespace gfx

// Leak checking in sanitizer builds: fontconfig's parsed configuration and the GL
// driver's process-wide state are kept until exit by design, as are the start-up
// allocations of the Debian plug-in package's shared core the tests host, and RtMidi's JACK
// back end leaks its ring buffers when its client cannot join a server; report only our own.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:libGLX_mesa.so\n"
           "leak:libEGL_mesa.so\n"
           "leak:swrast_dri.so\n"
           "leak:libgallium\n"
           "leak:libLLVM\n"
           "leak:libX11.so\n"
           "leak:libdbus\n"
           "leak:lsp-plugins-vst2-\n"
           "leak:librtmidi.so\n";
}
