// The window parser on arbitrary window texts: objects, presets, tab groups, links,
// edges and icons, then a layout at a few sizes and a dirty pass over every instance, and
// a click past the end of every text box (whose text may be its specifier, a constant).
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSkinInterface.h"
#include "skin/Skin.h"
#include "skin/SkinWindow.h"
#include "skin/widgets/SkinTextBox.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FuzzSkinInterface ui;
    static Skin skin(&ui);
    static bool once = [] {
        ui.deviceReady = true;
        skin.folder = "/nonexistent-skin-folder/";
        skin.monitors = [] {
            win::MonitorInfo m;
            m.full = {0, 0, 1920, 1080};
            m.work = {0, 0, 1920, 1040};
            return std::vector<win::MonitorInfo>{m};
        };
        return true;
    }();
    (void)once;
    const std::string text(reinterpret_cast<const char*>(data), size);
    SkinWindow window(&skin, text);
    for (float side : {0.0f, 1.0f, 640.0f, 1e9f}) {
        window.layout(side, side / 2);
        for (int i = 0; i < kWindowInstances; ++i) {
            for (const auto& group : window.tabGroups)
                for (const auto& tab : group->tabs)
                    for (const auto& object : tab->objects) object->clearDirty(i);
            window.markDirty(i, true);
        }
    }
    for (const auto& group : window.tabGroups)
        for (const auto& tab : group->tabs)
            for (const auto& object : tab->objects)
                if (object->type == kObjectTextBox)
                    if (SkinTextBox* box = ui.textBoxOf(object.get(), 0)) {
                        box->handleMouseButton(1e9f, 0, 1, 0, false);
                        box->handleMouseButton(-1e9f, 0, 1, 1, false);
                    }
    for (const auto& group : window.tabGroups) {
        group->selectTab(1, 1);
        group->selectDefaultTabs(true);
    }
    return 0;
}
