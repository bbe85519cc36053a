// Applying a change of the skin zoom to one window.
#include <algorithm>
#include <mutex>
#include <vector>

#include "skin/Skin.h"
#include "skin/SkinWindow.h"

namespace {

// References already scaled in the running zoom change; icon entries borrow each
// other's references, and a reference must not be scaled twice for one change.
std::mutex& scaledRefsLock() {
    static auto* lock = new std::mutex();
    return *lock;
}
std::vector<const SkinImageRef*>& scaledRefs() {
    static auto* refs = new std::vector<const SkinImageRef*>();
    return *refs;
}

}  // namespace

void clearScaledImageRefs() {
    std::lock_guard<std::mutex> lock(scaledRefsLock());
    scaledRefs().clear();
}

void rescaleSharedImageRef(SkinImageRef* reference, double factor) {
    if (!reference) return;
    {
        // Claimed before scaling, so a second window offering the same reference at
        // the same time does not scale it too.
        std::lock_guard<std::mutex> lock(scaledRefsLock());
        auto& refs = scaledRefs();
        if (std::find(refs.begin(), refs.end(), reference) != refs.end()) return;
        refs.push_back(reference);
    }
    reference->rect->scale(factor);
}

void SkinWindow::rescale(double newZoom) {
    if (newZoom == scale) return;
    const double r = newZoom / scale;
    for (auto& group : tabGroups) group->scale(r);
    const SkinWindowInstance& first = *instances[0];
    if ((heightMax || widthMax) && skin) {
        win::MonitorInfo monitor;
        if (skin->monitorAt(truncateToInt(first.x * r), truncateToInt(first.y * r), monitor)) {
            if (heightMax) height = static_cast<float>((monitor.work.height() - first.y * r) / r);
            if (widthMax) width = static_cast<float>((monitor.work.width() - first.x * r) / r);
        }
    }
    layout(static_cast<float>(width * r), static_cast<float>(height * r));
    minWidth = static_cast<float>(minWidth * r);
    minHeight = static_cast<float>(minHeight * r);
    for (auto& instance : instances) {
        instance->x = static_cast<float>(instance->x * r);
        instance->y = static_cast<float>(instance->y * r);
    }
    for (SkinImageRef* icon : icons) rescaleSharedImageRef(icon, r);
    scale = newZoom;
}
