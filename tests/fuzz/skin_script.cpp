// Skin scripts on arbitrary texts: the text runs as a press, a release and a one-shot
// run, beside variables that name themselves or each other and under its own name (so
// "executescript f" calls itself), then the skin ticks on a clock that leaps ahead, so
// waits resume and triggers fire, and the status evaluations read it. It must end, and
// end without a fault.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSkinInterface.h"
#include "skin/Skin.h"
#include "skin/script/SkinScript.h"

namespace {

double gNow = 0;
double fuzzClock() {
    return gNow;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FuzzSkinInterface ui;
    const std::string text(reinterpret_cast<const char*>(data), size);
    Skin skin(&ui);
    skin.clockMs = fuzzClock;
    gNow = 1000;
    skin.setVariable("self", "x%self%");
    skin.setVariable("a", "%b%");
    skin.setVariable("b", "%a%");
    skin.setVariable("grow", "%grow%%grow%");
    skin.setVariable("f", "f");
    SkinScript* script = skin.addScript("f", text);
    script->execute(false, 0, false, 0, 0.5);
    script->execute(true, 0, false, 0, 0);
    script->execute(false, 1, true, 0, 2);
    if (SkinScript* inlined = skin.getScript("script:" + text))
        inlined->execute(false, 3, true, 0, 0);
    for (int tick = 0; tick < 6; ++tick) {
        gNow += tick < 3 ? 20 : 100000;
        skin.tick();
    }
    std::string status;
    for (int context = 0; context < 4; ++context) {
        script->isStatusActive(context);
        script->getStatusValue(context, context % 2 == 1);
        script->getStatusText(status, context);
    }
    return 0;
}
