/*
 * Holds the behaviour both back ends share: the open-scene flag, the running draw tally, the
 * refusal of pixel shaders and the simulated loss of a device. Once injectLoss has run,
 * testCooperativeLevel answers from the injection, and reset uses up its scripted results before
 * it lets a back end's doReset run. The factory at the end picks the back end.
 */
#include "platform/gfx/Device.h"

#include "platform/gfx/GlDevice.h"
#include "platform/gfx/SoftwareDevice.h"

#include <cmath>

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
        case Fail:
            return "failed";
    }
    return "unknown";
}

// Scenes do not nest: a second begin, like an end without a begin, gives InvalidCall and leaves
// the flag as it was.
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

// Each area is half the absolute cross product of two edges, so winding does not matter: (0,0),
// (4,0), (0,2) give 0.5 * |4*2 - 0*0| = 4 pixels. Vertices left over after the last full triangle
// add nothing.
void Device::countDraw(Primitive primitive, const Vertex* v, int count) {
    const auto area = [](const Vertex& a, const Vertex& b, const Vertex& c) {
        return 0.5 * std::fabs(double(b.x - a.x) * double(c.y - a.y) -
                               double(c.x - a.x) * double(b.y - a.y));
    };
    double pixels = 0;
    switch (primitive) {
        case Primitive::TriangleList:
            for (int i = 0; i + 2 < count; i += 3) pixels += area(v[i], v[i + 1], v[i + 2]);
            break;
        case Primitive::TriangleFan:
            // Each triangle shares vertex 0: four vertices give 0,1,2 and 0,2,3.
            for (int i = 1; i + 1 < count; ++i) pixels += area(v[0], v[i], v[i + 1]);
            break;
        case Primitive::TriangleStrip:
            for (int i = 0; i + 2 < count; ++i) pixels += area(v[i], v[i + 1], v[i + 2]);
            break;
    }
    ++tally_.draws;
    (texture_ ? tally_.texturedPixels : tally_.filledPixels) += pixels;
}

std::unique_ptr<PixelShader> Device::createPixelShader(const CompiledShader&, Result* result) {
    if (result) *result = NotAvailable;
    return nullptr;
}

// Without shader support only null can be set, which keeps the fixed-function path.
Result Device::setPixelShader(PixelShader* shader) {
    if (shader) return InvalidCall;
    storePixelShader(nullptr);
    return Ok;
}

Result Device::testCooperativeLevel() const {
    return lost_ ? injection_.cooperativeLevel : Ok;
}

// Each call during a loss takes one scripted result. With DeviceNotReset then Ok queued, the first
// call returns DeviceNotReset without reaching doReset; the second ends the loss and goes on to
// it. The scene counts as closed either way.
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

// Replaces whatever an earlier injection had left, including resets not yet used up.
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
